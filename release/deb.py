"""The Debian package, made with dpkg's own tools from the artifact's tree: dpkg-shlibdeps works
out which libc6 the program needs (for a foreign architecture, from the symbols file of that
architecture's libc6, unpacked), dpkg-gencontrol writes the control file (Installed-Size by Debian's
rule, whatever the file system), and dpkg-deb builds the package, owned by root, dated with the
release. debhelper is not used: it drives a Debian source package's build from its debian/rules,
and here the program is already built, for another architecture, and installed."""

import hashlib
import shutil
from pathlib import Path

from .build import libc6_root
from .layout import debian_changelog
from .steps import date_tree, normalize_modes, run, write


def control(release):
    package = release.package
    description = package["description"].strip().replace("\n", "\n ")
    return (
        f"Source: {package['name']}\nSection: {package['debian-section']}\nPriority: optional\n"
        f"Maintainer: {package['maintainer']}\nStandards-Version: 4.6.2\n"
        "Rules-Requires-Root: no\n\n"
        f"Package: {package['name']}\nArchitecture: any\nDepends: ${{shlibs:Depends}}\n"
        f"Description: {package['summary']}\n {description}\n"
    )


def pack(context, artifact, output):
    build, release = artifact.build, context.release
    tree = Path(context.tree(artifact, build))
    work = context.root / build.name / "debian"
    shutil.rmtree(work, ignore_errors=True)
    write(work / "debian/control", control(release))
    write(work / "debian/changelog", debian_changelog(release, context.source))
    environment = {
        "DEB_HOST_ARCH": build.platform.debian,
        "SOURCE_DATE_EPOCH": str(context.source.epoch),
    }
    libc6 = []
    if build.platform.emulator:  # a foreign architecture: its libc6's symbols, not the system's
        libc6 = [f"-S{libc6_root(build.platform, context.root)}"]
    (tree / "DEBIAN").mkdir()  # which tells dpkg-shlibdeps where the package's root is
    program = tree / artifact.path_of("p8")
    run("dpkg-shlibdeps", "-Tdebian/substvars", *libc6, program, cwd=work, env=environment)
    name = release.package["name"]
    run(
        "dpkg-gencontrol",
        f"-p{name}",
        f"-v{context.source.version}",
        "-Tdebian/substvars",
        f"-P{tree}",
        cwd=work,
        env=environment,
    )
    files = sorted(
        str(p.relative_to(tree))
        for p in tree.rglob("*")
        if p.is_file() and p.parts[len(tree.parts)] != "DEBIAN"
    )
    sums = "".join(f"{hashlib.md5((tree / f).read_bytes()).hexdigest()}  {f}\n" for f in files)
    write(tree / "DEBIAN/md5sums", sums)
    normalize_modes(tree / "DEBIAN")
    date_tree(tree, context.source.epoch)
    run("dpkg-deb", "--root-owner-group", "-Zxz", "--build", tree, output, env=environment)
