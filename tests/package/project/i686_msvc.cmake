# Initial cache of the package test project (cmake -C): C compiled by clang for i686-pc-windows-msvc
# with CodeView debugging information, reproducibly (see tests/fixtures/regenerate.sh), on the
# build's own platform. The compiler checks make a static library: there is no Windows C library to
# link a program against.
set(CMAKE_C_COMPILER clang CACHE FILEPATH "")
set(CMAKE_AR llvm-ar CACHE FILEPATH "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY CACHE STRING "")
set(CMAKE_BUILD_TYPE "" CACHE STRING "")
set(CMAKE_C_FLAGS "--target=i686-pc-windows-msvc -O1 -g -gcodeview -ffreestanding -fno-builtin -fno-stack-protector -mno-incremental-linker-compatible -fdebug-compilation-dir=. -ffile-compilation-dir=."
    CACHE STRING "")
