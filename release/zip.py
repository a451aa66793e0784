"""The Windows zip, packed with Info-ZIP's zip: entries in name order (CPack's ZIP generator takes
them in the order the file system lists them), each dated with the release, with the permissions
the layout gave them and no extra fields, which would record the builder's user and group (-X).
A zip entry records a local time: zip reads the files' times, dated with the release, in UTC.
Unpacked by unzip, as users unpack it."""

from pathlib import Path

from .process import run

NEEDS = {"tools": ["zip", "unzip"], "packages": ["zip"], "checks": ["unzip"]}


def pack(artifact, trees, output):
    tree = trees[artifact.build]
    entries = sorted(str(p.relative_to(tree)) for p in Path(tree).rglob("*") if p.is_file())
    run(
        "zip",
        "-X",
        "-D",
        "-9",
        "-q",
        Path(output).resolve(),
        *entries,
        cwd=tree,
        env={"TZ": "UTC0"}
    )


def unpack(path, into):
    run("unzip", "-q", path, "-d", into)
