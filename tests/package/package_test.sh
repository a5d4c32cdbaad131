#!/usr/bin/env bash
# The Debian packages as a factory and a product's engineer get them:
#   lcdstation-tools   unpacked into a scratch root: --version, a short station-sim session
#                      answered by stationctl, and metadata that names Debian's packages;
#   lcdstation-dev     unpacked as a prefix: a product made by tools/new-product in its own
#                      folder builds against it for the host and the ARM board, its station-sim
#                      passes and fails a run as its limits say, its tests pass (on ARM under
#                      qemu-arm), and a prefix of another version is refused by name;
#   lcdstation-station the board's package: an ARM executable and the station's folders.
#
#   tests/package/package_test.sh PACKAGE_DIR
set -u
packages=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(station VERSION \([0-9.]*\) .*/\1/p' "$top/CMakeLists.txt")
work=$(mktemp -d)
sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

deb() { ls "$packages"/"$1"_"$version"_*.deb 2>/dev/null | head -n 1; }
tools_deb=$(deb lcdstation-tools) dev_deb=$(deb lcdstation-dev) board_deb=$(deb lcdstation-station)
for d in tools_deb dev_deb board_deb; do
    [ -n "${!d}" ] || { echo "FAIL: no ${d%_deb} package of version $version in $packages"; exit 1; }
done

# --- lcdstation-tools ---------------------------------------------------------------------
field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$tools_deb" Version)" = "$version" ] || fail "tools: Version $(field "$tools_deb" Version)"
[ "$(field "$tools_deb" Architecture)" = amd64 ] || fail "tools: Architecture"
depends=$(field "$tools_deb" Depends)
for lib in libc6 libstdc++6 libpng16-16; do
    [[ $depends == *"$lib"* ]] || fail "tools: Depends '$depends' lacks $lib"
done
[[ $depends != */* ]] || fail "tools: Depends names a path: $depends"
root=$work/root
dpkg-deb -x "$tools_deb" "$root"
for t in stationctl station-sim vqsnotify patgen; do
    [ -x "$root/usr/bin/$t" ] || { fail "tools: usr/bin/$t missing"; continue; }
    out=$("$root/usr/bin/$t" --version 2>&1)
    [ "$out" = "$t $version" ] || fail "tools: $t --version says '$out'"
    if readelf -d "$root/usr/bin/$t" | grep -q 'R.*PATH'; then fail "tools: $t has a run path"; fi
    [ -f "$root/usr/share/man/man1/$t.1.gz" ] || [ -f "$root/usr/share/man/man1/$t.1" ] ||
        fail "tools: no manual page of $t"
done
[ -f "$root/usr/share/bash-completion/completions/stationctl" ] || fail "tools: no completion"
pass "lcdstation-tools: metadata, --version, manual pages"

# A short session: the packaged station-sim on a demo root, asked by the packaged stationctl.
"$top/tools/station-sim/demo_root.sh" "$work/run" "$root/usr/bin/patgen" "$root/usr/bin/station-sim" \
    "$root/usr/bin/stationctl" \
    >/dev/null || fail "demo root"
"$root/usr/bin/station-sim" --root "$work/run/root" --usb-socket "$work/usb0.sock" \
    --usb-data-socket "$work/usb1.sock" >"$work/sim.log" 2>&1 &
sim_pid=$!
answer=""
for _ in $(seq 1 100); do
    [ -S "$work/usb0.sock" ] && answer=$("$root/usr/bin/stationctl" -s "$work/usb0.sock" \
        --data-socket "$work/usb1.sock" -t 5 send version 2>&1) && break
    sleep 0.1
done
[[ $answer == *"1.1.2"* ]] || fail "tools: stationctl send version answered '$answer'"
kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; sim_pid=""
pass "lcdstation-tools: a station-sim session answered stationctl ($answer)"

# --- lcdstation-dev: a product in its own folder ------------------------------------------
prefix=$work/dev
dpkg-deb -x "$dev_deb" "$prefix"
[ "$(field "$dev_deb" Architecture)" = amd64 ] || fail "dev: Architecture"
config=$prefix/usr/lib/cmake/LcdStation
[ -f "$config/LcdStationConfig.cmake" ] || fail "dev: no package config"
mkdir -p "$work/repo"
"$top/tools/new-product" Widget --dir "$work/repo" >/dev/null || fail "new-product --dir"
product=$work/repo/Widget
cmake -S "$product" -B "$work/widget-host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLcdStation_DIR="$config" >"$work/host.cfg" 2>&1 || { cat "$work/host.cfg"; fail "dev: host configure"; }
cmake --build "$work/widget-host" >"$work/host.build" 2>&1 || { tail -20 "$work/host.build"; fail "dev: host build"; }
ctest --test-dir "$work/widget-host" >"$work/host.test" 2>&1 || { cat "$work/host.test"; fail "dev: host tests"; }
# Its station-sim: a supply inside the limits passes the run, one outside fails it.
verdict() {  # verdict VOLTS: PASS or FAIL, as the station printed it
    "$work/widget-host/station-sim-Widget" --virtual-time --root "$work/run/root" --adc "3=$1" \
        --at '500 press start' --stop-after 3000 2>&1 | grep -o -m1 -E '^(PASS|FAIL)!'
}
[ "$(verdict 3.3)" = "PASS!" ] || fail "dev: Widget's run at 3.3 V did not pass"
[ "$(verdict 3.9)" = "FAIL!" ] || fail "dev: Widget's run at 3.9 V did not fail"
pass "lcdstation-dev: an out-of-tree product builds for the host, passes and fails in station-sim"

cmake -S "$product" -B "$work/widget-arm" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/usr/share/lcdstation/arm-linux-gnueabi.cmake" \
    -DLcdStation_DIR="$config" >"$work/arm.cfg" 2>&1 || { cat "$work/arm.cfg"; fail "dev: ARM configure"; }
cmake --build "$work/widget-arm" >"$work/arm.build" 2>&1 || { tail -20 "$work/arm.build"; fail "dev: ARM build"; }
readelf -h "$work/widget-arm/station-Widget" 2>/dev/null | grep -q 'Machine:.*ARM' ||
    fail "dev: station-Widget is not an ARM executable"
ctest --test-dir "$work/widget-arm" >"$work/arm.test" 2>&1 || { cat "$work/arm.test"; fail "dev: ARM tests under qemu-arm"; }
pass "lcdstation-dev: the same product builds for the board; its tests pass under qemu-arm"

# A prefix whose libraries are of another version than its config, and a version asked for
# that the prefix does not have: each refused with the versions named.
sed -i 's/LcdStation_LIBS_VERSION "[^"]*"/LcdStation_LIBS_VERSION "0.0.1"/' \
    "$prefix/usr/lib/lcdstation/host/LcdStationLibs.cmake"
out=$(cmake -S "$product" -B "$work/widget-mixed" -DLcdStation_DIR="$config" 2>&1) &&
    fail "dev: a prefix with libraries of another version was accepted"
[[ $out == *"0.0.1"* && $out == *"$version"* ]] || fail "dev: mixed versions not named: $out"
sed -i 's/find_package(LcdStation [0-9]* REQUIRED)/find_package(LcdStation 99 REQUIRED)/' "$product/CMakeLists.txt"
out=$(cmake -S "$product" -B "$work/widget-99" -DLcdStation_DIR="$config" 2>&1) &&
    fail "dev: version 99 was accepted"
[[ $out == *"$version"* ]] || fail "dev: the refusal of version 99 does not name $version: $out"
pass "lcdstation-dev: other versions refused by name"

# --- lcdstation-station ---------------------------------------------------------------------
[ "$(field "$board_deb" Architecture)" = armel ] || fail "station: Architecture"
board=$work/board
dpkg-deb -x "$board_deb" "$board"
readelf -h "$board/usr/bin/station" 2>/dev/null | grep -q 'Machine:.*ARM' || fail "station: not ARM"
readelf -l "$board/usr/bin/station" 2>/dev/null | grep -q INTERP && fail "station: not static"
for d in usr/vqs usr/projects; do [ -d "$board/$d" ] || fail "station: $d missing"; done
[ -x "$board/usr/bin/station-start" ] || fail "station: no start script"
pass "lcdstation-station: static ARM station, its folders and start script"

if [ $failures -gt 0 ]; then echo "package test: $failures failure(s)"; exit 1; fi
echo "package test: all checks passed"
