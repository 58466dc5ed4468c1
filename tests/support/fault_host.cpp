// The fault-injecting test host.
#include "support/fault_host.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "support/forwarding_host.h"

namespace tolvar::test {
// There is no default label, so a compiler that warns about unhandled enumerators can point out a
// service added without a name. A value outside the enumeration falls through to "?".
const char* ServiceName(Service service) {
  switch (service) {
    case Service::kOpen:
      return "Open";
    case Service::kRead:
      return "Read";
    case Service::kWrite:
      return "Write";
    case Service::kSeek:
      return "Seek";
    case Service::kFileSize:
      return "FileSize";
    case Service::kFlush:
      return "Flush";
    case Service::kCopyOwner:
      return "CopyOwner";
    case Service::kCopyPermissions:
      return "CopyPermissions";
    case Service::kFullPath:
      return "FullPath";
    case Service::kIdentifyFile:
      return "IdentifyFile";
    case Service::kAllocate:
      return "Allocate";
    case Service::kMapFile:
      return "MapFile";
    case Service::kWriteGather:
      return "WriteGather";
    case Service::kCopyFromFile:
      return "CopyFromFile";
    case Service::kOpenDirectory:
      return "OpenDirectory";
    case Service::kIdentifyDirectory:
      return "IdentifyDirectory";
    case Service::kOpenAt:
      return "OpenAt";
    case Service::kExamineAt:
      return "ExamineAt";
    case Service::kOpenExaminedAt:
      return "OpenExaminedAt";
    case Service::kIdentifyAt:
      return "IdentifyAt";
    case Service::kCreateTemporaryFileAt:
      return "CreateTemporaryFileAt";
    case Service::kLinkAt:
      return "LinkAt";
    case Service::kReplaceAt:
      return "ReplaceAt";
    case Service::kKeepTemporaryFileAt:
      return "KeepTemporaryFileAt";
    case Service::kDeleteTemporaryFileAt:
      return "DeleteTemporaryFileAt";
    case Service::kRenameAt:
      return "RenameAt";
    case Service::kDeleteAt:
      return "DeleteAt";
  }
  return "?";
}

// The error Injected uses when the fault names none of its own: a failed kWrite reports kDiskFull,
// a failed kOpen kSharingViolation. A value that no case covers gives kGenFailure.
std::uint32_t DefaultError(Service service) {
  switch (service) {
    case Service::kOpen:
    case Service::kOpenAt:
      return ErrorCode::kSharingViolation;
    case Service::kCopyOwner:
    case Service::kCopyPermissions:
    case Service::kOpenDirectory:
    case Service::kExamineAt:
    case Service::kOpenExaminedAt:
    case Service::kReplaceAt:
    case Service::kDeleteTemporaryFileAt:
    case Service::kRenameAt:
    case Service::kDeleteAt:
      return ErrorCode::kAccessDenied;
    case Service::kWrite:
    case Service::kWriteGather:
    case Service::kCopyFromFile:
    case Service::kCreateTemporaryFileAt:
    case Service::kKeepTemporaryFileAt:
      return ErrorCode::kDiskFull;
    case Service::kRead:
    case Service::kSeek:
    case Service::kFileSize:
    case Service::kFlush:
      return ErrorCode::kIoDevice;
    case Service::kFullPath:
      return ErrorCode::kFilenameExcedRange;
    case Service::kIdentifyFile:
    case Service::kIdentifyDirectory:
      return ErrorCode::kIoDevice;
    case Service::kIdentifyAt:
      return ErrorCode::kFileNotFound;
    case Service::kLinkAt:
      return ErrorCode::kNotSupported;
    case Service::kAllocate:
    case Service::kMapFile:
      return ErrorCode::kNotEnoughMemory;
  }
  return ErrorCode::kGenFailure;
}

// The base class is constructed before the member real_, so it starts with a null inner host and
// receives the real one in the body. The program's name goes in front of the arguments, as in
// argv.
FaultHost::FaultHost(std::vector<std::string> arguments)
    : ForwardingHost(nullptr), real_(MakeRealHost()) {
  arguments_.push_back("tolvar");
  arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
  set_inner(real_.get());
}

// The overrides below pass through here before they forward anything. It logs the call, decides
// whether the fault strikes it, and returns the kind the caller must act out. A kind that an
// override does not handle is simply forwarded: kShort at a Seek changes nothing, although the
// call is logged as struck.
FaultKind FaultHost::Begin(Call call) {
  // Calls count from 1 and this one is not logged yet: with two entries in the log, a fault set
  // for call 3 strikes now. Each logged call moves the count on, so an extra entry would shift
  // every later fault.
  const bool strikes = fault_.kind != FaultKind::kNone && fault_.call == log_.size() + 1;
  // Set before the move below, since the log keeps the entry as it stands at that point.
  call.struck = strikes;
  log_.push_back(std::move(call));
  if (!strikes) return FaultKind::kNone;
  struck_ = true;
  // _Exit runs no destructors and no atexit handlers, so the process stops as if killed, before
  // the struck service has done any work.
  if (fault_.kind == FaultKind::kExit) std::_Exit(kKilledStatus);
  return fault_.kind;
}

Status FaultHost::Injected(Service service) const {
  // An error of 0 means that the fault gave none, so 0 itself cannot be injected.
  return Status::Error(fault_.error != 0 ? fault_.error : DefaultError(service));
}

Result<FileHandle> FaultHost::Open(const std::string& name, OpenMode mode) {
  const FaultKind kind = Begin({Service::kOpen, name, {}, kNoFile, 0, false, {}});
  if (kind == FaultKind::kFail) return Injected(Service::kOpen);
  const Result<FileHandle> file = inner()->Open(name, mode);
  // The handle exists only after the real call, so it is filled into the entry that Begin has just
  // appended. A failed open is logged with kNoFile.
  log_.back().file = file.ok() ? *file : kNoFile;
  return file;
}

Result<std::size_t> FaultHost::Read(FileHandle file, void* buffer, std::size_t count) {
  const FaultKind kind = Begin({Service::kRead, {}, {}, file, count, false, {}});
  if (kind == FaultKind::kFail) return Injected(Service::kRead);
  // Only the request is halved; the result is whatever the real read returns. A count of 4096 asks
  // for 2048, and a count of 1 asks for 0.
  const std::size_t asked = kind == FaultKind::kShort ? count / 2 : count;
  return inner()->Read(file, buffer, asked);
}

// Acts out the write faults. kShort writes half and reports it honestly, kExitAfterPart writes
// half and ends the process, kFlipByte writes everything with one byte changed, and kSilentShort
// writes a part but claims the whole. Other kinds write normally.
Result<std::size_t> FaultHost::Write(FileHandle file, const void* data, std::size_t count) {
  const FaultKind kind = Begin({Service::kWrite, {}, {}, file, count, false, {}});
  switch (kind) {
    case FaultKind::kFail:
      return Injected(Service::kWrite);
    case FaultKind::kShort:
      return inner()->Write(file, data, count / 2);
    case FaultKind::kExitAfterPart:
      // The half is handed to the real host before the exit, so a later run finds a partly written
      // file.
      inner()->Write(file, data, count / 2);
      std::_Exit(kKilledStatus);
    case FaultKind::kFlipByte: {
      // The caller's data is const and may be used again, so the byte is changed in a copy.
      std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(data),
                                     static_cast<const std::uint8_t*>(data) + count);
      // XOR with 0xFF inverts all eight bits, so the byte is sure to differ: 0x41 becomes 0xBE. An
      // index past the end leaves the data as it was, though the call still counts as struck.
      if (fault_.byteIndex < copy.size()) copy[fault_.byteIndex] ^= 0xFF;
      return inner()->Write(file, copy.data(), copy.size());
    }
    case FaultKind::kSilentShort: {
      // The minimum stops the write from reading past data when keep exceeds count. With count 100
      // and keep 30, 30 bytes are written and 100 reported; a real failure is still passed on.
      const Result<std::size_t> result = inner()->Write(file, data, std::min(fault_.keep, count));
      if (!result.ok()) return result;
      return count;
    }
    default:
      return inner()->Write(file, data, count);
  }
}

Result<std::uint64_t> FaultHost::Seek(FileHandle file, std::int64_t offset, SeekOrigin origin) {
  if (Begin({Service::kSeek, {}, {}, file, 0, false, {}}) == FaultKind::kFail) {
    return Injected(Service::kSeek);
  }
  return inner()->Seek(file, offset, origin);
}

Result<std::uint64_t> FaultHost::FileSize(FileHandle file) {
  if (Begin({Service::kFileSize, {}, {}, file, 0, false, {}}) == FaultKind::kFail) {
    return Injected(Service::kFileSize);
  }
  return inner()->FileSize(file);
}

Status FaultHost::Flush(FileHandle file) {
  if (Begin({Service::kFlush, {}, {}, file, 0, false, {}}) == FaultKind::kFail) {
    return Injected(Service::kFlush);
  }
  return inner()->Flush(file);
}

Status FaultHost::CopyOwner(FileHandle source, FileHandle target) {
  // A call with two files logs the target, not the source; CopyPermissions and CopyFromFile do the
  // same.
  if (Begin({Service::kCopyOwner, {}, {}, target, 0, false, {}}) == FaultKind::kFail) {
    return Injected(Service::kCopyOwner);
  }
  return inner()->CopyOwner(source, target);
}

Status FaultHost::CopyPermissions(FileHandle source, FileHandle target) {
  if (Begin({Service::kCopyPermissions, {}, {}, target, 0, false, {}}) == FaultKind::kFail) {
    return Injected(Service::kCopyPermissions);
  }
  return inner()->CopyPermissions(source, target);
}

Result<FullPathName> FaultHost::FullPath(const std::string& name) {
  if (Begin({Service::kFullPath, name, {}, kNoFile, 0, false, {}}) == FaultKind::kFail) {
    return Injected(Service::kFullPath);
  }
  return inner()->FullPath(name);
}

Result<FileIdentity> FaultHost::IdentifyFile(FileHandle file) {
  if (Begin({Service::kIdentifyFile, {}, {}, file, 0, false, {}}) == FaultKind::kFail) {
    return Injected(Service::kIdentifyFile);
  }
  return inner()->IdentifyFile(file);
}

Result<DirectoryHandle> FaultHost::OpenDirectory(const std::string& path) {
  if (Begin({Service::kOpenDirectory, path, {}, kNoFile, 0, false, {}}) == FaultKind::kFail) {
    return Injected(Service::kOpenDirectory);
  }
  const Result<DirectoryHandle> directory = inner()->OpenDirectory(path);
  // Filled in only on success; a failed call keeps the empty directory it was logged with.
  if (directory.ok()) log_.back().directory = *directory;
  return directory;
}

Result<FileIdentity> FaultHost::IdentifyDirectory(DirectoryHandle directory) {
  // Calls that work in a directory log its handle in the last field and leave the file as kNoFile
  // until one is known.
  if (Begin({Service::kIdentifyDirectory, {}, {}, kNoFile, 0, false, directory}) ==
      FaultKind::kFail) {
    return Injected(Service::kIdentifyDirectory);
  }
  return inner()->IdentifyDirectory(directory);
}

Result<FileHandle> FaultHost::OpenAt(DirectoryHandle directory, const std::string& name,
                                     OpenMode mode) {
  if (Begin({Service::kOpenAt, name, {}, kNoFile, 0, false, directory}) == FaultKind::kFail) {
    return Injected(Service::kOpenAt);
  }
  const Result<FileHandle> file = inner()->OpenAt(directory, name, mode);
  log_.back().file = file.ok() ? *file : kNoFile;
  return file;
}

Result<ExaminedName> FaultHost::ExamineAt(DirectoryHandle directory, const std::string& name) {
  if (Begin({Service::kExamineAt, name, {}, kNoFile, 0, false, directory}) == FaultKind::kFail) {
    return Injected(Service::kExamineAt);
  }
  return inner()->ExamineAt(directory, name);
}

Result<FileHandle> FaultHost::OpenExaminedAt(DirectoryHandle directory, const std::string& name,
                                             const FileIdentity& seen) {
  if (Begin({Service::kOpenExaminedAt, name, {}, kNoFile, 0, false, directory}) ==
      FaultKind::kFail) {
    return Injected(Service::kOpenExaminedAt);
  }
  const Result<FileHandle> file = inner()->OpenExaminedAt(directory, name, seen);
  log_.back().file = file.ok() ? *file : kNoFile;
  return file;
}

Result<FileIdentity> FaultHost::IdentifyAt(DirectoryHandle directory, const std::string& name,
                                           bool followLinks) {
  if (Begin({Service::kIdentifyAt, name, {}, kNoFile, 0, false, directory}) == FaultKind::kFail) {
    return Injected(Service::kIdentifyAt);
  }
  return inner()->IdentifyAt(directory, name, followLinks);
}

Result<FileHandle> FaultHost::CreateTemporaryFileAt(DirectoryHandle directory,
                                                    const std::string& prefix, std::string* name) {
  // The name is an output here, so the entry starts without one and both paths below fill it in.
  const FaultKind kind =
      Begin({Service::kCreateTemporaryFileAt, {}, {}, kNoFile, 0, false, directory});
  if (kind == FaultKind::kFail) {
    // The name the service would have tried first; nothing is created.
    *name = prefix.substr(0, 3) + "1.tmp";
    log_.back().name = *name;
    return Injected(Service::kCreateTemporaryFileAt);
  }
  const Result<FileHandle> file = inner()->CreateTemporaryFileAt(directory, prefix, name);
  // Taken whether or not the creation succeeded, so the log shows what the caller finds in name
  // afterwards.
  log_.back().name = *name;
  log_.back().file = file.ok() ? *file : kNoFile;
  return file;
}

Status FaultHost::LinkAt(DirectoryHandle directory, const std::string& existing,
                         const std::string& newName) {
  if (Begin({Service::kLinkAt, existing, newName, kNoFile, 0, false, directory}) ==
      FaultKind::kFail) {
    return Injected(Service::kLinkAt);
  }
  // Checked after Begin, so a refused link is still logged and still counts towards the fault's
  // call number. A fault that strikes the same call takes precedence and can report another error.
  if (refuseLinks_) return Status::Error(ErrorCode::kNotSupported);
  return inner()->LinkAt(directory, existing, newName);
}

Status FaultHost::ReplaceAt(DirectoryHandle directory, FileHandle temp, std::string* tempName,
                            const std::string& name, FileHandle* held) {
  if (Begin({Service::kReplaceAt, *tempName, name, temp, 0, false, directory}) ==
      FaultKind::kFail) {
    return Injected(Service::kReplaceAt);
  }
  const Status replaced = inner()->ReplaceAt(directory, temp, tempName, name, held);
  // The service gets a pointer to the temporary name and may change it, so the entry takes the
  // value left after the call in place of the one passed in.
  log_.back().name = *tempName;
  return replaced;
}

Status FaultHost::KeepTemporaryFileAt(DirectoryHandle directory, FileHandle temp,
                                      std::string* tempName) {
  // The log keeps the name as it was on entry, unlike in ReplaceAt.
  if (Begin({Service::kKeepTemporaryFileAt, *tempName, {}, temp, 0, false, directory}) ==
      FaultKind::kFail) {
    return Injected(Service::kKeepTemporaryFileAt);
  }
  return inner()->KeepTemporaryFileAt(directory, temp, tempName);
}

// A failed deletion still closes the handle, as the service promises: the file stays (a named
// one under its name; an unnamed one goes with the handle).
Status FaultHost::DeleteTemporaryFileAt(DirectoryHandle directory, FileHandle temp,
                                        const std::string& tempName) {
  if (Begin({Service::kDeleteTemporaryFileAt, tempName, {}, temp, 0, false, directory}) ==
      FaultKind::kFail) {
    inner()->Close(temp);
    return Injected(Service::kDeleteTemporaryFileAt);
  }
  return inner()->DeleteTemporaryFileAt(directory, temp, tempName);
}

Status FaultHost::RenameAt(DirectoryHandle directory, const std::string& from,
                           const std::string& to) {
  if (Begin({Service::kRenameAt, from, to, kNoFile, 0, false, directory}) == FaultKind::kFail) {
    return Injected(Service::kRenameAt);
  }
  return inner()->RenameAt(directory, from, to);
}

Status FaultHost::DeleteAt(DirectoryHandle directory, const std::string& name) {
  if (Begin({Service::kDeleteAt, name, {}, kNoFile, 0, false, directory}) == FaultKind::kFail) {
    return Injected(Service::kDeleteAt);
  }
  return inner()->DeleteAt(directory, name);
}

// The log's count holds the size asked for, so a test can tell one allocation from another.
Status FaultHost::Allocate(std::size_t size, std::vector<std::uint8_t>* buffer) {
  if (Begin({Service::kAllocate, {}, {}, kNoFile, size, false, {}}) == FaultKind::kFail) {
    // Swapping with an empty vector gives the storage back, which clear() need not do. After the
    // failure the caller holds an empty buffer, not its old contents.
    std::vector<std::uint8_t>().swap(*buffer);
    return Injected(Service::kAllocate);
  }
  return inner()->Allocate(size, buffer);
}

namespace {

// A view that holds its bytes itself: a mapping cut short.
class CopiedView : public FileView {
 public:
  // Copies the bytes at once, so the source view need not outlive this one.
  CopiedView(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
  const std::uint8_t* data() const override { return bytes_.data(); }
  std::size_t size() const override { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Adds up in 64 bits, whatever the width of size_t.
std::uint64_t GatheredSize(const ConstBuffer* buffers, std::size_t count) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += buffers[i].size;
  return total;
}

}  // namespace

// For kShort the file is mapped whole and the first half handed out as a copy, so the caller sees
// a valid view smaller than it asked for. A real mapping failure is returned unchanged.
Result<std::unique_ptr<FileView>> FaultHost::MapFile(FileHandle file, std::uint64_t size) {
  const FaultKind kind =
      Begin({Service::kMapFile, {}, {}, file, static_cast<std::size_t>(size), false, {}});
  if (kind == FaultKind::kFail) return Injected(Service::kMapFile);
  Result<std::unique_ptr<FileView>> view = inner()->MapFile(file, size);
  if (!view.ok() || kind != FaultKind::kShort) return view;
  const FileView& whole = **view;
  // The real view is destroyed on return, so the shortened one must own its bytes. The half rounds
  // down: 4097 bytes become 2048.
  return std::unique_ptr<FileView>(std::make_unique<CopiedView>(whole.data(), whole.size() / 2));
}

// Writes only the first part bytes of a gathered write, by trimming the buffer list and not the
// data. Buffers of 10, 20 and 30 bytes with part 25 become 10 and 15, and the third is dropped. A
// part larger than the total keeps every buffer whole; a part of 0 passes on an empty list.
Result<std::uint64_t> FaultHost::GatherPart(FileHandle file, const ConstBuffer* buffers,
                                            std::size_t count, std::uint64_t part) {
  std::vector<ConstBuffer> kept;
  for (std::size_t i = 0; i < count && part != 0; ++i) {
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffers[i].size, part));
    kept.push_back({buffers[i].data, size});
    part -= size;
  }
  return inner()->WriteGather(file, kept.data(), kept.size());
}

Result<std::uint64_t> FaultHost::WriteGather(FileHandle file, const ConstBuffer* buffers,
                                             std::size_t count) {
  // Summed before Begin so that the log holds bytes, as it does for Write, and not the number of
  // buffers.
  const std::uint64_t total = GatheredSize(buffers, count);
  const FaultKind kind =
      Begin({Service::kWriteGather, {}, {}, file, static_cast<std::size_t>(total), false, {}});
  switch (kind) {
    case FaultKind::kFail:
      return Injected(Service::kWriteGather);
    case FaultKind::kShort:
      return GatherPart(file, buffers, count, total / 2);
    case FaultKind::kExitAfterPart:
      // As in Write, the first half reaches the real host before the process ends.
      GatherPart(file, buffers, count, total / 2);
      std::_Exit(kKilledStatus);
    case FaultKind::kFlipByte: {
      // Joining the buffers lets byteIndex count across all of them: with buffers of 10 and 20
      // bytes, index 12 is the third byte of the second. The result goes out as one buffer.
      std::vector<std::uint8_t> copy;
      copy.reserve(static_cast<std::size_t>(total));
      for (std::size_t i = 0; i < count; ++i) {
        const auto* data = static_cast<const std::uint8_t*>(buffers[i].data);
        copy.insert(copy.end(), data, data + buffers[i].size);
      }
      if (fault_.byteIndex < copy.size()) copy[fault_.byteIndex] ^= 0xFF;
      const ConstBuffer whole{copy.data(), copy.size()};
      return inner()->WriteGather(file, &whole, 1);
    }
    case FaultKind::kSilentShort: {
      // No minimum is needed here, because GatherPart stops at the last buffer when keep is larger
      // than the total.
      const Result<std::uint64_t> result = GatherPart(file, buffers, count, fault_.keep);
      if (!result.ok()) return result;
      return total;
    }
    default:
      return inner()->WriteGather(file, buffers, count);
  }
}

Result<std::uint64_t> FaultHost::CopyFromFile(FileHandle source, std::uint64_t sourceOffset,
                                              std::uint64_t size, FileHandle target) {
  const FaultKind kind =
      Begin({Service::kCopyFromFile, {}, {}, target, static_cast<std::size_t>(size), false, {}});
  // Each fault below copies from the same source offset and varies only the length.
  auto copy = [&](std::uint64_t part) {
    return inner()->CopyFromFile(source, sourceOffset, part, target);
  };
  switch (kind) {
    case FaultKind::kFail:
      return Injected(Service::kCopyFromFile);
    case FaultKind::kShort:
      return copy(size / 2);
    case FaultKind::kExitAfterPart:
      copy(size / 2);
      std::_Exit(kKilledStatus);
    case FaultKind::kFlipByte: {
      // The data never passes through this host during the copy, so the byte can only be changed
      // in the target afterwards. That needs the position where the copy begins, which must be
      // read before the copy moves it. These extra calls go to the inner host directly and so are
      // neither logged nor counted.
      const Result<std::uint64_t> start = inner()->Seek(target, 0, SeekOrigin::kCurrent);
      const Result<std::uint64_t> result = copy(size);
      // The index is checked against the bytes really copied, not the size asked for, so nothing
      // outside the copied range is touched.
      if (!result.ok() || !start.ok() || fault_.byteIndex >= *result) return result;
      // Invert the byte where the copy put it, and leave the position behind the copy.
      const std::uint64_t at = *start + fault_.byteIndex;
      // With the copy starting at 100 and byteIndex 5, the byte at 105 is changed.
      const auto seekAt = static_cast<std::int64_t>(at);
      const Result<std::uint64_t> there = inner()->Seek(target, seekAt, SeekOrigin::kStart);
      if (there.ok() && *there == at) {
        std::uint8_t byte = 0;
        const Result<std::size_t> read = inner()->Read(target, &byte, 1);
        if (read.ok() && *read == 1) {
          byte ^= 0xFF;
          // Reading the byte moved the position one past it, so the write needs a seek back.
          inner()->Seek(target, seekAt, SeekOrigin::kStart);
          inner()->Write(target, &byte, 1);
        }
      }
      // Runs whether or not the byte could be changed, so the caller's next write follows the
      // copied data: a start of 100 and 40 bytes copied give 140.
      inner()->Seek(target, static_cast<std::int64_t>(*start + *result), SeekOrigin::kStart);
      return result;
    }
    case FaultKind::kSilentShort: {
      // The minimum keeps the copy within the range asked for: keep 500 with size 100 copies 100.
      // A keep below size copies that much, and the full size is reported.
      const Result<std::uint64_t> result = copy(std::min<std::uint64_t>(fault_.keep, size));
      if (!result.ok()) return result;
      return size;
    }
    default:
      return copy(size);
  }
}

}  // namespace tolvar::test
