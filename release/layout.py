"""Lays out the files an artifact ships, as the description says, in a tree of its own that its
format packs as it lies: the program and man page as the build installed them, the documents from
the source, the notices of the code the link put in, and Debian's copyright and change log."""

import shutil
from pathlib import Path

from . import debian, linked
from .archive import date_tree, gzip_to, normalize_modes, write
from .description import SOURCE


def lay_out(release, source, artifact, build, taken, held, tree):
    """Lays out ARTIFACT's files for BUILD in TREE, emptied first: TAKEN, {name: file} of the
    build's installed files, and HELD, the packages its program holds."""
    shutil.rmtree(tree, ignore_errors=True)
    made = {
        "README.md": SOURCE / "README.md",
        "CHANGELOG.md": SOURCE / "CHANGELOG.md",
        "LICENSE": SOURCE / "LICENSE",
        "THIRD-PARTY-NOTICES": linked.notices(held),
        "copyright": debian.copyright(release.package, release.formats[artifact.format]["licence"])
        if "copyright" in artifact.ships
        else "",
        "changelog": debian.changelog(release.package, source),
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
