#!/bin/sh
# The real fixtures through the Windows executable under Wine, checked against the POSIX build
# and the LLVM tools:
# - every listing (-r -l, and quiet) is byte for byte the POSIX build's, whose listings the
#   POSIX suite checks against llvm-readobj; no carriage return is added;
# - -d gives byte for byte the POSIX build's new object and backup, which llvm-readobj reads
#   without complaint and without .debug$S, and which lld-link links to the very executable
#   that the original gives;
# - arguments separated by commas or holding blanks reach the tool as on POSIX;
# - the libraries are listed and rewritten as by the POSIX build.
#   fixtures_under_wine.sh WINE TOLVAR_EXE POSIX_TOLVAR FIXTURES_DIR
# Wine's prefix comes from the environment. Exit status 77: a tool is missing (outside CI).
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
  case $object in
  res_*)
    # A resource object is no program and has nothing to remove: it stays, without a backup.
    [ "$(cat "$work/windows.out")" = "Tolvar: $object unchanged" ] ||
      fail "$object: -q -d said: $(cat "$work/windows.out")"
    [ -e "$work/windows/$stem.BAK" ] && fail "$object: a backup was made"
    cmp -s "$work/windows/$object" "$path" || fail "$object: the object changed"
    continue
    ;;
  esac
  [ "$(cat "$work/windows.out")" = "Tolvar: $object modified successfully" ] ||
    fail "$object: -q -d said: $(cat "$work/windows.out")"
  cmp -s "$work/windows/$stem.BAK" "$path" || fail "$object: the backup is not the original"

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

[ "$count" -gt 0 ] || fail "no fixtures in $fixtures"
if [ "$failures" -ne 0 ]; then
  echo "$failures failures over $count fixtures" >&2
  exit 1
fi
echo "$count fixtures agree"
