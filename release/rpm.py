"""The RPM, made by rpmbuild with the recipe release/p8-rpm.recipe from the artifact's tree.
rpmbuild works in a scratch folder of its own: it starts the recipe's scripts from its folders
without quoting them, so their path must hold no space, which the release checks of TMPDIR at the
start."""

import shutil
import time
from pathlib import Path

from .description import SOURCE
from .steps import run, scratch, write


def file_list(artifact):
    """The files as rpm lists them: licences as such, the folders named after the package as its
    own; rpm marks documents by where they lie."""
    lines, owned = [], []
    for path in artifact.files():
        flag = "%license " if path.startswith("usr/share/licenses/") else ""
        lines.append(f"{flag}/{path}")
        folder = str(Path(path).parent)
        if Path(folder).name == "p8" and folder not in owned:
            owned.append(folder)
            lines.append(f"%dir /{folder}")
    return "\n".join(lines) + "\n"


def pack(context, artifact, output):
    release, source = context.release, context.source
    work = scratch("rpm")
    shutil.copytree(context.tree(artifact, artifact.build), work / "tree", symlinks=True)
    write(work / "files", file_list(artifact))
    write(work / "description", release.package["description"].strip() + "\n")
    date = time.strftime("%a %b %d %Y", time.gmtime(source.epoch))
    heading = f"* {date} {release.package['maintainer']} - {source.version}-1\n"
    write(work / "changelog", heading + source.changes + "\n")
    summary = release.package["summary"]
    macros = {
        "name": release.package["name"],
        "version": source.version,
        "summary": summary[:1].upper() + summary[1:],
        "licence": release.package["licence"],
        "group": release.package["rpm-group"],
        "maintainer": release.package["maintainer"],
        "work": work,
    }
    defines = [f"--define=p8_{key} {value}" for key, value in macros.items()]
    for key in ("_topdir", "_tmppath", "_builddir"):
        defines.append(f"--define={key} {work}")
    defines += [f"--define=_rpmdir {work}/rpms", f"--define=_build_name_fmt {Path(output).name}"]
    # rpmbuild with its own settings only: a HOME of its own leaves the builder's ~/.rpmmacros out.
    environment = {"HOME": str(work), "SOURCE_DATE_EPOCH": str(source.epoch)}
    run(
        "rpmbuild",
        "-bb",
        "--quiet",
        f"--target={artifact.build.platform.rpm}",
        *defines,
        SOURCE / "release/p8-rpm.recipe",
        cwd=work,
        env=environment,
    )
    shutil.move(work / "rpms" / Path(output).name, output)
    shutil.rmtree(work)
    if context.keyring:
        context.keyring.sign_rpm(output)
