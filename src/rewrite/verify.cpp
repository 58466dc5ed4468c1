// VerifyTemporaryObject: the new object must read back as the one the plan describes.
#include "rewrite/verify.h"

#include <algorithm>
#include <cstring>

#include "platform/message.h"
#include "coff/loader.h"

namespace tolvar::rewrite {
namespace {

using coff::FileHeader;

bool SameArea(const coff::ObjectImage& source, const coff::ObjectImage& copy, const Area& area) {
  if (area.size == 0) return true;
  const std::uint8_t* expected = source.Bytes(area.source, area.size);
  const std::uint8_t* actual = copy.Bytes(area.target, area.size);
  return expected != nullptr && actual != nullptr && std::memcmp(expected, actual, area.size) == 0;
}

bool Matches(Host& host, const coff::ObjectImage& source, const RemovalPlan& plan,
             const TemporaryObject& temp) {
  coff::ObjectImage copy;
  copy.objectFile = temp.tempFile;
  if (coff::ReadHeaders(host, temp.tempFile, &copy) != coff::LoadStatus::kOk ||
      coff::ReadTables(host, temp.tempFile, &copy) != coff::LoadStatus::kOk) {
    return false;
  }

  const FileHeader& was = source.fileHeader;
  const FileHeader& now = copy.fileHeader;
  const std::uint32_t symbolTable = temp.symbolTablePosition.value_or(0);
  if (now.Machine != was.Machine || now.TimeDateStamp != was.TimeDateStamp ||
      now.SizeOfOptionalHeader != was.SizeOfOptionalHeader ||
      now.Characteristics != was.Characteristics || now.NumberOfSections != plan.newSectionCount ||
      now.NumberOfSymbols != source.symbolCount || now.PointerToSymbolTable != symbolTable) {
    return false;
  }
  if (copy.optionalHeader != source.optionalHeader || copy.sectionTable != plan.newSectionTable ||
      copy.symbols != source.symbols || copy.hasStringTable != source.hasStringTable ||
      copy.stringTable != source.stringTable) {
    return false;
  }

  std::uint64_t expectedSize = plan.contentsEnd;
  if (temp.symbolTablePosition) {
    expectedSize = std::uint64_t{symbolTable} + source.symbols.size() + source.stringTable.size();
  }
  if (copy.fileSize != expectedSize) return false;

  // The byte that puts the symbol records at an even position is zero.
  if (temp.symbolTablePosition && symbolTable > plan.contentsEnd) {
    const std::uint8_t* pad = copy.Bytes(plan.contentsEnd, symbolTable - plan.contentsEnd);
    if (pad == nullptr || std::any_of(pad, pad + (symbolTable - plan.contentsEnd),
                                      [](std::uint8_t b) { return b != 0; })) {
      return false;
    }
  }
  return std::all_of(plan.keptSections.begin(), plan.keptSections.end(), [&](const KeptSection& s) {
    return SameArea(source, copy, s.rawData) && SameArea(source, copy, s.relocations) &&
           SameArea(source, copy, s.lineNumbers);
  });
}

}  // namespace

void VerifyTemporaryObject(Host& host, const coff::ObjectImage& source, const RemovalPlan& plan,
                           TemporaryObject* temp) {
  if (temp->warningCount != 0) return;
  if (!Matches(host, source, plan, *temp)) {
    PrintMessage(host, "verification of temporary file failed\n");
    ++temp->warningCount;
  }
}

}  // namespace tolvar::rewrite
