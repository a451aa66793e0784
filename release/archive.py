"""The ways every artifact is written so that it records nothing of the machine, the user or the
moment of the build: modes set whatever the umask, every time the release's, archives packed in
name order with no owners' names, gzip without a name or a time; and every file flushed to the
disk, so that a full disk shows where it happens."""

import os
import subprocess
from pathlib import Path

from .process import Refusal, run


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
