#!/usr/bin/env python3
"""The benchmark table of `make bench`: each figure measured in this run, beside its target.

    tools/bench_report.py RELEASE_BUILD_DIR ARM_BUILD_DIR [--idle-seconds N]

Figures:
  picture load / plain read      the loader's start-up load of 38 pictures against a plain
                                 read of the same files (Google Benchmark, one run)
  instructions per "version"     station instructions of one USB round trip above an idle
                                 poll step (callgrind, the board's side of each seam call
                                 left out: that is the kernel's and the chips' work)
  instructions per "version",    station-sim's instructions (all of them: station, simulated
    end to end                   board, bridges) per round trip of a host on its USB socket in
                                 real time, above the same time idle (callgrind; station-sim
                                 with its two USB sockets and nothing else)
  upload into a file             bytes per second of the upload path, against the USB 1.1
                                 full-speed bulk ceiling
  idle CPU                       real-time station-sim with every bridge open
  product run                    wall time of one whole product run in virtual time
  front panel state under load   the slowest GET /api/state of the front panel's server
                                 while 200 event clients and 100 slow connections press it
  report over 1,000,000 rows     wall time of `stationctl report` over a generated SQLite
                                 results database of a million measurements
  ARM executable                 size of the static station, with and without dropping
                                 unused sections
  product rebuild                wall time of the incremental build of station-sim after one
                                 line of the product's program changed
  "version" via libusb           stationctl's round trip through libusb on the emulated
                                 USB device (umockdev), beside the socket path's
  upload via libusb              a 5 MB addfile through libusb, beside the socket path's
  commands over the pty          stationctl --serial on station-sim's pty
  (the last three on a station-sim in virtual time, so the host side is what is measured)
  results into SQLite            measurement rows per second through the datalog host's own
                                 path (each record parsed and committed as it arrives), and
                                 rows per second of a batched import of a CSV file, the
                                 database on the build folder's disk
"""
import argparse
import functools
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def google_benchmark(binary, pattern):
    out = run([binary, f"--benchmark_filter={pattern}", "--benchmark_format=json"],
              env=dict(os.environ, TMPDIR="/dev/shm" if os.access("/dev/shm", os.W_OK)
                       else os.environ.get("TMPDIR", "/tmp"))).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"]}


def picture_load(release):
    found = google_benchmark(f"{release}/bench/station_bench",
                             "^BM_LoadProjectBitmaps/|^BM_PlainReadOfTheSameFiles")
    load = next(b for n, b in found.items() if n.startswith("BM_LoadProjectBitmaps/"))
    plain = next(b for n, b in found.items() if n.startswith("BM_PlainReadOfTheSameFiles"))
    ratio = load["real_time"] / plain["real_time"]
    return (f"{ratio:.2f} x  ({load['real_time']:.1f} ms against {plain['real_time']:.1f} ms)",
            "at most 1.8 x", ratio <= 1.8)


def station_instructions(release, trips=1000):
    harness = f"{release}/bench/version_round_trip"
    counts = {}
    for mode in ("version", "idle"):
        out_file = f"{release}/callgrind.{mode}.out"
        run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
             "--toggle-collect=serve_round_trips*", harness, mode, str(trips)])
        table = run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out_file]).stdout
        loop = outside = 0
        for line in table.splitlines():
            m = re.match(r"\s*([\d,]+)\s+\(.*?\)\s+\S*?:(.*)$", line)
            if not m:
                continue
            cost, name = int(m.group(1).replace(",", "")), m.group(2)
            if name.startswith("serve_round_trips("):
                loop = cost
            elif name.startswith("sim::Board::sys_") or name.startswith("sim::UsbHostPeer::send("):
                outside += cost
        counts[mode] = (loop - outside) / trips
    above = counts["version"] - counts["idle"]
    return (f"{above:.0f}  (round trip {counts['version']:.0f}, idle poll {counts['idle']:.0f})",
            "at most 1500", above <= 1500)


def callgrind_total(out_file):
    with open(out_file) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise ValueError(f"{out_file}: no total")


def version_frame():
    text = b"version"
    first = struct.pack(">I", len(text)) + text
    return b"\x01" + first + b"\0" * (64 - len(first))


def read_response(sock):
    data = b""
    while len(data) < 64:
        chunk = sock.recv(4096)
        if not chunk:
            raise OSError("the station closed the socket")
        data += chunk
    length = struct.unpack(">I", data[:4])[0]
    total = 64 * (1 + (max(length - 60, 0) + 63) // 64)
    while len(data) < total:
        data += sock.recv(4096)
    return data[total:]


def station_sim_run(release, work, mode, trips, seconds, out_file):
    """One real-time station-sim under callgrind with its two USB sockets; `trips`
    "version" round trips on endpoint 0 (mode "version") or as long idle (mode "idle",
    `seconds`). Returns the run's total and the seconds of the part. Both runs are alike
    but for that part: up when the banner shows (nothing asks the station meanwhile), two
    seconds to settle, the part, then Ctrl-C (Key_Opt0 on: the station ends)."""
    station_sim = f"{release}/tools/station-sim/station-sim"
    run_dir = os.path.join(work, mode)
    os.makedirs(run_dir)
    shutil.copytree(os.path.join(work, "root"), os.path.join(run_dir, "root"), symlinks=True)
    sockets = {n: os.path.join(run_dir, n) for n in ("usb0.sock", "usb1.sock")}
    banner = "station-bench: the station is up\n"
    with open(os.path.join(run_dir, "banner.txt"), "w") as f:
        f.write(banner)
    console_path = os.path.join(run_dir, "console.txt")
    with open(console_path, "w") as console:
        proc = subprocess.Popen(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", station_sim,
             "--root", os.path.join(run_dir, "root"), "--usb-socket", sockets["usb0.sock"],
             "--usb-data-socket", sockets["usb1.sock"], "--fpga-id", "332005007,1234",
             "--banner", os.path.join(run_dir, "banner.txt")],
            stdout=console, stderr=subprocess.DEVNULL)
    try:
        for _ in range(1200):
            with open(console_path) as f:
                if banner in f.read():
                    break
            if proc.poll() is not None:
                raise OSError("station-sim ended before its information screen")
            time.sleep(0.1)
        else:
            raise OSError("station-sim did not come up")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as host:
            host.connect(sockets["usb0.sock"])
            time.sleep(2)  # the bridges settle into their idle pace
            start = time.monotonic()
            if mode == "version":
                for _ in range(trips):
                    host.sendall(version_frame())
                    read_response(host)
            else:
                time.sleep(seconds)
            took = time.monotonic() - start
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return callgrind_total(out_file), took


def end_to_end_instructions(release, trips=200):
    work = tempfile.mkdtemp(prefix="station-bench-")
    try:
        subprocess.run([os.path.join(HERE, "station-sim", "demo_root.sh"), work,
                        f"{release}/tools/patgen/patgen", f"{release}/tools/station-sim/station-sim",
                        f"{release}/tools/stationctl/stationctl"],
                       check=True, capture_output=True)
        busy, seconds = station_sim_run(release, work, "version", trips, 0,
                                        os.path.join(work, "callgrind.version.out"))
        idle, _ = station_sim_run(release, work, "idle", 0, seconds,
                                  os.path.join(work, "callgrind.idle.out"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    above = (busy - idle) / trips
    return (f"{above:.0f}  ({trips} round trips in {seconds:.1f} s; the same time idle "
            f"{idle / 1e6:.1f} M, with the trips {busy / 1e6:.1f} M)",
            "at most 5000", above <= 5000)


def upload(release):
    found = google_benchmark(f"{release}/bench/station_bench", "^BM_UploadIntoAFile")
    rows = [b for b in found.values() if "wall_x_usb11" in b]
    worst = min(rows, key=lambda b: b["wall_x_usb11"])
    text = ", ".join(f"{b['name'].split('/')[1]}: {b['wall_MB/s']:.0f} MB/s" for b in rows)
    return (f"{worst['wall_x_usb11']:.0f} x the 1.2 MB/s ceiling at worst  ({text}; station "
            f"time {worst['virtual_MB/s']:.0f} MB/s)", "at least 100 x",
            worst["wall_x_usb11"] >= 100)


def idle_cpu(release, seconds):
    script = os.path.join(HERE, "measure_idle_cpu.sh")
    if not os.access(script, os.X_OK):
        return None
    out = run([script, f"{release}/tools/station-sim/station-sim", str(seconds)]).stdout
    share = float(re.findall(r"[\d.]+", out.strip().splitlines()[-1])[0])
    return (f"{share:.3f} % of one core over {seconds} s", "at most 0.2 %", share <= 0.2)


def product_run(release):
    binary = f"{release}/bench/product_bench"
    found = google_benchmark(binary, "BM_ProductRunInVirtualTime")
    run_ = next(iter(found.values()))
    wall_ms = run_["real_time"] if run_["time_unit"] == "ms" else run_["real_time"] / 1e6
    return (f"{wall_ms:.0f} ms of wall time for {run_.get('station_s', 0):.1f} s of station time",
            "below 1000 ms", wall_ms < 1000)


def web_state_under_load(release):
    figures = json.loads(run([f"{release}/bench/web_panel_load"]).stdout)
    met = figures["failed"] == 0 and figures["state_requests"] > 0 and figures["max_ms"] <= 100
    return (f"{figures['max_ms']:.1f} ms at most, median {figures['median_ms']:.1f} ms over "
            f"{figures['state_requests']} requests ({figures['failed']} failed; "
            f"{figures['streaming']} event streams served, {figures['refused']} refused, "
            f"{figures['slow_connections']} slow connections)", "every answer within 100 ms", met)


def report_over_a_million(release):
    folder = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    with tempfile.TemporaryDirectory(dir=folder) as tmp:
        db = os.path.join(tmp, "results.db")
        stationctl = f"{release}/tools/stationctl/stationctl"
        run([sys.executable, os.path.join(HERE, "..", "tests", "report", "results_dataset.py"), db,
             "--stationctl", stationctl, "--generate", "1000000"])
        with sqlite3.connect(db) as counted:
            rows = counted.execute("SELECT COUNT(*) FROM measurement").fetchone()[0]
        times = []
        for _ in range(3):
            start = time.monotonic()
            run([stationctl, "report", "--db", db])
            times.append(time.monotonic() - start)
    best, median = min(times), sorted(times)[1]
    return (f"{median:.2f} s (median of 3, best {best:.2f} s) over {rows:,} measurements",
            "under 2 s", median < 2.0)


def arm_size(arm):
    sizes = {}
    for target in ("station", "station-nogc"):
        path = f"{arm}/tools/station/{target}"
        size = run(["arm-linux-gnueabi-size", path]).stdout.splitlines()[1].split()
        sizes[target] = int(size[0]) + int(size[1]) + int(size[2])  # text + data + bss
    ratio = sizes["station"] / sizes["station-nogc"]
    return (f"{sizes['station'] / 1024:.0f} KiB (text+data+bss), {100 * (1 - ratio):.1f} % below "
            f"the link that keeps every section ({sizes['station-nogc'] / 1024:.0f} KiB)",
            "unused sections dropped (about 12 % smaller)", ratio < 1.0)


def product_rebuild(release):
    # One line of the product's program changes (a fresh constant, so that no compiler cache
    # can answer for it); the build of its station-sim is timed, then the line is taken out.
    source = os.path.join(HERE, "..", "panelprog", "optical_test.cpp")
    with open(source) as f:
        original = f.read()
    build = ["cmake", "--build", release, "--target", "station-sim"]
    run(build)
    try:
        with open(source, "w") as f:
            f.write(original + f"[[maybe_unused]] static const long rebuild_probe = "
                               f"{time.time_ns()}L;\n")
        start = time.monotonic()
        run(build)
        seconds = time.monotonic() - start
    finally:
        with open(source, "w") as f:
            f.write(original)
    run(build)
    return (f"{seconds:.1f} s for station-sim after one changed line of the product's program",
            "under 10 s", seconds < 10)


@functools.lru_cache(maxsize=None)
def transport_figures(release, commands=300, upload_bytes=5 * 1000 * 1000):
    """Times stationctl on its three paths against one station-sim in virtual time."""
    sim = f"{release}/tools/station-sim/station-sim"
    ctl = f"{release}/tools/stationctl/stationctl"
    double = f"{release}/tests/tools/usb_station_double"
    work = tempfile.mkdtemp(prefix="bench-transports-")
    station = None
    try:
        run([os.path.join(HERE, "station-sim/demo_root.sh"), work, f"{release}/tools/patgen/patgen",
             sim, ctl])
        s0, s1, tty = f"{work}/usb0.sock", f"{work}/usb1.sock", f"{work}/ttyS1"
        station = subprocess.Popen([sim, "--root", f"{work}/root", "--virtual-time",
                                    "--usb-socket", s0, "--usb-data-socket", s1,
                                    "--pty-link", tty], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        for _ in range(200):
            if subprocess.run([ctl, "-s", s0, "-t", "0.2", "send", "version"],
                              capture_output=True).returncode == 0:
                break
            time.sleep(0.05)
        usb = [double, "--usb-socket", s0, "--usb-data-socket", s1, "--", ctl, "--usb"]
        script = "version\n" * commands

        def per_command(cmd):
            start = time.monotonic()
            out = subprocess.run(cmd + ["script"], input=script, capture_output=True, text=True,
                                 check=True).stdout
            took = time.monotonic() - start
            if out.count("1.1.2") != commands:
                raise ValueError(f"{out.count('1.1.2')} of {commands} answered")
            return took / commands

        blob = f"{work}/upload.bin"
        with open(blob, "wb") as f:
            f.write(os.urandom(upload_bytes))

        def upload_rate(cmd):
            start = time.monotonic()
            subprocess.run(cmd + ["-t", "30", "addfile", "Demo", "pattern", blob, "--name",
                                  "bench.bin"], capture_output=True, check=True)
            took = time.monotonic() - start
            with open(f"{work}/root/usr/projects/Demo/pattern/bench.bin", "rb") as got, \
                    open(blob, "rb") as sent:
                if got.read() != sent.read():
                    raise ValueError("the upload did not arrive whole")
            return upload_bytes / took / 1e6

        return {
            "socket_rt": per_command([ctl, "-s", s0]),
            "usb_rt": per_command(usb),
            "serial_rt": per_command([ctl, "--serial", tty]),
            "socket_up": upload_rate([ctl, "-s", s0, "--data-socket", s1]),
            "usb_up": upload_rate(usb),
        }
    finally:
        if station:
            station.kill()
            station.wait()
        shutil.rmtree(work, ignore_errors=True)


def usb_round_trip(release):
    f = transport_figures(release)
    ratio = f["usb_rt"] / f["socket_rt"]
    return (f"{f['usb_rt'] * 1e3:.2f} ms, {ratio:.1f} x the socket's {f['socket_rt'] * 1e3:.2f} ms",
            "below 10 ms (100 commands a second)", f["usb_rt"] < 0.010)


def usb_upload(release):
    f = transport_figures(release)
    return (f"{f['usb_up']:.1f} MB/s, the socket's {f['socket_up']:.1f} MB/s",
            "at least the 1.2 MB/s full-speed ceiling", f["usb_up"] >= 1.2)


def pty_commands(release):
    rate = 1 / transport_figures(release)["serial_rt"]
    return (f"{rate:.0f} commands per second", "at least 100", rate >= 100)
def results_writes(release):
    env = dict(os.environ, RESULTS_BENCH_DIR=os.path.abspath(release))
    out = run([f"{release}/bench/results_bench", "--benchmark_format=json"], env=env).stdout
    found = {b["name"]: b for b in json.loads(out)["benchmarks"]}
    host = next(b for n, b in found.items() if n.startswith("BM_DatalogHostIntoSqlite"))
    batch = next(b for n, b in found.items() if n.startswith("BM_BatchedImportIntoSqlite"))
    return (f"{host['rows_per_s']:,.0f} measurement rows/s through the datalog host; "
            f"import {batch['rows_per_s']:,.0f} rows/s",
            "at least 20,000 rows/s; import 200,000 rows/s",
            host["rows_per_s"] >= 20000 and batch["rows_per_s"] >= 200000)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release")
    parser.add_argument("arm")
    parser.add_argument("--idle-seconds", type=int, default=60)
    args = parser.parse_args()
    figures = [
        ("picture load / plain read", lambda: picture_load(args.release)),
        ('instructions per "version"', lambda: station_instructions(args.release)),
        ('instructions per "version", end to end', lambda: end_to_end_instructions(args.release)),
        ("upload into a file", lambda: upload(args.release)),
        ("idle CPU, all bridges open", lambda: idle_cpu(args.release, args.idle_seconds)),
        ("product run, virtual time", lambda: product_run(args.release)),
        ("front panel state under load", lambda: web_state_under_load(args.release)),
        ("report over 1,000,000 rows", lambda: report_over_a_million(args.release)),
        ("ARM executable", lambda: arm_size(args.arm)),
        ('"version" via libusb', lambda: usb_round_trip(args.release)),
        ("upload via libusb", lambda: usb_upload(args.release)),
        ("commands over the pty", lambda: pty_commands(args.release)),
        ("results into SQLite", lambda: results_writes(args.release)),
        ("product rebuild", lambda: product_rebuild(args.release)),
    ]
    width = max(len(name) for name, _ in figures)
    missed = 0
    for name, measure in figures:
        try:
            result = measure()
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError, StopIteration,
                KeyError, ValueError, IndexError) as error:
            print(f"{name:<{width}}  could not be measured: {error}")
            missed += 1
            continue
        if result is None:
            print(f"{name:<{width}}  not measured here")
            continue
        text, target, met = result
        missed += 0 if met else 1
        print(f"{name:<{width}}  {text}\n{'':<{width}}  target: {target}  "
              f"[{'met' if met else 'MISSED'}]")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
