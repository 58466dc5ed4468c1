#!/usr/bin/env bash
# Builds a static library of real members for the benchmarks: the small fixture objects, copied
# round robin under names m0000_X.obj ... until there are MEMBERS of them, put together by
# llvm-lib (one linker member, the long names in "//").
#
#   make_library.sh OUTPUT.lib [MEMBERS]    (MEMBERS defaults to 1000)
#
# The result is deterministic: llvm-lib writes no dates, and the inputs are the committed fixtures.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 OUTPUT.lib [MEMBERS]" >&2
    exit 2
fi
output="$(realpath -m "$1")"
members="${2:-1000}"
if ! [[ $members =~ ^[1-9][0-9]*$ ]] || (( members > 65535 )); then
    # The second linker member of the Microsoft form counts members in 16-bit indices.
    echo "$0: MEMBERS must be between 1 and 65535" >&2
    exit 2
fi

bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fixtures="$(dirname "$bench_dir")/tests/fixtures"
sources=(clang_c_debug clang_cpp_o0 clang_cpp_o1 nasm_cv8 yasm_cv8 nasm_safeseh clang_c_plain)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
names=()
for (( k = 0; k < members; ++k )); do
    source="${sources[k % ${#sources[@]}]}"
    name="$(printf 'm%04d_%s.obj' "$k" "$source")"
    cp "$fixtures/$source.obj" "$work/$name"
    names+=("$name")
done
# llvm-lib names members by their path relative to the library, so it writes beside them.
(cd "$work" && llvm-lib /out:out.lib "${names[@]}")
mkdir -p "$(dirname "$output")"
mv "$work/out.lib" "$output"
