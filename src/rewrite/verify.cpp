// ReadsAsPlanned: the object written, read at the places its header names, is the one the plan
// describes.
#include "rewrite/verify.h"

#include <algorithm>
#include <array>

#include "coff/anonymous.h"

namespace tolvar::rewrite {
namespace {

using coff::FileHeader;

// The pieces made later stand where the header names their tables: the new section headers
// back to back from tableOffset, all of them in table order, and the symbol records back to back
// from symbolsOffset, the whole symbol table of source read from its start in order.
bool MadePiecesStandAt(const coff::ObjectImage& source, const RemovalPlan& plan,
                       const NewObject& object, std::uint64_t tableOffset,
                       std::uint64_t symbolsOffset) {
  const auto table = static_cast<std::uint64_t>(source.symbols.data() - source.bytes.data());
  std::uint64_t at = 0;       // in the new object
  std::uint64_t headers = 0;  // new section headers met
  std::uint64_t read = 0;     // bytes of the symbol table met
  for (const Piece& piece : object.pieces) {
    if (piece.IsLater(kSectionHeaders)) {
      if (at != tableOffset + headers * coff::kSectionHeaderSize || piece.first != headers) {
        return false;
      }
      headers += KeptCount(piece);
    } else if (piece.IsLater(kSymbols)) {
      if (at != symbolsOffset + read || piece.inputOffset != table + read) return false;
      read += piece.size;
    }
    at += piece.Size();
  }
  return headers == plan.keptSections.size() && read == source.symbols.size();
}

// The bytes of written at offset, or an empty span when they reach past its end.
std::span<const std::uint8_t> At(std::span<const std::uint8_t> written, std::uint64_t offset,
                                 std::uint64_t size) {
  if (offset > written.size() || size > written.size() - offset) return {};
  return written.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

bool Holds(std::span<const std::uint8_t> written, std::uint64_t offset,
           std::span<const std::uint8_t> expected) {
  const std::span<const std::uint8_t> actual = At(written, offset, expected.size());
  return actual.size() == expected.size() &&
         std::equal(expected.begin(), expected.end(), actual.begin());
}

// Walks the pieces in file order beside the kept areas, which the plan laid out in the same
// order: each area must lie inside one piece of the input that was read from the area's source.
// With the comparison of the pieces that puts the area's bytes at its target.
class AreaCursor {
 public:
  explicit AreaCursor(const NewObject& object) : pieces_(object.pieces) {}

  bool StandsAsRead(const Area& area) {
    if (area.size == 0) return true;
    while (next_ < pieces_.size() && end_ <= area.target) {
      start_ = end_;
      end_ += pieces_[next_].Size();
      ++next_;
    }
    if (next_ == 0 || area.target < start_ || area.target >= end_ ||
        area.size > end_ - area.target) {
      return false;
    }
    const Piece& piece = pieces_[next_ - 1];
    return piece.FromInput() && piece.inputOffset + (area.target - start_) == area.source;
  }

 private:
  std::span<const Piece> pieces_;
  std::size_t next_ = 0;     // the piece after the current one
  std::uint64_t start_ = 0;  // where the current piece begins
  std::uint64_t end_ = 0;    // and ends
};

// Every function definition's PointerToLinenumber in the symbol records written at
// symbolsOffset: inside its section's line numbers as read, it has moved with them to where that
// section's new header puts them; anywhere else it is as read.
bool FunctionsPointAsPlanned(std::span<const std::uint8_t> written, const coff::ObjectImage& source,
                             const RemovalPlan& plan, std::uint64_t symbolsOffset) {
  const SectionRenumbering& numbers = plan.renumbering;
  const coff::ObjectForm form = source.form;
  std::uint8_t auxCount = 0;
  for (std::uint64_t index = 0; index + 1 < source.symbolCount; index += 1u + auxCount) {
    const std::uint8_t* record = source.Symbol(static_cast<std::uint32_t>(index));
    auxCount = form.NumberOfAuxSymbols(record);
    if (!form.IsFunctionDefinition(record)) continue;
    const std::uint32_t was =
        coff::Load32(record + form.SymbolSize() + coff::kAuxLinenumberPointerOffset);
    std::uint32_t expected = was;
    const std::int32_t section = form.SectionNumber(record);
    if (numbers.NamesSection(section) && !numbers.IsRemoved(section)) {
      const Area lines =
          LayOut(source,
                 plan.keptSections[numbers.newNumber[static_cast<std::size_t>(section)] - 1u])
              .lineNumbers;
      if (was >= lines.source && was - lines.source < lines.size) {
        expected = lines.target + (was - lines.source);
      }
    }
    const std::uint64_t at = symbolsOffset + (index + 1) * form.SymbolSize();
    const std::span<const std::uint8_t> field =
        At(written, at + coff::kAuxLinenumberPointerOffset, 4);
    if (field.size() != 4 || coff::Load32(field.data()) != expected) return false;
  }
  return true;
}

}  // namespace

// Nothing is decoded into copies: the tables are compared in place.
bool ReadsAsPlanned(std::span<const std::uint8_t> written, const coff::ObjectImage& source,
                    const RemovalPlan& plan, const NewObject& object) {
  // The new object keeps the form of the one read.
  const coff::ObjectForm form = source.form;
  if (written.size() != plan.newSize || written.size() < form.FileHeaderSize() ||
      (coff::AnonymousFormOf(written) == coff::AnonymousForm::kBigObject) != form.big) {
    return false;
  }
  const FileHeader& was = source.fileHeader;
  const FileHeader now = form.ReadFileHeader(written.data());
  if (now.Machine != was.Machine || now.TimeDateStamp != was.TimeDateStamp ||
      now.SizeOfOptionalHeader != was.SizeOfOptionalHeader ||
      now.Characteristics != was.Characteristics || now.NumberOfSections != plan.newSectionCount ||
      now.NumberOfSymbols != source.symbolCount ||
      now.PointerToSymbolTable != plan.symbolTablePosition) {
    return false;
  }
  const std::uint64_t tableOffset = form.FileHeaderSize() + std::uint64_t{now.SizeOfOptionalHeader};
  if (!Holds(written, form.FileHeaderSize(), source.optionalHeader) ||
      plan.keptSections.size() != now.NumberOfSections ||
      !MadePiecesStandAt(source, plan, object, tableOffset, now.PointerToSymbolTable)) {
    return false;
  }
  if (now.NumberOfSymbols != 0) {
    // The string table follows the symbol records directly and ends the file.
    const std::uint64_t symbolsSize = std::uint64_t{now.NumberOfSymbols} * form.SymbolSize();
    if (source.symbols.size() != symbolsSize ||
        now.PointerToSymbolTable + symbolsSize + source.stringTable.size() != written.size()) {
      return false;
    }
  }
  // The byte that puts the symbol records at an even position is zero.
  if (plan.padBeforeSymbols) {
    const std::span<const std::uint8_t> pad = At(written, plan.contentsEnd, 1);
    if (pad.size() != 1 || pad[0] != 0) return false;
  }
  // Every kept section has its new header in the table, and its areas stand where that header
  // says, as they were in the object.
  std::uint64_t headerOffset = tableOffset;
  AreaCursor areas(object);
  for (const KeptSection& kept : plan.keptSections) {
    const KeptLayout section = LayOut(source, kept);
    std::array<std::uint8_t, coff::kSectionHeaderSize> header;
    section.header.Write(header.data());
    if (!Holds(written, headerOffset, header) || !areas.StandsAsRead(section.rawData) ||
        !areas.StandsAsRead(section.relocations) || !areas.StandsAsRead(section.lineNumbers)) {
      return false;
    }
    headerOffset += coff::kSectionHeaderSize;
  }
  // The string table, an area of the input as well, stands as read right behind the symbol
  // records (which ends the file, as checked above).
  if (!source.stringTable.empty()) {
    const Area strings{static_cast<std::uint32_t>(source.stringTable.data() - source.bytes.data()),
                       static_cast<std::uint32_t>(source.stringTable.size()),
                       static_cast<std::uint32_t>(written.size() - source.stringTable.size())};
    if (!areas.StandsAsRead(strings)) return false;
  }
  return FunctionsPointAsPlanned(written, source, plan, now.PointerToSymbolTable);
}

}  // namespace tolvar::rewrite
