"""Lays out the files an artifact ships, as the description says, in a tree of its own that its
format packs as it lies: the program and man page as the build installed them, the documents from
the source, the notices of the code the link put in, and Debian's copyright and change log."""

import re
import shutil
import time
from pathlib import Path

from . import linked
from .description import SOURCE
from .steps import date_tree, gzip_to, normalize_modes, write


def debian_copyright(release):
    """LICENSE in Debian's machine-readable copyright format: the notice indented by a space, a
    blank line written as " ."."""
    licence = (SOURCE / "LICENSE").read_text()
    holders = re.search(r"Copyright \(c\) (.+)", licence).group(1)
    notice = licence.split("\n\n", 2)[2].strip().replace("\n\n", "\n.\n").replace("\n", "\n ")
    return (
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        f"Upstream-Name: {release.package['name']}\n\n"
        f"Files: *\nCopyright: {holders}\nLicense: {release.package['debian-licence']}\n"
        f" {notice}\n"
    )


def debian_changelog(release, source):
    """This version's entry of CHANGELOG.md in Debian's form, dated with the release."""
    items = re.sub(r"(?m)^- ", "  * ", source.changes)
    items = re.sub(r"(?m)^  (?=[^ *])", "    ", items)
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(source.epoch))
    name, maintainer = release.package["name"], release.package["maintainer"]
    return (
        f"{name} ({source.version}) unstable; urgency=medium\n\n{items}\n\n"
        f" -- {maintainer}  {date}\n"
    )


def lay_out(release, source, artifact, build, taken, held, tree):
    """Lays out ARTIFACT's files for BUILD in TREE, emptied first: TAKEN, {name: file} of the
    build's installed files, and HELD, the packages its program holds."""
    shutil.rmtree(tree, ignore_errors=True)
    made = {
        "README.md": SOURCE / "README.md",
        "CHANGELOG.md": SOURCE / "CHANGELOG.md",
        "LICENSE": SOURCE / "LICENSE",
        "THIRD-PARTY-NOTICES": linked.notices(held),
        "copyright": debian_copyright(release),
        "changelog": debian_changelog(release, source),
        **taken,
    }
    for name in artifact.ships:
        target = Path(tree, artifact.path_of(name, build))
        target.parent.mkdir(parents=True, exist_ok=True)
        origin = made[name.removesuffix(".gz")]
        plain = target.with_suffix("") if name.endswith(".gz") else target
        if isinstance(origin, str):
            write(plain, origin)
        else:
            shutil.copyfile(origin, plain)
        if plain != target:
            gzip_to(plain, target)
            plain.unlink()
        target.chmod(0o755 if name == "p8" else 0o644)
    normalize_modes(tree)
    date_tree(tree, source.epoch)
