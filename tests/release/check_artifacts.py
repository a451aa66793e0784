#!/usr/bin/env python3
"""Checks the release in dist/ as users receive it, against its description: exactly its files,
and the checksum file listing those it should (that each is whole, sha256sum --check checks: the
test release/checksums); in each tarball, zip, Debian package and RPM, read by that
format's own tool, exactly the files the description ships, with their modes, in no folder but
theirs, each owned by root (a zip records no owner) and dated with the release; the documents
equal to the source's, the man page naming the version and date, the notices holding the
copyright file of each package the bill says the program holds, a Debian package's copyright file
holding LICENSE's notice word for word; the programs stripped, p8.exe dated with the release;
each Debian package's fields and change log (read by dpkg-deb and dpkg-parsechangelog); each RPM's
header, its licence and document files as rpm lists them, its signature, which rpm accepts with
the release's key and refuses with another, and its files those of the tarball of its build; the
build record naming every file and every package a program holds.

Usage: check_artifacts.py BUILD_DIR
"""

import calendar
import email.parser
import email.policy
import gzip
import hashlib
import io
import re
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile
from dataclasses import dataclass
from pathlib import Path

from made import SOURCE, Made, another_openpgp_key, as_rpm_reads_it, copyright_of, tool

from release import winget
from release.source import changelog_entry

MADE = None


@dataclass
class Entry:
    folder: bool
    mode: int
    owner: object  # what the format records of its owner
    mtime: int
    data: bytes = None


def tar_entries(archive):
    """{path: Entry} of a tar, "./" and trailing slashes left off; the root "./" left out."""
    entries = {}
    for member in archive.getmembers():
        path = re.sub(r"^\.(/|$)", "", member.name).rstrip("/")
        data = archive.extractfile(member).read() if member.isfile() else None
        owner = (member.uid, member.gid, member.uname, member.gname)
        if path:
            entries[path] = Entry(member.isdir(), member.mode, owner, member.mtime, data)
    return entries


def read_tarball(packed):
    """As Python's tarfile reads the gzipped tar."""
    with tarfile.open(packed, "r:gz") as archive:
        return tar_entries(archive)


def read_zip(packed):
    """As Python's zipfile reads the zip: the mode Info-ZIP keeps in an entry's external
    attributes, its local time as if UTC (the release writes it in UTC), and as its owner its extra
    field, where Info-ZIP would record owners and further times."""
    entries = {}
    with zipfile.ZipFile(packed) as archive:
        for info in archive.infolist():
            mode = info.external_attr >> 16
            data = None if info.is_dir() else archive.read(info)
            mtime = calendar.timegm(info.date_time)
            entries[info.filename.rstrip("/")] = Entry(
                stat.S_ISDIR(mode), mode, info.extra, mtime, data
            )
    return entries


def read_deb(packed):
    """As dpkg-deb gives the package's files, a tar."""
    files = tool("dpkg-deb", "--fsys-tarfile", packed)
    with tarfile.open(fileobj=io.BytesIO(files)) as archive:
        return tar_entries(archive)


def read_rpm(packed):
    """As rpm's own queries list the package's files, with their contents as rpm2cpio unpacks
    them."""
    with as_rpm_reads_it(packed) as package, tempfile.TemporaryDirectory() as payload:
        tool("cpio", "-id", "--quiet", "-D", payload, data=tool("rpm2cpio", package))
        rows = tool(
            "rpm",
            "--query",
            "--package",
            "--queryformat",
            "[%{FILENAMES}\t%{FILEMODES:octal}\t%{FILEUSERNAME}:%{FILEGROUPNAME}\t%{FILEMTIMES}\n]",
            package,
        ).decode()
        entries = {}
        for row in rows.splitlines():
            path, mode, owner, mtime = row.split("\t")
            path, mode = path.lstrip("/"), int(mode, 8)
            data = None if stat.S_ISDIR(mode) else (Path(payload) / path).read_bytes()
            entries[path] = Entry(stat.S_ISDIR(mode), mode, owner, int(mtime), data)
    return entries


@dataclass(frozen=True)
class Format:
    read: object  # {path: Entry} of a packed artifact, as the format's own tool reads it
    owner: object  # what it records of every entry's owner
    check: str = ""  # the Artifacts method that checks what is the format's own, if anything
    rounds_time: int = 1  # the format records times to so many seconds, rounding up


# The formats whose artifacts this script reads: the image is check_image.py's.
FORMATS = {
    "tarball": Format(read_tarball, (0, 0, "", ""), "check_tarball"),
    "zip": Format(read_zip, b"", rounds_time=2),
    "deb": Format(read_deb, (0, 0, "root", "root"), "check_deb"),
    "rpm": Format(read_rpm, "root:root", "check_rpm"),
}
CHECKED_ELSEWHERE = {"oci": "check_image.py", "msi": "check_msi.py"}


def rpm_signature_check(package, public_key):
    """rpm's check of PACKAGE's signature, with PUBLIC_KEY the one key it knows."""
    with tempfile.TemporaryDirectory() as database:
        (Path(database) / "key.asc").write_bytes(public_key)
        tool("rpmkeys", f"--dbpath={database}", "--import", Path(database) / "key.asc")
        command = ["rpmkeys", f"--dbpath={database}", "--checksig", "-v", package]
        return subprocess.run(command, capture_output=True, text=True)


def paragraphs(text):
    """The paragraphs of a Debian control-style file, each read by Python's RFC 822 parser."""
    parser = email.parser.Parser(policy=email.policy.compat32)
    return [parser.parsestr(p + "\n") for p in re.split(r"\n\s*\n", text.strip("\n"))]


class Artifacts(unittest.TestCase):
    maxDiff = None

    def test_every_format_is_read(self):
        """Every format of the description has its row in the table, or its own script."""
        formats = set(MADE.release.formats)
        self.assertEqual(formats - set(FORMATS), set(CHECKED_ELSEWHERE) & formats)

    def test_artifacts(self):
        """Each artifact of a format of the table: its entries, as that format's own tool reads
        them, then what is the format's own."""
        for artifact in MADE.release.artifacts:
            format_ = FORMATS.get(artifact.format)
            if format_ is None:
                continue
            with self.subTest(artifact=artifact.file):
                packed = MADE.dist / artifact.file
                entries = format_.read(packed)
                self.check_entries(artifact, entries, format_)
                if format_.check:
                    getattr(self, format_.check)(artifact, packed, entries)

    def check_entries(self, artifact, entries, format_):
        """The files the description ships, with their modes; folders only above them, 755; every
        entry owned as the format records root, or no one, and dated with the release; then each
        file's content."""
        files = {p: oct(e.mode & 0o7777) for p, e in entries.items() if not e.folder}
        self.assertEqual(files, {p: oct(m) for p, m in artifact.files().items()})
        above = {str(p) for path in files for p in Path(path).parents}
        dated = MADE.epoch + (-MADE.epoch) % format_.rounds_time
        for path, entry in entries.items():
            with self.subTest(entry=path):
                self.assertTrue(
                    not entry.folder or (path in above and entry.mode & 0o7777 == 0o755)
                )
                self.assertEqual(entry.owner, format_.owner)
                self.assertEqual(entry.mtime, dated)
        held = MADE.held(artifact)[artifact.path_of("p8")]
        for path, entry in entries.items():
            if not entry.folder:
                with self.subTest(file=path):
                    self.check_content(artifact, path, entry.data, held)

    def check_content(self, artifact, path, data, held):
        name = Path(path).name
        if name.endswith(".gz"):
            self.assertEqual(data[4:8], b"\0\0\0\0", "gzip recorded a time")
            data, name = gzip.decompress(data), name.removesuffix(".gz")
        if name in ("README.md", "CHANGELOG.md", "LICENSE"):
            self.assertEqual(data, (SOURCE / name).read_bytes())
        elif name == "THIRD-PARTY-NOTICES":
            self.assertTrue(held, "the bill names no code of others in the program")
            for package in held:
                text = copyright_of(package).read_bytes()
                self.assertIn(text, data, f"no notices of {package['name']}")
        elif name == "p8.1":
            date = time.strftime("%Y-%m-%d", time.gmtime(MADE.epoch))
            title = f'.TH P8 1 {date} "p8 {MADE.version}" "General Commands Manual"'
            self.assertEqual(data.decode().splitlines()[0], title)
        elif path == artifact.path_of("p8"):
            self.check_program(artifact, data)
        elif name == "copyright":
            self.check_debian_copyright(data.decode())
        elif name == "changelog":
            self.check_debian_changelog(data)
        else:
            self.fail(f"no check for {path}")

    def check_program(self, artifact, program):
        with tempfile.NamedTemporaryFile() as scratch:
            scratch.write(program)
            scratch.flush()
            if artifact.build.platform.system == "Windows":
                # binutils' objdump reads x86-64's programs; LLVM's those of every processor
                # clang builds for (ARM64), its header fields spaced rather than tabbed.
                objdump = "objdump"
                if artifact.build.platform.sources.get("mingw") == "source":
                    objdump = "llvm-objdump-14"
                headers = tool(objdump, "--private-headers", "--syms", scratch.name).decode()
                stamp = time.strftime("%a %b %e %H:%M:%S %Y", time.gmtime(MADE.epoch))
                self.assertRegex(
                    headers, rf"\nTime/Date\s+{stamp}\n", "p8.exe records its link time"
                )
                self.assertNotRegex(headers, r"\n\[ *0\]\(sec", "p8.exe is not stripped")
            else:
                sections = tool("readelf", "--section-headers", "--wide", scratch.name).decode()
                self.assertNotRegex(sections, r" \.(symtab|debug_info) ", "p8 is not stripped")

    def check_debian_copyright(self, text):
        """Debian's machine-readable form, read as the RFC 822 paragraphs it is: the header
        naming the format and the package, then every file under LICENSE's copyright line and
        licence, the licence's text LICENSE's notice word for word, paragraph for paragraph."""
        header, *rest = paragraphs(text)
        self.assertEqual(
            (header["Format"], header["Upstream-Name"]),
            (
                "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
                MADE.release.name,
            ),
        )
        (files,) = [p for p in rest if p["Files"] is not None]
        self.assertEqual(files["Files"], "*")
        self.assertIn(f"Copyright (c) {files['Copyright']}\n", (SOURCE / "LICENSE").read_text())
        for paragraph in (header, *rest):
            self.assertEqual((paragraph.defects, paragraph.get_payload()), ([], ""))
        # The field's first line names the licence; the lines below are its text, in which a
        # line holding only "." is an empty one.
        name, _, body = files["License"].partition("\n")
        self.assertEqual(name, MADE.release.formats["deb"]["licence"])
        given = [p.split() for p in re.split(r"(?m)^[ \t]+\.[ \t]*$", body)]
        notice = (SOURCE / "LICENSE").read_text().split("\n\n", 2)[2]
        self.assertEqual(given, [p.split() for p in notice.strip().split("\n\n")])

    def check_debian_changelog(self, data):
        with tempfile.NamedTemporaryFile() as scratch:
            scratch.write(data)
            scratch.flush()
            fields = tool("dpkg-parsechangelog", "-l", scratch.name).decode()
        self.assertIn(f"\nVersion: {MADE.version}\n", fields)
        self.assertIn(f"\nTimestamp: {MADE.epoch}\n", fields)
        changes, _ = changelog_entry(
            MADE.version.split("+")[0], (SOURCE / "CHANGELOG.md").read_text()
        )
        for item in re.findall(r"(?m)^- (.*)$", changes):
            self.assertIn(f"  * {item}\n", fields)

    def check_tarball(self, artifact, packed, entries):
        self.assertEqual(packed.read_bytes()[4:8], b"\0\0\0\0", "gzip recorded a time")

    def check_deb(self, artifact, packed, entries):
        """Its ar members owned by root, and its control fields as dpkg-deb gives them."""
        members = [line.split() for line in tool("ar", "tv", packed).decode().splitlines()]
        self.assertEqual({m[1] for m in members}, {"0/0"}, "ar members owned by the builder")
        (fields,) = paragraphs(tool("dpkg-deb", "--field", packed).decode())
        expected = {
            "Package": MADE.package["name"],
            "Version": MADE.version,
            "Architecture": artifact.build.platform.debian,
            "Section": MADE.release.formats["deb"]["section"],
            "Maintainer": MADE.package["maintainer"],
            "Description": MADE.package["summary"],
        }
        got = {k: (fields[k] or "").split("\n", 1)[0] for k in expected}
        self.assertEqual(got, expected)
        self.assertRegex(fields["Depends"], r"^libc6 \(>= [0-9.]+\)$")

    def check_rpm(self, artifact, packed, entries):
        """Its header, licence and document files, requirements and signature as rpm reads them;
        every file the same as the tarball of its build holds."""
        with as_rpm_reads_it(packed) as package:

            def query(*options):
                return tool("rpm", "--query", "--package", *options, package).decode()

            header = "%{NAME} %{VERSION} %{ARCH} %{LICENSE} %{BUILDTIME}\n%{SUMMARY}"
            fields, summary = query("--queryformat", header).split("\n", 1)
            self.assertEqual(
                fields,
                f"{MADE.package['name']} {MADE.version} {artifact.build.platform.rpm} "
                f"{MADE.package['licence']} {MADE.epoch}",
            )
            # The description's summary, whatever case its first letter is in: rpmlint --strict
            # holds the RPM's to RPM's style.
            described = MADE.package["summary"]
            self.assertEqual(
                (summary[:1].lower(), summary[1:]), (described[:1].lower(), described[1:])
            )
            # Licences and documents marked as such, for --excludedocs and the licence folder.
            licences = set(query("--licensefiles").splitlines())
            documents = set(query("--docfiles").splitlines())
            self.assertEqual(
                licences, {f"/{artifact.path_of(n)}" for n in ("LICENSE", "THIRD-PARTY-NOTICES")}
            )
            self.assertIn(f"/{artifact.path_of('README.md')}", documents)
            self.assertNotIn(f"/{artifact.path_of('p8')}", documents | licences)
            requires = [r for r in query("--requires").splitlines() if not r.startswith("rpmlib(")]
            self.assertEqual(requires, [], "the static p8 needs nothing but what rpm provides")
            if MADE.openpgp:  # signed with the release's key, which rpm's own check accepts
                self.assertIn(
                    f"Signature, key ID {MADE.openpgp[-8:].lower()}: OK",
                    rpm_signature_check(package, (MADE.root / "openpgp.asc").read_bytes()).stdout,
                )
                self.assertNotEqual(
                    rpm_signature_check(package, another_openpgp_key()).returncode,
                    0,
                    "rpm accepts the package's signature with another key",
                )
        # The same program, notices and man page as the tarball of its build.
        (tarball,) = [a for a in MADE.release.artifacts_of("tarball") if a.build == artifact.build]
        released = {Path(p).name: e.data for p, e in read_tarball(MADE.dist / tarball.file).items()}
        for path, entry in entries.items():
            if entry.folder:
                continue
            data, name = entry.data, Path(path).name
            if name.endswith(".gz"):
                data, name = gzip.decompress(data), name.removesuffix(".gz")
            with self.subTest(file=path):
                if data != released[name]:  # compared whole rather than diffed: p8 is a binary
                    self.fail(f"{path} is not the same as {tarball.file}'s {name}")

    def test_dist_holds_the_artifacts_the_bill_and_their_checksums(self):
        release = MADE.release
        names = [a.file for a in release.artifacts] + [release.file("bom")]
        beside = [release.file("checksums"), release.file("buildinfo")]
        beside += [release.file("signature")] * MADE.signed
        beside += [release.file("repository")] * bool(MADE.repository_url)
        beside += [release.file("provenance")] * MADE.provenance
        names += [release.file("installer")] * bool(MADE.download_url)
        if MADE.download_url:  # the package managers' manifests, listed in the checksum file
            names += [*winget.names(release.file("winget"))[0], release.file("scoop")]
        self.assertEqual(sorted(p.name for p in MADE.dist.iterdir()), sorted(names + beside))
        # Which files the checksum file lists: that each is whole, sha256sum --check --strict
        # checks (the test release/checksums), and it cannot tell of a file left out.
        listed = (MADE.dist / release.file("checksums")).read_text().splitlines()
        self.assertEqual(sorted(line.split("  ", 1)[-1] for line in listed), sorted(names))

    def test_build_record(self):
        """The build record names every file of the checksum file and the checksum file, with their
        checksums, and every package whose code a program holds, at the version the bill gives."""
        release = MADE.release
        text = (MADE.dist / release.file("buildinfo")).read_text()
        sums = re.search(r"(?m)^Checksums-Sha256:\n((?: .*\n)+)", text).group(1).splitlines()
        listed = (MADE.dist / release.file("checksums")).read_text().splitlines()
        names = [line.split("  ", 1)[1] for line in listed] + [release.file("checksums")]
        expected = [
            f"{hashlib.sha256((MADE.dist / n).read_bytes()).hexdigest()} "
            f"{(MADE.dist / n).stat().st_size} {n}"
            for n in names
        ]
        self.assertEqual(sorted(s.strip() for s in sums), sorted(expected))
        for artifact in release.artifacts:
            for held in MADE.held(artifact).values():
                for package in held:
                    with self.subTest(package=package["name"], artifact=artifact.file):
                        name = re.escape(package["name"])
                        self.assertRegex(
                            text,
                            rf"(?m)^ {name}(:[a-z0-9-]+)? \(= {re.escape(package['version'])}\)",
                        )


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    MADE = Made(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
