#!/usr/bin/env bash
# Installs, on Debian 12, what the Windows builds (presets win64 and win32) need and the machine
# lacks: the mingw-w64 cross compilers (posix threads), GoogleTest's sources, Wine for 64-bit
# programs and, through the i386 architecture, for 32-bit ones, groff for the text manual and
# setpriv for the unprivileged tests. Does nothing when everything is there. Run as root, or as
# a user who may use sudo. Waits for another package manager that holds its lock
# (tools/apt_wait.sh).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/apt_wait.sh"

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686-posix)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
command -v wine >/dev/null || need+=(wine)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
command -v groff >/dev/null || need+=(groff-base)
command -v setpriv >/dev/null || need+=(util-linux)

# The 32-bit Wine loader comes from the i386 architecture.
add_i386=false
if [ ! -x /usr/lib/wine/wine ]; then
  need+=(wine32:i386)
  dpkg --print-foreign-architectures | grep -qx i386 || add_i386=true
fi

[ ${#need[@]} -gt 0 ] || exit 0
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
echo "installing: ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
if $add_i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
apt_get update -qq
apt_get install -y -qq "${need[@]}"
