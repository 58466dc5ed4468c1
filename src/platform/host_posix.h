// The POSIX implementation of Host, plus the pieces of it that tests check on their own.
#ifndef TOLVAR_PLATFORM_HOST_POSIX_H_
#define TOLVAR_PLATFORM_HOST_POSIX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace tolvar {

std::unique_ptr<Host> MakePosixHost(int argc, char** argv);

// The Win32 error number that stands for errno value err (31, general failure, when none fits).
std::uint32_t Win32ErrorFromErrno(int err);

// Whether name matches pattern, where '*' stands for any run of characters (also none), '?' for
// exactly one, and every other character for itself, byte for byte. Time grows with the product
// of the lengths at worst, never exponentially.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Host::CreateTemporaryFile with the first number to try given instead of taken from the clock.
// On success the open descriptor goes to *descriptor, or is closed when that is null. On failure
// *error is set and *name is the name last tried.
bool CreateTemporaryFileFrom(std::uint32_t firstNumber, const std::string& directory,
                             const std::string& prefix, std::string* name, std::uint32_t* error,
                             int* descriptor = nullptr);

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_HOST_POSIX_H_
