#!/usr/bin/env bash
# The CPU an idle station-sim costs: starts it in real time on a demo station root with
# every bridge open (both USB sockets, the pty, the operator control socket), waits until
# the station shows its information screen, then reads the CPU time its threads ran over
# SECONDS (the scheduler's exact count, /proc/PID/task/*/schedstat; utime+stime in clock
# ticks where that is missing) and prints the share of one core in percent.
#
#   tools/measure_idle_cpu.sh STATION_SIM_BIN [SECONDS]    (default 60)
#
# PATGEN and STATIONCTL (environment) name those tools for the demo root; by default they
# are looked for next to station-sim's build directory.
set -euo pipefail
station_sim=$(readlink -f "$1")
seconds=${2:-60}
bin_dir=$(dirname "$(dirname "$station_sim")")
patgen=${PATGEN:-$bin_dir/patgen/patgen}
stationctl=${STATIONCTL:-$bin_dir/stationctl/stationctl}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        sleep 0.5
        kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"$here/station-sim/demo_root.sh" "$work" "$patgen" "$station_sim" "$stationctl" >/dev/null
"$station_sim" --root "$work/root" --usb-socket "$work/usb0.sock" \
    --usb-data-socket "$work/usb1.sock" --pty-link "$work/ttyS1" \
    --control "$work/operator.sock" --fpga-id 332005007,1234 \
    >"$work/console.txt" 2>"$work/errors.txt" &
pid=$!

# Up once the control socket answers and the information screen shows.
for _ in $(seq 1 200); do
    if [ -S "$work/operator.sock" ] &&
        "$station_sim" ctl -c "$work/operator.sock" screen 2>/dev/null | grep -q "Key_Opt0"; then
        break
    fi
    kill -0 "$pid" 2>/dev/null || { echo "station-sim ended: $(cat "$work/errors.txt")" >&2; exit 1; }
    sleep 0.1
done
sleep 2  # the bridges settle into their idle pace

run_ns() {  # nanoseconds on a CPU, all threads
    local total=0 f t
    for f in /proc/"$pid"/task/*/schedstat; do
        read -r t _ <"$f" || continue
        total=$((total + t))
    done
    echo "$total"
}
ticks() {  # utime + stime, in clock ticks (fields 14 and 15 of /proc/PID/stat)
    local stat
    stat=$(cat "/proc/$pid/stat")
    stat=${stat##*) }  # the command name may hold spaces; fields after it start at 3
    set -- $stat
    echo $((${12} + ${13}))
}
if [ -r "/proc/$pid/schedstat" ]; then
    start=$(run_ns)
    start_ns=$(date +%s%N)
    sleep "$seconds"
    end=$(run_ns)
    end_ns=$(date +%s%N)
    awk -v t=$((end - start)) -v ns=$((end_ns - start_ns)) 'BEGIN { printf "%.3f\n", 100 * t / ns }'
else
    hz=$(getconf CLK_TCK)
    start_ticks=$(ticks)
    start_ns=$(date +%s%N)
    sleep "$seconds"
    end_ticks=$(ticks)
    end_ns=$(date +%s%N)
    awk -v t=$((end_ticks - start_ticks)) -v hz="$hz" -v ns=$((end_ns - start_ns)) \
        'BEGIN { printf "%.3f\n", 100 * (t / hz) / (ns / 1e9) }'
fi
