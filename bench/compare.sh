#!/usr/bin/env bash
# Times the built tolvar against llvm-readobj (listing) and llvm-objcopy (removing .debug$S)
# with hyperfine, all commands in one hyperfine run, and prints tolvar's time over the peer's.
#
#   bench/compare.sh [BUILD_DIR]      BUILD_DIR defaults to build/bench
#
# Environment: HYPERFINE_ARGS adds options to the hyperfine run (e.g. "--runs 20"); READOBJ and
# OBJCOPY pick the peer tools (default llvm-readobj, llvm-objcopy).
# Results: BUILD_DIR/bench/compare/{results.md,results.json,ratios.md}.
set -euo pipefail

bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$bench_dir")"
build_dir="$(realpath "${1:-$source_dir/build/bench}")"
tolvar="$build_dir/tolvar"
readobj="${READOBJ:-llvm-readobj}"
objcopy="${OBJCOPY:-llvm-objcopy}"
large="$build_dir/bench/large_comdat.obj"
out_dir="$build_dir/bench/compare"

for tool in hyperfine jq "$readobj" "$objcopy"; do
    command -v "$tool" >/dev/null || { echo "$0: $tool not found" >&2; exit 1; }
done
[[ -x $tolvar ]] || {
    echo "$0: no $tolvar; build first: cmake --preset bench && cmake --build --preset bench" >&2
    exit 1
}
[[ -f $large ]] || "$bench_dir/make_large_object.sh" "$large"

# The README's sample, the many-COMDAT fixture, the 70,000-relocation fixture, the large object.
objects=(
    "$source_dir/tests/fixtures/clang_c_debug.obj"
    "$source_dir/tests/fixtures/clang_cpp_o0.obj"
    "$source_dir/tests/fixtures/clang_many_relocs.obj"
    "$large"
)

# in/ holds pristine copies; rw/ the objects that each timed rewrite gets fresh. tolvar is given
# relative names (an argument starting with '/' would be an option), so everything runs in here.
rm -rf "$out_dir"
mkdir -p "$out_dir/in" "$out_dir/rw"
cd "$out_dir"
for object in "${objects[@]}"; do cp "$object" in/; done

names=()
commands=()
prepares=()
add() {  # name, prepare, command
    names+=("$1")
    prepares+=("$2")
    commands+=("$3")
}

for object in "${objects[@]}"; do
    obj="$(basename "$object")"
    stem="${obj%.obj}"
    fresh="cp in/$obj rw/$obj"

    # tolvar's exit status is 1 whenever a file matched, so each case is checked here once and
    # hyperfine then ignores the status.
    listing="$("$tolvar" "in/$obj" || true)"
    [[ $listing == *"string table"* ]] || { echo "$0: listing $obj failed" >&2; exit 1; }
    $fresh
    result="$("$tolvar" -q -d -n "rw/$obj" || true)"
    [[ $result == *"modified successfully"* ]] || { echo "$0: rewriting $obj failed" >&2; exit 1; }

    add "tolvar list $stem" true "$tolvar in/$obj"
    add "readobj list $stem" true "$readobj --file-headers --sections --symbols in/$obj"
    add "tolvar list -r $stem" true "$tolvar -r in/$obj"
    add "readobj list -r $stem" true \
        "$readobj --file-headers --sections --symbols --relocations in/$obj"
    add "tolvar -q -d -n $stem" "$fresh" "$tolvar -q -d -n rw/$obj"
    add "tolvar -q -d $stem" "$fresh" "$tolvar -q -d rw/$obj"
    add "objcopy remove $stem" "$fresh" "$objcopy --remove-section=.debug\$S rw/$obj rw/$stem.out.obj"
done

# Start-up alone (usage text, --version): the peers load libLLVM, which costs them a fixed time
# per run; the net column below takes it out.
add "startup tolvar" true "$tolvar"
add "startup readobj" true "$readobj --version"
add "startup objcopy" true "$objcopy --version"

args=(-N -i --output=null --warmup 3 --export-markdown results.md --export-json results.json)
for i in "${!commands[@]}"; do
    args+=(--prepare "${prepares[$i]}" --command-name "${names[$i]}")
done
# shellcheck disable=SC2086
hyperfine "${args[@]}" ${HYPERFINE_ARGS:-} "${commands[@]}"

# tolvar's mean time over the peer's, per object and task; "net" subtracts each side's start-up.
{
    echo "| object | task | tolvar (ms) | peer (ms) | tolvar / peer | net tolvar / net peer |"
    echo "|---|---|---:|---:|---:|---:|"
    for object in "${objects[@]}"; do
        stem="$(basename "$object" .obj)"
        for pair in "list|tolvar list|readobj list|readobj" \
                    "list -r|tolvar list -r|readobj list -r|readobj" \
                    "-q -d -n vs objcopy|tolvar -q -d -n|objcopy remove|objcopy" \
                    "-q -d vs objcopy|tolvar -q -d|objcopy remove|objcopy"; do
            IFS='|' read -r task ours theirs peer <<<"$pair"
            jq -r --arg ours "$ours $stem" --arg theirs "$theirs $stem" --arg peer "startup $peer" \
                --arg stem "$stem" --arg task "$task" '
                def ms: . * 1000 | . * 1000 | round / 1000;
                def ratio: . * 100 | round / 100;
                (.results | map({key: .command, value: .mean}) | from_entries) as $m
                | "| \($stem) | \($task) | \($m[$ours] | ms) | \($m[$theirs] | ms)"
                  + " | \($m[$ours] / $m[$theirs] | ratio)"
                  + " | \(($m[$theirs] - $m[$peer]) as $net
                           | if $net < 0.005 then "-" else
                               ($m[$ours] - $m["startup tolvar"]) / $net | ratio end) |"
                ' results.json
        done
    done
    echo
    echo "\"-\": the peer's time less its start-up is under 5 ms, within the noise of start-up (σ 2-3 ms)."
    jq -r '.results[] | select(.command | startswith("startup"))
           | "start-up \(.command | ltrimstr("startup ")): \(.mean * 1000 | . * 1000 | round / 1000) ms"' \
        results.json
} > ratios.md
echo
cat ratios.md
echo
echo "results: $out_dir/results.md, results.json, ratios.md"
