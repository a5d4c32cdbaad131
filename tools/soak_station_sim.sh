#!/usr/bin/env bash
# Soak of station-sim: lays out a demo station root in a fresh directory and runs the soak
# driver (bench/soak/station_sim_soak.cpp) against station-sim on it, printing
# "COMMANDS RSS_KB" samples and the growth over the second half.
#
#   tools/soak_station_sim.sh BUILD_DIR [COMMANDS] [HOSTS] [SAMPLES] [--virtual-time]
#
# BUILD_DIR is a host build (e.g. build/host-release) with station-sim, stationctl, patgen
# and station_sim_soak built. Default: 1000000 commands, 4 hosts, 20 samples. In real time
# the idle station serves one USB frame per 50 ms poll, so a million commands take hours;
# --virtual-time runs the same bridges with station time at full speed.
set -euo pipefail
build=$(readlink -f "$1")
shift
commands=${1:-1000000}
hosts=${2:-4}
samples=${3:-20}
shift $(($# < 3 ? $# : 3))
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/station-sim/demo_root.sh" "$work" "$build/tools/patgen/patgen" \
    "$build/tools/station-sim/station-sim" "$build/tools/stationctl/stationctl" >/dev/null
"$build/bench/station_sim_soak" "$build/tools/station-sim/station-sim" "$work/root" \
    "$commands" "$hosts" "$samples" "$@"
