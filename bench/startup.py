#!/usr/bin/env python3
"""Measures what starting p8 costs against a plain C program that makes the same printf.

For each compiler it builds p8 and the C floor (bench/c_floor.c) in Release with the same toolchain
and link options, then reports each program's whole-process instruction count under valgrind's
callgrind (exact and repeatable), and, where hyperfine is installed, the mean wall time of many
runs (the median). The ratios to the floor are the figures that matter: p8 should cost at most 1.02x.

Usage: python3 bench/startup.py      (run from anywhere; builds into build/bench-*)
"""

import json
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent
COMPILERS = [("g++", "bench-gcc"), ("clang++", "bench-clang")]
TARGET_RATIO = 1.02


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, **kwargs)


def build(preset):
    for step in (["cmake", "--preset", preset], ["cmake", "--build", "--preset", preset]):
        result = subprocess.run(step, cwd=SOURCE_DIR, capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(f"{' '.join(step)} failed:\n{result.stdout}{result.stderr}")
    build_dir = SOURCE_DIR / "build" / preset
    return build_dir / "src" / "p8", build_dir / "bench" / "c_floor"


def instructions(program):
    """Instructions the whole process executes, dynamic loader and C library start-up included."""
    result = run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", str(program)],
                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    match = re.search(r"Collected : (\d+)", result.stderr)
    if not match:
        sys.exit(f"callgrind reported no count for {program}:\n{result.stderr}")
    return int(match.group(1))


def loaded_libraries(program):
    result = run(["readelf", "-d", str(program)], capture_output=True)
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", result.stdout)


def median_wall_seconds(programs):
    """Median wall time of each program over many runs, or None without hyperfine."""
    if shutil.which("hyperfine") is None:
        return None
    with tempfile.TemporaryDirectory() as scratch:
        report = Path(scratch) / "times.json"
        run(["hyperfine", "--shell=none", "--warmup", "100", "--runs", "2000", "--style", "none",
             "--export-json", str(report), *map(str, programs)], capture_output=True)
        return [entry["median"] for entry in json.loads(report.read_text())["results"]]


def main():
    missing = [tool for tool in ("cmake", "valgrind", "readelf") if shutil.which(tool) is None]
    if missing:
        sys.exit(f"startup.py needs {', '.join(missing)}")
    if shutil.which("hyperfine") is None:
        print("hyperfine is not installed: wall times are left out (Debian package hyperfine)\n")

    print(f"{'compiler':<9} {'program':<8} {'instructions':>13} {'x floor':>8} {'wall':>10} {'x floor':>8}"
          "  loads")
    verdicts = []
    for compiler, preset in COMPILERS:
        p8, floor = build(preset)
        outputs = {run([str(p)], capture_output=True).stdout for p in (floor, p8)}
        if len(outputs) != 1:
            sys.exit(f"{compiler}: p8 and the C floor print different output")

        counts = [instructions(floor), instructions(p8)]
        walls = median_wall_seconds([floor, p8])
        for index, program in enumerate((floor, p8)):
            wall = f"{walls[index] * 1e3:8.3f}ms {walls[index] / walls[0]:8.4f}" if walls else f"{'-':>10} {'-':>8}"
            print(f"{compiler:<9} {program.name:<8} {counts[index]:>13,} {counts[index] / counts[0]:8.4f} {wall}"
                  f"  {' '.join(loaded_libraries(program))}")
        ratio = counts[1] / counts[0]
        verdicts.append(f"{compiler}: p8 executes {ratio:.4f}x the instructions of the C floor "
                        f"({'within' if ratio <= TARGET_RATIO else 'OVER'} the {TARGET_RATIO}x target)")
    print()
    print("\n".join(verdicts))


if __name__ == "__main__":
    main()
