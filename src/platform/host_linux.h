// The host on Linux, plus the piece of it that tests check on their own. MakeHost
// (platform/host_factory.h) makes it.
//
// It is a POSIX host that needs three Linux calls, which a port to another POSIX system must
// replace: renameat2 with RENAME_NOREPLACE (Rename; a hard link and an unlink serve where it is
// missing, as they already do on file systems that refuse it), copy_file_range (CopyFromFile,
// which reads and writes where the call is missing), and the open file description locks
// F_OFD_SETLK (Open's deny-write right, which must be held by the open file rather than by the
// process: flock serves on the BSDs). The signal handling, the error numbering and the rest are
// POSIX.
#ifndef TOLVAR_PLATFORM_HOST_LINUX_H_
#define TOLVAR_PLATFORM_HOST_LINUX_H_

#include <cstdint>

namespace tolvar {

// The Win32 error number that stands for errno value err (31, general failure, when none fits).
std::uint32_t Win32ErrorFromErrno(int err);

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_HOST_LINUX_H_
