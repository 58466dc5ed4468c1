#!/bin/sh
# The real fixtures through the Windows executable under Wine, checked against the POSIX build
# and the LLVM tools:
# - every listing (-r -l, and quiet) is byte for byte the POSIX build's, whose listings the
#   POSIX suite checks against llvm-readobj; no carriage return is added;
# - -d gives byte for byte the POSIX build's new object and backup, which llvm-readobj reads
#   without complaint and without .debug$S, and which lld-link links to the very executable
#   that the original gives;
# - arguments separated by commas or holding blanks reach the tool as on POSIX;
# - the libraries are listed and rewritten as by the POSIX build;
# - objects named in Cyrillic, Greek, CJK and with an emoji, given by name or found by a
#   pattern, are listed and rewritten as by the POSIX build: the UTF-8 arguments of this shell
#   reach the tool whole through Wine's wide command line, and its output holds them as UTF-8;
#   on a console (a pseudo-terminal, which Wine makes the program's console) they show as the
#   characters, not as UTF-8 bytes read in the console's code page.
#   fixtures_under_wine.sh WINE TOLVAR_EXE POSIX_TOLVAR FIXTURES_DIR
# Wine's prefix and a UTF-8 locale come from the environment (TOLVAR_WINE_ENVIRONMENT in
# cmake/wine.cmake). Exit status 77: a tool is missing (outside CI).
set -u
wine=$1
exe=$2
posix=$3
fixtures=$4

missing() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1 is missing" >&2
    exit 1
  fi
  echo "SKIP: $1 is missing" >&2
  exit 77
}
[ -x "$posix" ] || missing "the POSIX build's tolvar ($posix; cmake --workflow --preset default)"
command -v lld-link >/dev/null 2>&1 || missing lld-link
command -v llvm-readobj >/dev/null 2>&1 || missing llvm-readobj
command -v script >/dev/null 2>&1 || missing "script (util-linux)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs the tool in directory $1 with the arguments after it, as $side (windows or posix), and
# leaves its output in $work/$side.out and its exit status in $work/$side.status.
run() {
  dir=$1
  shift
  if [ "$side" = windows ]; then
    (cd "$dir" && "$wine" "$exe" "$@") >"$work/$side.out" 2>"$work/$side.err"
  else
    (cd "$dir" && "$posix" "$@") >"$work/$side.out" 2>"$work/$side.err"
  fi
  echo $? >"$work/$side.status"
}

# Both builds on a fresh copy of object $1 named $2, with the arguments after them; the
# outputs, statuses and resulting directories must agree. $posix_arguments, when set, holds the
# POSIX build's arguments instead, one a line.
compare() {
  object=$1
  name=$2
  shift 2
  for side in windows posix; do
    rm -rf "$work/$side"
    mkdir "$work/$side"
    cp "$fixtures/$object" "$work/$side/$name"
    if [ "$side" = posix ] && [ -n "${posix_arguments:-}" ]; then
      old_ifs=$IFS
      IFS='
'
      # shellcheck disable=SC2086
      set -- $posix_arguments
      IFS=$old_ifs
    fi
    run "$work/$side" "$@"
  done
  posix_arguments=
  what="$object: $*"
  cmp -s "$work/windows.out" "$work/posix.out" || {
    fail "$what: the outputs differ"
    diff "$work/posix.out" "$work/windows.out" | head -5 >&2
  }
  cmp -s "$work/windows.status" "$work/posix.status" ||
    fail "$what: exit status $(cat "$work/windows.status"), POSIX $(cat "$work/posix.status")"
  [ -s "$work/windows.err" ] && fail "$what: the Windows build wrote to standard error"
  (cd "$work/windows" && ls) >"$work/windows.files"
  (cd "$work/posix" && ls) >"$work/posix.files"
  cmp -s "$work/windows.files" "$work/posix.files" || fail "$what: the files left differ"
  while IFS= read -r file; do
    cmp -s "$work/windows/$file" "$work/posix/$file" || fail "$what: $file differs"
  done <"$work/posix.files"
}

# After "-q -d" on object $1 made from original $2: the Windows build said it modified the
# object, and left the original as its backup.
expect_modified() {
  [ "$(cat "$work/windows.out")" = "Tolvar: $1 modified successfully" ] ||
    fail "$1: -q -d said: $(cat "$work/windows.out")"
  cmp -s "$work/windows/${1%.obj}.BAK" "$2" || fail "$1: the backup is not the original"
}

link() {
  (cd "$1" && lld-link /debug:none /brepro /nodefaultlib /entry:mainCRTStartup \
    /subsystem:console $3 "$2" /out:"$4" >"$4.log" 2>&1)
}

count=0
for path in "$fixtures"/*.obj; do
  object=$(basename "$path")
  stem=${object%.obj}
  count=$((count + 1))

  compare "$object" "$object" "$object"
  if ! grep -q "^File $object\$" "$work/windows.out"; then fail "$object: no listing"; fi
  if tr -d -c '\r' <"$work/windows.out" | grep -q .; then fail "$object: carriage returns"; fi
  compare "$object" "$object" -r -l "$object"
  compare "$object" "$object" -q -r -l "$object"
  # One argument for Wine, split at its commas by the tool.
  posix_arguments="-q
-r
-l
$object"
  compare "$object" "$object" "-q,-r,-l" "$object"
  compare "$object" "with blank.obj" -r "with blank.obj"

  compare "$object" "$object" -d "$object"
  compare "$object" "$object" -q -d -n "$object"
  compare "$object" "$object" -q -d "$object"
  # An object without .debug$S is left as it is, without a backup.
  if ! llvm-readobj --sections "$path" | grep -q 'Name: .debug\$S'; then
    [ "$(cat "$work/windows.out")" = "Tolvar: $object unchanged" ] ||
      fail "$object: -q -d said: $(cat "$work/windows.out")"
    [ -e "$work/windows/$stem.BAK" ] && fail "$object: a backup of an object left alone"
    cmp -s "$work/windows/$object" "$path" || fail "$object: an object without .debug\$S changed"
    continue
  fi
  expect_modified "$object" "$path"

  # The new object as llvm-readobj sees it, and as lld-link links it.
  new="$work/windows/$object"
  if ! llvm-readobj --file-headers --sections --relocations --symbols "$new" \
    >"$work/readobj.out" 2>"$work/readobj.err" || [ -s "$work/readobj.err" ]; then
    fail "$object: llvm-readobj: $(head -3 "$work/readobj.err")"
  fi
  sed -n '/^Sections \[/,/^Relocations \[/p' "$work/readobj.out" >"$work/readobj.sections"
  [ -s "$work/readobj.sections" ] || fail "$object: llvm-readobj listed no sections"
  grep -q 'Name: .debug\$S' "$work/readobj.sections" && fail "$object: .debug\$S is still there"
  rm -rf "$work/old"
  mkdir "$work/old"
  cp "$path" "$work/old/$object"
  flags_list="none"
  [ "$object" = nasm_safeseh.obj ] && flags_list="none /safeseh"
  for flags in $flags_list; do
    [ "$flags" = none ] && flags=
    if ! link "$work/old" "$object" "$flags" old.exe; then
      fail "$object: lld-link $flags of the original: $(head -3 "$work/old/old.exe.log")"
      continue
    fi
    if ! link "$work/windows" "$object" "$flags" new.exe; then
      fail "$object: lld-link $flags of the new object: $(head -3 "$work/windows/new.exe.log")"
      continue
    fi
    cmp -s "$work/old/old.exe" "$work/windows/new.exe" ||
      fail "$object: lld-link $flags: the executables differ"
  done
done

# Libraries: every listing and rewrite as the POSIX build's (whose suite links their members).
for path in "$fixtures"/lib/*.lib; do
  library=$(basename "$path")
  count=$((count + 1))
  compare "lib/$library" "$library" -r -l "$library"
  compare "lib/$library" "$library" -q -d "$library"
  compare "lib/$library" "$library" -d -n "$library"
done

# Names that no ANSI code page holds. The file names on disk are the same UTF-8 on both sides.
for name in "пример.obj" "παράδειγμα.obj" "例子.obj" "obj😀.obj" "с пробелом.obj"; do
  count=$((count + 1))
  compare clang_c_debug.obj "$name" "$name"
  grep -q "^File $name\$" "$work/windows.out" || fail "$name: no listing under its name"
  compare clang_c_debug.obj "$name" -r -l "*.obj"
  compare clang_c_debug.obj "$name" -q -d "$name"
  expect_modified "$name" "$fixtures/clang_c_debug.obj"
  compare clang_c_debug.obj "$name" -d "*.obj"

  # On a console. Wine turns what the console is given into the terminal's UTF-8; the line may
  # come with the terminal's control sequences and carriage returns around it. Wine 8's
  # console keeps one UTF-16 unit a cell and shows a character beyond the basic plane (the
  # emoji) as two replacement characters, so that name is left out here.
  case "$name" in
    *😀*) continue ;;
  esac
  rm -rf "$work/console"
  mkdir "$work/console"
  cp "$fixtures/clang_c_debug.obj" "$work/console/$name"
  (cd "$work/console" && script -qec "'$wine' '$exe' -q -d -n '$name'" /dev/null </dev/null) \
    >"$work/console.out" 2>&1
  grep -q -F "Tolvar: $name modified successfully" "$work/console.out" ||
    fail "$name: the console showed: $(tr -d '\r' <"$work/console.out" | od -c | head -3)"
done

[ "$count" -gt 0 ] || fail "no fixtures in $fixtures"
if [ "$failures" -ne 0 ]; then
  echo "$failures failures over $count fixtures" >&2
  exit 1
fi
echo "$count fixtures agree"
