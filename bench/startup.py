#!/usr/bin/env python3
"""Measures what starting p8 costs against a plain C program that makes the same printf.

It builds p8 and the C floor (bench/c_floor.c) in Release three ways, each with the same toolchain
and link options for both: with g++ and with clang++, dynamically against glibc, and with g++,
statically against musl. It then reports each program's whole-process instruction count under
valgrind's callgrind (exact and repeatable) and, where hyperfine is installed, the median wall time
of many runs, all programs timed in one hyperfine run so that their times compare.

The ratios are the figures that matter: each p8 against the floor built its own way (at most
1.02x the instructions), and each program against the dynamic glibc floor, the start-up that a
plain C program pays on a usual Linux (the static build: at most 0.2x the wall time).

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
# (what the row calls the build, its configure and build preset); the first is the glibc floor.
BUILDS = [("g++ glibc", "bench-gcc"), ("clang++ glibc", "bench-clang"), ("g++ musl static", "bench-static")]
INSTRUCTIONS_TARGET = 1.02  # p8 against the floor built the same way
STATIC_WALL_TARGET = 0.2  # the static p8 against the dynamic glibc floor


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, **kwargs)


def build(preset):
    for step in (["cmake", "--preset", preset], ["cmake", "--build", "--preset", preset]):
        result = subprocess.run(step, cwd=SOURCE_DIR, capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(f"{' '.join(step)} failed:\n{result.stdout}{result.stderr}")
    build_dir = SOURCE_DIR / "build" / preset
    return build_dir / "bench" / "c_floor", build_dir / "src" / "p8"


def instructions(program):
    """Instructions the whole process executes, dynamic loader and C library start-up included."""
    result = run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", str(program)],
                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    match = re.search(r"Collected : (\d+)", result.stderr)
    if not match:
        sys.exit(f"callgrind reported no count for {program}:\n{result.stderr}")
    return int(match.group(1))


def loads(program):
    """The shared libraries the program needs, or that it needs none and no loader."""
    result = run(["readelf", "--program-headers", "--dynamic", str(program)], capture_output=True)
    libraries = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", result.stdout)
    if libraries:
        return " ".join(libraries)
    return "nothing (static)" if "INTERP" not in result.stdout else "only its loader"


def median_wall_seconds(programs):
    """Median wall time of each program over many runs, or None without hyperfine."""
    if shutil.which("hyperfine") is None:
        return None
    with tempfile.TemporaryDirectory() as scratch:
        report = Path(scratch) / "times.json"
        run(["hyperfine", "--shell=none", "--warmup", "100", "--runs", "2000", "--style", "none",
             "--export-json", str(report), *map(str, programs)], capture_output=True)
        return [entry["median"] for entry in json.loads(report.read_text())["results"]]


def verdict(ratio, target):
    return f"{ratio:.4f}x ({'within' if ratio <= target else 'OVER'} the {target}x target)"


def main():
    missing = [tool for tool in ("cmake", "valgrind", "readelf") if shutil.which(tool) is None]
    if missing:
        sys.exit(f"startup.py needs {', '.join(missing)}")
    if shutil.which("hyperfine") is None:
        print("hyperfine is not installed: wall times are left out (Debian package hyperfine)\n")

    rows = []  # (build, program path), each build's floor first
    for name, preset in BUILDS:
        floor, p8 = build(preset)
        rows += [(name, floor), (name, p8)]
    outputs = {run([str(program)], capture_output=True).stdout for _, program in rows}
    if len(outputs) != 1:
        sys.exit("the programs do not all print the same output")

    counts = [instructions(program) for _, program in rows]
    walls = median_wall_seconds([program for _, program in rows])

    print(f"{'build':<16} {'program':<8} {'instructions':>12} {'x floor':>8} {'x glibc':>8}"
          f" {'wall':>9} {'x floor':>8} {'x glibc':>8}  loads")
    for index, (name, program) in enumerate(rows):
        own_floor = index - index % 2
        wall = "-"
        if walls:
            wall = (f"{walls[index] * 1e3:7.3f}ms {walls[index] / walls[own_floor]:8.4f}"
                    f" {walls[index] / walls[0]:8.4f}")
        print(f"{name:<16} {program.name:<8} {counts[index]:>12,} {counts[index] / counts[own_floor]:8.4f}"
              f" {counts[index] / counts[0]:8.4f} {wall:>26}  {loads(program)}")
    print("\nx floor: against the C floor built the same way; x glibc: against the g++ glibc C floor\n")

    for index in range(1, len(rows), 2):
        print(f"{rows[index][0]}: p8 executes {verdict(counts[index] / counts[index - 1], INSTRUCTIONS_TARGET)}"
              " the instructions of its C floor")
    static_p8 = len(rows) - 1
    if walls:
        print(f"{rows[static_p8][0]}: p8 takes {verdict(walls[static_p8] / walls[0], STATIC_WALL_TARGET)}"
              " the wall time of the dynamic glibc C floor")


if __name__ == "__main__":
    main()
