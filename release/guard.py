"""The release's test step, held as its build step is. Its first test (release/made) checks that
the release made in the build folder is whole and is this commit's and this configuration's, then
leaves a guard behind for the rest of the test run: a process that holds the build folder's lock,
so that no configure, build or other test run of that folder starts meanwhile, and that watches
the ctest running the tests and whatever started it (cmake --workflow), stopping every test once
one of them has gone. Its last test (release/dist) promotes only from a run that this guard holds
and that selected every test registered for the release.

ctest itself says neither which tests a run selected nor whether they passed: the last test reads
its command line and asks ctest what that selects (--show-only), and CTest runs the last test only
once every other selected one passed, as its fixtures say."""

import fcntl
import json
import os
import signal
import subprocess
import time
from pathlib import Path

from . import source
from .description import SOURCE
from .process import Refusal, alive, hold, lineage, started

LOCK = "release.lock"
REMAKE = "make it again: cmake --preset package && cmake --build --preset package"
# ctest's options that run fewer than every test, or run them from a script that may.
SELECTING = {"-R", "--tests-regex", "-E", "--exclude-regex", "-L", "--label-regex", "-LE",
             "--label-exclude", "-I", "--tests-information", "-U", "--union", "--rerun-failed",
             "-FA", "--fixture-exclude-any", "-FS", "--fixture-exclude-setup", "-FC",
             "--fixture-exclude-cleanup", "--tests-from-file", "--exclude-from-file", "-S", "-SP",
             "--script", "--script-new-process", "-D", "--dashboard", "-T", "--test-action", "-M",
             "--test-model", "-N", "--show-only"}  # fmt: skip


def check_made(root, configuration):
    """The facts of the release made in ROOT, refusing one that is not whole, or not this
    commit's and configuration's: an interrupted or refused build step leaves an earlier one."""
    try:
        facts = json.loads((root / "release.json").read_text())
    except FileNotFoundError:
        raise Refusal(f"the release was not made whole in {root} (stopped, or refused?): {REMAKE}")
    if facts.get("configuration") != configuration:
        raise Refusal(f"the release in {root} was made for another configuration: {REMAKE}")
    commit = source.git("rev-parse", "HEAD")
    if facts["commit"] != commit:
        raise Refusal(
            f"the release in {root} is of commit {facts['commit'][:12]}, and the source is at "
            f"{commit[:12]}: {REMAKE}"
        )
    if not facts["version"].endswith("+dirty") and source.git("status", "--porcelain", "-uno"):
        raise Refusal(
            f"the source has changed since the release in {root} was made from commit "
            f"{commit[:12]}: commit the changes, then {REMAKE}"
        )
    return facts


def ctest_running_this():
    """(pid, start) of the ctest that started this process, or a refusal."""
    parent = os.getppid()
    if Path(f"/proc/{parent}/comm").read_text().strip() != "ctest":
        raise Refusal("this is a test of the release's test step: run ctest --preset package")
    return parent, started(parent)[1]


def descendants(pid):
    """{pid: start} of every process below PID."""
    children = {}
    for stat in Path("/proc").glob("[0-9]*/stat"):
        facts = started(int(stat.parent.name))
        if facts:
            children.setdefault(facts[0], []).append((int(stat.parent.name), facts[1]))
    found, unseen = {}, [pid]
    while unseen:
        for child, start in children.get(unseen.pop(), []):
            found[child] = start
            unseen.append(child)
    return found


def stop(processes):
    for pid, start in processes.items():
        if alive(pid, start):
            os.kill(pid, signal.SIGTERM)


def guard(root, configuration):
    """Checks the release made in ROOT, then leaves the guard of this test run behind."""
    facts = check_made(root, configuration)
    ctest, start = ctest_running_this()
    if started(ctest)[0] == 1:
        raise Refusal("what started this test run has gone: nothing of it is tested or promoted")
    watched = lineage(ctest)
    lock = hold(root / LOCK, "starting the test step")
    if os.fork():
        print(f"{facts['version']} of commit {facts['commit'][:12]}, made whole in {root}; this "
              f"test run (ctest {ctest}) holds the build folder until it ends")  # fmt: skip
        os._exit(0)  # the guard holds the lock now
    os.setsid()  # out of the test's process group, which ctest may stop when the test ends
    devnull = os.open(os.devnull, os.O_RDWR)
    for descriptor in (0, 1, 2):  # ctest reads the test's output until nothing holds it open
        os.dup2(devnull, descriptor)
    os.ftruncate(lock, 0)
    os.pwrite(lock, f"process {os.getpid()}, test of the release by ctest {ctest} {start}\n"
              .encode(), 0)  # fmt: skip
    tests = {}
    while alive(ctest, start):
        if not all(alive(p, s) for p, s in watched):
            # What started the tests has gone: nothing of it goes on, and nothing is promoted.
            os.pwrite(lock, b"stopped ", 0)
            stop({**descendants(ctest), ctest: start})
            break
        tests = descendants(ctest)
        time.sleep(0.5)
    stop(tests)  # those ctest left behind, as it does when stopped by a signal
    os._exit(0)


def selected(command, cwd):
    """The names of the tests COMMAND, a ctest command line, selects, run in CWD."""
    listed = subprocess.run([*command, "--show-only=json-v1"], cwd=cwd, capture_output=True,
                            text=True, stdin=subprocess.DEVNULL)  # fmt: skip
    if listed.returncode != 0:
        raise Refusal(f"{' '.join(command)} --show-only failed: {listed.stderr.strip()}")
    return {test["name"] for test in json.loads(listed.stdout)["tests"]}


def check_whole_run(root):
    """Refuses unless this process is a test of a ctest run that the guard holds, and that run
    selected every test registered for the release."""
    ctest, start = ctest_running_this()
    held = (root / LOCK).read_text()
    try:  # the guard holds the lock for as long as it is there
        with open(root / LOCK) as lock:
            fcntl.flock(lock, fcntl.LOCK_SH | fcntl.LOCK_NB)
        held = ""
    except BlockingIOError:
        pass
    if f"test of the release by ctest {ctest} {start}\n" not in held or held.startswith("stopped"):
        raise Refusal(
            f"this test run does not hold {root} ({held.strip() or 'nothing'}): run the test "
            "step whole, ctest --preset package"
        )
    command = Path(f"/proc/{ctest}/cmdline").read_bytes().decode().split("\0")[:-1]
    for argument in command[1:]:
        if argument.split("=", 1)[0] in SELECTING or argument[:2] in ("-R", "-E", "-L", "-I"):
            raise Refusal(
                f"ctest was given {argument}, so not every test of the release ran: "
                "run ctest --preset package with no selection"
            )
    if any(a == "--preset" or a.startswith("--preset=") for a in command):
        missing = selected(["ctest", "--test-dir", root], root) - selected(command, SOURCE)
        if missing:
            raise Refusal(
                f"{' '.join(command)} runs not every test of the release ({sorted(missing)[0]} "
                "and others): run ctest --preset package"
            )
