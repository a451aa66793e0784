"""The tarball: the artifact's one folder, packed as every archive of the release is; unpacked by
tar, as users unpack it."""

from .archive import pack_tar
from .process import run

NEEDS = {"tools": ["tar", "gzip"], "packages": [], "checks": []}


def pack(artifact, trees, output, source):
    pack_tar(trees[artifact.build], [artifact.root], output, source.epoch, compress=True)


def unpack(path, into):
    run("tar", "--extract", "--gzip", f"--file={path}", f"--directory={into}")
