"""The package repositories, dist/repository/, made where the release has an OpenPGP key and the
address they will be served at: an apt repository of the Debian packages (apt-ftparchive, one
suite "stable" with one component "main", signed as InRelease and Release.gpg), an RPM repository
of the signed RPMs (createrepo_c, its repomd.xml signed as repomd.xml.asc), the public key p8.asc,
and the two files a user drops in place: p8.sources for apt, p8.repo for dnf and zypper. Every
time recorded is the release's, so the same commit and key give the same bytes.

  repository/p8.asc, p8.sources, p8.repo
  repository/deb/dists/stable/{InRelease,Release,Release.gpg,main/binary-<arch>/Packages[.gz]}
  repository/deb/pool/main/p/p8/<the Debian packages>
  repository/rpm/<the RPMs>, repository/rpm/repodata/{repomd.xml,repomd.xml.asc,...}"""

import os
import shutil
import time
from pathlib import Path

from .archive import gzip_to, write
from .inputs import check_repository_url
from .process import run

NEEDS = {
    "tools": ["apt-ftparchive", "createrepo_c", "gpg"],
    "packages": ["apt-utils", "createrepo-c", "gnupg"],
    "checks": ["dnf", "curl", "iproute2", "sqv"],  # sqv: as rpm.py's
    "roots": ["curl", "ca-certificates"],
}
OPTIONS = ("openpgp_key", "repository_url")

SUITE, COMPONENT = "stable", "main"
KEYRING = "/etc/apt/keyrings/p8.asc"  # where the README has users keep the key apt checks


def sources(url):
    return (
        f"Types: deb\nURIs: {url}/deb\nSuites: {SUITE}\nComponents: {COMPONENT}\n"
        f"Signed-By: {KEYRING}\n"
    )


def repo(name, url):
    return (
        f"[{name}]\nname={name}\nbaseurl={url}/rpm\nenabled=1\ngpgcheck=1\nrepo_gpgcheck=1\n"
        f"gpgkey={url}/{name}.asc\n"
    )


def check(openpgp_key, repository_url):
    """Refuses, before the build, an address without the key, or one apt's and dnf's files
    cannot hold (the key itself is checked as the release's keyring takes it in)."""
    check_repository_url(openpgp_key, repository_url)


def make(file, into, release, source, signer, repository_url, settings, outputs):
    """Makes the repositories in INTO from the artifacts at OUTPUTS, {file: path}: the packages
    of the formats SETTINGS name for apt and for dnf."""
    keyring, epoch, folder = signer, source.epoch, into / file.name
    name, url = release.name, repository_url.rstrip("/")
    write(folder / f"{name}.asc", keyring.public_key())
    write(folder / f"{name}.sources", sources(url))
    write(folder / f"{name}.repo", repo(name, url))

    deb = folder / "deb"
    pool = deb / "pool" / COMPONENT / name[0] / name
    pool.mkdir(parents=True)
    debs = release.artifacts_of(settings["apt"])
    for artifact in debs:
        shutil.copyfile(outputs[artifact.file], pool / artifact.file)
    dists = deb / "dists" / SUITE
    architectures = [a.build.platform.debian for a in debs]
    for architecture in architectures:
        index = dists / COMPONENT / f"binary-{architecture}" / "Packages"
        write(index, run("apt-ftparchive", f"--arch={architecture}", "packages", "pool",
                         cwd=deb, capture=True))  # fmt: skip
        gzip_to(index, index.with_name("Packages.gz"))
    fields = {
        "Origin": name,
        "Label": name,
        "Suite": SUITE,
        "Codename": SUITE,
        "Date": time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(epoch)),
        "Architectures": " ".join(architectures),
        "Components": COMPONENT,
        "Description": release.package["summary"],
    }
    options = [f"-oAPT::FTPArchive::Release::{key}={value}" for key, value in fields.items()]
    write(
        dists / "Release", run("apt-ftparchive", *options, "release", ".", cwd=dists, capture=True)
    )
    write(dists / "InRelease", keyring.sign(dists / "Release", clear=True))
    keyring.sign(dists / "Release", output=dists / "Release.gpg")

    rpms = folder / "rpm"
    rpms.mkdir()
    for artifact in release.artifacts_of(settings["dnf"]):
        shutil.copyfile(outputs[artifact.file], rpms / artifact.file)
        os.utime(rpms / artifact.file, (epoch, epoch))  # createrepo_c records the file's time
    run("createrepo_c", "--quiet", "--no-database", f"--revision={epoch}",
        "--set-timestamp-to-revision", rpms)  # fmt: skip
    keyring.sign(rpms / "repodata/repomd.xml", output=rpms / "repodata/repomd.xml.asc")
    for path in [folder, *Path(folder).rglob("*")]:
        os.utime(path, (epoch, epoch), follow_symlinks=False)


def tests(add, python, checks, root, openpgp_key, repository_url):
    if not (openpgp_key and repository_url):
        return
    for row in run(python, checks / "check_repository.py", "--list", capture=True).split():
        add(f"release/repository/{row}", python, checks / "check_repository.py", root, row,
            skip=True)  # fmt: skip
