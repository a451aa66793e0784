"""dist/, made whole or not at all: the artifacts, the bill, the build record and the signature are
written into a staging folder beside it, the checksum file last, each flushed to the disk; then
the staging folder takes dist/'s place in one rename, and the old dist/ goes."""

import ctypes
import hashlib
import os
import shutil

from . import buildinfo, provenance, repository, sign
from .steps import scratch, write

AT_FDCWD, RENAME_EXCHANGE = -100, 2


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


def seal(context, outputs, dist):
    """Makes DIST of OUTPUTS, {file: path}, with the checksum file over them, its signature where
    the release has a key, and the build record beside them; or leaves DIST as it was."""
    stage = dist.with_name(".dist.new")
    shutil.rmtree(stage, ignore_errors=True)
    stage.mkdir()
    try:
        fill(context, outputs, stage)
        exchange(stage, dist)
    finally:
        shutil.rmtree(stage, ignore_errors=True)


def fill(context, outputs, stage):
    release = context.release
    checksums = release.file("checksums")
    for name, path in sorted(outputs.items()):
        shutil.copyfile(path, stage / name)
        with open(stage / name, "rb") as file:
            os.fsync(file.fileno())
    sums = "".join(
        f"{hashlib.sha256((stage / name).read_bytes()).hexdigest()}  {name}\n"
        for name in sorted(outputs)
    )
    # The checksum file goes into the stage last; what reads it first reads this copy.
    sealed = scratch("seal")
    write(sealed / checksums, sums)
    for name in outputs:
        (sealed / name).symlink_to(stage / name)
    if context.signing_key:
        signature = sealed / release.file("signature")
        sign.minisign(context.signing_key, sealed / checksums, signature, context.source.version)
        shutil.copyfile(sealed / release.file("signature"), stage / release.file("signature"))
    record = buildinfo.record(context, sealed, [*sorted(outputs), checksums])
    write(stage / release.file("buildinfo"), record)
    if context.provenance_key:
        write(stage / release.file("provenance"), provenance.bundle(context, sums, record))
    if context.keyring and context.repository_url:
        repository.make(context, stage / release.file("repository"), outputs)
    write(stage / checksums, sums)
    descriptor = os.open(stage, os.O_RDONLY)
    os.fsync(descriptor)
    os.close(descriptor)
