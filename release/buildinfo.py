"""The build record, p8-<version>.buildinfo: what made the release, so that it can be made again
with the same tools and compared. dpkg-genbuildinfo writes it, as for a Debian source package: the
checksums of the release's files, and Installed-Build-Depends, every package the release is made
with (the package preset's needs, less those that only check it) and all they depend on, at the
versions installed. One field is added: Cached-Packages, the C libraries the builds unpack rather
than install. It names the build machine's packages, which differ from one machine to the next
while the artifacts do not: it lies beside the checksum file, not in it. dpkg-genbuildinfo's
Build-Date is left out: nothing the release writes records its moment."""

import re
import subprocess
from dataclasses import dataclass
from pathlib import Path

from . import debian
from .archive import write
from .needs import needs
from .process import Refusal

AFTER = ("checksums",)  # the steps whose files it is made from
NEEDS = {"tools": ["dpkg-genbuildinfo"], "packages": ["dpkg-dev"], "checks": []}


@dataclass(frozen=True)
class Recorded:
    """A package the record names: installed on the build machine, or cached (unpacked, not
    installed), with the record's note; made, the package built here it stands for, if any."""

    name: str
    version: str
    installed: bool
    note: str = ""
    made: object = None


def cached(built, root):
    """{line: the package built here, or None} of the packages whose files a program holds or is
    made with, unpacked rather than installed."""
    lines = {}
    for made in built.values():
        for package in made.held:
            if package.built_here:
                line = (
                    f"{package.name}:{package.architecture} (= {package.version}), "
                    "unpacked from a package built here from its Debian source package"
                )
                lines[line] = package
    for control in sorted(Path(root).glob("libc6-*/DEBIAN/control")):
        fields = debian.fields(control.read_text())
        line = f"libc6:{fields['Architecture']} (= {fields['Version']}), unpacked, not installed"
        lines[line] = None
    return dict(sorted(lines.items()))


def make(file, into, work, release, source, built, root, listed, checksums):
    """The build record of the files LISTED and the checksum file, which lie in INTO; returns its
    text and the packages it names."""
    wanted = [
        n.split()[1]
        for n in needs(release, ["package"])
        if n.split()[0] in ("package", "foreign", "fetch")
    ]
    write(work / "debian/control", debian.control(release.package, wanted))
    write(work / "debian/changelog", debian.changelog(release.package, source))
    write(work / "debian/files", "".join(f"{f} - -\n" for f in [*listed, checksums]))
    output = work / "record"
    # Only what the record should name reaches it: Environment lists the variables it sees.
    environment = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "SOURCE_DATE_EPOCH": str(source.epoch)}
    done = subprocess.run(
        ["dpkg-genbuildinfo", "--build=any", f"-u{into}", f"-O{output}"],
        cwd=work,
        env=environment,
        capture_output=True,
        text=True,
    )
    if done.returncode != 0:
        raise Refusal(f"dpkg-genbuildinfo failed ({done.returncode}): {done.stderr.strip()}")
    text = re.sub(r"(?m)^Build-Date: .*\n", "", output.read_text())
    text = re.sub(r"(?m)^(Version: .*\n)", rf"\1Git-Commit: {source.commit}\n", text, count=1)
    unpacked = cached(built, root)
    text += "Cached-Packages:\n" + "".join(f" {line}\n" for line in unpacked)
    write(into / file.name, text)
    recorded = []
    installed = debian.fields(text)["Installed-Build-Depends"].splitlines()[1:]
    for line, made in [*((line, None) for line in installed), *unpacked.items()]:
        name, version, note = re.fullmatch(r"(\S+) \(= ([^)]+)\)(?:,\s*)?(.*)", line).groups()
        recorded.append(Recorded(name, version, made is None and line in installed, note, made))
    return {"record": text, "record_file": file.name, "recorded": recorded}
