#!/usr/bin/env python3
"""Writes a results database (SQLite) for the report's tests and benchmark: stationctl makes
its tables (an import of nothing), then the runs go straight into them.

    results_dataset.py DB --stationctl PATH --json RUNS.json        the runs of a JSON file
    results_dataset.py DB --stationctl PATH --generate N [--seed S] about N measurements of a
                                                                   simulated lot

RUNS.json: {"runs": [{"id", "station": {main12nc, mainserial, ...}, "program": {project, ...},
"dut_id", "started_ms", "ended_ms", "verdict", "complete", "count",
"measurements": [{"seq", "label", "value", "number", "unit", "low", "high", "verdict",
"aborted", "text"}]}]}
"""
import argparse
import json
import os
import random
import sqlite3
import subprocess
import tempfile
import uuid

STATION_KEYS = ("main12nc", "mainserial", "maincaldate", "jig12nc", "version")
PROGRAM_KEYS = ("project", "nc9", "program", "author", "lib", "date")


def identity_id(db, table, keys, values, cache):
    row = tuple(str(values.get(k, "")) for k in keys)
    if row not in cache:
        cur = db.execute(f"INSERT INTO {table}({','.join(keys)}) VALUES ({','.join('?' * len(keys))})",
                         row)
        cache[row] = cur.lastrowid
    return cache[row]


def make_tables(path, stationctl):
    with tempfile.NamedTemporaryFile(suffix=".jsonl") as nothing:
        subprocess.run([stationctl, "import", nothing.name, "--db", path], check=True,
                       stdout=subprocess.DEVNULL)


def write(path, runs, stationctl):
    if os.path.exists(path):
        os.remove(path)
    make_tables(path, stationctl)
    db = sqlite3.connect(path)
    stations, programs = {}, {}
    measurements = []
    for r in runs:
        sid = identity_id(db, "station", STATION_KEYS, r.get("station", {}), stations)
        pid = identity_id(db, "program", PROGRAM_KEYS, r.get("program", {}), programs)
        db.execute("INSERT INTO run VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                   (r["id"], r.get("session", "s"), r.get("host", "pc"), sid, pid,
                    r.get("dut_id", ""), r["started_ms"], r.get("ended_ms"), r["verdict"],
                    r.get("count"), 1 if r.get("complete") else 0))
        for m in r.get("measurements", []):
            measurements.append((r["id"], m["seq"], m["label"], m.get("value", ""), m.get("number"),
                                 m.get("unit", ""), m.get("low"), m.get("high"),
                                 m.get("verdict", ""), 1 if m.get("aborted") else 0,
                                 m.get("text", "")))
    db.executemany("INSERT INTO measurement VALUES (?,?,?,?,?,?,?,?,?,?,?)", measurements)
    db.commit()
    db.close()


# A lot of modules on four stations: nine optical tests a run, a run ending at its first
# failure, about one module in ten retested.
TESTS = [("WY", "cd/m²", 450.0, None, 790.0, 60.0), ("Wx", "", 0.28, 0.31, 0.2927, 0.004),
         ("Wy", "", 0.30, 0.33, 0.3150, 0.004), ("RY", "cd/m²", 150.0, None, 210.0, 15.0),
         ("Rx", "", 0.62, 0.68, 0.650, 0.008), ("GY", "cd/m²", 400.0, None, 520.0, 35.0),
         ("Gx", "", 0.28, 0.34, 0.310, 0.008), ("BY", "cd/m²", 30.0, None, 55.0, 5.0),
         ("By", "", 0.10, 0.16, 0.140, 0.006)]


def generate(target, seed):
    rng = random.Random(seed)
    runs, count, t, module = [], 0, 1798761600000, 0
    while count < target:
        module += 1
        dut = f"KW05-{module:07d}"
        for attempt in range(2 if rng.random() < 0.1 else 1):
            t += rng.randint(20000, 40000)
            ms, verdict = [], "pass"
            for seq, (label, unit, low, high, mean, sd) in enumerate(TESTS, 1):
                v = rng.gauss(mean, sd)
                ok = (low is None or v >= low) and (high is None or v <= high)
                ms.append({"seq": seq, "label": label, "value": f"{v:.6E}", "number": v,
                           "unit": unit, "low": low, "high": high,
                           "verdict": "pass" if ok else "fail", "text": f"{label} =%{v:.6E},"})
                if not ok:
                    verdict = "fail"
                    break
            count += len(ms)
            station = module % 4
            runs.append({"id": str(uuid.UUID(int=rng.getrandbits(128))),
                         "station": {"main12nc": "9322 160 10001", "mainserial": f"ST{station:03d}"},
                         "program": {"project": "KW05TR-02B", "program": "panelprog"},
                         "dut_id": dut, "started_ms": t, "ended_ms": t + 15000,
                         "verdict": verdict, "complete": True, "count": len(ms),
                         "measurements": ms})
    return runs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("db")
    parser.add_argument("--stationctl", required=True)
    parser.add_argument("--json")
    parser.add_argument("--generate", type=int)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if args.json:
        with open(args.json) as f:
            runs = json.load(f)["runs"]
    else:
        runs = generate(args.generate, args.seed)
    write(args.db, runs, args.stationctl)


if __name__ == "__main__":
    main()
