"""dist/, only ever a release that passed every test: the release is made and tested in the build
folder (ROOT/dist), and copied into dist/ by the last of its tests, which CTest runs only once
every other test passed. The copy is made beside dist/, flushed to the disk, and then takes
dist/'s place in one rename; the old dist/ goes. Anything short of that leaves dist/ as it was."""

import ctypes
import hashlib
import os
import shutil
from pathlib import Path

from .process import Refusal

AT_FDCWD, RENAME_EXCHANGE = -100, 2


def flush(folder):
    """Flushes every file of FOLDER, and the folders, to the disk."""
    for path in [*Path(folder).rglob("*"), Path(folder)]:
        if not path.is_symlink():
            descriptor = os.open(path, os.O_RDONLY)
            try:
                os.fsync(descriptor)
            finally:
                os.close(descriptor)


def exchange(new, old):
    """Puts the folder NEW where OLD is: in one rename where the system can swap two folders
    (Linux's renameat2), leaving the old one where NEW was; else in two, removing the old one."""
    if not old.exists():
        os.rename(new, old)
        return
    swap = getattr(ctypes.CDLL(None, use_errno=True), "renameat2", None)
    if swap and swap(AT_FDCWD, bytes(new), AT_FDCWD, bytes(old), RENAME_EXCHANGE) == 0:
        return  # the old one now lies at NEW, which the caller removes
    os.rename(old, old.with_name(f"{new.name}.old"))
    os.rename(new, old)
    shutil.rmtree(old.with_name(f"{new.name}.old"))


def contents(folder):
    """{path below FOLDER: SHA-256} of every file in it, links by where they lead."""
    return {
        str(p.relative_to(folder)): hashlib.sha256(p.read_bytes()).hexdigest()
        if not p.is_symlink()
        else f"-> {os.readlink(p)}"
        for p in sorted(Path(folder).rglob("*"))
        if p.is_file() or p.is_symlink()
    }


def promote(tested, dist, made, check):
    """Puts a copy of the tested release TESTED where DIST is, whole or not at all; refuses, and
    leaves DIST as it was, where the copy is not what the release made, MADE (contents()): a
    file added, changed or taken away since, which its tests may not have seen; or where CHECK,
    called last before the copy takes DIST's place, refuses."""
    stage = dist.with_name(".dist.new")
    shutil.rmtree(stage, ignore_errors=True)
    try:
        shutil.copytree(tested, stage, symlinks=True)
        copied = contents(stage)
        changed = sorted(set(copied.items()) ^ set(made.items()))
        if changed:
            raise Refusal(
                f"{tested} is not the release as made and tested ({changed[0][0]} was added, "
                "changed or taken away since): make the release again, dist/ is left as it was"
            )
        flush(stage)
        check()
        exchange(stage, dist)
    finally:
        shutil.rmtree(stage, ignore_errors=True)
