# shellcheck shell=bash
# Helpers shared by the benchmark scripts (sourced, not run): hyperfine medians, peak memory,
# the machine's description and the labelled sections of bench/RESULTS.md.

# median_ms JSON COMMAND_NAME: the median time of one command of a hyperfine JSON export, in ms.
median_ms() {
    jq -r --arg name "$2" '.results[] | select(.command == $name) | .median * 1000' "$1"
}

# check WHAT EXPECTED COMMAND...: runs the command once and ends the script, naming WHAT, unless
# its output (standard output and error) holds EXPECTED; its exit status does not count.
check() {  # what, expected text, command...
    local what="$1" expected="$2"
    shift 2
    local output
    output="$("$@" 2>&1 || true)"
    [[ $output == *"$expected"* ]] || { echo "$0: $what failed: ${output:0:300}" >&2; exit 1; }
}

# merge_rounds OUT IN...: one hyperfine JSON export of several runs of the same commands, each
# command's times of all of them merged, with their mean, standard deviation and median.
merge_rounds() {
    local out="$1"
    shift
    jq -s '{results: [range(0; .[0].results | length) as $i
        | ([.[].results[$i].times[]] | sort) as $t
        | ($t | add / length) as $mean
        | {command: .[0].results[$i].command, times: $t, mean: $mean,
           stddev: (if ($t | length) > 1
                    then ($t | map((. - $mean) * (. - $mean)) | add / (length - 1) | sqrt)
                    else 0 end),
           median: $t[($t | length) / 2 | floor]}]}' "$@" >"$out"
}

# peak_kib RUNS PREPARE COMMAND...: the median of RUNS measurements of the command's maximum
# resident set size in KiB (/usr/bin/time -v), running PREPARE (a shell command) before each.
peak_kib() {
    local runs="$1" prepare="$2"
    shift 2
    local values=() value i report
    report="$(mktemp)"
    for ((i = 0; i < runs; ++i)); do
        bash -c "$prepare"
        /usr/bin/time -v -o "$report" "$@" >/dev/null 2>&1 || true
        value="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")"
        [[ -n $value ]] || { echo "peak_kib: no measurement for $*" >&2; rm -f "$report"; return 1; }
        values+=("$value")
    done
    rm -f "$report"
    printf '%s\n' "${values[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'
}

# ratio A B: A / B with two significant decimals (three below 0.1).
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        if (b == 0) { print "-"; exit }
        r = a / b
        printf (r < 0.1 ? "%.3f" : "%.2f"), r
    }'
}

# verdict RATIO LIMIT: "yes" when RATIO <= LIMIT, else "no".
verdict() {
    awk -v r="$1" -v l="$2" 'BEGIN { print (r != "-" && r + 0 <= l + 0) ? "yes" : "no" }'
}

# ms VALUE: a time in ms, rounded for the tables.
ms() {
    awk -v v="$1" 'BEGIN { printf (v < 10 ? "%.2f" : (v < 100 ? "%.1f" : "%.0f")), v }'
}

# machine_description DIRECTORY COMPILER: cores, processor, memory, kernel, the file system of
# DIRECTORY and the versions of the tools compared and of the compiler that built tolvar.
machine_description() {
    local cpu
    cpu="$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)"
    echo "- machine: $(nproc) cores ($cpu), $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), Linux $(uname -r)"
    echo "- file system of the inputs: $(stat -f -c %T "${1:-.}")"
    echo "- $(hyperfine --version); $(cp --version | head -1); $(llvm-readobj --version | awk '/LLVM version/ {print "LLVM " $NF; exit}') (llvm-readobj, llvm-objdump, llvm-objcopy)"
    echo "- tolvar built (Release) by $("$2" --version | head -1)"
}

# replace_results_section FILE LABEL CONTENT_FILE: puts CONTENT_FILE between the markers of the
# section LABEL in FILE, appending the section when FILE lacks it. Other sections stay as they
# are, so several scripts (and before/after runs) share one results file.
replace_results_section() {
    local file="$1" label="$2" content="$3"
    local begin="<!-- begin $label -->" end="<!-- end $label -->"
    [[ -f $file ]] || printf '# Benchmark results\n\nWritten by the scripts in bench/ (see README.md); each section names the run that wrote it.\n' >"$file"
    if grep -qF -- "$begin" "$file"; then
        awk -v begin="$begin" -v end="$end" -v content="$content" '
            $0 == begin { print; while ((getline line < content) > 0) print line; skip = 1; next }
            $0 == end { skip = 0 }
            !skip' "$file" >"$file.new"
        mv "$file.new" "$file"
    else
        { echo; echo "$begin"; cat "$content"; echo "$end"; } >>"$file"
    fi
}
