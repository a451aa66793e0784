"""p8's release program: reads the release's description (release/p8.toml) and makes the release,
or any of its builds. Run from the source tree, with Python 3.11 or later:

  python3 -m release plan --version V --build-dir DIR [options]
      refuses, with the remedy, what cannot be released (a dirty tree, a mismatched tag, a
      malformed version or change log entry, a missing tool or key); else registers the release's
      tests in DIR (the package preset's configure step)
  python3 -m release make --version V --build-dir DIR [options]
      builds each platform once (its tests start the program the release ships), lays out and
      packs every artifact, and makes dist/, whole or not at all (the package preset's build)
  python3 -m release build [BUILD...] [--build-dir DIR]
      builds and tests the builds named (every one where none), each in DIR/<build>
  python3 -m release needs [PRESET...]
      what the presets need of Debian (tools/install-deps)

options: --dirty (a trial release, <version>+dirty); --signing-key FILE, minisign's secret key,
which signs the checksum file; --openpgp-key FILE, an OpenPGP secret key, which signs the RPMs and,
with --repository-url URL (where dist/repository/ will be served), the apt and dnf repositories;
--download-url URL, where dist/ will be served, for the installer; --provenance-key FILE, an
Ed25519 private key (PEM), which signs the provenance; --source-url URL, where the source is
published.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from . import bom, build, deb, dist, installer, layout, oci, openpgp, provenance, rpm, source
from . import tarball, winzip
from .description import SOURCE, Release
from .needs import needs
from .steps import Refusal, end_children_and_scratch, on_termination, run, write

PACKERS = {"tarball": tarball, "zip": winzip, "deb": deb, "rpm": rpm, "oci": oci}
TOOLS = ["cmake", "ninja", "git", "tar", "gzip", "zip", "unzip", "dpkg-deb", "dpkg-shlibdeps",
         "dpkg-gencontrol", "dpkg-genbuildinfo", "rpmbuild", "rpm", "buildah", "lintian",
         "rpmlint", "sha256sum", "node", "gpg", "openssl"]  # fmt: skip


class Context:
    """One release in the making: its description, its source's facts, where it is built."""

    def __init__(self, options):
        self.source = source.read(options.version, options.dirty)
        self.release = Release(self.source.version)
        self.root = Path(options.build_dir).resolve()
        self.signing_key = options.signing_key
        self.source_url = options.source_url
        self.openpgp_key = options.openpgp_key
        self.repository_url = options.repository_url
        self.download_url = options.download_url
        self.provenance_key = options.provenance_key
        self.keyring = None  # the OpenPGP key's, where the release has one
        self.held = {}

    def tree(self, artifact, build):
        return self.root / build.name / "trees" / artifact.format

    def unpacked(self, artifact):
        return self.root / "unpacked" / artifact.file

    def tested_program(self, build):
        """The program of the first artifact made from BUILD, as a user unpacks it; the RPM's and
        the image's are checked to be that same program."""
        artifact = next(a for a in self.release.artifacts if a.build == build)
        return self.unpacked(artifact) / artifact.path_of("p8", build)

    def facts(self):
        return {
            "version": self.source.version,
            "commit": self.source.commit,
            "epoch": self.source.epoch,
            "source_url": self.source_url,
            "signed": bool(self.signing_key),
            "provenance": bool(self.provenance_key),
            "dist": str(SOURCE / "dist"),
            "repository_url": self.repository_url if self.keyring else "",
            "openpgp": self.keyring.fingerprint if self.keyring else "",
            "download_url": self.download_url,
        }


def preflight(context):
    """Refuses at the start, rather than after the builds, what the release cannot go on with: a
    path its tools cannot take, a tool or a key missing or unusable, a user buildah cannot run as;
    and takes the OpenPGP key into the release's own keyring."""
    for what, path in (("the source", SOURCE), ("the build", context.root)):
        for character, why in (("\n", "CMake"), (";", "CMake"), ("$", "gcc's specs in the link")):
            if character in str(path):
                said = f"{what}'s path {str(path)!r} holds {character!r}"
                raise Refusal(f"{said}, which {why} cannot take")
    temporary = os.environ.get("TMPDIR", "/tmp")
    if any(c.isspace() for c in temporary):
        raise Refusal(
            f"TMPDIR {temporary!r} holds a space, which rpmbuild cannot take: set another"
        )
    wanted = TOOLS + ["minisign"] * bool(context.signing_key)
    wanted += ["rpmsign", "apt-ftparchive", "createrepo_c"] * bool(context.openpgp_key)
    missing = [tool for tool in wanted if not shutil.which(tool)]
    if missing:
        raise Refusal(
            f"the release needs {', '.join(missing)}: tools/install-deps package (as root)"
        )
    if context.signing_key and not os.access(context.signing_key, os.R_OK):
        raise Refusal(f"cannot read the signing key {context.signing_key} (P8_SIGNING_KEY)")
    if context.openpgp_key:
        context.keyring = openpgp.Keyring(context.openpgp_key, context.source.epoch)
    if context.provenance_key:
        provenance.check_key(context.provenance_key)
    mounts = Path("/proc/self/mountinfo").read_text().splitlines()
    if not any(line.split()[4] == "/" for line in mounts):
        raise Refusal(
            "buildah, which makes the container image, needs the root folder to be a mount point, "
            "and this one is not (a plain chroot?): bind-mount the chroot's folder onto itself "
            "before entering it (mount --bind DIR DIR)"
        )
    if os.geteuid() != 0:
        # buildah runs a user other than root in a user namespace of its own.
        probe = subprocess.run(["buildah", "unshare", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            raise Refusal(
                "the container image is made by buildah, which a user other than root runs in a "
                "user namespace of its own, and this user may not make one "
                f"({probe.stderr.strip()}): "
                "make the release as root, or let this user make user namespaces (sysctl "
                "user.max_user_namespaces above 0; on Debian kernel.unprivileged_userns_clone=1, "
                "on Ubuntu kernel.apparmor_restrict_unprivileged_userns=0)"
            )


def cmake_list(*words):
    return " ".join(f"[==[{w}]==]" for w in words)


def plan(context):
    """The release's tests, as CTest reads them: each build's own, run once; the root oracle's;
    the further processors' runs of the launch table; and the checks of dist/."""
    release, python, root = context.release, sys.executable, context.root
    tests = SOURCE / "tests"
    lines = [f"subdirs({cmake_list(root / b.name)})" for b in release.builds]

    def add(name, *command, skip=False, cwd=SOURCE):
        lines.append(f"add_test({cmake_list(name, *map(str, command))})")
        properties = f"WORKING_DIRECTORY {cmake_list(cwd)}" + " SKIP_RETURN_CODE 77" * skip
        lines.append(f"set_tests_properties({cmake_list(name)} PROPERTIES {properties})")

    cases = run(python, tests / "root_oracle.py", "--list", capture=True).split()
    for case in cases:
        add(f"root_oracle/{case.replace('.test_', '/')}", python, tests / "root_oracle.py", case)
    rows = run(python, tests / "launch_table.py", "--list", capture=True).split()
    for build_ in release.builds:
        for processor, command in build_.platform.also_on.items():
            start = [shutil.which(command[0]) or command[0], *command[1:]]
            if build_.link == "glibc":
                start += ["-L", root / f"libc6-{build_.platform.debian}"]
            for row in rows:
                add(
                    f"{build_.name}/end_to_end_on_{processor}/{row}",
                    python,
                    tests / "launch_table.py",
                    f"--locale-path={build.locale_folder(root / build_.name)}",
                    row,
                    *start,
                    context.tested_program(build_),
                    skip=True,
                )
    checks = tests / "release"
    add(
        "release/checksums",
        "sha256sum",
        "--check",
        "--strict",
        release.file("checksums"),
        cwd=SOURCE / "dist",
    )
    add("release/artifacts", python, checks / "check_artifacts.py", root)
    # lintian checks every Debian package in one run, which takes a third of the time of a run a
    # package; its messages name a package but not its architecture, so where it refuses, each
    # package it refuses is named. lintian leaves files in its TMPDIR: one of the test's own.
    lintian = (
        'export TMPDIR="$(mktemp -d)" && lintian --fail-on error,warning "$@"; s=$?; '
        '[ $s = 0 ] || for deb; do lintian -q --fail-on error,warning "$deb" >/dev/null 2>&1 '
        '|| echo "lintian refuses $deb"; done; rm -rf "$TMPDIR"; exit $s'
    )
    debs = [SOURCE / "dist" / a.file for a in release.artifacts if a.format == "deb"]
    add("release/lintian", "sh", "-c", lintian, "lintian", *debs)
    for artifact in release.artifacts:
        checked = SOURCE / "dist" / artifact.file
        if artifact.format == "rpm":
            add(
                f"release/{artifact.file}/rpmlint",
                python,
                checks / "check_rpm.py",
                "lint",
                root,
                checked,
            )
            add(
                f"release/{artifact.file}/rpm",
                python,
                checks / "check_rpm.py",
                "install",
                root,
                checked,
            )
        if artifact.format == "oci":
            add(f"release/{artifact.file}/contents", python, checks / "check_image.py", root)
            add(f"release/{artifact.file}/run", python, checks / "run_image.py", root, skip=True)
    add(f"release/{release.file('bom')}", python, checks / "check_bom.py", root)
    if context.download_url:
        for row in run(python, checks / "check_installer.py", "--list", capture=True).split():
            add(
                f"release/installer/{row}",
                python,
                checks / "check_installer.py",
                root,
                row,
                skip=True,
            )
    if context.provenance_key:
        add(
            "release/provenance",
            python,
            checks / "check_provenance.py",
            root,
            context.provenance_key,
        )
    if context.keyring and context.repository_url:
        for row in run(python, checks / "check_repository.py", "--list", capture=True).split():
            add(
                f"release/repository/{row}",
                python,
                checks / "check_repository.py",
                root,
                row,
                skip=True,
            )
    key = [context.signing_key] if context.signing_key else []
    add("release/signing", python, checks / "check_signing.py", root, *key, skip=True)
    write(root / "release-tests.cmake", "\n".join(lines) + "\n")


def make(context):
    release, root = context.release, context.root
    epoch = context.source.epoch
    jobs = len(os.sched_getaffinity(0))

    def make_build(made):
        folder = root / made.name
        build.configure(made, folder, context.tested_program(made), epoch, context.source.suffix)
        taken, context.held[made.name] = build.install(made, folder, epoch, release)
        for artifact in release.artifacts:
            if made in artifact.builds:
                layout.lay_out(
                    release,
                    context.source,
                    artifact,
                    made,
                    taken,
                    context.held[made.name],
                    context.tree(artifact, made),
                )

    with ThreadPoolExecutor(jobs) as pool:
        list(pool.map(make_build, release.builds))
    packed = root / "packed"
    shutil.rmtree(packed, ignore_errors=True)
    packed.mkdir()
    outputs = {a.file: packed / a.file for a in release.artifacts}
    with ThreadPoolExecutor(jobs) as pool:
        list(
            pool.map(
                lambda a: PACKERS[a.format].pack(context, a, outputs[a.file]), release.artifacts
            )
        )
    if context.download_url:
        outputs[release.file("installer")] = packed / release.file("installer")
        write(outputs[release.file("installer")], installer.script(context))
    outputs[release.file("bom")] = packed / release.file("bom")
    write(outputs[release.file("bom")], bom.bill(context, outputs))
    dist.seal(context, outputs, SOURCE / "dist")
    write(root / "release.json", json.dumps(context.facts(), indent=2) + "\n")
    if context.keyring:  # for the tests, which check the RPMs' signatures with it
        write(root / "openpgp.asc", context.keyring.public_key())
    unpack(context)
    print(f"The release is in {SOURCE / 'dist'}:")
    print((SOURCE / "dist" / release.file("checksums")).read_text(), end="")


def unpack(context):
    """Each artifact whose program the tests start, unpacked from dist/ as a user would."""
    shutil.rmtree(context.root / "unpacked", ignore_errors=True)
    for artifact in context.release.artifacts:
        into, packed = context.unpacked(artifact), SOURCE / "dist" / artifact.file
        into.mkdir(parents=True)
        if artifact.format == "tarball":
            run("tar", "--extract", "--gzip", f"--file={packed}", f"--directory={into}")
        elif artifact.format == "zip":
            run("unzip", "-q", packed, "-d", into)
        elif artifact.format == "deb":
            run("dpkg-deb", "--extract", packed, into)


def build_alone(names, build_dir):
    """Builds and tests the builds NAMES, as a contributor tries one platform."""
    release, failed = Release(""), []
    for name in names or [b.name for b in release.builds]:
        try:
            made, folder = release.build(name), Path(build_dir, name).resolve()
        except KeyError as unknown:
            raise Refusal(unknown.args[0])
        build.configure(made, folder)
        tested = subprocess.run(
            [
                "ctest",
                "--test-dir",
                folder,
                "--output-on-failure",
                f"-j{len(os.sched_getaffinity(0))}",
            ]
        )
        failed += [name] * (tested.returncode != 0)
    if failed:
        raise Refusal(f"the tests of {', '.join(failed)} failed")


def main():
    parser = argparse.ArgumentParser(prog="python3 -m release", usage=__doc__)
    parser.add_argument("command", choices=("plan", "make", "build", "needs"))
    parser.add_argument("names", nargs="*")
    parser.add_argument("--version")
    parser.add_argument("--build-dir", default=str(SOURCE / "build"))
    parser.add_argument("--dirty", action="store_true")
    parser.add_argument("--signing-key", default="")
    for option in ("source-url", "openpgp-key", "repository-url", "download-url", "provenance-key"):
        parser.add_argument(f"--{option}", default="")
    options = parser.parse_args()
    on_termination()
    try:
        if options.command == "needs":
            native = run("dpkg", "--print-architecture", capture=True).strip()
            print("\n".join(needs(Release(""), native, options.names)))
        elif options.command == "build":
            build_alone(options.names, options.build_dir)
        else:
            context = Context(options)
            preflight(context)
            (plan if options.command == "plan" else make)(context)
    except (Refusal, OSError) as refusal:
        print(f"p8's release: {refusal}", file=sys.stderr)
        return 1
    except KeyboardInterrupt as interrupt:
        print(f"p8's release: stopped ({interrupt or 'SIGINT'})", file=sys.stderr)
        return 130
    finally:
        end_children_and_scratch()
    return 0


if __name__ == "__main__":
    sys.exit(main())
