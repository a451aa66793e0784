"""The Debian package, made with dpkg's own tools from the artifact's tree: dpkg-shlibdeps works
out which libc6 the program needs (for a foreign architecture, from the symbols file of that
architecture's libc6, unpacked), dpkg-gencontrol writes the control file (Installed-Size by Debian's
rule, whatever the file system), and dpkg-deb builds the package, owned by root, dated with the
release. debhelper is not used: it drives a Debian source package's build from its debian/rules,
and here the program is already built, for another architecture, and installed. Checked by
lintian, all packages in one run."""

import hashlib
import re

from . import debian
from .archive import date_tree, normalize_modes, write
from .build import libc6_root
from .process import run

NEEDS = {
    "tools": ["dpkg-deb", "dpkg-shlibdeps", "dpkg-gencontrol", "lintian"],
    "packages": ["dpkg-dev"],
    "checks": ["lintian"],
}
# Its own fields of [format.deb]: the archive's section, and the package's licence as Debian's
# copyright format names it (the copyright file's, which the layout writes).
FIELDS = "section licence"


def pack(artifact, trees, output, work, release, source, root, settings):
    build = artifact.build
    tree = trees[build]
    write(work / "debian/control", debian.control(release.package, section=settings["section"]))
    write(work / "debian/changelog", debian.changelog(release.package, source))
    environment = {"DEB_HOST_ARCH": build.platform.debian, "SOURCE_DATE_EPOCH": str(source.epoch)}
    # A foreign architecture's program needs that architecture's libc6, whose symbols tell which.
    libc6 = [] if build.platform.native else [f"-S{libc6_root(build.platform, root)}"]
    (tree / "DEBIAN").mkdir()  # which tells dpkg-shlibdeps where the package's root is
    program = tree / artifact.path_of("p8")
    run("dpkg-shlibdeps", "-Tdebian/substvars", *libc6, program, cwd=work, env=environment)
    run("dpkg-gencontrol", f"-p{release.name}", f"-v{source.version}", "-Tdebian/substvars",
        f"-P{tree}", cwd=work, env=environment)  # fmt: skip
    files = sorted(
        str(p.relative_to(tree))
        for p in tree.rglob("*")
        if p.is_file() and p.parts[len(tree.parts)] != "DEBIAN"
    )
    # What dh_md5sums would write, for dpkg --verify and debsums.
    sums = "".join(f"{hashlib.md5((tree / f).read_bytes()).hexdigest()}  {f}\n" for f in files)
    write(tree / "DEBIAN/md5sums", sums)
    normalize_modes(tree / "DEBIAN")
    date_tree(tree, source.epoch)
    run("dpkg-deb", "--root-owner-group", "-Zxz", "--build", tree, output, env=environment)


def unpack(path, into):
    run("dpkg-deb", "--extract", path, into)


def requires(artifact, path, release):
    """The libc6 the package depends on, of the Debian release whose libc6 it was made against."""
    platform = artifact.build.platform
    depends = run("dpkg-deb", "--field", path, "Depends", capture=True).strip()
    minimum = re.fullmatch(r"libc6 \(>= ([^)]+)\)", depends).group(1)
    made_against = release.debian_releases.get(
        platform.sources.get("libc6"), debian.build_machine_release()
    )
    return [
        {
            "name": "libc6",
            "architecture": platform.debian,
            "minimum": minimum,
            "distro": made_against,
            "why": f"not held by the release: its Debian packages of {platform.debian} depend on "
            f"it ({depends})",
        }
    ]


# lintian checks every Debian package in one run, which takes a third of the time of a run a
# package; its messages name a package but not its architecture, so where it refuses, each
# package it refuses is named. lintian leaves files in its TMPDIR: one of the test's own.
LINTIAN = (
    'export TMPDIR="$(mktemp -d)" && lintian --fail-on error,warning "$@"; s=$?; '
    '[ $s = 0 ] || for deb; do lintian -q --fail-on error,warning "$deb" >/dev/null 2>&1 '
    '|| echo "lintian refuses $deb"; done; rm -rf "$TMPDIR"; exit $s'
)


def tests(artifacts, add, dist):
    add("release/lintian", "sh", "-c", LINTIAN, "lintian", *(dist / a.file for a in artifacts))
