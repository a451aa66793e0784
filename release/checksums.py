"""The checksum file, SHA256SUMS: the SHA-256 of every file made before it, as sha256sum writes
and checks them. Its signature vouches for them all."""

import hashlib

from .archive import write

NEEDS = {"tools": ["sha256sum"], "packages": [], "checks": []}


def make(file, into, outputs):
    listed = sorted(outputs)
    sums = "".join(
        f"{hashlib.sha256(outputs[name].read_bytes()).hexdigest()}  {name}\n" for name in listed
    )
    write(into / file.name, sums)
    return {"sums": sums, "listed": listed, "checksums": file.name}


def tests(file, add, dist):
    add("release/checksums", "sha256sum", "--check", "--strict", file.name, cwd=dist)
