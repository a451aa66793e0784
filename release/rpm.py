"""The RPM, made by rpmbuild with the recipe release/p8-rpm.recipe from the artifact's tree, and
signed by rpmsign where the release has an OpenPGP key. rpmbuild works in a scratch folder of its
own: it starts the recipe's scripts from its folders without quoting them, so their path must
hold no space, which the release checks of TMPDIR at the start. Checked by rpmlint, and installed
by rpm into an empty root."""

import shutil
import time
from pathlib import Path

from .description import SOURCE
from .process import run, scratch
from .archive import write

NEEDS = {
    "tools": ["rpmbuild", "rpm"],
    "packages": ["rpm"],
    # sqv: the OpenPGP key that signs the RPMs is checked by its signature (openpgp.py)
    "checks": ["rpmlint", "sqv"],
}
# Its own fields of [format.rpm]: the package's release, the build of its version, and its group.
FIELDS = "release group"


def file_list(artifact, name):
    """The files as rpm lists them: licences as such, the folders named after the package as its
    own; rpm marks documents by where they lie."""
    lines, owned = [], []
    for path in artifact.files():
        flag = "%license " if path.startswith("usr/share/licenses/") else ""
        lines.append(f"{flag}/{path}")
        folder = str(Path(path).parent)
        if Path(folder).name == name and folder not in owned:
            owned.append(folder)
            lines.append(f"%dir /{folder}")
    return "\n".join(lines) + "\n"


def pack(artifact, trees, output, release, source, settings, signer):
    package = release.package
    work = scratch("rpm")
    shutil.copytree(trees[artifact.build], work / "tree", symlinks=True)
    write(work / "files", file_list(artifact, release.name))
    write(work / "description", package["description"].strip() + "\n")
    date = time.strftime("%a %b %d %Y", time.gmtime(source.epoch))
    heading = f"* {date} {package['maintainer']} - {source.version}-{settings['release']}\n"
    write(work / "changelog", heading + source.changes + "\n")
    summary = package["summary"]
    macros = {
        "name": release.name,
        "version": source.version,
        "release": settings["release"],
        "summary": summary[:1].upper() + summary[1:],
        "licence": package["licence"],
        "group": settings["group"],
        "maintainer": package["maintainer"],
        "work": work,
    }
    defines = [f"--define=p8_{key} {value}" for key, value in macros.items()]
    for key in ("_topdir", "_tmppath", "_builddir"):
        defines.append(f"--define={key} {work}")
    defines += [f"--define=_rpmdir {work}/rpms", f"--define=_build_name_fmt {Path(output).name}"]
    # rpmbuild with its own settings only: a HOME of its own leaves the builder's ~/.rpmmacros out.
    environment = {"HOME": str(work), "SOURCE_DATE_EPOCH": str(source.epoch)}
    run("rpmbuild", "-bb", "--quiet", f"--target={artifact.build.platform.rpm}", *defines,
        SOURCE / "release/p8-rpm.recipe", cwd=work, env=environment)  # fmt: skip
    shutil.move(work / "rpms" / Path(output).name, output)
    shutil.rmtree(work)
    if signer:
        signer.sign_rpm(output)


def tests(artifacts, add, python, checks, root, dist):
    for artifact in artifacts:
        for check in ("lint", "install"):
            name = "rpmlint" if check == "lint" else "rpm"
            add(f"release/{artifact.file}/{name}", python, checks / "check_rpm.py", check, root,
                dist / artifact.file)  # fmt: skip
