// The host the program runs on. Each host implementation file defines what this header declares,
// and the build links exactly one of them, so no shared file has to ask which system it is
// compiled for.
#ifndef TOLVAR_PLATFORM_HOST_FACTORY_H_
#define TOLVAR_PLATFORM_HOST_FACTORY_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host.h"

namespace tolvar {

// The real host of this system. argc and argv are main's; a host that reads its command line
// from the system instead (Win32) ignores them.
std::unique_ptr<Host> MakeHost(int argc, char** argv);

// The file that Host::CreateTemporaryFile makes, with the first number to try given instead of
// taken from the clock, and without its deletion on an interrupt: what tests of the names use.
// Returns the file open for reading and writing, or the failure; *name is the name last tried
// either way.
Result<FileHandle> CreateTemporaryFileFrom(std::uint32_t firstNumber, const std::string& directory,
                                           const std::string& prefix, std::string* name);

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_HOST_FACTORY_H_
