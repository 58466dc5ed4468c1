#!/usr/bin/env bash
# Times the built tolvar on static libraries of real members (1,000 and 10,000 by default)
# against llvm-objcopy removing .debug$S from the same library (and against llvm-readobj for the
# listing), with hyperfine, and prints tolvar's time over the peer's. Kept apart from
# compare.sh, which times single objects. Beside them runs copy_floor (bench/copy_floor.cpp),
# about the least a checked copy with a backup costs here, and every rewrite runs twice: with an
# older backup (or, for llvm-objcopy, an older output) to replace, as in a build folder stripped
# before, and with none. With BEFORE, an earlier build's tolvar runs in the same hyperfine runs.
#
#   bench/compare_library.sh [BUILD_DIR]      BUILD_DIR defaults to build/bench
#
# Environment: HYPERFINE_ARGS the hyperfine options (default "--warmup 2"); ROUNDS how many
# hyperfine runs of all the commands follow one another (default 1), their times merged, so that
# a busy machine's ups and downs fall on every command alike; MEMBERS the
# libraries' member counts (default "1000 10000"; the first is the one the others are measured
# against); BEFORE the directory of an earlier build's tolvar (its "before" columns); RSS_RUNS
# the peak-memory measurements per command, the median is shown (default 3); RESULTS_LABEL, when
# set, the section of RESULTS_FILE (default bench/RESULTS.md) to write the tables into;
# READOBJ and OBJCOPY pick the peer tools.
# Results: BUILD_DIR/bench/compare_library/{ratios.md,json/}.
set -euo pipefail

bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$bench_dir")"
build_dir="$(realpath "${1:-$source_dir/build/bench}")"
tolvar="$build_dir/tolvar"
floor="$build_dir/bench/copy_floor"
before="${BEFORE:+$(realpath "$BEFORE")/tolvar}"
readobj="${READOBJ:-llvm-readobj}"
objcopy="${OBJCOPY:-llvm-objcopy}"
read -r -a member_counts <<<"${MEMBERS:-1000 10000}"
rss_runs="${RSS_RUNS:-3}"
rounds="${ROUNDS:-1}"
results_file="${RESULTS_FILE:-$bench_dir/RESULTS.md}"
out_dir="$build_dir/bench/compare_library"
# shellcheck source=bench/lib.sh
source "$bench_dir/lib.sh"

for tool in hyperfine jq llvm-lib "$readobj" "$objcopy"; do
    command -v "$tool" >/dev/null || { echo "$0: $tool not found" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "$0: /usr/bin/time not found (Debian package time)" >&2; exit 1; }
for built in "$tolvar" "$floor" ${before:+"$before"}; do
    [[ -x $built ]] || {
        echo "$0: no $built; build first: cmake --preset bench && cmake --build --preset bench" >&2
        exit 1
    }
done

# in/ holds the pristine libraries; rw/ the copy that each timed rewrite gets fresh. tolvar is
# given relative names, so everything runs in here.
rm -rf "$out_dir"
mkdir -p "$out_dir/in" "$out_dir/rw" "$out_dir/json"
cd "$out_dir"
for n in "${member_counts[@]}"; do
    library="$build_dir/bench/members_$n.lib"
    [[ -f $library ]] || "$bench_dir/make_library.sh" "$library" "$n"
    cp "$library" "in/t$n.lib"
done

# tolvar's exit status is 1 whenever a file matched, so each case is checked once here (check,
# lib.sh).
for n in "${member_counts[@]}"; do
    for program in "$tolvar" ${before:+"$before"}; do
        check "listing t$n.lib" "File t$n.lib(m0000_" "$program" "in/t$n.lib"
        cp "in/t$n.lib" "rw/t$n.lib"
        check "rewriting t$n.lib" "t$n.lib modified successfully" "$program" -q -d -n "rw/t$n.lib"
    done
    cp "in/t$n.lib" "rw/t$n.lib"
    "$floor" "rw/t$n.lib" "rw/t$n.BAK" "rw/t$n.new" || { echo "$0: copy_floor failed" >&2; exit 1; }
done

# One hyperfine run per library: every command of the tables, the before build's beside.
for n in "${member_counts[@]}"; do
    lib="rw/t$n.lib"
    fresh="cp in/t$n.lib $lib"
    # The same with nothing older to replace.
    first="sh -c 'cp in/t$n.lib $lib && rm -f rw/t$n.BAK rw/t$n.out.lib'"
    names=() commands=() prepares=()
    add() { names+=("$1"); prepares+=("$2"); commands+=("$3"); }
    for side in after ${before:+before}; do
        program="$tolvar"
        [[ $side == before ]] && program="$before"
        add "$side list" true "$program in/t$n.lib"
        add "$side -q -d -n" "$fresh" "$program -q -d -n $lib"
        add "$side -q -d" "$fresh" "$program -q -d $lib"
        add "$side -q -d, none older" "$first" "$program -q -d $lib"
    done
    add "readobj list" true "$readobj --file-headers --sections --symbols in/t$n.lib"
    add "objcopy remove" "$fresh" "$objcopy --remove-section=.debug\$S $lib rw/t$n.out.lib"
    add "objcopy remove, none older" "$first" "$objcopy --remove-section=.debug\$S $lib rw/t$n.out.lib"
    add "copy floor" "$fresh" "$floor $lib rw/t$n.BAK rw/t$n.new"
    add "copy floor, none older" "$first" "$floor $lib rw/t$n.BAK rw/t$n.new"
    add "startup tolvar" true "$tolvar"
    add "startup objcopy" true "$objcopy --version"
    args=(-N -i --output=null)
    for i in "${!commands[@]}"; do
        args+=(--prepare "${prepares[$i]}" --command-name "${names[$i]}")
    done
    for ((round = 1; round <= rounds; ++round)); do
        echo "== $n members, round $round of $rounds"
        # shellcheck disable=SC2086
        hyperfine "${args[@]}" --export-json "json/t$n-$round.json" ${HYPERFINE_ARGS:---warmup 2} \
            "${commands[@]}"
    done
    merge_rounds "json/t$n.json" json/t"$n"-*.json
done

# Peak memory of -q -d, each build.
declare -A rss
for n in "${member_counts[@]}"; do
    for side in after ${before:+before}; do
        program="$tolvar"
        [[ $side == before ]] && program="$before"
        rss[$side-$n]="$(peak_kib "$rss_runs" "cp in/t$n.lib rw/t$n.lib" "$program" -q -d "rw/t$n.lib")"
    done
    rss[objcopy-$n]="$(peak_kib "$rss_runs" "rm -f rw/t$n.out.lib" \
                       "$objcopy" '--remove-section=.debug$S' "in/t$n.lib" "rw/t$n.out.lib")"
done

# --- the tables -----------------------------------------------------------------------------
median_of() { jq -r --arg name "$2" '.results[] | select(.command == $name) | .median * 1000' "json/t$1.json"; }
sd_ms() { jq -r --arg name "$2" '.results[] | select(.command == $name) | .stddev * 1000' "json/t$1.json"; }
cell() { echo "$(ms "$(median_of "$1" "$2")") ± $(ms "$(sd_ms "$1" "$2")")"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
first_n="${member_counts[0]}"
report="$out_dir/ratios.md"
{
    echo "Libraries (bench/make_library.sh): $(for n in "${member_counts[@]}"; do printf '%s members %s bytes; ' "$n" "$(stat -c %s "in/t$n.lib")"; done)"
    echo "Medians ± standard deviation in ms of $rounds hyperfine run(s) per library, each command's times of all merged; ratio: the first column's median over the peer's."
    echo
    echo "| library | work | after | ${before:+before | }peer | peer (ms) | after / peer | ${before:+before / peer | }"
    echo "|---|---|---:|${before:+---:|}---|---:|---:|${before:+---:|}"
    for n in "${member_counts[@]}"; do
        row() {  # work, our case, peer name, peer case
            local a b p
            a="$(median_of "$n" "after $2")"
            p="$(median_of "$n" "$4")"
            local line="| $n | $1 | $(cell "$n" "after $2") | "
            if [[ -n $before ]]; then
                b="$(median_of "$n" "before $2")"
                line+="$(cell "$n" "before $2") | "
            fi
            line+="$3 | $(cell "$n" "$4") | $(ratio "$a" "$p") | "
            [[ -n $before ]] && line+="$(ratio "$b" "$p") | "
            echo "$line"
        }
        row "list" "list" "llvm-readobj --file-headers --sections --symbols" "readobj list"
        row "\`-q -d\`" "-q -d" "copy_floor" "copy floor"
        row "\`-q -d\`, none older" "-q -d, none older" "copy_floor" "copy floor, none older"
        row "\`-q -d\`" "-q -d" "llvm-objcopy --remove-section=.debug\$S" "objcopy remove"
        row "\`-q -d\`, none older" "-q -d, none older" "llvm-objcopy --remove-section=.debug\$S" "objcopy remove, none older"
        row "\`-q -d -n\`" "-q -d -n" "llvm-objcopy --remove-section=.debug\$S" "objcopy remove"
    done
    echo
    echo "Start-up: tolvar $(cell "$first_n" "startup tolvar") ms, llvm-objcopy $(cell "$first_n" "startup objcopy") ms."
    echo
    echo "Peak resident memory of \`-q -d\` (/usr/bin/time -v, median of $rss_runs):"
    echo
    echo "| library | after | ${before:+before | }llvm-objcopy |"
    echo "|---|---:|${before:+---:|}---:|"
    for n in "${member_counts[@]}"; do
        echo "| $n | $(mib "${rss[after-$n]}") | ${before:+$(mib "${rss[before-$n]}") | }$(mib "${rss[objcopy-$n]}") |"
    done
    echo
    echo "Targets:"
    echo
    echo "| target | value | met |"
    echo "|---|---:|---|"
    for case in "-q -d" "-q -d, none older"; do
        r="$(ratio "$(median_of "$first_n" "after $case")" "$(median_of "$first_n" "${case/-q -d/copy floor}")")"
        echo "| \`$case\` $first_n members ≤ 1.3x copy_floor | $r | $(verdict "$r" 1.3) |"
    done
    r="$(ratio "$(median_of "$first_n" "after -q -d, none older")" "$(median_of "$first_n" "objcopy remove, none older")")"
    echo "| \`-q -d\`, none older, $first_n members ≤ 0.15x llvm-objcopy | $r | $(verdict "$r" 0.15) |"
    for n in "${member_counts[@]:1}"; do
        limit="$(awk -v n="$n" -v f="$first_n" 'BEGIN { print 1.05 * n / f }')"
        for case in "-q -d" "-q -d, none older"; do
            r="$(ratio "$(median_of "$n" "after $case")" "$(median_of "$first_n" "after $case")")"
            echo "| \`$case\` $n members ≤ ${limit}x $first_n members | $r | $(verdict "$r" "$limit") |"
        done
        r="$(ratio "${rss[after-$n]}" "${rss[after-$first_n]}")"
        echo "| peak memory of \`-q -d\`, $n over $first_n members (flat) | $r | |"
    done
} >"$report"

if [[ -n ${RESULTS_LABEL:-} ]]; then
    section="$out_dir/section.md"
    {
        echo "## Run: $RESULTS_LABEL"
        echo
        echo "Written by bench/compare_library.sh on $(date -u '+%Y-%m-%d %H:%M UTC'), tolvar at $(git -C "$source_dir" describe --always --dirty 2>/dev/null || echo unknown)${before:+, before: $before}."
        echo
        machine_description "$out_dir/in" "$(awk -F= '/^CMAKE_CXX_COMPILER:/ {print $2}' "$build_dir/CMakeCache.txt")"
        echo
        cat "$report"
    } >"$section"
    replace_results_section "$results_file" "$RESULTS_LABEL" "$section"
    echo "written to $results_file (section \"$RESULTS_LABEL\")"
fi
echo
cat "$report"
