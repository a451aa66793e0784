#!/usr/bin/env python3
"""Checks that a release never leaves an untested dist/ and never reports success for a release
that was not made and tested whole, by planting each fault in a small release of its own: a copy
of the source, committed, whose description keeps one platform, linked one way, packed as a
tarball, with its checksum file. Its dist/ holds an earlier release, a file that must be there,
unchanged, after each fault. A row a fault:

  check_fails         made whole, then a byte of its tarball changed: the test step fails, and
                      the test that puts the release into dist/ does not run
  interrupted         the release's three steps, as the documents give them, started with SIGINT
                      ignored, as a script's background job is, and SIGINT sent to all of it
                      while the release is made: they exit non-zero
  workflow_killed     SIGTERM to the `cmake --workflow` process alone while the release is made:
                      nothing of the release runs on
  two_at_once         a second release in the same build folder while one is made: refused at
                      once, naming the first
  tests_interrupted   the test step, SIGINT ignored, and SIGINT sent to all of it while it runs:
                      it exits non-zero, and so do the three steps chained
  tests_orphaned      the `cmake` process alone that runs the test step, as the workflow's does,
                      killed: no test runs on, and nothing is put into dist/
  raced               a configure, a build and a second test run of the same build folder while
                      the test step runs: each refused at once, naming the test run
  stale               a new commit, whose build step is refused before it builds: the test step
                      refuses the earlier commit's release, naming both commits
  check_fails         made whole, then a byte of its tarball changed: the test step fails, and
                      the test that puts the release into dist/ does not run
  filtered            made whole, and tested with a filter that leaves a test out: the test that
                      puts the release into dist/ refuses, naming the filter
  added_after_checks  made whole and tested, then a file dropped among its files before the test
                      that puts it into dist/ runs it: that test refuses, naming the file
  no_home             made twice, with its container image, by a user other than root (nobody,
                      where the check runs as root) whose home folder does not exist, in a folder of
                      TMPDIR that user can reach (skipped, saying why, where TMPDIR is not one)

Usage: check_faults.py --list | BUILD_DIR GROUP|ROW
"""

import fcntl
import json
import os
import tempfile
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
ROWS = ("interrupted", "workflow_killed", "two_at_once", "tests_interrupted", "tests_orphaned",
        "raced", "stale", "check_fails", "filtered", "added_after_checks", "no_home")  # fmt: skip
STEPS = "cmake --preset package && cmake --build --preset package && ctest --preset package"
# The program's own tests, which a changed tarball's program would pass, left out for speed.
HEAVY = "root_oracle|end_to_end|memcheck|alone_in_empty_root"
EARLIER = "an earlier release\n"


def small_description(text, formats=("tarball",)):
    """The description with its first platform alone, linked statically, packed in FORMATS, and
    its checksum file alone of the release's files."""
    head, *rows = re.split(r"(?m)^\[\[platform\]\]\n", text)
    first = re.sub(r"(?m)^links = .*$", 'links = ["musl"]', rows[0])
    tables = re.split(r"(?m)^(?=\[(?:format|file)\.)", head)
    wanted = (*(f"[format.{f}]" for f in formats), "[file.checksums]")
    kept = [t for t in tables if not t.startswith("[") or t.startswith(wanted)]
    return "".join(kept) + "[[platform]]\n" + first


def copy_of_source(folder, formats=("tarball",)):
    """A committed copy of the source, with a small description, and dist/ an earlier release."""
    listed = subprocess.run(["git", "ls-files", "-z"], cwd=SOURCE, capture_output=True, check=True)
    for name in listed.stdout.decode().split("\0"):
        if name and (SOURCE / name).exists():
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(SOURCE / name, folder / name)
    description = folder / "release/p8.toml"
    description.write_text(small_description(description.read_text(), formats))
    git = ["git", "-c", "user.name=p8", "-c", "user.email=p8@p8.example"]
    for command in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "a small release"]):
        subprocess.run([*git, *command], cwd=folder, check=True)
    (folder / "dist").mkdir()
    (folder / "dist/earlier").write_text(EARLIER)


def start(folder, *command, ignore_sigint=False):
    """COMMAND started in FOLDER in a process group of its own, its output in a file."""

    def prepare():
        if ignore_sigint:
            signal.signal(signal.SIGINT, signal.SIG_IGN)

    log = open(folder / "log", "ab")
    return subprocess.Popen(
        command, cwd=folder, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
        preexec_fn=prepare, start_new_session=True,
    )  # fmt: skip


def holding(lock, what):
    """Whether a release holds LOCK, its build folder's lock file, doing WHAT."""
    try:
        with open(lock) as file:
            fcntl.flock(file, fcntl.LOCK_SH | fcntl.LOCK_NB)
    except BlockingIOError:
        return what in lock.read_text()
    except FileNotFoundError:
        pass
    return False


def wait_for(folder, process, what="make of the release"):
    """Waits until the release in FOLDER does WHAT, as its lock file says."""
    while not holding(folder / "build/package/release.lock", what):
        if process.poll() is not None:
            raise AssertionError(f"the release ended ({process.returncode}) before {what}:\n"
                                 + (folder / "log").read_text())  # fmt: skip
        time.sleep(0.2)


def wait_for_tests(folder, process):
    wait_for(folder, process, "test of the release")


def let_go(folder):
    """Waits, a minute at most, until no earlier test run's guard holds the build folder: it lets
    go a moment after its ctest has ended, and a row must not take it for its own run's."""
    deadline = time.monotonic() + 60
    while holding(folder / "build/package/release.lock", "") and time.monotonic() < deadline:
        time.sleep(0.2)


def made_whole(folder, again=True):
    """Makes the small release in FOLDER: AGAIN, or only where it is not made already."""
    if not again and (folder / "build/package/release.json").exists():
        return
    made = subprocess.run(["sh", "-c", "cmake --preset package && cmake --build --preset package"],
                          cwd=folder, capture_output=True, text=True)  # fmt: skip
    if made.returncode != 0:
        raise AssertionError(f"the small release was not made:\n{made.stdout}{made.stderr}")


def stop_all(group):
    """Ends what is left of the process group GROUP."""
    try:
        os.killpg(group, signal.SIGKILL)
    except ProcessLookupError:
        pass


def nothing_runs_on(group, what):
    """Waits a minute at most for the process group GROUP to be gone; fails naming what is not."""
    deadline = time.monotonic() + 60
    while group_members(group) and time.monotonic() < deadline:
        time.sleep(0.5)
    left = group_members(group)
    if left:
        shown = [Path(f"/proc/{p}/cmdline").read_bytes().replace(b"\0", b" ") for p in left]
        stop_all(group)
        raise AssertionError(f"{what} ran on after its workflow had gone: {shown}")


def group_members(group):
    """The processes still in the process group GROUP (the tests' guard leaves it)."""
    members = []
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == group:
            members.append(stat.parent.name)
    return members


def check_dist_unchanged(folder):
    listed = sorted(p.name for p in (folder / "dist").iterdir())
    if listed != ["earlier"] or (folder / "dist/earlier").read_text() != EARLIER:
        raise AssertionError(f"dist/ is no longer the earlier release: {listed}")


def interrupted(folder, steps=STEPS, wait=wait_for, what="made"):
    steps = start(folder, "sh", "-c", steps, ignore_sigint=True)
    wait(folder, steps)
    os.killpg(steps.pid, signal.SIGINT)
    status = steps.wait()
    if status == 0:
        raise AssertionError(f"the steps interrupted while {what} exited 0:\n"
                             + (folder / "log").read_text())  # fmt: skip
    return f"the steps interrupted while the release was {what} exited {status}"


def workflow_killed(folder):
    workflow = start(folder, "cmake", "--workflow", "--preset", "package")
    wait_for(folder, workflow)
    workflow.send_signal(signal.SIGTERM)
    workflow.wait()
    # What it started stops once it sees the workflow gone, within seconds: give it a minute.
    nothing_runs_on(workflow.pid, "the release")
    if (folder / "build/package/release.json").exists():
        raise AssertionError("the release was made all the same")
    return "nothing of the release ran on"


def two_at_once(folder):
    first = start(folder, "cmake", "--workflow", "--preset", "package")
    try:
        wait_for(folder, first)
        second = subprocess.run(["cmake", "--build", "--preset", "package"], cwd=folder,
                                capture_output=True, text=True)  # fmt: skip
    finally:
        os.killpg(first.pid, signal.SIGTERM)
        first.wait()
    said = second.stdout + second.stderr
    if second.returncode == 0 or "another release is at work" not in said:
        raise AssertionError(f"a second release at once was not refused:\n{said}")
    if "make of the release" not in said:
        raise AssertionError(f"the refusal does not name the first release:\n{said}")
    return "the second release was refused at once, naming the first"


def tests_interrupted(folder):
    # The test step alone, of a release made already: the steps' status is then the test step's.
    made_whole(folder, again=False)
    let_go(folder)
    return interrupted(folder, "ctest --preset package", wait_for_tests, "tested")


def tests_orphaned(folder):
    log = folder / "log"
    earlier = log.stat().st_size if log.exists() else 0
    # A cmake running the test step as the workflow's does, of a release made already.
    made_whole(folder, again=False)
    let_go(folder)
    workflow = start(folder, "cmake", "-E", "env", "ctest", "--preset", "package")
    wait_for_tests(folder, workflow)
    workflow.send_signal(signal.SIGKILL)  # cmake -E env waits out a SIGTERM
    workflow.wait()
    nothing_runs_on(workflow.pid, "the test step")
    said = log.read_bytes()[earlier:].decode(errors="replace")
    if "release/dist" in said:
        raise AssertionError(
            f"the test step ran on to its last test after its workflow had gone:\n{said}"
        )
    # The guard, which left the group, lets go of the build folder once the tests have gone.
    deadline = time.monotonic() + 60
    while holding(folder / "build/package/release.lock", "") and time.monotonic() < deadline:
        time.sleep(0.5)
    if holding(folder / "build/package/release.lock", ""):
        raise AssertionError("the build folder is still held after the test step has gone")
    return "no test ran on, and the build folder was let go"


def raced(folder):
    made_whole(folder, again=False)
    let_go(folder)
    first = start(folder, "ctest", "--preset", "package")
    said = []
    try:
        wait_for_tests(folder, first)
        for step in (["cmake", "--preset", "package"], ["cmake", "--build", "--preset", "package"],
                     ["ctest", "--preset", "package", "-R", "^release/made$"]):  # fmt: skip
            second = subprocess.run(step, cwd=folder, capture_output=True, text=True)
            words = second.stdout + second.stderr
            if second.returncode == 0 or "test of the release by ctest" not in words:
                raise AssertionError(f"{' '.join(step)} during the test step was not refused:"
                                     f"\n{words}")  # fmt: skip
            said.append(step[1])
    finally:
        os.killpg(first.pid, signal.SIGTERM)
        first.wait()
    return "refused during the test step, naming it: " + ", ".join(said)


def stale(folder):
    made_whole(folder, again=False)
    git = ["git", "-c", "user.name=p8", "-c", "user.email=p8@p8.example"]
    subprocess.run([*git, "commit", "-q", "--allow-empty", "-m", "a new commit"], cwd=folder,
                   check=True)  # fmt: skip
    ended = []
    for build, refusal in ((False, r"is of commit \w+, and the source is at \w+"),
                           (True, r"was not made whole")):  # fmt: skip
        if build:
            refused = subprocess.run(["cmake", "--build", "--preset", "package"], cwd=folder,
                                     capture_output=True, text=True,
                                     env={**os.environ, "TMPDIR": "/nonexistent"})  # fmt: skip
            if refused.returncode == 0:
                raise AssertionError(f"the build step was not refused:\n{refused.stdout}")
        tested = subprocess.run(["ctest", "--preset", "package"], cwd=folder,
                                capture_output=True, text=True)  # fmt: skip
        said = tested.stdout + tested.stderr
        if tested.returncode == 0 or not re.search(refusal, said):
            raise AssertionError(f"the earlier commit's release was tested:\n{said}")
        ended.append(re.search(refusal, said)[0])
    return "the test step refused the earlier commit's release: " + "; ".join(ended)


def check_fails(folder):
    made_whole(folder)
    tarball = next((folder / "build/package/dist").glob("*.tar.gz"))
    data = bytearray(tarball.read_bytes())
    data[len(data) // 2] ^= 1
    tarball.write_bytes(data)
    tested = subprocess.run(["ctest", "--preset", "package", "-E", HEAVY], cwd=folder,
                            capture_output=True, text=True)  # fmt: skip
    data[len(data) // 2] ^= 1  # the release as made again, for the rows after this one
    tarball.write_bytes(data)
    said = tested.stdout + tested.stderr
    if tested.returncode == 0 or not re.search(r"release/checksums \(Failed\)", said):
        raise AssertionError(f"the changed tarball was not caught:\n{said}")
    if not re.search(r"release/dist \(Not Run\)", said):
        raise AssertionError(f"the release was put into dist/ all the same:\n{said}")
    return "the test step failed on the changed tarball, and put nothing into dist/"


def filtered(folder):
    made_whole(folder, again=False)
    # Left out as well: the checks that read the whole release's bill and description.
    left_out = f"{HEAVY}|release/artifacts|release/inputs"
    tested = subprocess.run(["ctest", "--preset", "package", "-E", left_out], cwd=folder,
                            capture_output=True, text=True)  # fmt: skip
    said = tested.stdout + tested.stderr
    if tested.returncode == 0 or not re.search(r"release/dist \(Failed\)", said):
        raise AssertionError(f"the release was put into dist/ from a filtered run:\n{said}")
    if "ctest was given -E" not in said:
        raise AssertionError(f"the refusal does not name the filter:\n{said}")
    return "the test that puts the release into dist/ refused the filtered run, naming -E"


def added_after_checks(folder):
    """The release made; a file dropped among its files; then what its last test runs."""
    made_whole(folder, again=False)
    (folder / "build/package/dist/added.sh").write_text("#!/bin/sh\necho not the release's\n")
    facts = json.loads((folder / "build/package/release.json").read_text())
    promoted = subprocess.run([sys.executable, "-m", "release", "promote",
                               "--build-dir=build/package",
                               f"--configuration={facts['configuration']}"],
                              cwd=folder, capture_output=True, text=True)  # fmt: skip
    said = promoted.stdout + promoted.stderr
    if promoted.returncode == 0 or "added.sh" not in said:
        raise AssertionError(f"a file added after the checks was put into dist/:\n{said}")
    return "the file added after the checks was refused, by name"


def nobody_reaches(folder):
    """Whether the user nobody can enter FOLDER, through every folder above it."""
    probe = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "test", "-x"]
    return subprocess.run([*probe, folder]).returncode == 0


def no_home(folder):
    """Made by another user than root, or by this one, with no home folder."""
    user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] * (os.geteuid() == 0)
    if user:
        subprocess.run(["chown", "-R", "nobody:nogroup", folder], check=True)
    # Twice: the second in the build folder of the first, over what buildah left there.
    made = subprocess.run(
        [*user, "env", "HOME=/nonexistent", "sh", "-c",
         "cmake --preset package && cmake --build --preset package && "
         "cmake --build --preset package"],
        cwd=folder, capture_output=True, text=True,
    )  # fmt: skip
    if made.returncode != 0:
        raise AssertionError(
            f"the release was not made without a home:\n{made.stdout}{made.stderr}"
        )
    image = list((folder / "build/package/dist").glob("*-oci.tar"))
    if not image:
        raise AssertionError("the release holds no image")
    return f"made twice{' as nobody' * bool(user)}, its image too, with HOME=/nonexistent"


# The rows run one after another in one small release, each building on what the one before
# built, which halves their cost; and, in one of its own, the one that makes it as another user.
GROUPS = {"interruptions": ROWS[:-1], "no_home": ROWS[-1:]}


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(GROUPS))
        return 0
    # The small release's own tests, run by check_fails, plant no faults of their own.
    if os.environ.get("P8_FAULT_TRIAL"):
        print("SKIP: a small release made to plant a fault in plants none itself")
        return 77
    os.environ["P8_FAULT_TRIAL"] = "1"  # for the small releases' own tests
    if len(sys.argv) != 3 or sys.argv[2] not in [*GROUPS, *ROWS]:
        sys.exit(__doc__)
    rows = GROUPS.get(sys.argv[2], (sys.argv[2],))
    if "no_home" in rows and os.geteuid() == 0:
        # Made as nobody, in a folder nobody reaches: the build folder may lie below one that
        # only its owner may enter (a home folder, a clone made under umask 077).
        folder = Path(tempfile.mkdtemp(prefix="p8-no-home."))
        folder.chmod(0o755)
        if not nobody_reaches(folder):
            shutil.rmtree(folder)
            print(f"SKIP: the user nobody cannot reach {folder}, in TMPDIR: set TMPDIR to a folder "
                  "every user can enter, such as /tmp, to make the release as nobody")  # fmt: skip
            return 77
        # buildah runs a user other than root in a user namespace, which a chroot never allows.
        probe = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                "env", "HOME=/nonexistent", "buildah", "unshare", "true"],
                               capture_output=True, text=True)  # fmt: skip
        if probe.returncode != 0:
            shutil.rmtree(folder)
            print(f"SKIP: the user nobody may not make a user namespace here, which buildah needs "
                  f"({probe.stderr.strip()[:200]})")  # fmt: skip
            return 77
    else:
        folder = Path(sys.argv[1]) / "faults" / sys.argv[2]
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
    try:
        copy_of_source(folder, ("tarball", "oci") if "no_home" in rows else ("tarball",))
        for row in rows:
            began = time.monotonic()
            said = globals()[row](folder)
            print(f"{row}: {said} ({time.monotonic() - began:.0f} s)", flush=True)
            check_dist_unchanged(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
