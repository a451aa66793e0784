"""How the release runs: the tools it starts, whose failure stops it with what they said; scratch
folders, removed on any exit the process sees; signals, which stop every tool it started; the
lock that keeps a second release out of the same build folder; and the watch on whatever started
it, so that nothing of the release runs on once the workflow that started it has gone."""

import fcntl
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path


class Refusal(Exception):
    """The release cannot go on: the message says why, and what to do."""


_children, _scratch, _cleanups, _lock = set(), [], [], threading.Lock()
_stopping = threading.Event()


def run(
    *command,
    cwd=None,
    env=None,
    capture=False,
    stdin=subprocess.DEVNULL,
    output=None,
    stdin_data=None,
):
    """Runs COMMAND and returns what it printed (with CAPTURE) or nothing; stops the release with
    its output if it fails. ENV adds to the environment; STDIN_DATA, bytes, is its standard input;
    OUTPUT, a file, takes its standard output."""
    if _stopping.is_set():
        raise Refusal("stopped")
    environment = {**os.environ, **(env or {})}
    with subprocess.Popen(
        [str(c) for c in command],
        cwd=cwd,
        env=environment,
        stdin=stdin if stdin_data is None else subprocess.PIPE,
        stdout=output or (subprocess.PIPE if capture else None),
        stderr=subprocess.PIPE if capture else None,
    ) as process:
        with _lock:
            _children.add(process)
        try:
            printed, errors = process.communicate(stdin_data)
        finally:
            with _lock:
                _children.discard(process)
    if process.returncode != 0:
        said = errors.decode(errors="replace").strip() if capture and errors else ""
        full = ""
        if cwd and shutil.disk_usage(cwd).free < 1 << 20:
            full = f"; the file system of {cwd} is full"
        raise Refusal(
            f"{' '.join(map(str, command))} failed ({process.returncode}){full}"
            + (f":\n{said}" if said else "")
        )
    return printed.decode(errors="replace") if capture else None


def scratch(name):
    """A new folder in TMPDIR, removed when the release ends, however it ends short of SIGKILL."""
    folder = Path(tempfile.mkdtemp(prefix=f"p8-{name}.{os.getpid()}."))  # see inputs.sweep()
    with _lock:
        _scratch.append(folder)
    return folder


def remove(folder):
    """Removes FOLDER, if there, and all it holds: as a user other than root too, where buildah's
    user namespace left folders of image layers that their owner may not write in."""

    def writable(function, path, _):
        for folder in (Path(path).parent, Path(path)):
            if folder.is_dir() and not folder.is_symlink():
                folder.chmod(0o700)
        function(path)

    if Path(folder).is_dir() and not Path(folder).is_symlink():
        shutil.rmtree(folder, onerror=writable)
    else:
        Path(folder).unlink(missing_ok=True)


def at_end(cleanup):
    """Has the release call CLEANUP when it ends, before its scratch folders go."""
    _cleanups.append(cleanup)


def end_children_and_scratch(*_):
    """Stops every tool still running, waits for each, and removes the scratch folders, so that
    nothing goes on writing into them once the release has ended."""
    _stopping.set()
    with _lock:
        children = list(_children)
    for child in children:
        child.terminate()
    for child in children:
        try:
            child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    _stopping.clear()  # the cleanups run tools of their own
    for cleanup in _cleanups:
        cleanup()
    _stopping.set()
    for folder in _scratch:
        shutil.rmtree(folder, ignore_errors=True)


def on_termination():
    """Turns SIGINT, SIGTERM and SIGHUP into an exit that stops every tool and runs the cleanup.
    SIGINT is caught even where it was ignored, as it is in a script's background job: an
    interrupted release must stop, whatever started it."""

    def interrupted(signum, _frame):
        _stopping.set()
        with _lock:
            for child in _children:
                child.terminate()
        raise KeyboardInterrupt(signal.Signals(signum).name)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)


def started(pid):
    """The parent and the start time of the process PID, or None where it has gone."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[1]), fields[19]


def lineage(pid):
    """[(pid, start time)] of PID and its ancestors up to the outermost cmake or ctest; empty
    where none is one."""
    chain = []
    while pid > 1 and (facts := started(pid)):
        try:
            name = Path(f"/proc/{pid}/comm").read_text().strip()
        except OSError:
            break
        chain.append((pid, facts[1], name))
        pid = facts[0]
    outermost = max((i for i, c in enumerate(chain) if c[2] in ("cmake", "ctest")), default=-1)
    return [(p, s) for p, s, _ in chain[: outermost + 1]]


def alive(pid, start):
    """Whether the process PID that started at START is still running."""
    return (started(pid) or (0, None))[1] == start


def watch_starters():
    """Stops the release, as SIGTERM would, once a process that started it has gone: each of its
    ancestors up to the outermost cmake or ctest, so that a workflow stopped by a signal, which
    leaves its build step and ninja running as orphans, does not leave the release running on."""
    watched = lineage(os.getppid())

    def watch():
        while not _stopping.wait(0.5):
            if not all(alive(p, s) for p, s in watched):
                os.kill(os.getpid(), signal.SIGTERM)
                return

    if watched:
        threading.Thread(target=watch, daemon=True).start()


def hold(lock_file, what):
    """Holds LOCK_FILE for the rest of the process, refusing at once where another process holds
    it, naming that process: two releases at once in one build folder would write each other's
    files. The lock goes with the process, however it ends. A test run's guard lets go of it a
    moment after its ctest has ended: it is waited for, for as long as that takes."""
    Path(lock_file).parent.mkdir(parents=True, exist_ok=True)
    descriptor = os.open(lock_file, os.O_RDWR | os.O_CREAT, 0o644)
    deadline = time.monotonic() + 10
    while True:
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
            break
        except BlockingIOError:
            holder = os.pread(descriptor, 4096, 0).decode(errors="replace").strip()
            run = re.search(r"by ctest (\d+) (\d+)$", holder)
            if run and not alive(int(run[1]), run[2]) and time.monotonic() < deadline:
                time.sleep(0.1)
                continue
            os.close(descriptor)
            raise Refusal(
                f"another release is at work in {Path(lock_file).parent} "
                f"({holder or 'starting'}): wait for it to end, or stop it, before {what}"
            )
    os.ftruncate(descriptor, 0)
    os.pwrite(descriptor, f"process {os.getpid()}, {what}\n".encode(), 0)
    return descriptor
