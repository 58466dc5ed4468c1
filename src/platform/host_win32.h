// The pieces of the Win32 host that tests check on their own. The host itself is made by
// MakeHost (platform/host_factory.h): its arguments come from the system's wide command line
// (GetCommandLineW), as UTF-8; every name it is given is UTF-8 and reaches the system's wide
// functions as UTF-16.
#ifndef TOLVAR_PLATFORM_HOST_WIN32_H_
#define TOLVAR_PLATFORM_HOST_WIN32_H_

#include <string>
#include <string_view>

namespace tolvar {

// Whether a search for pattern delivers the file name, as Win32 file names match: both UTF-8,
// compared as UTF-16 units in upper case, as the file system compares names; '*' stands for any
// run of units (also none), '?' for exactly one, and every other unit for itself. Text that is
// not UTF-8 is compared byte for byte, ignoring ASCII case. As on Win32, a pattern ending in
// ".*" also matches a name without a full stop by the part before it ("*.*" matches every name,
// "a*.*" also "abc"). Time grows with the product of the lengths at worst, never exponentially.
bool FileNameMatches(std::string_view pattern, std::string_view name);

// The name that the host hands to the system's wide functions for name: UTF-16, absolute, and in
// the \\?\ (or \\?\UNC\) form beyond MAX_PATH. Empty when name holds a NUL or is not UTF-8.
std::u16string SystemNameOf(const std::string& name);

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_HOST_WIN32_H_
