"""dist/, only ever a release that passed every test: the release is made and tested in the build
folder (ROOT/dist), and copied into dist/ by the last of its tests, which CTest runs only once
every other test passed. The copy is made beside dist/, flushed to the disk, and then takes
dist/'s place in one rename; the old dist/ goes. Anything short of that leaves dist/ as it was."""

import ctypes
import os
import shutil
from pathlib import Path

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


def promote(tested, dist):
    """Puts a copy of the tested release TESTED where DIST is, whole or not at all."""
    stage = dist.with_name(".dist.new")
    shutil.rmtree(stage, ignore_errors=True)
    try:
        shutil.copytree(tested, stage, symlinks=True)
        flush(stage)
        exchange(stage, dist)
    finally:
        shutil.rmtree(stage, ignore_errors=True)
