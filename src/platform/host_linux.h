// The host on Linux, plus the piece of it that tests check on their own. MakeHost
// (platform/host_factory.h) makes it.
//
// It is a POSIX host that needs a few Linux calls, which a port to another POSIX system must
// replace: renameat2 with RENAME_NOREPLACE (RenameAt; a look and a plain rename serve where it is
// missing, as they already do on file systems that refuse it), copy_file_range (CopyFromFile, which
// reads and writes where the call is missing), the open file description locks F_OFD_SETLK (the
// deny-write right of Open and OpenAt, which must be held by the open file rather than by the
// process: flock serves on the BSDs), O_PATH (OpenDirectory: O_SEARCH, or O_RDONLY where listing
// may be asked, elsewhere), and O_TMPFILE with linkat(AT_EMPTY_PATH) or /proc/self/fd (the unnamed
// temporary file of CreateTemporaryFileAt, which is named from its creation where they are
// missing). The signal handling, the *at calls, the error numbering and the rest are POSIX.
#ifndef TOLVAR_PLATFORM_HOST_LINUX_H_
#define TOLVAR_PLATFORM_HOST_LINUX_H_

#include <cstdint>

namespace tolvar {

// The Win32 error number that stands for errno value err (31, general failure, when none fits).
std::uint32_t Win32ErrorFromErrno(int err);

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_HOST_LINUX_H_
