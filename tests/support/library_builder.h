// A builder of `ar` libraries for tests, in the Microsoft form (two linker members, a "//"
// member of NUL-terminated names, names "name/" or "/N") or in the form llvm-lib writes (one
// big-endian linker member, "//" names ending in "/\n"), with helpers for the members that
// import libraries hold.
#ifndef TOLVAR_TESTS_SUPPORT_LIBRARY_BUILDER_H_
#define TOLVAR_TESTS_SUPPORT_LIBRARY_BUILDER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/writer.h"
#include "coff/format.h"

namespace tolvar::test {

using Bytes = std::vector<std::uint8_t>;

struct TestMember {
  std::string name;  // names of 16 characters or more, and names with a '/', go to "//"
  Bytes data;
  std::vector<std::string> symbols;  // the symbols the linker members say it defines
  std::string date = "1700000000";
  std::string userId = "";  // blank, as Microsoft's librarian leaves it
  std::string groupId = "";
  std::string mode = "100666";
};

enum class LibraryForm {
  kMicrosoft,  // first and second linker member, then "//" (always present)
  kLlvm,       // first linker member only, "//" only when a name needs it
  kNoSymbols,  // no linker member; "//" only when a name needs it
};

// Where Build put things, for tests that patch the bytes afterwards.
struct LibraryLayout {
  std::vector<std::size_t> headerOffsets;  // every member in file order, special ones included
  std::size_t firstLinker = 0, secondLinker = 0, longNames = 0;  // header offsets, 0 if none
  std::vector<std::size_t> memberHeaders;  // the headers of the TestMembers, in order
};

class LibraryBuilder {
 public:
  explicit LibraryBuilder(LibraryForm form = LibraryForm::kMicrosoft) : form_(form) {}
  LibraryBuilder& Member(TestMember member) {
    members_.push_back(std::move(member));
    return *this;
  }
  // Leaves out the pad byte behind the last member when its size is odd.
  LibraryBuilder& NoFinalPad() {
    finalPad_ = false;
    return *this;
  }
  Bytes Build(LibraryLayout* layout = nullptr) const;

 private:
  LibraryForm form_;
  std::vector<TestMember> members_;
  bool finalPad_ = true;
};

// A short import record (sig1 0, sig2 0xFFFF): one imported function by name.
Bytes ShortImportMember(const std::string& symbol, const std::string& dll,
                        std::uint16_t machine = 0x14C);

// A small object with .text and .debug$S, for machine (i386 by default, 0x8664 for x64), in the
// regular header form or the big one.
Bytes SmallObject(const std::string& function, std::uint16_t machine = 0x14C,
                  coff::ObjectForm form = coff::kRegularForm);

// The bytes of a built library: made pieces as they are (or as the library makes them), input
// pieces taken from input, and each replaced member's data from memberData.
Bytes Materialize(const archive::NewLibrary& library, const Bytes& input,
                  const std::function<Bytes(std::size_t member)>& memberData = {});

// A 60-byte header with the given fields, blank-padded.
Bytes MemberHeader(const std::string& name, std::uint64_t size, const std::string& date = "0",
                   const std::string& userId = "0", const std::string& groupId = "0",
                   const std::string& mode = "644");

}  // namespace tolvar::test

#endif  // TOLVAR_TESTS_SUPPORT_LIBRARY_BUILDER_H_
