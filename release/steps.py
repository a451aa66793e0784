"""What every step of the release shares: running tools, whose failure stops the release with
what they said; scratch folders, removed on any exit the process sees; and the ways each format
records nothing of the machine, the user or the moment of the build."""

import os
import shutil
import signal
import subprocess
import tempfile
import threading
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
    folder = Path(tempfile.mkdtemp(prefix=f"p8-{name}."))
    with _lock:
        _scratch.append(folder)
    return folder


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
    """Turns SIGINT, SIGTERM and SIGHUP into an exit that stops every tool and runs the cleanup."""

    def interrupted(signum, _frame):
        _stopping.set()
        with _lock:
            for child in _children:
                child.terminate()
        raise KeyboardInterrupt(signal.Signals(signum).name)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)


def normalize_modes(folder):
    """644 for files, 755 for programs and folders, whatever the umask made of them."""
    run("chmod", "-R", "u+rwX,go+rX,go-w", folder)


def date_tree(folder, epoch):
    """Dates FOLDER and everything in it with the release's time."""
    for path in [Path(folder), *Path(folder).rglob("*")]:
        os.utime(path, (epoch, epoch), follow_symlinks=False)


def pack_tar(folder, entries, output, epoch, compress=False):
    """Packs ENTRIES of FOLDER in name order, owned by 0/0 with no names, dated EPOCH, compressed
    with gzip -9 -n (which keeps out a name and a time) where asked. GNU tar, told so, records
    nothing of the build; Python's tarfile cannot leave out the owners' names of a folder."""
    if "GNU tar" not in run("tar", "--version", capture=True):
        raise Refusal("packing needs GNU tar, for --sort, --owner and --mtime")
    normalize_modes(folder)
    tar = ["tar", "--create", "--format=gnu", "--sort=name", "--owner=0", "--group=0"]
    tar += ["--numeric-owner", f"--mtime=@{epoch}", "--file=-", *entries]
    with open(output, "wb") as file:
        if not compress:
            run(*tar, cwd=folder, output=file)
            return
        with subprocess.Popen(tar, cwd=folder, stdout=subprocess.PIPE) as packer:
            run("gzip", "-9", "-n", stdin=packer.stdout, output=file)
        if packer.returncode != 0:
            raise Refusal(f"tar failed ({packer.returncode}) packing {output}")


def gzip_to(source, target):
    """TARGET, SOURCE compressed with gzip -9 -n."""
    with open(source, "rb") as data, open(target, "wb") as file:
        run("gzip", "-9", "-n", stdin=data, output=file)


def write(path, data):
    """Writes DATA (text or bytes) to PATH and flushes it to the disk, so that a full disk or a
    failed write shows here, not in a file that looks whole."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as file:
        file.write(data.encode() if isinstance(data, str) else data)
        file.flush()
        os.fsync(file.fileno())
