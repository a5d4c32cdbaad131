#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a number of seconds each, starting from its
# committed seeds (fuzz/corpus/<name>/); new inputs go to the build's own corpus folder so
# the tree stays as it is. Fails on the first target that finds a fault.
#   tools/run_fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=$2
here=$(cd "$(dirname "$0")/.." && pwd)
# The durable writer syncs every file; a memory file system keeps that from dominating.
tmp=/dev/shm
[ -d "$tmp" ] && [ -w "$tmp" ] || tmp=${TMPDIR:-/tmp}
for seeds in "$here"/fuzz/corpus/*/; do
    name=$(basename "$seeds")
    target="$build/fuzz/fuzz_$name"
    [ -x "$target" ] || { echo "fuzz: $target is missing" >&2; exit 1; }
    corpus="$build/fuzz/corpus/$name"
    mkdir -p "$corpus"
    log="$build/fuzz/fuzz_$name.log"
    if ! TMPDIR=$tmp "$target" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$build/fuzz/crash-$name-" "$corpus" "$seeds" >"$log" 2>&1; then
        echo "fuzz: $name found a fault; see $log" >&2
        tail -n 40 "$log" >&2
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    printf 'fuzz: %-16s %10s runs  %s\n' "$name" "$runs" "$cov"
done
