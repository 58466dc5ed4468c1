// Writes a large synthetic i386 COFF object for the benchmarks: a few big sections of
// pseudo-random bytes with relocations, one big .debug$S section, section symbols and some
// external symbols with long names. The object is streamed to the file, so making a 200 MB
// object needs little memory. The result is deterministic.
//
//   make_big_object OUTPUT.obj KIBIBYTES
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kFileHeaderSize = 20;
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kRelocationSize = 10;
constexpr std::uint32_t kSymbolSize = 18;
constexpr std::uint16_t kRelocationDir32 = 6;    // IMAGE_REL_I386_DIR32
constexpr std::uint16_t kRelocationSecRel = 11;  // IMAGE_REL_I386_SECREL
// Each relocated section gets this many 10-byte records, 40000 bytes in all. The count is also
// stored in 16-bit fields of the section header and auxiliary symbol, so it must not exceed 65535.
constexpr std::uint32_t kRelocationsPerSection = 4000;
constexpr std::uint32_t kExternalSymbols = 200;

// Low byte first, whatever the host's byte order: 0x14C becomes 4C 01.
void Put16(std::vector<std::uint8_t>* out, std::uint16_t value) {
  out->push_back(static_cast<std::uint8_t>(value));
  out->push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>* out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out->push_back(static_cast<std::uint8_t>(value >> shift));
}

// The field is exactly 8 bytes: shorter names are padded with zeros, and ".debug$S" fills it with
// no terminator. Anything past the eighth character is dropped.
void PutName(std::vector<std::uint8_t>* out, const std::string& name) {
  for (std::size_t i = 0; i < 8; ++i) {
    out->push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
  }
}

// The first four members are given; main's layout loop fills in the two file offsets. A
// relocationType of 0 marks a section without relocations, whose relocations offset stays 0.
struct Section {
  std::string name;
  std::uint32_t characteristics;
  std::uint32_t size;
  std::uint16_t relocationType;
  std::uint32_t rawData = 0;
  std::uint32_t relocations = 0;
};

bool WriteAll(std::FILE* file, const std::vector<std::uint8_t>& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// Fills size bytes with a simple linear congruential sequence, one block at a time.
bool WriteContents(std::FILE* file, std::uint32_t size, std::uint32_t* state) {
  // One 1 MiB block is reused for the whole section, so memory use does not grow with size.
  std::vector<std::uint8_t> block(std::size_t{1} << 20);
  while (size != 0) {
    const std::uint32_t step =
        size < block.size() ? size : static_cast<std::uint32_t>(block.size());
    for (std::uint32_t i = 0; i < step; ++i) {
      *state = *state * 1664525u + 1013904223u;
      // The top byte is taken because the low bits of such a sequence, modulo a power of two,
      // repeat after short periods. The caller's state carries on into the next section, so
      // sections do not all start with the same bytes.
      block[i] = static_cast<std::uint8_t>(*state >> 24);
    }
    if (std::fwrite(block.data(), 1, step, file) != step) return false;
    size -= step;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.obj KIBIBYTES\n", argv[0]);
    return 2;
  }
  const unsigned long kib = std::strtoul(argv[2], nullptr, 10);
  // Text that is no number parses as 0 and is refused here. The lower limit gives sections of 9279
  // bytes, enough for the size - 4 below; the upper one, 3 GiB, leaves room for headers and
  // relocations before 32-bit file offsets overflow.
  if (kib < 64 || kib > 3u * 1024 * 1024) {
    std::fprintf(stderr, "%s: KIBIBYTES must be between 64 and 3145728\n", argv[0]);
    return 2;
  }
  const std::uint64_t total = std::uint64_t{kib} * 1024;
  // Seven equal shares (six sections of code and data, the debugging symbols) and a small
  // .debug$T of a sixteenth share; relocations, symbols and strings add little.
  const auto share = static_cast<std::uint32_t>(total * 16 / 113);
  std::vector<Section> sections = {
      {".text", 0x60500020, share, kRelocationDir32},
      {".text", 0x60500020, share, kRelocationDir32},
      {".text", 0x60500020, share, kRelocationDir32},
      {".rdata", 0x40300040, share, kRelocationDir32},
      {".rdata", 0x40300040, share, kRelocationDir32},
      {".data", 0xC0300040, share, kRelocationDir32},
      {".debug$S", 0x42100040, share, kRelocationSecRel},
      {".debug$T", 0x42100040, share / 16, 0},
  };

  // Symbols: a section symbol with one auxiliary record for every section, then externals in
  // the code sections, whose relocations refer to them.
  const auto sectionCount = static_cast<std::uint32_t>(sections.size());
  // Auxiliary records take up symbol indices too, so eight sections use indices 0 to 15 and the
  // externals start at 16.
  const std::uint32_t firstExternal = 2 * sectionCount;
  // The whole layout is fixed before anything is written, because the headers come first and hold
  // these offsets. The write loop must keep the same order: each section's contents, then its
  // relocations. With eight sections the first contents start at 20 + 8 * 40 = 340.
  std::uint32_t position = kFileHeaderSize + sectionCount * kSectionHeaderSize;
  for (Section& s : sections) {
    s.rawData = position;
    position += s.size;
    if (s.relocationType != 0) {
      s.relocations = position;
      position += kRelocationsPerSection * kRelocationSize;
    }
  }
  // Puts the symbol table at an even offset; the tail writes the matching pad byte. For 65 KiB the
  // sections end at 346897, so the table starts at 346898.
  if (position % 2 != 0) ++position;
  const std::uint32_t symbolTable = position;
  const std::uint32_t symbolCount = firstExternal + kExternalSymbols;

  std::vector<std::uint8_t> head;
  Put16(&head, 0x14C);
  Put16(&head, static_cast<std::uint16_t>(sectionCount));
  // A zero time stamp keeps the output identical from run to run.
  Put32(&head, 0);
  Put32(&head, symbolTable);
  Put32(&head, symbolCount);
  Put16(&head, 0);
  Put16(&head, 0);
  for (const Section& s : sections) {
    PutName(&head, s.name);
    Put32(&head, 0);
    Put32(&head, 0);
    Put32(&head, s.size);
    Put32(&head, s.rawData);
    Put32(&head, s.relocations);
    Put32(&head, 0);
    Put16(&head, s.relocationType != 0 ? static_cast<std::uint16_t>(kRelocationsPerSection) : 0);
    Put16(&head, 0);
    Put32(&head, s.characteristics);
  }

  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  bool ok = WriteAll(file, head);
  std::uint32_t state = 12345;
  // A failed write ends the loop through ok, and the tail is then built but not written.
  for (std::uint32_t k = 0; ok && k < sectionCount; ++k) {
    const Section& s = sections[k];
    ok = WriteContents(file, s.size, &state);
    if (!ok || s.relocationType == 0) continue;
    std::vector<std::uint8_t> relocations;
    for (std::uint32_t i = 0; i < kRelocationsPerSection; ++i) {
      // Spreads the offsets evenly over the section. As i stays below the count, each offset is
      // less than size - 4 and the four bytes it patches lie inside the section.
      Put32(&relocations,
            static_cast<std::uint32_t>((std::uint64_t{s.size - 4} * i) / kRelocationsPerSection));
      // Cycles through symbol indices 16 to 215, so each external is referred to 20 times per
      // section.
      Put32(&relocations, firstExternal + i % kExternalSymbols);
      Put16(&relocations, s.relocationType);
    }
    ok = WriteAll(file, relocations);
  }
  std::vector<std::uint8_t> tail;
  if (ok && std::ftell(file) % 2 != 0) tail.push_back(0);
  // Reserves the table's leading size word. Name offsets count from the start of that word, so the
  // first name is at 4 and the second, after 35 characters and a NUL, at 40.
  std::vector<std::uint8_t> strings(4, 0);
  for (std::uint32_t k = 0; k < sectionCount; ++k) {
    PutName(&tail, sections[k].name);
    Put32(&tail, 0);
    Put16(&tail, static_cast<std::uint16_t>(k + 1));
    Put16(&tail, 0);
    tail.push_back(3);  // static
    tail.push_back(1);
    Put32(&tail, sections[k].size);
    Put16(&tail,
          static_cast<std::uint16_t>(sections[k].relocationType != 0 ? kRelocationsPerSection : 0));
    // Completes the 18-byte auxiliary record after its 4-byte length and 2-byte relocation count.
    tail.insert(tail.end(), 12, 0);
  }
  for (std::uint32_t i = 0; i < kExternalSymbols; ++i) {
    const std::string name = "big_object_external_symbol_number_" + std::to_string(i);
    // Four zero bytes in place of a short name say that the next four are an offset into the
    // string table.
    Put32(&tail, 0);
    Put32(&tail, static_cast<std::uint32_t>(strings.size()));
    strings.insert(strings.end(), name.begin(), name.end());
    strings.push_back(0);
    // The largest value, 199 * 16 = 3184, lies within even the smallest code section; the section
    // numbers below run from 1 to 3, the three .text sections.
    Put32(&tail, i * 16);
    Put16(&tail, static_cast<std::uint16_t>(1 + i % 3));
    Put16(&tail, 0x20);
    tail.push_back(2);  // external
    tail.push_back(0);
  }
  // The size is known only once all names are appended, and it includes its own four bytes.
  std::vector<std::uint8_t> sizeWord;
  Put32(&sizeWord, static_cast<std::uint32_t>(strings.size()));
  std::copy(sizeWord.begin(), sizeWord.end(), strings.begin());
  tail.insert(tail.end(), strings.begin(), strings.end());
  ok = ok && WriteAll(file, tail);
  // The file is closed even after a failed write, and the close is checked because buffered data
  // may fail to reach the file only then.
  if (std::fclose(file) != 0 || !ok) {
    std::fprintf(stderr, "%s: writing %s failed\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
