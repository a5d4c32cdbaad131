#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a number of seconds each, starting from its
# committed seeds (fuzz/corpus/<name>/); new inputs go to the build's own corpus folder so
# the tree stays as it is. WORKERS processes per target share that folder (each picks up
# what the others found). Fails on the first target that finds a fault.
#   tools/run_fuzzers.sh BUILD_DIR SECONDS [WORKERS]
# FUZZ_FLAGS adds libFuzzer flags (make fuzz turns the leak check off: the station lives on
# from input to input, and leaks are the ordinary suite's check). FUZZ_RUNS ends each
# target once its workers together have run that many inputs (SECONDS 0: no time bound).
# FUZZ_TARGETS names the targets to run (all by default).
set -euo pipefail
build=$1
seconds=$2
workers=${3:-1}
here=$(cd "$(dirname "$0")/.." && pwd)
# The durable writer syncs every file; a memory file system keeps that from dominating.
tmp=/dev/shm
[ -d "$tmp" ] && [ -w "$tmp" ] || tmp=${TMPDIR:-/tmp}
read -r -a flags <<<"${FUZZ_FLAGS:-}"
if [ -n "${FUZZ_RUNS:-}" ]; then
    flags+=("-runs=$(((FUZZ_RUNS + workers - 1) / workers))")
fi
for seeds in "$here"/fuzz/corpus/*/; do
    name=$(basename "$seeds")
    if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then
        continue
    fi
    target="$build/fuzz/fuzz_$name"
    [ -x "$target" ] || { echo "fuzz: $target is missing" >&2; exit 1; }
    corpus="$build/fuzz/corpus/$name"
    mkdir -p "$corpus"
    pids=()
    for worker in $(seq 1 "$workers"); do
        TMPDIR=$tmp "$target" -max_total_time="$seconds" -print_final_stats=1 "${flags[@]}" \
            -artifact_prefix="$build/fuzz/crash-$name-" "$corpus" "$seeds" \
            >"$build/fuzz/fuzz_$name.$worker.log" 2>&1 &
        pids+=($!)
    done
    failed=
    for worker in $(seq 1 "$workers"); do
        wait "${pids[$((worker - 1))]}" || failed=$worker
    done
    if [ -n "$failed" ]; then
        log="$build/fuzz/fuzz_$name.$failed.log"
        echo "fuzz: $name found a fault; see $log" >&2
        tail -n 40 "$log" >&2
        exit 1
    fi
    runs=0
    rate=0
    cov=0
    for worker in $(seq 1 "$workers"); do
        log="$build/fuzz/fuzz_$name.$worker.log"
        runs=$((runs + $(sed -n 's/^stat::number_of_executed_units: *//p' "$log")))
        rate=$((rate + $(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")))
        c=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | awk '{print $2}')
        [ "${c:-0}" -gt "$cov" ] && cov=$c
    done
    printf 'fuzz: %-16s %10s runs  %6s exec/s  cov: %s\n' "$name" "$runs" "$rate" "$cov"
done
