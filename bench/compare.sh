#!/usr/bin/env bash
# Times the built tolvar side by side with its peers (llvm-readobj, llvm-objdump, llvm-objcopy,
# cp), one hyperfine run per group of commands that are compared, measures peak memory with
# /usr/bin/time -v, and writes the table of medians and ratios into bench/RESULTS.md.
#
#   bench/compare.sh [BUILD_DIR]      BUILD_DIR defaults to build/bench
#
# Environment:
#   RESULTS_LABEL   the section of bench/RESULTS.md to write (default "current"); a section of
#                   another label (an earlier run, another script's rows) is left as it is
#   RESULTS_FILE    the results file (default bench/RESULTS.md)
#   HYPERFINE_ARGS  hyperfine options for every group (default "--warmup 2"; "--runs 3 --warmup 0"
#                   for a quick look)
#   RSS_RUNS        peak-memory measurements per command, the median is shown (default 3)
#   ROUNDS          how many hyperfine runs of each group follow one another (default 1), their
#                   times merged, so that a busy machine's ups and downs fall on every command
#                   of the group alike
#   CXX             the compiler of the generated debug objects (default clang++)
#   BEFORE          the build directory of an earlier tolvar: every tolvar command runs beside
#                   the same command of that build, in the same hyperfine run, and a table of
#                   both goes into the section
#
# Inputs, built once into BUILD_DIR/bench/compare/inputs and reused:
#   debug12000.obj  make_debug_object.sh, 12,000 inline functions: about 10 MB, 36,006 sections
#   bigform35000.obj  make_large_object.sh, 35,000 inline functions: the big object form that
#                   clang writes by itself, about 18 MB, 70,009 sections (35,001 .debug$S)
#   big200m.obj     make_big_object, about 200 MB of big sections
#   small/          300 copies of tests/fixtures/clang_c_debug.obj
#   debug300/2400/19200.obj and big3m/25m/200m.obj: 1x, 8x and 64x inputs for linear growth
set -euo pipefail

bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$bench_dir")"
build_dir="$(realpath "${1:-$source_dir/build/bench}")"
tolvar="$build_dir/tolvar"
before="${BEFORE:+$(realpath "$BEFORE")/tolvar}"
make_big="$build_dir/bench/make_big_object"
out_dir="$build_dir/bench/compare"
inputs="$out_dir/inputs"
label="${RESULTS_LABEL:-current}"
results_file="${RESULTS_FILE:-$bench_dir/RESULTS.md}"
rss_runs="${RSS_RUNS:-3}"
small_copies=300
small_source="$source_dir/tests/fixtures/clang_c_debug.obj"
# shellcheck source=bench/lib.sh
source "$bench_dir/lib.sh"

for tool in hyperfine jq llvm-readobj llvm-objdump llvm-objcopy "${CXX:-clang++}"; do
    command -v "$tool" >/dev/null || { echo "$0: $tool not found" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "$0: /usr/bin/time not found (Debian package time)" >&2; exit 1; }
for program in "$tolvar" "$make_big" ${before:+"$before"}; do
    [[ -x $program ]] || {
        echo "$0: no $program; build first: cmake --preset bench && cmake --build --preset bench" >&2
        exit 1
    }
done

# --- inputs ---------------------------------------------------------------------------------
mkdir -p "$inputs/small"
for functions in 300 2400 12000 19200; do
    [[ -f $inputs/debug$functions.obj ]] ||
        "$bench_dir/make_debug_object.sh" "$inputs/debug$functions.obj" "$functions"
done
[[ -f $inputs/bigform35000.obj ]] ||
    "$bench_dir/make_large_object.sh" "$inputs/bigform35000.obj" 35000
for mib in 3 25 200; do
    # 3 MiB is 3,200 KiB so that 25 and 200 MiB are 8 and 64 times as much.
    kib=$((mib == 3 ? 3200 : mib * 1024))
    [[ -f $inputs/big${mib}m.obj ]] || "$make_big" "$inputs/big${mib}m.obj" "$kib"
done
for ((i = 0; i < small_copies; ++i)); do
    name="$(printf 'small%03d.obj' "$i")"
    [[ -f $inputs/small/$name ]] || cp "$small_source" "$inputs/small/$name"
done

# in/ holds the inputs; rw/ the objects that each timed rewrite gets fresh. tolvar is given
# relative names (an argument starting with '/' would be an option), so everything runs in here.
cd "$out_dir"
rm -rf in rw json
mkdir -p rw/small json
ln -s "$inputs" in

# Each case is checked once before it is timed (check, lib.sh); tolvar's exit status is 1
# whenever a file matched, so hyperfine ignores statuses.
for obj in debug12000 bigform35000 big200m debug300 debug2400 debug19200 big3m big25m; do
    check "listing $obj" "string table" "$tolvar" -r -l "in/$obj.obj"
    cp "in/$obj.obj" "rw/$obj.obj"
    check "rewriting $obj" "modified successfully" "$tolvar" -q -d -n "rw/$obj.obj"
done
cp in/small/*.obj rw/small/
check "rewriting the small objects" "small299.obj modified successfully" \
    "$tolvar" -q -d -n "rw/small/*.obj"

# --- timing ---------------------------------------------------------------------------------
# group NAME, then triples of command name, prepare (a shell command) and command. With BEFORE,
# every tolvar command has a twin "before NAME" that runs the earlier build.
befores=()
group() {
    local name="$1"
    shift
    local args=(-N -i --output=null)
    local commands=()
    while (($# > 0)); do
        # -N runs the prepare commands without a shell too.
        args+=("--command-name=$1" "--prepare=bash -c '$2'")
        commands+=("$3")
        if [[ -n $before && $3 == "$tolvar "* ]]; then
            args+=("--command-name=before $1" "--prepare=bash -c '$2'")
            commands+=("$before ${3#"$tolvar "}")
            befores+=("$name|$1")
        fi
        shift 3
    done
    local round
    for ((round = 1; round <= ${ROUNDS:-1}; ++round)); do
        echo "== $name, round $round"
        # shellcheck disable=SC2086
        hyperfine "${args[@]}" --export-json "json/$name-$round.json" ${HYPERFINE_ARGS:---warmup 2} \
            "${commands[@]}"
    done
    merge_rounds "json/$name.json" json/"$name"-[0-9]*.json
}

objcopy_remove="llvm-objcopy --remove-section=.debug\$S"
rewrite_group() {  # group name, object stem
    local obj="$2.obj" stem="$2"
    local fresh="cp in/$obj rw/$obj"
    group "$1" \
        "tolvar -q -d -n" "$fresh" "$tolvar -q -d -n rw/$obj" \
        "tolvar -q -d" "$fresh && rm -f rw/$stem.BAK" "$tolvar -q -d rw/$obj" \
        "cp" "rm -f rw/copy.obj" "cp in/$obj rw/copy.obj" \
        "cp and fsync" "rm -f rw/copy.obj" \
        "dd if=in/$obj of=rw/copy.obj bs=1M conv=fsync status=none" \
        "llvm-objcopy" "rm -f rw/out.obj" "$objcopy_remove in/$obj rw/out.obj"
}

group list \
    "tolvar -r -l" true "$tolvar -r -l in/debug12000.obj" \
    "llvm-readobj" true \
    "llvm-readobj --file-headers --sections --relocations --symbols in/debug12000.obj" \
    "llvm-objdump" true "llvm-objdump -h -r -t in/debug12000.obj"
group list-bigform \
    "tolvar -r -l" true "$tolvar -r -l in/bigform35000.obj" \
    "llvm-readobj" true \
    "llvm-readobj --file-headers --sections --relocations --symbols in/bigform35000.obj"
rewrite_group rewrite-debug debug12000
rewrite_group rewrite-bigform bigform35000
rewrite_group rewrite-big big200m
fresh_small="rm -f rw/small/* && cp in/small/*.obj rw/small/"
group small \
    "tolvar -q -d -n" "$fresh_small" "$tolvar -q -d -n rw/small/*.obj" \
    "tolvar -q -d" "$fresh_small" "$tolvar -q -d rw/small/*.obj" \
    "llvm-objcopy loop" "$fresh_small" \
    "bash -c 'for f in rw/small/*.obj; do $objcopy_remove \"\$f\"; done'"
growth=()
for obj in debug300 debug2400 debug19200; do
    growth+=("-r -l $obj" true "$tolvar -r -l in/$obj.obj")
done
for obj in debug300 debug2400 debug19200 big3m big25m big200m; do
    growth+=("-q -d -n $obj" "cp in/$obj.obj rw/$obj.obj" "$tolvar -q -d -n rw/$obj.obj")
done
group growth "${growth[@]}"

# --- peak memory ----------------------------------------------------------------------------
declare -A rss
for obj in debug12000 bigform35000 big200m; do
    rss[tolvar-$obj]="$(peak_kib "$rss_runs" "cp in/$obj.obj rw/$obj.obj" \
                        "$tolvar" -q -d -n "rw/$obj.obj")"
    if [[ -n $before ]]; then
        rss[before-$obj]="$(peak_kib "$rss_runs" "cp in/$obj.obj rw/$obj.obj" \
                            "$before" -q -d -n "rw/$obj.obj")"
    fi
    # shellcheck disable=SC2016
    rss[objcopy-$obj]="$(peak_kib "$rss_runs" "rm -f rw/out.obj" \
                         llvm-objcopy '--remove-section=.debug$S' "in/$obj.obj" rw/out.obj)"
done
rss[tolvar-list]="$(peak_kib "$rss_runs" true "$tolvar" -r -l in/debug12000.obj)"
rss[readobj-list]="$(peak_kib "$rss_runs" true llvm-readobj --file-headers --sections \
                     --relocations --symbols in/debug12000.obj)"
rss[tolvar-list-bigform]="$(peak_kib "$rss_runs" true "$tolvar" -r -l in/bigform35000.obj)"
rss[readobj-list-bigform]="$(peak_kib "$rss_runs" true llvm-readobj --file-headers --sections \
                             --relocations --symbols in/bigform35000.obj)"

# --- the table ------------------------------------------------------------------------------
t() { median_ms "json/$1.json" "$2"; }
bytes_of() { { "$@" 2>/dev/null || true; } | wc -c; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
row() {  # work, tolvar ms, peer, peer ms, limit
    local r
    r="$(ratio "$2" "$4")"
    echo "| $1 | $(ms "$2") | $3 | $(ms "$4") | $r | ≤ $5 | $(verdict "$r" "$5") |"
}
size_of() { stat -c %s "in/$1.obj"; }
list_bytes="$(bytes_of "$tolvar" -r -l in/debug12000.obj)"
readobj_bytes="$(bytes_of llvm-readobj --file-headers --sections --relocations --symbols in/debug12000.obj)"
objdump_bytes="$(bytes_of llvm-objdump -h -r -t in/debug12000.obj)"
sections_debug="$(llvm-readobj --file-headers in/debug12000.obj | awk '/SectionCount/ {print $2}')"
symbols_debug="$(llvm-readobj --file-headers in/debug12000.obj | awk '/SymbolCount/ {print $2}')"
sections_bigform="$(llvm-readobj --file-headers in/bigform35000.obj | awk '/SectionCount/ {print $2}')"
symbols_bigform="$(llvm-readobj --file-headers in/bigform35000.obj | awk '/SymbolCount/ {print $2}')"

report="$out_dir/report.md"
{
    echo "## Run: $label"
    echo
    echo "Written by bench/compare.sh on $(date -u '+%Y-%m-%d %H:%M UTC'), tolvar at $(git -C "$source_dir" describe --always --dirty 2>/dev/null || echo unknown)."
    echo
    machine_description "$inputs" "$(awk -F= '/^CMAKE_CXX_COMPILER:/ {print $2}' "$build_dir/CMakeCache.txt")"
    echo
    echo "Inputs: debug12000.obj $(size_of debug12000) bytes, $sections_debug sections, $symbols_debug symbol records;"
    echo "bigform35000.obj (the big object form) $(size_of bigform35000) bytes, $sections_bigform sections, $symbols_bigform symbol records;"
    echo "big200m.obj $(size_of big200m) bytes, 8 sections; $small_copies copies of clang_c_debug.obj ($(stat -c %s "$small_source") bytes)."
    echo "Listing text of debug12000: tolvar -r -l $list_bytes bytes, llvm-readobj $readobj_bytes, llvm-objdump $objdump_bytes."
    echo
    echo "Medians of ${ROUNDS:-1} hyperfine run(s) per group, times merged (output to /dev/null; the rewrites get a fresh copy of"
    echo "their input before every run, untimed; \`-n\` makes tolvar fsync the new object before the original goes,"
    echo "so the copy that is fsync'ed too is shown beside \`cp\`). Ratio: tolvar over peer."
    echo
    echo "| work | tolvar (ms) | peer | peer (ms) | ratio | target | met |"
    echo "|---|---:|---|---:|---:|---:|---|"
    row "\`-r -l\` debug12000" "$(t list 'tolvar -r -l')" \
        "llvm-readobj --file-headers --sections --relocations --symbols" "$(t list llvm-readobj)" 0.1
    row "\`-r -l\` debug12000" "$(t list 'tolvar -r -l')" "llvm-objdump -h -r -t" \
        "$(t list llvm-objdump)" 0.3
    row "\`-r -l\` bigform35000" "$(t list-bigform 'tolvar -r -l')" \
        "llvm-readobj --file-headers --sections --relocations --symbols" \
        "$(t list-bigform llvm-readobj)" 0.05
    for g in rewrite-debug:debug12000 rewrite-big:big200m; do
        name="${g%%:*}"
        obj="${g#*:}"
        row "\`-q -d -n\` $obj" "$(t "$name" 'tolvar -q -d -n')" "cp" "$(t "$name" cp)" 2
        row "\`-q -d -n\` $obj" "$(t "$name" 'tolvar -q -d -n')" "a copy that is fsync'ed too (dd conv=fsync)" \
            "$(t "$name" 'cp and fsync')" 2
        row "\`-q -d\` $obj" "$(t "$name" 'tolvar -q -d')" "cp" "$(t "$name" cp)" 1.0
        row "\`-q -d -n\` $obj" "$(t "$name" 'tolvar -q -d -n')" "llvm-objcopy --remove-section=.debug\$S" \
            "$(t "$name" llvm-objcopy)" 0.25
        row "\`-q -d\` $obj" "$(t "$name" 'tolvar -q -d')" "llvm-objcopy --remove-section=.debug\$S" \
            "$(t "$name" llvm-objcopy)" 0.25
    done
    row "\`-q -d\` bigform35000" "$(t rewrite-bigform 'tolvar -q -d')" \
        "llvm-objcopy --remove-section=.debug\$S" "$(t rewrite-bigform llvm-objcopy)" 0.1
    row "\`-q -d -n\` bigform35000" "$(t rewrite-bigform 'tolvar -q -d -n')" \
        "llvm-objcopy --remove-section=.debug\$S" "$(t rewrite-bigform llvm-objcopy)" 0.1
    row "\`-q -d -n\` $small_copies small objects, one run" "$(t small 'tolvar -q -d -n')" \
        "a loop of llvm-objcopy" "$(t small 'llvm-objcopy loop')" 0.02
    row "\`-q -d\` $small_copies small objects, one run" "$(t small 'tolvar -q -d')" \
        "a loop of llvm-objcopy" "$(t small 'llvm-objcopy loop')" 0.02
    echo
    echo "Peak resident memory (/usr/bin/time -v, median of $rss_runs):"
    echo
    echo "| work | tolvar | peer | peer | ratio | target | met |"
    echo "|---|---:|---|---:|---:|---:|---|"
    for obj in debug12000 bigform35000 big200m; do
        r="$(ratio "${rss[tolvar-$obj]}" "${rss[objcopy-$obj]}")"
        echo "| \`-q -d -n\` $obj | $(mib "${rss[tolvar-$obj]}") | llvm-objcopy | $(mib "${rss[objcopy-$obj]}") | $r | ≤ 0.1 | $(verdict "$r" 0.1) |"
    done
    r="$(ratio "${rss[tolvar-list]}" "${rss[readobj-list]}")"
    echo "| \`-r -l\` debug12000 | $(mib "${rss[tolvar-list]}") | llvm-readobj | $(mib "${rss[readobj-list]}") | $r | | |"
    r="$(ratio "${rss[tolvar-list-bigform]}" "${rss[readobj-list-bigform]}")"
    echo "| \`-r -l\` bigform35000 | $(mib "${rss[tolvar-list-bigform]}") | llvm-readobj | $(mib "${rss[readobj-list-bigform]}") | $r | | |"
    echo
    echo "Growth (the same runs; each input 8 and 64 times the first):"
    echo
    echo "| work | 1x (ms) | 8x (ms) | 64x (ms) | 8x / 1x | 64x / 1x | target | met |"
    echo "|---|---:|---:|---:|---:|---:|---:|---|"
    for family in "-r -l:debug300 debug2400 debug19200" "-q -d -n:debug300 debug2400 debug19200" \
                  "-q -d -n:big3m big25m big200m"; do
        work="${family%%:*}"
        read -r one eight sixtyfour <<<"${family#*:}"
        a="$(t growth "$work $one")"
        b="$(t growth "$work $eight")"
        c="$(t growth "$work $sixtyfour")"
        r8="$(ratio "$b" "$a")"
        r64="$(ratio "$c" "$a")"
        met=no
        [[ $(verdict "$r8" 9) == yes && $(verdict "$r64" 70) == yes ]] && met=yes
        echo "| \`$work\` $one, $eight, $sixtyfour | $(ms "$a") | $(ms "$b") | $(ms "$c") | $r8 | $r64 | ≤ 9, ≤ 70 | $met |"
    done
    if [[ -n $before ]]; then
        echo
        echo "Before ($before) and after, the same commands in the same hyperfine runs (medians):"
        echo
        echo "| group | work | before (ms) | after (ms) | after / before |"
        echo "|---|---|---:|---:|---:|"
        for pair in "${befores[@]}"; do
            g="${pair%%|*}"
            work="${pair#*|}"
            a="$(t "$g" "$work")"
            b="$(t "$g" "before $work")"
            echo "| $g | \`$work\` | $(ms "$b") | $(ms "$a") | $(ratio "$a" "$b") |"
        done
        echo
        echo "| peak memory | before | after | after / before |"
        echo "|---|---:|---:|---:|"
        for obj in debug12000 bigform35000 big200m; do
            echo "| \`-q -d -n\` $obj | $(mib "${rss[before-$obj]}") | $(mib "${rss[tolvar-$obj]}") | $(ratio "${rss[tolvar-$obj]}" "${rss[before-$obj]}") |"
        done
    fi
} >"$report"

replace_results_section "$results_file" "$label" "$report"
echo
cat "$report"
echo
echo "written to $results_file (section \"$label\"); hyperfine exports in $out_dir/json"
