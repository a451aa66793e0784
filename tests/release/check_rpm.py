#!/usr/bin/env python3
"""Checks an RPM of the release with rpm's own tools:
  lint     rpmlint --strict, with release/rpmlint.toml and the licence the description names; a
           signed package's signature checked with the release's key, as the users' rpm has it
  install  installed by rpm into an empty root of its own, as on an RPM distribution, whatever
           the package's architecture (its program is checked to be its tarball's, which the
           tests run); rpm -V then finds every file as the package says; rpm -e leaves nothing
           but rpm's database and the folders above the package's files, which belong to the
           system (an RPM distribution's filesystem package), not to p8

Usage: check_rpm.py lint|install BUILD_DIR PACKAGE
"""

import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

from made import SOURCE, Made, as_rpm_reads_it


def run(*command, quiet=True):
    """Runs a command that must succeed, and say nothing where QUIET; its words where not."""
    done = subprocess.run(command, capture_output=True, text=True)
    print(done.stdout, done.stderr, sep="", end="")
    if done.returncode != 0 or (quiet and (done.stdout or done.stderr)):
        sys.exit(
            f"{' '.join(command)} exited with {done.returncode}, saying:\n"
            f"{done.stdout}{done.stderr}"
        )


def lint(made, package):
    with tempfile.TemporaryDirectory() as home:
        settings = Path(home) / "rpmlint"
        settings.mkdir()
        shutil.copy(SOURCE / "release/rpmlint.toml", settings)
        (settings / "licence.toml").write_text(f'ValidLicenses = ["{made.package["licence"]}"]\n')
        # rpmlint checks a signature with the keys of rpm's database, which HOME's settings name.
        (Path(home) / ".rpmmacros").write_text(f"%_dbpath {home}/rpmdb\n")
        if made.openpgp:
            run("rpmkeys", f"--dbpath={home}/rpmdb", "--import", str(made.root / "openpgp.asc"))
        os.environ["HOME"] = home
        run("rpmlint", "--strict", "-c", str(settings), package, quiet=False)


def install(made, package):
    (artifact,) = [a for a in made.release.artifacts_of("rpm") if a.file == Path(package).name]
    (tarball,) = [a for a in made.release.artifacts_of("tarball") if a.build == artifact.build]
    with tempfile.TemporaryDirectory() as root:
        # The database where RPM distributions keep it, not Debian rpm's ~/.rpmdb; Debian's rpm
        # warns that packages are for alien, unless told that this one is meant.
        rpm = ["rpm", f"--root={root}", "--dbpath=/var/lib/rpm"]
        if made.openpgp:  # as an RPM distribution's rpm, once the release's key is imported
            run("rpmkeys", *rpm[1:], "--import", str(made.root / "openpgp.asc"))
        if (
            "--force-debian"
            in subprocess.run(["rpm", "--help"], capture_output=True, text=True).stdout
        ):
            rpm.append("--force-debian")
        run(*rpm, "-i", "--ignorearch", package)
        run(*rpm, "-V", made.package["name"])
        with tarfile.open(made.dist / tarball.file) as archive:
            shipped = archive.extractfile(tarball.path_of("p8")).read()
        if (Path(root) / artifact.path_of("p8")).read_bytes() != shipped:
            sys.exit(f"the installed {artifact.path_of('p8')} is not {tarball.file}'s program")
        run(*rpm, "-e", made.package["name"])
        listed = ["/var/lib/rpm/x", *(f"/{path}" for path in artifact.files())]
        allowed = {str(p) for path in listed for p in Path(path).parents}
        left = [f"/{p.relative_to(root)}" for p in Path(root).rglob("*")]
        unexpected = [p for p in left if p not in allowed and not p.startswith("/var/lib/rpm/")]
        if unexpected:
            sys.exit(
                "rpm -e left what is neither rpm's database nor a folder above the files: "
                f"{unexpected}"
            )
    print(f"{package}: installed, verified, its program the tarball's, removed")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    made = Made(sys.argv[2])
    with as_rpm_reads_it(sys.argv[3]) as package:
        (lint if sys.argv[1] == "lint" else install)(made, package)
