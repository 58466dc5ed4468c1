#!/bin/sh
# Tolvar in a real build, as a Ninja user writes it (build.ninja beside this script, run in a copy
# so that the test may change its sources): each object compiled by clang with CodeView and
# stripped by the rule "tolvar --exit-code -q -d -o stripped/X.obj X.obj", a library of the
# stripped objects by llvm-lib and a program linked from it by lld-link.
# - The first build makes every step; the stripped objects and the library have no .debug$S
#   section left, the objects as compiled keep theirs, no backup or temporary file is left, and the
#   program is byte for byte the one linked from the unstripped objects.
# - A second build has no work to do; a changed source remakes its own object and stripped copy,
#   the library and the program, and nothing else.
# - A source changed into an object that Tolvar refuses fails the build with status 1, the rule's
#   command alone ends with status 1, and the older stripped object, the library and the program
#   stay as they were; the failed step is still to do, and the next good source builds again.
# - An object without .debug$S is copied to its output, which the next build takes as up to date.
#   ninja_build_test.sh TOLVAR SOURCE_DIR
# Exit status 77: a tool is missing (outside CI, where that fails the test).
set -u
tolvar=$1
source_dir=$2

missing() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1 is missing" >&2
    exit 1
  fi
  echo "SKIP: $1 is missing" >&2
  exit 77
}
for tool in clang llvm-lib lld-link llvm-readobj ninja; do
  command -v "$tool" >/dev/null 2>&1 || missing "$tool"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

b=$work/build
mkdir "$b"
cp "$source_dir/build.ninja" "$source_dir/main.c" "$source_dir/words.c" "$b/"
printf "tolvar = '%s'\n" "$tolvar" >"$b/tools.ninja"

# Runs ninja in the build with the arguments given, its output (without progress counts) in
# $work/ninja.log; the status is ninja's.
build() {
  (cd "$b" && NINJA_STATUS='' ninja "$@") >"$work/ninja.log" 2>&1
}
# Fails with the message given unless the last run printed exactly the lines given.
expect_log() {
  printf '%s\n' "$2" | diff - "$work/ninja.log" >&2 || fail "$1"
}
# Fails with the message given unless the last ninja -n found nothing to do, and shows why it
# found something for the targets given after it.
expect_no_work() {
  what=$1
  shift
  if [ "$(cat "$work/ninja.log")" != "ninja: no work to do." ]; then
    (cd "$b" && ninja -n -d explain "$@") >&2
    fail "$what has work to do"
  fi
}
# How many .debug$S sections llvm-readobj finds in the files given.
debug_s_sections() {
  llvm-readobj --sections "$@" | grep -c 'Name: \.debug\$S '
}
# The files of the build, with the modification time of each to the nanosecond, beside a copy of
# their bytes in $work/$1, so that unchanged_since can tell whether a later step touched any.
snapshot() {
  rm -rf "${work:?}/$1"
  mkdir "$work/$1"
  (cd "$b" && find . -type f ! -name .ninja_log | LC_ALL=C sort |
    while read -r file; do printf '%s %s\n' "$(stat -c %y "$file")" "$file"; done) \
    >"$work/$1/times"
  cp -R "$b" "$work/$1/files"
}
# Fails unless each file given is as it was in snapshot $1: same bytes, same modification time.
unchanged_since() {
  snap=$1
  shift
  for file in "$@"; do
    cmp -s "$b/$file" "$work/$snap/files/$file" || fail "$file changed since $snap"
    grep -qxF "$(stat -c %y "$b/$file") ./$file" "$work/$snap/times" ||
      fail "$file has another modification time than at $snap"
  done
}
# Makes the build's file $1 newer than its file $2 for the file system, by copying $3 onto it or, without $3,
# by touching it (a copy within the tick of $2's last write would look as old as $2).
renew() {
  while :; do
    if [ $# -eq 3 ]; then cp "$3" "$b/$1"; else touch "$b/$1"; fi
    [ -n "$(find "$b/$1" -newer "$b/$2")" ] && break
  done
}

# The first build: every step once, in an order that the parallel jobs decide.
if ! build; then
  cat "$work/ninja.log" >&2
  echo "FAIL: the first build" >&2
  exit 1
fi
LC_ALL=C sort "$work/ninja.log" >"$work/sorted.log"
mv "$work/sorted.log" "$work/ninja.log"
expect_log "the first build's steps or result lines" "Tolvar: stripped/main.obj written
Tolvar: stripped/words.obj written
cc main.obj
cc words.obj
lib stripped/parts.lib
link program.exe
strip stripped/main.obj
strip stripped/words.obj"
for file in main.obj words.obj; do
  [ "$(debug_s_sections "$b/$file")" -gt 0 ] || fail "$file as compiled has no .debug\$S section"
done
[ "$(debug_s_sections "$b/stripped/main.obj" "$b/stripped/words.obj" "$b/stripped/parts.lib")" \
  -eq 0 ] || fail "a stripped object or the library has a .debug\$S section"
(cd "$b" && find . -type f | LC_ALL=C sort) >"$work/files"
cat >"$work/expected" <<'EOF'
./.ninja_log
./build.ninja
./main.c
./main.obj
./program.exe
./stripped/main.obj
./stripped/parts.lib
./stripped/words.obj
./tools.ninja
./words.c
./words.obj
EOF
diff "$work/expected" "$work/files" >&2 || fail "the build left other files than its outputs"
build reference.exe || { cat "$work/ninja.log" >&2; fail "the link of the unstripped objects"; }
cmp "$b/reference.exe" "$b/program.exe" >&2 ||
  fail "the program differs from the one linked from the unstripped objects"

build -n
expect_no_work "a second build"

# A changed source: its object, its stripped copy, the library and the program, in that order.
snapshot built
renew words.c words.obj
build -n
expect_log "the steps planned after a change" "cc words.obj
strip stripped/words.obj
lib stripped/parts.lib
link program.exe"
build || fail "the build after a change"
expect_log "the build after a change" "cc words.obj
strip stripped/words.obj
Tolvar: stripped/words.obj written
lib stripped/parts.lib
link program.exe"
unchanged_since built main.obj stripped/main.obj
cmp -s "$b/stripped/words.obj" "$work/built/files/stripped/words.obj" ||
  fail "the same source stripped again gives another object"
build -n
expect_no_work "the build after the change"
build reference.exe || fail "the link of the unstripped objects after the change"
cmp "$b/reference.exe" "$b/program.exe" >&2 || fail "the program differs after the change"

# A source changed into an object that Tolvar refuses: its compile runs, its strip fails.
snapshot good
renew words.c words.obj "$source_dir/refused_words.c"
build
status=$?
before=$failures
[ "$status" -eq 1 ] || fail "a build with a refused object ends with status $status, not 1"
grep -q '^FAILED: stripped/words\.obj' "$work/ninja.log" || fail "the strip is not what failed"
grep -qx 'words\.obj: relocation in section [0-9]* refers to symbol [0-9]* of a removed section' \
  "$work/ninja.log" || fail "the build does not say which object is refused and why"
grep -qx 'Tolvar: binary not modified due to warnings!' "$work/ninja.log" ||
  fail "the refusal does not end with the tool's line"
grep -Eq '^(lib|link) ' "$work/ninja.log" && fail "the build went on after the refusal"
[ "$failures" -eq "$before" ] || cat "$work/ninja.log" >&2
unchanged_since good stripped/main.obj stripped/words.obj stripped/parts.lib program.exe
[ "$(cd "$b/stripped" && echo *)" = "main.obj parts.lib words.obj" ] ||
  fail "the refusal left a file in stripped/: $(cd "$b/stripped" && echo *)"
find "$b" -name '*.BAK' | grep -q . && fail "the refusal left a backup"
# The rule's command alone: the tool's own status, and its input only read.
snapshot refused
command=$(cd "$b" && ninja -t commands -s stripped/words.obj)
(cd "$b" && sh -c "$command") >"$work/ninja.log" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "the strip of the refused object ends with status $status, not 1"
grep -qx 'Tolvar: binary not modified due to warnings!' "$work/ninja.log" ||
  fail "the strip of the refused object alone says: $(cat "$work/ninja.log")"
unchanged_since refused words.obj stripped/words.obj
[ "$(cd "$b/stripped" && echo *)" = "main.obj parts.lib words.obj" ] ||
  fail "the strip alone left a file in stripped/"
build -n
expect_log "the steps planned after the refusal" "strip stripped/words.obj
lib stripped/parts.lib
link program.exe"

# The good source again: the build goes through and gives the same objects and program.
renew words.c words.obj "$source_dir/words.c"
build || { cat "$work/ninja.log" >&2; fail "the build after the refusal"; }
cmp -s "$b/stripped/words.obj" "$work/good/files/stripped/words.obj" ||
  fail "the good source after the refusal gives another stripped object"
cmp "$work/good/files/program.exe" "$b/program.exe" >&2 ||
  fail "the program after the refusal differs"
build -n
expect_no_work "the build after the refusal"

# An object without .debug$S: its output holds the same bytes and is up to date.
build stripped/nodebug.obj || fail "the strip of an object without .debug\$S"
expect_log "the strip of an object without .debug\$S" "cc nodebug.obj
strip stripped/nodebug.obj
Tolvar: stripped/nodebug.obj written"
[ "$(debug_s_sections "$b/nodebug.obj")" -eq 0 ] || fail "nodebug.obj has a .debug\$S section"
cmp "$b/nodebug.obj" "$b/stripped/nodebug.obj" >&2 ||
  fail "the output of an object without .debug\$S differs from it"
build -n stripped/nodebug.obj
expect_no_work "the build of an object without .debug\$S" stripped/nodebug.obj

exit $((failures > 0))
