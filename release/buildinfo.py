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
from pathlib import Path

from .layout import debian_changelog
from .needs import needs
from .steps import Refusal, run, scratch, write


def cached(context):
    """The packages whose files a program holds or is made with, unpacked rather than installed."""
    lines = set()
    for build, held in context.held.items():
        for package in held:
            if package.built_here:
                lines.add(
                    f"{package.name}:{package.architecture} (= {package.version}), "
                    "unpacked from a package built here from its Debian source package"
                )
    for root in sorted(Path(context.root).glob("libc6-*/DEBIAN/control")):
        fields = dict(re.findall(r"(?m)^([A-Za-z-]+): (.*)$", root.read_text()))
        lines.add(
            f"libc6:{fields['Architecture']} (= {fields['Version']}), unpacked, not installed"
        )
    return sorted(lines)


def record(context, folder, files):
    """The build record of FILES, which lie in FOLDER."""
    native = run("dpkg", "--print-architecture", capture=True).strip()
    wanted = [
        n.split()[1]
        for n in needs(context.release, native, ["package"])
        if n.split()[0] in ("package", "foreign")
    ]
    work = scratch("buildinfo")
    name = context.release.package["name"]
    write(
        work / "debian/control",
        f"Source: {name}\nBuild-Depends: {', '.join(wanted)}\n\n"
        f"Package: {name}\nArchitecture: any\nDescription: -\n -\n",
    )
    write(work / "debian/changelog", debian_changelog(context.release, context.source))
    write(work / "debian/files", "".join(f"{f} - -\n" for f in files))
    output = work / "record"
    # Only what the record should name reaches it: Environment lists the variables it sees.
    environment = {
        "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
        "SOURCE_DATE_EPOCH": str(context.source.epoch),
    }
    done = subprocess.run(
        ["dpkg-genbuildinfo", "--build=any", f"-u{folder}", f"-O{output}"],
        cwd=work,
        env=environment,
        capture_output=True,
        text=True,
    )
    if done.returncode != 0:
        raise Refusal(f"dpkg-genbuildinfo failed ({done.returncode}): {done.stderr.strip()}")
    text = re.sub(r"(?m)^Build-Date: .*\n", "", output.read_text())
    text = re.sub(
        r"(?m)^(Version: .*\n)", rf"\1Git-Commit: {context.source.commit}\n", text, count=1
    )
    text += "Cached-Packages:\n" + "".join(f" {line}\n" for line in cached(context))
    return text
