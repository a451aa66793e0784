#!/usr/bin/env python3
"""Measures what starting p8 costs against a plain C program that makes the same printf.

It builds p8 and the C floor (bench/c_floor.c) in Release three ways, each with the same toolchain
and link options for both: with g++ and with clang++, dynamically against glibc, and with g++,
statically against musl. Beside them it measures the kernel's limit (bench/kernel_floor.c, x86-64
Linux only): the same output from one write(2), with no C library and no loader at all.

It reports each program's whole-process instruction count under valgrind's callgrind and, where
hyperfine is installed, the median wall time of many runs, all programs timed in one hyperfine run
so that their times compare. Each figure is also given as a ratio: against the C floor built the
same way, and against the dynamic glibc C floor, the start-up that a plain C program pays on a
usual Linux. Every program is first checked to print the same bytes and exit 0.

The C library's start-up reads the environment and the program's path, so every program runs with
an empty environment, copied into one scratch folder under a name of the same length as the
others': the instruction counts then repeat exactly from run to run. (hyperfine adds one variable
of a random length to each run it times, on purpose, so that no program's median rests on one
lucky layout of its stack; it does so alike for every program.)

It fails (exit status 1) when a program prints other bytes or fails, and when p8 executes more
than 1.02x the instructions of its C floor in any of the builds, naming each such build and its
ratio. Wall times depend on the machine (the kernel's exec cost alone differs several-fold between
machines) and are only reported, never checked.

Usage: python3 bench/startup.py      (run from anywhere; builds into build/bench-*)
"""

import json
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent
# (what the row calls the build, its configure and build preset); the first is the glibc floor.
BUILDS = [
    ("g++ glibc", "bench-gcc"),
    ("clang++ glibc", "bench-clang"),
    ("g++ musl static", "bench-static"),
]
KERNEL_FLOOR_BUILD = "bench-gcc"  # the build whose kernel_floor is measured, where it is built
INSTRUCTIONS_LIMIT = 1.02  # p8 against the floor built the same way
# The environment every measured program starts with, under callgrind and hyperfine alike.
ENVIRONMENT = {}


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, **kwargs)


def build(preset):
    for step in (["cmake", "--preset", preset], ["cmake", "--build", "--preset", preset]):
        result = subprocess.run(step, cwd=SOURCE_DIR, capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(f"{' '.join(step)} failed:\n{result.stdout}{result.stderr}")
    return SOURCE_DIR / "build" / preset


def instructions(program):
    """Instructions the whole process executes, dynamic loader and C library start-up included."""
    result = run(
        [shutil.which("valgrind"), "--tool=callgrind", "--callgrind-out-file=/dev/null", program],
        env=ENVIRONMENT,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
    )
    match = re.search(r"Collected : (\d+)", result.stderr)
    if not match:
        sys.exit(f"callgrind reported no count for {program}:\n{result.stderr}")
    return int(match.group(1))


def loads(program):
    """The shared libraries the program needs, or that it needs none and no loader."""
    result = run(["readelf", "--program-headers", "--dynamic", program], capture_output=True)
    libraries = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", result.stdout)
    if libraries:
        return " ".join(libraries)
    return "nothing (static)" if "INTERP" not in result.stdout else "only its loader"


def median_wall_seconds(programs, scratch):
    """Median wall time of each program over many runs, or None without hyperfine."""
    if shutil.which("hyperfine") is None:
        return None
    report = Path(scratch) / "times.json"
    options = ["--shell=none", "--warmup", "100", "--runs", "2000", "--style", "none"]
    commands = [shlex.quote(str(program)) for program in programs]  # hyperfine splits them as words
    run(
        [shutil.which("hyperfine"), *options, "--export-json", report, *commands],
        env=ENVIRONMENT,
        capture_output=True,
    )
    return [entry["median"] for entry in json.loads(report.read_text())["results"]]


def ratios(figures, index, floor):
    """The figure in row index against its own floor's and against the glibc floor's (row 0)."""
    # The kernel floor's few instructions would show as 0.0000x: small ratios get an exponent.
    return " ".join(
        f"{ratio:8.4f}" if ratio >= 0.001 else f"{ratio:8.1e}"
        for ratio in (figures[index] / figures[floor], figures[index] / figures[0])
    )


def main():
    missing = [tool for tool in ("cmake", "valgrind", "readelf") if shutil.which(tool) is None]
    if missing:
        sys.exit(f"startup.py needs {', '.join(missing)}")
    if shutil.which("hyperfine") is None:
        print("hyperfine is not installed: wall times are left out (Debian package hyperfine)\n")

    rows = []  # (build, program name, its file, the row of its floor); each floor is its own
    for name, preset in BUILDS:
        build_dir = build(preset)
        rows.append((name, "c_floor", build_dir / "bench" / "c_floor", len(rows)))
        rows.append((name, "p8", build_dir / "src" / "p8", len(rows) - 1))
    kernel_floor = SOURCE_DIR / "build" / KERNEL_FLOOR_BUILD / "bench" / "kernel_floor"
    if kernel_floor.exists():
        rows.append(("no C library", "kernel_floor", kernel_floor, len(rows)))

    build_root = SOURCE_DIR / "build"
    with tempfile.TemporaryDirectory(prefix="bench-run-", dir=build_root) as scratch:
        # Same folder, names of the same length: the programs' paths differ in no way that counts.
        programs = [
            shutil.copy2(row[2], Path(scratch) / f"{index:02}") for index, row in enumerate(rows)
        ]
        # Bytes, not text: a line end of CR LF must not pass for LF.
        results = [
            subprocess.run([program], env=ENVIRONMENT, capture_output=True) for program in programs
        ]
        differing = [
            f"{row[0]} {row[1]} (exit status {result.returncode})"
            for row, result in zip(rows, results)
            if result.stdout != results[0].stdout or result.returncode != 0
        ]
        if differing:
            sys.exit(
                f"print other bytes than the g++ glibc C floor, or fail: {', '.join(differing)}"
            )
        counts = [instructions(program) for program in programs]
        walls = median_wall_seconds(programs, scratch)

    print(
        f"{'build':<16} {'program':<12} {'instructions':>12} {'x floor':>8} {'x glibc':>8}"
        f" {'wall':>9} {'x floor':>8} {'x glibc':>8}  loads"
    )
    for index, (name, program, path, floor) in enumerate(rows):
        wall = f"{walls[index] * 1e3:7.3f}ms {ratios(walls, index, floor)}" if walls else "-"
        print(
            f"{name:<16} {program:<12} {counts[index]:>12,} {ratios(counts, index, floor)}"
            f" {wall:>26}  {loads(path)}"
        )
    print()
    print("x floor: against the C floor built the same way; x glibc: against the g++ glibc C floor")
    if not kernel_floor.exists():
        print("no kernel_floor: it is built only for x86-64 Linux, by gcc or clang")
    print("Wall times are reported, not checked: they depend on the machine.\n")

    over = []
    for index, (name, program, _, floor) in enumerate(rows):
        if program != "p8":
            continue
        ratio = counts[index] / counts[floor]
        within = ratio <= INSTRUCTIONS_LIMIT
        print(
            f"{name}: p8 executes {ratio:.4f}x the instructions of its C floor,"
            f" {'within' if within else 'OVER'} the {INSTRUCTIONS_LIMIT}x limit"
        )
        if not within:
            over.append(f"{name} {ratio:.4f}x")
    if over:
        sys.exit(
            f"FAIL: p8 executes more than {INSTRUCTIONS_LIMIT}x the instructions of its C floor"
            f" in: {', '.join(over)}"
        )


if __name__ == "__main__":
    main()
