#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Grows the fuzz corpora in fuzz/corpus/ with what the fuzz targets find.
#
#   scripts/grow-fuzz-corpus.sh SECONDS [TARGET...]
#
# Builds the fuzz preset if needed, then for each target (all of them by default: packet_stream
# tag_list search_result search_request) fuzzes for SECONDS on a scratch copy of its corpus,
# merges the new inputs back into fuzz/corpus/<target>/ minimised (libFuzzer -merge=1: only
# inputs that add coverage, named by their SHA-1) and prints the executions and the coverage
# (libFuzzer's cov: edges and ft: features) of the corpus before, of the scratch corpus after the
# run, and of the merged corpus. One fuzzing process at a time; run it under `nice` on a shared
# machine. A crash stops the script with a non-zero status and leaves the crashing input in
# build/fuzz/grow/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 || ! $1 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 SECONDS [TARGET...]" >&2
    exit 2
fi
seconds=$1
shift
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    targets=(packet_stream tag_list search_result search_request)
fi

bin=build/fuzz/fuzz
missing=0
for t in "${targets[@]}"; do
    if [[ ! -d fuzz/corpus/$t ]]; then
        echo "no corpus fuzz/corpus/$t" >&2
        exit 2
    fi
    [[ -x $bin/${t}_fuzz ]] || missing=1
done
if [[ $missing -eq 1 || ! -f build/fuzz/CMakeCache.txt ]]; then
    cmake --preset fuzz >/dev/null
fi
# Always: a stale binary would fuzz yesterday's code.
cmake --build --preset fuzz -j"${JOBS:-2}" >/dev/null

# "cov: N ft: M" of libFuzzer's last status line in a log.
coverage() {
    grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$1" | tail -n 1 | sed 's/cov: \([0-9]*\) ft: \([0-9]*\)/\1 \2/'
}

# Loads a corpus without fuzzing it and prints its "cov ft".
corpus_coverage() {
    local fuzzer=$1 dir=$2 log=$3
    "$fuzzer" -runs=0 -rss_limit_mb=2048 "$dir" >"$log" 2>&1
    coverage "$log"
}

files_and_size() {
    echo "$(find "$1" -type f | wc -l) files, $(du -sb "$1" | cut -f1) bytes"
}

printf '%-15s %10s %16s %16s %16s %6s  %s\n' target executions "before cov/ft" "run cov/ft" \
    "merged cov/ft" added corpus
status=0
for t in "${targets[@]}"; do
    fuzzer=$bin/${t}_fuzz
    work=build/fuzz/grow/$t
    rm -rf "$work"
    mkdir -p "$work/scratch" "$work/artifacts"
    cp fuzz/corpus/"$t"/* "$work/scratch/"
    before_files=$(find fuzz/corpus/"$t" -type f | wc -l)

    read -r cov0 ft0 < <(corpus_coverage "$fuzzer" fuzz/corpus/"$t" "$work/before.log")
    if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/scratch" \
        >"$work/run.log" 2>&1; then
        echo "$t: the fuzzer stopped with a finding; see $work/run.log and $work/artifacts/" >&2
        grep -E '^==[0-9]+==ERROR|runtime error|deadly signal|Test unit written' "$work/run.log" >&2 || true
        status=1
        continue
    fi
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/run.log")
    read -r cov1 ft1 < <(coverage "$work/run.log")

    "$fuzzer" -merge=1 -timeout=10 -rss_limit_mb=2048 fuzz/corpus/"$t" "$work/scratch" \
        >"$work/merge.log" 2>&1
    read -r cov2 ft2 < <(corpus_coverage "$fuzzer" fuzz/corpus/"$t" "$work/after.log")
    added=$(($(find fuzz/corpus/"$t" -type f | wc -l) - before_files))

    printf '%-15s %10s %16s %16s %16s %6s  %s\n' "$t" "$execs" "$cov0/$ft0" "$cov1/$ft1" \
        "$cov2/$ft2" "$added" "$(files_and_size fuzz/corpus/"$t")"
done
exit $status
