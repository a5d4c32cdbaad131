#!/usr/bin/env python3
"""The benchmark table of `make bench`: each figure measured in this run, beside its target.

    tools/bench_report.py RELEASE_BUILD_DIR ARM_BUILD_DIR [--idle-seconds N]

Figures:
  picture load / plain read      the loader's start-up load of 38 pictures against a plain
                                 read of the same files (Google Benchmark, one run)
  instructions per "version"     station instructions of one USB round trip above an idle
                                 poll step (callgrind, the board's side of each seam call
                                 left out: that is the kernel's and the chips' work)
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
"""
import argparse
import json
import os
import re
import sqlite3
import subprocess
import sys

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
            "at most 2 x", ratio <= 2.0)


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
            "at most 2000", above <= 2000)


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
    import tempfile
    import time
    folder = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    with tempfile.TemporaryDirectory(dir=folder) as tmp:
        db = os.path.join(tmp, "results.db")
        run([sys.executable, os.path.join(HERE, "..", "tests", "report", "results_dataset.py"), db,
             "--generate", "1000000"])
        with sqlite3.connect(db) as counted:
            rows = counted.execute("SELECT COUNT(*) FROM measurement").fetchone()[0]
        times = []
        for _ in range(3):
            start = time.monotonic()
            run([f"{release}/tools/stationctl/stationctl", "report", "--db", db])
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release")
    parser.add_argument("arm")
    parser.add_argument("--idle-seconds", type=int, default=60)
    args = parser.parse_args()
    figures = [
        ("picture load / plain read", lambda: picture_load(args.release)),
        ('instructions per "version"', lambda: station_instructions(args.release)),
        ("upload into a file", lambda: upload(args.release)),
        ("idle CPU, all bridges open", lambda: idle_cpu(args.release, args.idle_seconds)),
        ("product run, virtual time", lambda: product_run(args.release)),
        ("front panel state under load", lambda: web_state_under_load(args.release)),
        ("report over 1,000,000 rows", lambda: report_over_a_million(args.release)),
        ("ARM executable", lambda: arm_size(args.arm)),
    ]
    width = max(len(name) for name, _ in figures)
    missed = 0
    for name, measure in figures:
        try:
            result = measure()
        except (subprocess.CalledProcessError, OSError, StopIteration, KeyError, ValueError,
                IndexError) as error:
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
