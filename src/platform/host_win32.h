// The Win32 implementation of Host, plus the pieces of it that tests check on their own.
#ifndef TOLVAR_PLATFORM_HOST_WIN32_H_
#define TOLVAR_PLATFORM_HOST_WIN32_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace tolvar {

// The host on Win32. Its arguments come from the system's wide command line (GetCommandLineW),
// as UTF-8; every name it is given is UTF-8 and reaches the system's wide functions as UTF-16.
std::unique_ptr<Host> MakeWin32Host();

// Whether name matches pattern as Win32 file names match: both UTF-8, compared as UTF-16 units
// in upper case, as the file system compares names; '*' stands for any run of units (also
// none), '?' for exactly one, and every other unit for itself. Text that is not UTF-8 is
// compared byte for byte, ignoring ASCII case. Time grows with the product of the lengths at
// worst, never exponentially.
bool WildcardMatchIgnoringCase(std::string_view pattern, std::string_view name);

// Whether a search for pattern delivers the file name: WildcardMatchIgnoringCase, and as on
// Win32 a pattern ending in ".*" also matches a name without a full stop by the part before it
// ("*.*" matches every name, "a*.*" also "abc").
bool FileNameMatches(std::string_view pattern, std::string_view name);

// Host::CreateTemporaryFile with the first number to try given instead of taken from the clock.
// On success the file stays open and its handle goes to *file, or it is closed when file is
// null. On failure *error is set and *name is the name last tried.
// The name that the host hands to the system's wide functions for name: UTF-16, absolute, and in
// the \\?\ (or \\?\UNC\) form beyond MAX_PATH. Empty when name holds a NUL or is not UTF-8.
std::u16string SystemNameOf(const std::string& name);

bool CreateTemporaryFileFrom(std::uint32_t firstNumber, const std::string& directory,
                             const std::string& prefix, std::string* name, std::uint32_t* error,
                             FileHandle* file = nullptr);

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_HOST_WIN32_H_
