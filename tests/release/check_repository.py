#!/usr/bin/env python3
"""Checks the release's package repositories as users receive them: dist/repository/ served by a
plain static web server at the address it was made for (its host name mapped to the loopback; for
an https address over HTTPS, with a certificate from a throwaway authority the system trusts), and
used as the README says. A row a case:

  apt_<code name>  in a minimal Debian of that release: the key and p8.sources put in place, then
                   apt install p8, which installs every file of the package where it belongs and
                   a p8 on the PATH that prints the roots; apt remove p8, which leaves none
  dnf              dnf install p8 into an empty root from p8.repo, checking the package's and the
                   metadata's signatures; p8 prints the roots; dnf remove p8
  <fault>_<tool>   a planted fault, which apt or dnf must refuse, saying so in its own words

Usage: check_repository.py --list | BUILD_DIR ROW
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from urllib.parse import urlsplit

from made import SOURCE, Made, Release, another_openpgp_key
from roots import Root, isolated, serve, trusted

sys.path.insert(0, str(SOURCE / "tests"))
from root_oracle import accepted_outputs  # noqa: E402

MADE, ROOTS, SCRATCH = None, [], []  # the release; what is unmounted and removed at the end


def edit(path, old, new):
    text = path.read_bytes()
    if old not in text:
        raise AssertionError(f"no {old!r} in {path} to edit")
    path.write_bytes(text.replace(old, new, 1))


def edited_inrelease(repository, _):
    edit(repository / "deb/dists/stable/InRelease", b"Components: main", b"Components: mine")


def edited_packages(repository, _):
    """Each index edited; its compressed copy, which apt would take first, gone."""
    for index in (repository / "deb/dists/stable/main").glob("binary-*/Packages"):
        edit(index, b"Priority: optional", b"Priority: required")
        index.with_name("Packages.gz").unlink()


def changed_deb(repository, _):
    for package in (repository / "deb/pool").rglob("*.deb"):
        package.write_bytes(package.read_bytes()[:-1] + b"\0")


def edited_repomd(repository, _):
    edit(repository / "rpm/repodata/repomd.xml", b"<revision>", b"<revision>1")


def another_key(repository, keyring):
    """The repository as made, and another key where the user pins the maintainers'."""
    keyring.write_bytes(another_openpgp_key())


# fault: (how it is planted, the words of apt on Debian 12, of apt on Debian 13, of dnf)
FAULTS = {
    "edited_inrelease": (edited_inrelease, "BADSIG", "Message has been manipulated", None),
    "edited_packages": (edited_packages, "Hash Sum mismatch", "Hash Sum mismatch", None),
    "changed_deb": (changed_deb, "Hash Sum mismatch", "Hash Sum mismatch", None),
    "edited_repomd": (edited_repomd, None, None, "GPG signature verification error"),
    "another_key": (another_key, "NO_PUBKEY", "Missing key", "GPG signature verification error"),
}


def rows():
    found = [f"apt_{codename}" for codename in Release("").debian_releases] + ["dnf"]
    for fault, (_, apt, _, dnf) in FAULTS.items():
        found += [f"{fault}_apt"] * bool(apt) + [f"{fault}_dnf"] * bool(dnf)
    return found


class Served:
    """The repository, with FAULT planted, served at the address it was made for."""

    def __init__(self, scratch, fault=None):
        url = urlsplit(MADE.repository_url)
        self.host = url.hostname
        served = scratch / "served"
        repository = served / url.path.strip("/")
        shutil.copytree(MADE.dist / MADE.release.file("repository"), repository)
        self.key = repository / f"{MADE.package['name']}.asc"
        self.pinned = scratch / "pinned.asc"
        shutil.copyfile(self.key, self.pinned)
        if fault:
            FAULTS[fault][0](repository, self.pinned)
        serve(served, MADE.repository_url)


def with_apt(scratch, codename, served, fault=None):
    root = Root(codename, scratch / "root")
    ROOTS.append(root)
    with open(root.path / "etc/hosts", "a") as hosts:
        hosts.write(f"127.0.0.1 {served.host}\n")
    trusted(root.path / "etc/ssl/certs/ca-certificates.crt", MADE.repository_url)
    name = MADE.package["name"]
    url = MADE.repository_url.rstrip("/")
    # As the README says, as root; or the user pinned another key.
    root.run(f"curl -fsSLo /etc/apt/keyrings/{name}.asc {url}/{name}.asc")
    if fault == "another_key":
        shutil.copyfile(served.pinned, root.path / f"etc/apt/keyrings/{name}.asc")
    root.run(f"curl -fsSLo /etc/apt/sources.list.d/{name}.sources {url}/{name}.sources")
    updated = root.run("apt-get update && apt-get install -y p8", check=fault is None)
    if fault:
        words = FAULTS[fault][1 if codename == "bookworm" else 2]
        said = updated.stdout + updated.stderr
        if updated.returncode == 0 or words not in said:
            raise AssertionError(
                f"apt on {codename} did not refuse {fault} with '{words}':\n{said}"
            )
        if (root.path / "usr/bin/p8").exists():
            raise AssertionError(f"apt installed p8 from a repository with {fault}")
        return f"apt on {codename} refused {fault}: {words}"
    # Every file the package ships where it ships it, p8 on the PATH; then all of them gone.
    shipped = [root.path / path for path in MADE.release.artifacts_of("deb")[0].files()]
    missing = [str(path) for path in shipped if not path.is_file()]
    printed = subprocess.run(["chroot", root.path, "/bin/sh", "-c", "p8"], capture_output=True)
    if missing or printed.stdout not in accepted_outputs("\n"):
        raise AssertionError(f"apt installed p8 without {missing}, or it printed {printed}")
    root.run("apt-get remove -y p8")
    left = [str(path) for path in shipped if path.exists()]
    if left:
        raise AssertionError(f"apt remove p8 left {left}")
    return f"apt on {codename}: installed, ran, removed"


def with_dnf(scratch, served, fault=None):
    """dnf on this machine installs into an empty root; its name lookups go through a hosts file
    of this test's own, and for an https address, its CA bundle, which curl and dnf's librepo
    read, trusts the test's authority too: each mounted over the machine's in this test's mount
    namespace."""
    hosts = scratch / "hosts"
    hosts.write_text(Path("/etc/hosts").read_text() + f"127.0.0.1 {served.host}\n")
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    if urlsplit(MADE.repository_url).scheme == "https":
        system = Path("/etc/ssl/certs/ca-certificates.crt")
        if not system.is_file():
            print(
                f"SKIP: no {system} to trust the test's authority in: apt install ca-certificates"
            )
            sys.exit(77)
        bundle = scratch / "ca-certificates.crt"
        shutil.copyfile(system, bundle)
        trusted(bundle, MADE.repository_url)
        subprocess.run(["mount", "--bind", bundle, system], check=True)
    # dnf takes a list of folders where one is named: its own in TMPDIR, whose path has no space.
    work = Path(tempfile.mkdtemp(prefix="p8-dnf."))
    SCRATCH.append(work)
    repos, root, cache = work / "repos", work / "root", work / "cache"
    repos.mkdir()
    name, url = MADE.package["name"], MADE.repository_url.rstrip("/")
    subprocess.run(["curl", "-fsSLo", repos / f"{name}.repo", f"{url}/{name}.repo"], check=True)
    if fault == "another_key":
        text = (repos / f"{name}.repo").read_text()
        pinned = Path(shutil.copy(served.pinned, work)).as_uri()
        (repos / f"{name}.repo").write_text(text.replace(f"{url}/{name}.asc", pinned))
    dnf = ["dnf", "-y", f"--installroot={root}", "--releasever=1", f"--setopt=reposdir={repos}",
           f"--setopt=cachedir={cache}"]  # fmt: skip
    installed = subprocess.run([*dnf, "install", name], capture_output=True, text=True)
    said = installed.stdout + installed.stderr
    if fault:
        words = FAULTS[fault][3]
        if installed.returncode == 0 or words not in said:
            raise AssertionError(f"dnf did not refuse {fault} with '{words}':\n{said}")
        return f"dnf refused {fault}: {words}"
    if installed.returncode != 0:
        raise AssertionError(f"dnf install {name} failed:\n{said}")
    printed = subprocess.run([root / "usr/bin" / name], capture_output=True).stdout
    if printed not in accepted_outputs("\n"):
        raise AssertionError(f"p8 installed by dnf printed {printed!r}")
    removed = subprocess.run([*dnf, "remove", name], capture_output=True, text=True)
    if removed.returncode != 0 or (root / "usr/bin" / name).exists():
        raise AssertionError(f"dnf remove {name} failed:\n{removed.stdout}{removed.stderr}")
    return "dnf: installed, ran, removed"


def main():
    global MADE
    if sys.argv[1:2] == ["--list"]:
        print("\n".join(rows()))
        return 0
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    MADE, row = Made(sys.argv[1]), sys.argv[2]
    if not MADE.repository_url:
        print(
            "SKIP: the release has no repositories: make one with -DP8_OPENPGP_KEY=<key> and "
            "-DP8_REPOSITORY_URL=<address>"
        )
        return 77
    isolated()
    scratch = MADE.root / "repository-test" / row
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    try:
        tool = row.rsplit("_", 1)[1] if row.endswith(("_apt", "_dnf")) else None
        fault = row.rsplit("_", 1)[0] if tool else None
        served = Served(scratch, fault)
        if row == "dnf" or tool == "dnf":
            print(with_dnf(scratch, served, fault))
        elif tool == "apt":
            for codename in MADE.release.debian_releases:
                print(with_apt(scratch / codename, codename, served, fault))
        else:
            print(with_apt(scratch, row.removeprefix("apt_"), served))
    finally:
        for root in ROOTS:
            root.unmount()
        for folder in [scratch, *SCRATCH]:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    os.umask(0o022)
    sys.exit(main())
