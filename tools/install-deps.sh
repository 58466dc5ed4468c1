#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tolvar need, only those missing:
# CMake, Ninja, a C++20 compiler (g++ and clang), GoogleTest, and the oracles the tests check
# against (lld-link and llvm-readobj from LLVM, setpriv from util-linux, GNU objdump for i386
# COFF and the dlltool that makes a DLL's export object from binutils-mingw-w64-i686), lintian
# for the Debian package, plus clang's sanitizer and libFuzzer runtimes, and fasm, which
# tests/fixtures/regenerate.sh needs besides those. Run as root, or as a user who may use sudo.
# Safe to run again; waits for another package manager that holds its lock (tools/apt_wait.sh).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/apt_wait.sh"

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)
command -v lld-link >/dev/null || need+=(lld)
command -v llvm-readobj >/dev/null || need+=(llvm)
command -v setpriv >/dev/null || need+=(util-linux)
command -v i686-w64-mingw32-objdump >/dev/null || need+=(binutils-mingw-w64-i686)
command -v fasm >/dev/null || need+=(fasm)
command -v lintian >/dev/null || need+=(lintian)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq "$@"
}

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  apt_install "${need[@]}"
fi

# libFuzzer's and the sanitizers' runtimes come with clang's runtime package, which apt only
# recommends.
runtime="$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)"
if [ ! -f "$runtime" ]; then
  package="libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
  echo "installing: $package"
  apt_install "$package"
fi
