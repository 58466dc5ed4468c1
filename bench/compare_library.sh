#!/usr/bin/env bash
# Times the built tolvar on a static library of 1,000 real members against llvm-objcopy removing
# .debug$S from the same library (and against llvm-readobj for the listing), with hyperfine, and
# prints tolvar's time over the peer's. Kept apart from compare.sh, which times single objects.
# Beside them runs copy_floor (bench/copy_floor.cpp), about the least a checked copy with a backup
# costs here, and every rewrite runs twice: with an older backup (or, for llvm-objcopy, an older
# output) to replace, as in a build folder stripped before, and with none.
#
#   bench/compare_library.sh [BUILD_DIR]      BUILD_DIR defaults to build/bench
#
# Environment: HYPERFINE_ARGS adds options to the hyperfine run (e.g. "--runs 20"); MEMBERS the
# library's member count (default 1000); READOBJ and OBJCOPY pick the peer tools.
# Results: BUILD_DIR/bench/compare_library/{results.md,results.json,ratios.md}.
set -euo pipefail

bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$bench_dir")"
build_dir="$(realpath "${1:-$source_dir/build/bench}")"
tolvar="$build_dir/tolvar"
floor="$build_dir/bench/copy_floor"
readobj="${READOBJ:-llvm-readobj}"
objcopy="${OBJCOPY:-llvm-objcopy}"
members="${MEMBERS:-1000}"
out_dir="$build_dir/bench/compare_library"
library="$build_dir/bench/members_$members.lib"

for tool in hyperfine jq llvm-lib "$readobj" "$objcopy"; do
    command -v "$tool" >/dev/null || { echo "$0: $tool not found" >&2; exit 1; }
done
for built in "$tolvar" "$floor"; do
    [[ -x $built ]] || {
        echo "$0: no $built; build first: cmake --preset bench && cmake --build --preset bench" >&2
        exit 1
    }
done
[[ -f $library ]] || "$bench_dir/make_library.sh" "$library" "$members"

# in/ holds the pristine library; rw/ the copy that each timed rewrite gets fresh. tolvar is
# given relative names, so everything runs in here.
rm -rf "$out_dir"
mkdir -p "$out_dir/in" "$out_dir/rw"
cd "$out_dir"
cp "$library" in/t.lib
fresh="cp in/t.lib rw/t.lib"
# The same with nothing older to replace.
first="sh -c 'cp in/t.lib rw/t.lib && rm -f rw/t.BAK rw/t.out.lib'"

# tolvar's exit status is 1 whenever a file matched, so each case is checked once here.
listing="$("$tolvar" in/t.lib || true)"
[[ $listing == *"File t.lib(m0999_"* || $members -ne 1000 ]] || {
    echo "$0: listing t.lib failed" >&2; exit 1; }
$fresh
result="$("$tolvar" -q -d -n rw/t.lib || true)"
[[ $result == *"t.lib modified successfully"* ]] || {
    echo "$0: rewriting t.lib failed: $result" >&2; exit 1; }
$fresh
"$floor" rw/t.lib rw/t.BAK rw/t.new || { echo "$0: copy_floor failed" >&2; exit 1; }

names=(
    "tolvar list"
    "readobj list"
    "tolvar -q -d -n"
    "tolvar -q -d"
    "objcopy remove"
    "copy floor"
    "tolvar -q -d, none older"
    "objcopy remove, none older"
    "copy floor, none older"
    "startup tolvar"
    "startup readobj"
    "startup objcopy"
)
commands=(
    "$tolvar in/t.lib"
    "$readobj --file-headers --sections --symbols in/t.lib"
    "$tolvar -q -d -n rw/t.lib"
    "$tolvar -q -d rw/t.lib"
    "$objcopy --remove-section=.debug\$S rw/t.lib rw/t.out.lib"
    "$floor rw/t.lib rw/t.BAK rw/t.new"
    "$tolvar -q -d rw/t.lib"
    "$objcopy --remove-section=.debug\$S rw/t.lib rw/t.out.lib"
    "$floor rw/t.lib rw/t.BAK rw/t.new"
    "$tolvar"
    "$readobj --version"
    "$objcopy --version"
)
prepares=(true true "$fresh" "$fresh" "$fresh" "$fresh" "$first" "$first" "$first" true true true)

args=(-N -i --output=null --warmup 2 --export-markdown results.md --export-json results.json)
for i in "${!commands[@]}"; do
    args+=(--prepare "${prepares[$i]}" --command-name "${names[$i]}")
done
# shellcheck disable=SC2086
hyperfine "${args[@]}" ${HYPERFINE_ARGS:-} "${commands[@]}"

{
    echo "| library | task | tolvar (ms) | peer (ms) | tolvar / peer | net tolvar / net peer |"
    echo "|---|---|---:|---:|---:|---:|"
    # task | tolvar's case | the peer's | the start-up to take from each (the floor is linked as
    # tolvar is and starts as it does)
    for pair in "list|tolvar list|readobj list|startup readobj" \
                "-q -d -n vs objcopy|tolvar -q -d -n|objcopy remove|startup objcopy" \
                "-q -d vs objcopy|tolvar -q -d|objcopy remove|startup objcopy" \
                "-q -d vs objcopy, none older|tolvar -q -d, none older|objcopy remove, none older|startup objcopy" \
                "copy floor vs objcopy|copy floor|objcopy remove|startup objcopy" \
                "copy floor vs objcopy, none older|copy floor, none older|objcopy remove, none older|startup objcopy" \
                "-q -d vs copy floor|tolvar -q -d|copy floor|startup tolvar" \
                "-q -d vs copy floor, none older|tolvar -q -d, none older|copy floor, none older|startup tolvar"; do
        IFS='|' read -r task ours theirs peer <<<"$pair"
        jq -r --arg ours "$ours" --arg theirs "$theirs" --arg peer "$peer" \
            --arg lib "$members members" --arg task "$task" '
            def ms: . * 1000 | . * 1000 | round / 1000;
            def ratio: . * 100 | round / 100;
            (.results | map({key: .command, value: .mean}) | from_entries) as $m
            | "| \($lib) | \($task) | \($m[$ours] | ms) | \($m[$theirs] | ms)"
              + " | \($m[$ours] / $m[$theirs] | ratio)"
              + " | \(($m[$ours] - $m["startup tolvar"]) / ($m[$theirs] - $m[$peer]) | ratio) |"
            ' results.json
    done
    echo
    echo "library: $(stat -c %s in/t.lib) bytes, $members members"
} > ratios.md
echo
cat ratios.md
echo
echo "results: $out_dir/results.md, results.json, ratios.md"
