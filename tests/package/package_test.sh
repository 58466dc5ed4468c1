#!/bin/sh
# The install and the CMake package configuration as a user meets them.
# - install: the build tree installed into a temporary prefix holds the tool, its manual page and
#   lib/cmake/Tolvar, and none of the Debian package's own files; the project in
#   tests/package/project finds it with find_package(Tolvar), gets the installed executable as
#   Tolvar::tolvar and configures; tolvar_strip_debug_s refuses a target it cannot strip and an
#   object library whose stripped objects would share a name.
# - build: the same, then the project is built with Ninja: clang compiles C for
#   i686-pc-windows-msvc with CodeView, tolvar_strip_debug_s strips a static library in place,
#   the same library into a directory and an object library's objects into a directory; the
#   stripped files have no .debug$S section left (the ones as built have), no backup or temporary
#   file is left, and the programs that lld-link makes from the stripped and from the unstripped
#   ones are byte for byte the same. A second build does nothing; a changed source remakes its own
#   object's stripped copy and no other.
#   package_test.sh install|build BUILD_DIR PROJECT_DIR
# Exit status 77: a tool is missing (outside CI, where that fails the test).
set -u
mode=$1
build_dir=$2
project_source=$3

missing() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1 is missing" >&2
    exit 1
  fi
  echo "SKIP: $1 is missing" >&2
  exit 77
}
for tool in clang llvm-ar llvm-lib lld-link llvm-readobj ninja; do
  command -v "$tool" >/dev/null 2>&1 || missing "$tool"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The install: exactly the tool, the page and the package configuration.
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
(cd "$prefix" && find . -type f | LC_ALL=C sort | sed 's/-[a-z]*\.cmake$/-CONFIG.cmake/') \
  >"$work/installed"
cat >"$work/expected" <<'EOF'
./bin/tolvar
./lib/cmake/Tolvar/TolvarConfig.cmake
./lib/cmake/Tolvar/TolvarConfigVersion.cmake
./lib/cmake/Tolvar/TolvarTargets-CONFIG.cmake
./lib/cmake/Tolvar/TolvarTargets.cmake
./share/man/man1/tolvar.1.gz
EOF
diff "$work/expected" "$work/installed" >&2 || fail "the install holds other files than expected"

# Configures a copy of the project (so that the build may touch its sources) in $work/build with
# the arguments given.
project=$work/project
cp -R "$project_source" "$project"
configure() {
  rm -rf "$work/build"
  cmake -G Ninja -S "$project" -B "$work/build" -C "$project/i686_msvc.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" -DTOLVAR_EXPECTED_EXECUTABLE="$prefix/bin/tolvar" "$@" \
    >"$work/configure.log" 2>&1
}

# Misuses, each with the start of the message that refuses it (which CMake wraps at blanks).
while IFS='|' read -r misuse message; do
  if configure -DTOLVAR_TEST_MISUSE="$misuse"; then
    fail "misuse $misuse configures"
  elif ! tr -s ' \n' '  ' <"$work/configure.log" | grep -q "tolvar_strip_debug_s: $message"; then
    cat "$work/configure.log" >&2
    fail "misuse $misuse is not refused with '$message'"
  fi
done <<'EOF'
executable|entry_program is no static or object library built here
same_name|two sources of twins are named words
no_target|TARGET is required
EOF

if ! configure; then
  cat "$work/configure.log" >&2
  echo "FAIL: the project does not configure" >&2
  exit 1
fi
[ "$mode" = build ] || exit $((failures > 0))

b=$work/build
if ! ninja -C "$b" >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "FAIL: the first build" >&2
  exit 1
fi

# How many .debug$S sections llvm-readobj finds in the files given.
debug_s_sections() {
  llvm-readobj --sections "$@" | grep -c 'Name: \.debug\$S '
}
stripped_files="$b/pieces.stripped/words.o $b/pieces.stripped/mix.o
  $b/stripped/libnumbers_kept.a $b/libnumbers.a"
built_files="$b/CMakeFiles/pieces.dir/src/words.c.o $b/CMakeFiles/pieces.dir/src/mix.c.o
  $b/libnumbers_kept.a"
for file in $stripped_files $built_files; do
  [ -f "$file" ] || fail "$file is missing"
done
# shellcheck disable=SC2086
[ "$(debug_s_sections $stripped_files)" -eq 0 ] || fail "a stripped file has a .debug\$S section"
for file in $built_files; do
  [ "$(debug_s_sections "$file")" -gt 0 ] || fail "$file as built has no .debug\$S section"
done
left=$(find "$b" -name '*.BAK' -o -name '*_' -o -name '~*.tmp')
[ -z "$left" ] || fail "backup or temporary files are left: $left"
for program in stripped copied; do
  cmp "$b/plain.exe" "$b/$program.exe" >&2 ||
    fail "$program.exe differs from the program linked from the unstripped files"
done
printf '%s\n' "$b/pieces.stripped/words.o;$b/pieces.stripped/mix.o" \
  "$b/stripped/libnumbers_kept.a" "$project/include" >"$work/exposed"
diff "$work/exposed" "$b/exposed.txt" >&2 ||
  fail "the variables or pieces_stripped's include directories are not as expected"

ninja -C "$b" -n >"$work/second.log" 2>&1
grep -q 'no work to do' "$work/second.log" ||
  { cat "$work/second.log" >&2; fail "a second build has work to do"; }

# A changed source: its object is compiled and stripped again, the other object is not.
touch "$project/src/words.c"
ninja -C "$b" >"$work/third.log" 2>&1 || { cat "$work/third.log" >&2; fail "the build after a change"; }
grep -q 'Removing the CodeView symbols of pieces into words.o' "$work/third.log" ||
  fail "the changed object is not stripped again"
if grep -q 'into mix.o' "$work/third.log"; then
  fail "an unchanged object is stripped again"
fi
for program in stripped copied; do
  cmp "$b/plain.exe" "$b/$program.exe" >&2 || fail "$program.exe differs after the change"
done

exit $((failures > 0))
