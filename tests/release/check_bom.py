#!/usr/bin/env python3
"""Checks the release's bill of materials against what the release really is: valid CycloneDX,
by the CycloneDX project's own validator (tests/cyclonedx/validate.mjs); every file of the checksum
file but the bill itself a component, with its SHA-256, and no other; in each, the p8 it holds,
with the SHA-256 of the program as shipped, and in that exactly the Debian packages of the files
the linker took code from, as it lists them itself when the build's own link command is run again
with --trace (lld: --verbose), making the same program byte for byte, each file's package as dpkg
says (dpkg -S), or for musl built here, as the package tools/build-musl made lists it (dpkg-deb),
or for MinGW-w64's runtime built here, as tools/build-mingw-aarch64's folders list it (DEBIAN/
md5sums and control), at the version dpkg gives; each Debian package's p8 depending on the libc6
it does not hold, an external component with the range its Depends admits; the time the
release's; the serial number a name-based UUID
URN, which the release's bill module gives again for the same release and gives another for a
release that differs by one byte or by its commit. Every package URL, as the package-url
project's own library reads it (tests/cyclonedx/purl.mjs), names what its distribution has: a
package installed here from the build machine's Debian release, at the version dpkg gives and
that architecture; a package built here from a Debian source package names none, and its
pedigree the source package; libc6 the release whose symbols the Debian package was made
against; p8 itself at the release's version. Then plants faults in a copy of the bill and makes
sure each is caught.

Usage: check_bom.py BUILD_DIR
"""

import copy
import functools
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import types
import unittest
import uuid
from dataclasses import dataclass
from datetime import datetime, timezone
from pathlib import Path
from urllib.parse import quote

from made import MUSL_CACHE, SOURCE, Made

from release import bom
from release.debian import build_machine_release
from release.description import CACHE, MINGW_CACHE

MADE = None


@functools.cache
def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


@functools.cache
def dpkg_field(field, package):
    query = subprocess.run(
        ["dpkg-query", "-W", f"-f=${{{field}}}", package], capture_output=True, text=True
    )
    return query.stdout if query.returncode == 0 else None


def walk(components):
    for component in components:
        yield component
        yield from walk(component.get("components", []))


def purls_in(value):
    """Every package URL anywhere in VALUE, a bill or a part of it."""
    if isinstance(value, dict):
        for key, held in value.items():
            if key == "purl" and isinstance(held, str):
                yield held
            else:
                yield from purls_in(held)
    elif isinstance(value, list):
        for held in value:
            yield from purls_in(held)


READ = {}  # {purl: what packageurl-js reads of it}


def read_purls(purls):
    """{purl: its fields as the package-url project's library reads them, or {"error": why}}, each
    purl not read yet read by one run of tests/cyclonedx/purl.mjs."""
    unread = sorted(set(purls) - set(READ))
    if unread:
        reader = ["node", SOURCE / "tests/cyclonedx/purl.mjs", "--prefix", CACHE / "cyclonedx"]
        run = subprocess.run(reader, input="\n".join(unread), capture_output=True, text=True)
        lines = run.stdout.splitlines()
        if run.returncode not in (0, 1) or len(lines) != len(unread):
            raise RuntimeError(f"purl.mjs could not read the bill's package URLs: {run.stderr}")
        for line in lines:
            read = json.loads(line)
            READ[read.pop("purl")] = read
    return {p: READ[p] for p in purls}


def purl_problems(where, purl, type_, name, version=None, qualifiers=None, namespace=None):
    """What PURL, as packageurl-js reads it, says that is not the package expected of it."""
    if purl is None:
        return [f"{where}: no package URL"]
    (read,) = read_purls([purl]).values()
    if "error" in read:
        return [f"{where}: packageurl-js cannot read {purl}: {read['error']}"]
    expected = {
        "type": type_,
        "namespace": namespace,
        "name": name,
        "version": version,
        "qualifiers": qualifiers,
        "subpath": None,
    }
    if read != expected:
        return [f"{where}: {purl} reads as {read}, not {expected}"]
    return []


def debian_purl_problems(where, purl, name, version, architecture, number):
    """What PURL says that is not Debian NUMBER's package NAME at VERSION (none: any version)
    for ARCHITECTURE."""
    qualifiers = {"arch": architecture, "distro": f"debian-{number}"}
    return purl_problems(where, purl, "deb", name, version or None, qualifiers, "debian")


def validator_problems(bill):
    validator = ["node", SOURCE / "tests/cyclonedx/validate.mjs", "--prefix", CACHE / "cyclonedx"]
    with tempfile.NamedTemporaryFile("w", suffix=".cdx.json") as scratch:
        json.dump(bill, scratch)
        scratch.flush()
        checked = subprocess.run([*validator, scratch.name], capture_output=True, text=True)
    if checked.returncode != 0:
        return [f"the CycloneDX validator refuses it: {checked.stdout}{checked.stderr}".strip()]
    return []


@functools.cache
def archive_has(number, *query):
    """What apt-cache QUERY prints of Debian NUMBER's archive, as this machine knows it: the
    system's sources for the build machine's release, and the sources tools/install-deps fetched
    from (tools/fetch-deb, tools/build-musl); empty where it has nothing."""
    codename = next(
        (k for k, v in MADE.release.debian_releases.items() if str(v) == str(number)), None
    )
    folders = [None] if str(number) == build_machine_release() else []
    folders += [
        f
        for f in CACHE.glob("*/apt-*")
        if codename and f" {codename} " in (f / "sources.list").read_text()
    ]
    printed = ""
    for folder in folders:
        options = (
            [
                f"Dir::Etc::SourceList={folder}/sources.list",
                "Dir::Etc::SourceParts=/dev/null",
                "Dir::State::status=/dev/null",
                f"Dir::State::Lists={folder}/lists",
                "Dir::Cache::pkgcache=",
                "Dir::Cache::srcpkgcache=",
            ]
            if folder
            else []
        )
        command = ["apt-cache", *(f"-o{o}" for o in options), *query]
        printed += subprocess.run(command, capture_output=True, text=True).stdout
    return printed


def library_problems(name, component, package):
    """What the bill's COMPONENT says of PACKAGE, which the link shows, that is not so."""
    debian = build_machine_release()
    problems = []
    if component.get("version") != package.version or component.get("licenses") != [
        {"expression": package.licence}
    ]:
        problems.append(
            f"{name}: {package.name}'s version or licence is not "
            f"{package.version}, {package.licence}"
        )
    if package.built_here:
        named = component.get("pedigree", {}).get("ancestors", [{}])[0].get("purl")
        sources = archive_has(debian, "showsrc", package.source)
        if "purl" in component:
            problems.append(f"{name}: {package.name} was built here: it has no package URL")
        if f"\nVersion: {package.source_version}\n" not in sources:
            problems.append(
                f"{name}: {package.name} was built from {package.source} "
                f"{package.source_version}, which Debian {debian}'s archive does not have"
            )
        problems += debian_purl_problems(
            f"{name}: {package.name}'s source package, which its pedigree names",
            named,
            package.source,
            package.source_version,
            "source",
            debian,
        )
        return problems
    installed = dpkg_field("Version", f"{package.name}:{package.architecture}")
    if installed != package.version:
        problems.append(
            f"{name}: {package.name} is {package.version} in the link, {installed} as installed"
        )
    problems += debian_purl_problems(
        f"{name}: {package.name}, as Debian {debian} installed it here",
        component.get("purl"),
        package.name,
        installed,
        package.architecture,
        debian,
    )
    return problems


@functools.cache
def depends_field(name):
    field = subprocess.run(
        ["dpkg-deb", "--field", MADE.dist / name, "Depends"], capture_output=True, text=True
    )
    return field.stdout.strip()


def libc6_problems(name, artifact, bill, p8):
    """The libc6 the Debian package depends on: external, with the range its Depends admits, of
    a Debian release that has libc6 for its architecture."""
    architecture = artifact.build.platform.debian
    ref = f"libc6:{architecture}"
    (depends,) = [d.get("dependsOn", []) for d in bill["dependencies"] if d["ref"] == p8["bom-ref"]]
    external = [c for c in bill["components"] if c["bom-ref"] == ref]
    if ref not in depends or not external:
        return [f"{name}: its p8 does not depend on {ref}, a component of its own"]
    minimum = re.fullmatch(r"libc6 \(>= (.+)\)", depends_field(name)).group(1)
    wanted = {"isExternal": True, "versionRange": f"vers:deb/>={minimum}", "scope": "required"}
    got = {k: external[0].get(k) for k in wanted}
    problems = [f"{name}: {ref} is {got}, not {wanted}"] if got != wanted else []
    # The Debian release whose libc6 the package was made against: the one the description names
    # for the platform's C libraries, else the build machine's.
    codename = artifact.build.platform.sources.get("libc6")
    number = MADE.release.debian_releases[codename] if codename else build_machine_release()
    problems += debian_purl_problems(
        f"{name}: {ref}, which the Debian package depends on",
        external[0].get("purl"),
        "libc6",
        None,
        architecture,
        number,
    )
    every = sorted(f"libc6:{p.debian}" for p in MADE.release.platforms if p.debian)
    if architecture not in re.findall(
        r"(?m)^Architecture: (\S+)$", archive_has(number, "show", *every)
    ):
        problems.append(f"{name}: {ref}'s package URL names Debian {number}, which has no {ref}")
    return problems


def release_problems(bill):
    """What the bill says that the release is not."""
    problems, release = [], MADE.release
    read_purls(list(purls_in(bill)))  # every package URL of the bill read at once
    files = {c["name"]: c for c in bill.get("components", []) if c.get("type") == "file"}
    listed = [
        line.split("  ", 1)[1]
        for line in (MADE.dist / release.file("checksums")).read_text().splitlines()
    ]
    expected = sorted(n for n in listed if n != release.file("bom"))
    if sorted(files) != expected:
        problems.append(f"the bill's files {sorted(files)} are not the release's {expected}")
    refs = [c["bom-ref"] for c in walk(bill.get("components", []))]
    if len(refs) != len(set(refs)):
        problems.append("two components share a bom-ref")
    named = {d["ref"] for d in bill.get("dependencies", [])}
    named |= {r for d in bill.get("dependencies", []) for r in d.get("dependsOn", [])}
    problems += [
        f"a dependency names {r}, which no component is" for r in named - set(refs) - {"p8"}
    ]
    problems += p8_purl_problems(
        "the bill's subject", bill.get("metadata", {}).get("component", {})
    )
    for name, component in files.items():
        if component.get("hashes") != [{"alg": "SHA-256", "content": sha256(MADE.dist / name)}]:
            problems.append(f"{name}: not the SHA-256 of the file in dist/")
    for artifact in release.artifacts:
        component = files.get(artifact.file)
        if component is None:
            continue
        programs = component.get("components", [])
        if len(programs) != len(artifact.builds):
            problems.append(
                f"{artifact.file}: {len(programs)} programs, not {len(artifact.builds)}"
            )
        for build, p8 in zip(artifact.builds, programs):
            problems += program_problems(artifact, build, p8, bill)
    return problems


def p8_purl_problems(where, component):
    """p8 itself, which no distribution's archive has, as the release's generic package."""
    purl = component.get("purl")
    return purl_problems(where, purl, "generic", MADE.package["name"], MADE.version)


@dataclass(frozen=True)
class Package:
    """A Debian package the linker took code from, as dpkg or dpkg-deb gives it."""

    name: str
    version: str
    architecture: str
    source: str
    source_version: str
    licence: str
    built_here: bool


def traced_link(folder):
    """The files the linker took code from when it made the build in FOLDER's program: its link
    command, as ninja gives it, run again in the build with ld's --trace given twice (every object
    it loads and every archive member it takes) and its outputs in a scratch folder; the program it
    makes there must be the build's, byte for byte, or the trace is of another link."""
    command = subprocess.run(
        ["ninja", "-C", folder, "-t", "commands", "p8"], capture_output=True, text=True, check=True
    ).stdout.splitlines()[-1]
    words = shlex.split(command)
    if words[:2] != [":", "&&"] or words[-2:] != ["&&", ":"]:
        raise AssertionError(f"{folder}: not a link command ninja gives: {command}")
    words = words[2:-2]
    with tempfile.TemporaryDirectory() as scratch:
        program = words[words.index("-o") + 1]
        words[words.index("-o") + 1] = os.path.join(scratch, Path(program).name)
        for at, word in enumerate(words):
            if word.startswith("-Wl,-Map="):
                words[at] = f"-Wl,-Map={scratch}/map"
            elif word.startswith("-Wl,--out-implib,"):
                words[at] = f"-Wl,--out-implib,{scratch}/implib"
        # lld has no --trace: its --verbose names each file it reads, an archive by its path and
        # then each member it takes as <archive's name>(<member>), on standard error.
        lld = "-fuse-ld=lld" in words
        linked = subprocess.run(
            [*words, "-Wl,--verbose" if lld else "-Wl,--trace,--trace"],
            cwd=folder,
            capture_output=True,
            text=True,
        )
        if linked.returncode != 0:
            raise AssertionError(f"{folder}: its link, run again, failed: {linked.stderr}")
        if Path(scratch, Path(program).name).read_bytes() != Path(folder, program).read_bytes():
            raise AssertionError(f"{folder}: its link, run again, made another program")
    lines = linked.stdout.splitlines()
    if lld:
        read = re.findall(r"(?m)^ld\.lld: Reading (.+)$", linked.stderr)
        archives = {Path(r).name: r for r in read if r.endswith(".a") and os.path.isabs(r)}
        lines = []
        for name in read:
            member = re.fullmatch(r"([^/()]+\.a)\(([^()]+)\)", name)
            lines.append(f"({archives[member.group(1)]}){member.group(2)}" if member else name)
    files = []
    for line in lines:
        member = re.fullmatch(r"\((.+)\)[^()]+", line)  # (archive)member: a member taken
        path = member.group(1) if member else line if line.endswith((".o", ".obj")) else None
        # A relative path is the program's own object, in its build; an archive listed alone was
        # searched, not necessarily taken from; a shared library's code stays out of the program.
        if path and os.path.isabs(path) and os.path.normpath(path) not in files:
            files.append(os.path.normpath(path))
    return files


@functools.cache
def built_here_lists():
    """{file's path: the package made by tools/build-musl that holds it}, as dpkg-deb lists each
    package (installed under its folder's root/, as the musl-gcc specs file has it)."""
    listed = {}
    for deb in MUSL_CACHE.glob("*/*.deb"):
        contents = subprocess.run(
            ["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True
        ).stdout
        names = subprocess.run(
            ["tar", "-t"], input=contents, capture_output=True, check=True
        ).stdout.decode()
        for name in names.splitlines():
            listed[os.path.normpath(deb.parent / "root" / name)] = deb
    return listed


@functools.cache
def laid_out_lists():
    """{file's path: the fields of the package} of the runtime tools/build-mingw-aarch64 built,
    each folder laid out as dpkg unpacks a package: the files its DEBIAN/md5sums lists, its
    DEBIAN/control the source package it was built from."""
    listed = {}
    for md5sums in MINGW_CACHE.glob("*/*/DEBIAN/md5sums"):
        root = md5sums.parent.parent
        control = (root / "DEBIAN/control").read_text()
        field = {k: re.search(rf"(?m)^{k}: (.+)$", control).group(1) for k in CONTROL}
        shown = "\t".join(field[k] for k in CONTROL)
        for line in md5sums.read_text().splitlines():
            listed[os.path.normpath(root / line.split(None, 1)[1])] = shown
    return listed


CONTROL = ("Package", "Version", "Architecture", "Source", "Version")


def package_of(fields, built_here):
    name, version, architecture, source, source_version = fields.split("\t")
    licence = MADE.release.licence_of(source)
    return Package(name, version, architecture, source, source_version, licence, built_here)


@functools.cache
def traced_packages():
    """{build: {"name:architecture": Package}} of the packages whose files each build's link took
    code from: installed ones as dpkg -S finds them (by the path the linker used, else by the file
    it resolves to), built here by tools/build-musl as its packages list them."""
    traced = {b.name: traced_link(MADE.root / b.name) for b in MADE.release.builds}
    every = sorted({path for files in traced.values() for path in files})
    owners = {}
    for named in (lambda p: p, os.path.realpath):
        asked = {named(p): p for p in every if p not in owners}
        searched = subprocess.run(
            ["dpkg-query", "--search", *asked], capture_output=True, text=True
        ).stdout
        for line in searched.splitlines():
            package, _, path = line.partition(": ")
            if path in asked and not line.startswith("diversion "):
                owners[asked[path]] = package
    fields = "${Package}\t${Version}\t${Architecture}\t${source:Package}\t${source:Version}"
    found = {}
    for path in every:
        if path in owners:
            shown = subprocess.run(
                ["dpkg-query", "-W", f"-f={fields}", owners[path]], capture_output=True, text=True
            ).stdout
            found[path] = package_of(shown, False)
        elif path in laid_out_lists():
            found[path] = package_of(laid_out_lists()[path], True)
        elif path in built_here_lists():
            shown = subprocess.run(
                ["dpkg-deb", "--show", f"--showformat={fields}", built_here_lists()[path]],
                capture_output=True,
                text=True,
            ).stdout
            found[path] = package_of(shown, True)
        else:
            raise AssertionError(f"{path}: the link took code from it, and no package holds it")
    return {
        build: {f"{found[p].name}:{found[p].architecture}": found[p] for p in files}
        for build, files in traced.items()
    }


def program_problems(artifact, build, p8, bill):
    name = artifact.file
    shipped = next(a for a in MADE.release.artifacts if a.build == build)  # the tests' program
    program = MADE.root / "unpacked" / shipped.file / shipped.path_of("p8", build)
    expected = {
        "name": MADE.package["name"],
        "version": MADE.version,
        "hashes": [{"alg": "SHA-256", "content": sha256(program)}],
        "licenses": [{"license": {"id": MADE.package["licence"]}}],
        "properties": [{"name": "p8:commit", "value": MADE.commit}],
    }
    problems = [
        f"{name}: its p8's {k} is {p8.get(k)}, not {v}"
        for k, v in expected.items()
        if p8.get(k) != v
    ]
    problems += p8_purl_problems(f"{name}: its p8", p8)
    held = {c["bom-ref"].rsplit("#", 1)[1]: c for c in p8.get("components", [])}
    shown = traced_packages()[build.name]
    if sorted(held) != sorted(shown):
        problems.append(f"{name}: its p8 holds {sorted(held)}, but its link took {sorted(shown)}")
    for key in set(held) & set(shown):
        problems += library_problems(name, held[key], shown[key])
    if artifact.format == "deb":
        problems += libc6_problems(name, artifact, bill, p8)
    return problems


def serial_problems(where, bill):
    """What BILL's serial number is that a CycloneDX serial number naming its content is not: a
    UUID URN (RFC 4122), name-based (version 5), so that the same bill has the same number."""
    serial = bill.get("serialNumber", "")
    try:
        read = uuid.UUID(serial.removeprefix("urn:uuid:"))
    except ValueError:
        return [f"{where}: its serial number {serial!r} is no UUID"]
    if serial != read.urn or read.variant != uuid.RFC_4122 or read.version != 5:
        return [f"{where}: its serial number {serial!r} is not a name-based RFC 4122 UUID URN"]
    return []


def made_again(scratch, changed=None, commit=None):
    """The bill the release's bill module makes, in a scratch folder, of this release's files as
    dist/ holds them (the programs as shipped), the file CHANGED, if given, one byte longer, and
    with COMMIT, if given, as its commit. Its library components are left out: the number is
    what is looked at."""
    into = Path(tempfile.mkdtemp(dir=scratch))
    release, listed = MADE.release, (MADE.dist / MADE.release.file("checksums")).read_text()
    outputs = {
        n: MADE.dist / n
        for n in (line.split("  ", 1)[1] for line in listed.splitlines())
        if n != release.file("bom")
    }
    if changed:
        outputs[changed] = Path(shutil.copy(outputs[changed], into / changed))
        with open(outputs[changed], "ab") as appended:
            appended.write(b"\0")
    laid_out = {}
    for artifact in release.artifacts:
        laid_out[artifact.file] = {}
        for build in artifact.builds:
            shipped = next(a for a in release.artifacts if a.build == build)
            tree = into / "trees" / artifact.file / build.name
            (tree / artifact.path_of("p8", build)).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(
                MADE.root / "unpacked" / shipped.file / shipped.path_of("p8", build),
                tree / artifact.path_of("p8", build),
            )
            laid_out[artifact.file][build] = tree
    file = next(f for f in release.files if f.step == "bom")
    source = types.SimpleNamespace(version=MADE.version, commit=commit or MADE.commit)
    source.epoch = MADE.epoch
    built = {b.name: types.SimpleNamespace(held=[]) for b in release.builds}
    bom.make(file, into, release, source, built, outputs, MADE.source_url, laid_out)
    return json.loads((into / file.name).read_text())


class Bill(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.bill = MADE.bill()

    def test_valid_cyclonedx(self):
        self.assertEqual(validator_problems(self.bill), [])

    def test_says_what_the_release_is(self):
        self.assertEqual(release_problems(self.bill), [])

    def test_time_of_the_release(self):
        moment = datetime.fromtimestamp(MADE.epoch, timezone.utc)
        self.assertEqual(self.bill["metadata"]["timestamp"], moment.strftime("%Y-%m-%dT%H:%M:%SZ"))

    def test_serial_number_names_the_release(self):
        """A UUID URN, which the bill module gives again for the same release, and gives another
        for a release one of whose files differs, or whose commit does."""
        self.assertEqual(serial_problems("the bill", self.bill), [])
        tarball = MADE.release.artifacts_of("tarball")[0].file
        with tempfile.TemporaryDirectory() as scratch:
            bills = {
                "made": made_again(scratch),
                "made again": made_again(scratch),
                f"{tarball} changed": made_again(scratch, changed=tarball),
                "another commit": made_again(scratch, commit="0" * 40),
            }
        for name, bill in bills.items():
            self.assertEqual(serial_problems(name, bill), [])
        serials = {name: bill["serialNumber"] for name, bill in bills.items()}
        self.assertEqual(serials["made"], serials["made again"], serials)
        self.assertEqual(len(set(serials.values())), 3, serials)

    def test_planted_faults_are_caught(self):
        def files(bill):
            return [c for c in bill["components"] if c["type"] == "file"]

        def libraries(bill):
            return [
                c for c in walk(bill["components"]) if c["type"] == "library" and "version" in c
            ]

        def left_out(bill):
            bill["components"].remove(files(bill)[0])

        def wrong_hash(bill):
            digest = files(bill)[-1]["hashes"][0]
            digest["content"] = ("0" if digest["content"][0] != "0" else "1") + digest["content"][
                1:
            ]

        def version_changed(bill):
            libraries(bill)[0]["version"] += "+1"

        def invalid_field(bill):
            files(bill)[0]["hashes"][0]["alg"] = "SHA256"

        # A platform whose C libraries the build machine's Debian release lacks.
        foreign = next(p for p in MADE.release.platforms if p.sources.get("libc6"))
        debian = build_machine_release()

        def built_here_named_as_a_binary_debian_has(bill):
            (musl,) = [c for c in libraries(bill) if "pedigree" in c][:1]
            del musl["pedigree"]
            named = f"{musl['name']}@{quote(musl['version'], safe='')}"
            musl["purl"] = f"pkg:deb/debian/{named}?arch={foreign.debian}&distro=debian-{debian}"

        def pedigree_of_another_source_package(bill):
            (musl,) = [c for c in libraries(bill) if "pedigree" in c][:1]
            ancestor = musl["pedigree"]["ancestors"][0]
            ancestor["purl"] = ancestor["purl"].replace("/musl@", "/musl-dev@")

        def libc6_of_another_release(bill):
            (libc6,) = [c for c in bill["components"] if c["bom-ref"] == f"libc6:{foreign.debian}"]
            libc6["purl"] = f"pkg:deb/debian/libc6?arch={foreign.debian}&distro=debian-{debian}"

        def installed(bill):
            """The first library installed here, as the bill names it with a version."""
            return next(c for c in libraries(bill) if "purl" in c and "@" in c["purl"])

        def purl_of_another_architecture(bill):
            library = installed(bill)
            arch = re.search(r"[?&]arch=([^&]+)", library["purl"]).group(1)
            other = "s390x" if arch != "s390x" else "amd64"
            library["purl"] = library["purl"].replace(f"arch={arch}", f"arch={other}")

        def purl_at_another_version(bill):
            library = installed(bill)
            library["purl"] = re.sub(r"@([^?]+)", r"@\g<1>.1", library["purl"])

        def purl_of_no_debian_release(bill):
            library = installed(bill)
            library["purl"] = re.sub(r"[?&]distro=[^&]+", "", library["purl"])

        def purl_of_another_name(bill):
            library = installed(bill)
            library["purl"] = library["purl"].replace(f"/{library['name']}@", "/libc6@")

        def purl_unreadable(bill):
            library = installed(bill)
            library["purl"] = library["purl"].removeprefix("pkg:")

        def p8_at_another_version(bill):
            p8 = files(bill)[0]["components"][0]
            p8["purl"] = p8["purl"].replace("@", "@0.")

        def libc6_without_its_range(bill):
            libc6 = next(c for c in bill["components"] if c.get("isExternal"))
            del libc6["versionRange"]

        def package_left_out(bill):
            p8 = next(c for c in walk(bill["components"]) if c.get("components"))
            p8["components"].pop()

        def serial_malformed(bill):
            bill["serialNumber"] = bill["serialNumber"].removeprefix("urn:uuid:")

        def serial_random(bill):
            bill["serialNumber"] = uuid.uuid4().urn

        def serial_not_a_uuid(bill):
            bill["serialNumber"] = bill["serialNumber"][:-1] + "g"

        def serial_check(bill):
            return serial_problems("the bill", bill)

        # Each fault with the check that must catch it.
        faults = (
            (left_out, release_problems),
            (wrong_hash, release_problems),
            (version_changed, release_problems),
            (invalid_field, validator_problems),
            (built_here_named_as_a_binary_debian_has, release_problems),
            (pedigree_of_another_source_package, release_problems),
            (libc6_of_another_release, release_problems),
            (libc6_without_its_range, release_problems),
            (purl_of_another_architecture, release_problems),
            (purl_at_another_version, release_problems),
            (purl_of_no_debian_release, release_problems),
            (purl_of_another_name, release_problems),
            (purl_unreadable, release_problems),
            (p8_at_another_version, release_problems),
            (package_left_out, release_problems),
            (serial_malformed, serial_check),
            (serial_random, serial_check),
            (serial_not_a_uuid, serial_check),
        )
        for fault, check in faults:
            with self.subTest(fault=fault.__name__, caught_by=check.__name__):
                planted = copy.deepcopy(self.bill)
                fault(planted)
                self.assertTrue(check(planted))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    MADE = Made(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
