// The host the program runs on. Each host implementation file defines what this header declares,
// and the build links exactly one of them, so no shared file has to ask which system it is
// compiled for.
#ifndef TOLVAR_PLATFORM_HOST_FACTORY_H_
#define TOLVAR_PLATFORM_HOST_FACTORY_H_

#include <memory>

#include "platform/host.h"

namespace tolvar {

// The real host of this system. argc and argv are main's; a host that reads its command line
// from the system instead (Win32) ignores them.
std::unique_ptr<Host> MakeHost(int argc, char** argv);

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_HOST_FACTORY_H_
