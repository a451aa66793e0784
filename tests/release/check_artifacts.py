#!/usr/bin/env python3
"""Checks the release in dist/ as users receive it, against its description: exactly its files
and the checksum file over them; in each tarball, zip, Debian package and RPM, exactly the files
the description ships, with their modes, in no folder but theirs, each owned by root and dated
with the release; the documents equal to the source's, the man page naming the version and
date, the notices holding the copyright file of each package the bill says the program holds;
the programs stripped, p8.exe dated with the release; each Debian package's fields, change log
(read by dpkg-parsechangelog) and md5sums; each RPM's header, its signature, which rpm accepts
with the release's key and refuses with another, and its files those of the tarball of its build;
the build record naming every file and every package a program holds.

Usage: check_artifacts.py BUILD_DIR
"""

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

from release.source import changelog_entry

MADE = None


@dataclass
class Entry:
    folder: bool
    mode: int
    owner: tuple  # as far as the format records it
    mtime: int
    data: bytes = None
    flags: str = ""  # rpm's: d, a document; l, a licence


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


def rpm_signature_check(package, public_key):
    """rpm's check of PACKAGE's signature, with PUBLIC_KEY the one key it knows."""
    with tempfile.TemporaryDirectory() as database:
        (Path(database) / "key.asc").write_bytes(public_key)
        tool("rpmkeys", f"--dbpath={database}", "--import", Path(database) / "key.asc")
        command = ["rpmkeys", f"--dbpath={database}", "--checksig", "-v", package]
        return subprocess.run(command, capture_output=True, text=True)


class Artifacts(unittest.TestCase):
    maxDiff = None

    def artifacts_of(self, format_):
        return MADE.release.artifacts_of(format_)

    def check_entries(self, artifact, entries, owners):
        """The files the description ships, with their modes; folders only above them, 755; every
        entry owned as OWNERS and dated with the release; then each file's content."""
        files = {p: oct(e.mode & 0o7777) for p, e in entries.items() if not e.folder}
        self.assertEqual(files, {p: oct(m) for p, m in artifact.files().items()})
        above = {str(p) for path in files for p in Path(path).parents}
        for path, entry in entries.items():
            with self.subTest(entry=path):
                self.assertTrue(
                    not entry.folder or (path in above and entry.mode & 0o7777 == 0o755)
                )
                self.assertIn(entry.owner, owners)
                self.assertEqual(entry.mtime, MADE.epoch)
        held = MADE.held(artifact)[artifact.path_of("p8")]
        for path, entry in entries.items():
            if not entry.folder:
                with self.subTest(file=path):
                    self.check_content(artifact, path, entry.data, held)
        return {p: e.data for p, e in entries.items() if not e.folder}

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
        elif name == "copyright":  # Debian's form: the notice indented, a blank line as " ."
            notice = (SOURCE / "LICENSE").read_text().split("\n\n", 2)[2].strip()
            text = data.decode().split(f"License: {MADE.package['debian-licence']}\n ", 1)[1]
            self.assertEqual(re.sub(r"\n \.?", "\n", text).strip(), notice)
        elif name == "changelog":
            self.check_debian_changelog(data)
        else:
            self.fail(f"no check for {path}")

    def check_program(self, artifact, program):
        with tempfile.NamedTemporaryFile() as scratch:
            scratch.write(program)
            scratch.flush()
            if artifact.build.platform.system == "Windows":
                headers = tool("objdump", "--private-headers", "--syms", scratch.name).decode()
                stamp = time.strftime("%a %b %e %H:%M:%S %Y", time.gmtime(MADE.epoch))
                self.assertIn(f"Time/Date\t\t{stamp}\n", headers, "p8.exe records its link time")
                self.assertNotRegex(headers, r"\n\[ *0\]\(sec", "p8.exe is not stripped")
            else:
                sections = tool("readelf", "--section-headers", "--wide", scratch.name).decode()
                self.assertNotRegex(sections, r" \.(symtab|debug_info) ", "p8 is not stripped")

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

    def test_dist_holds_the_artifacts_the_bill_and_their_checksums(self):
        release = MADE.release
        names = [a.file for a in release.artifacts] + [release.file("bom")]
        beside = [release.file("checksums"), release.file("buildinfo")]
        beside += [release.file("signature")] * MADE.signed
        beside += [release.file("repository")] * bool(MADE.repository_url)
        beside += [release.file("provenance")] * MADE.provenance
        names += [release.file("installer")] * bool(MADE.download_url)
        self.assertEqual(sorted(p.name for p in MADE.dist.iterdir()), sorted(names + beside))
        sums = "".join(
            f"{hashlib.sha256((MADE.dist / n).read_bytes()).hexdigest()}  {n}\n"
            for n in sorted(names)
        )
        self.assertEqual((MADE.dist / release.file("checksums")).read_text(), sums)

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
                            rf"(?m)^ {name}(:[a-z0-9]+)? \(= {re.escape(package['version'])}\)",
                        )

    def test_tarballs(self):
        for artifact in self.artifacts_of("tarball"):
            with self.subTest(artifact=artifact.file):
                packed = MADE.dist / artifact.file
                with tarfile.open(packed, "r:gz") as archive:
                    self.check_entries(artifact, tar_entries(archive), [(0, 0, "", "")])
                self.assertEqual(packed.read_bytes()[4:8], b"\0\0\0\0", "gzip recorded a time")

    def test_zips(self):
        # A zip entry's time is a local date and time, to two seconds (zip rounds up).
        recorded = time.gmtime(MADE.epoch + MADE.epoch % 2)[:6]
        for artifact in self.artifacts_of("zip"):
            with self.subTest(artifact=artifact.file), zipfile.ZipFile(
                MADE.dist / artifact.file
            ) as archive:
                entries = {}
                for info in archive.infolist():
                    self.assertEqual(info.extra, b"", "an extra field records owners")
                    self.assertEqual(info.date_time, recorded, info.filename)
                    mode = info.external_attr >> 16
                    entries[info.filename.rstrip("/")] = Entry(
                        stat.S_ISDIR(mode), mode, (), MADE.epoch, archive.read(info)
                    )
                self.check_entries(artifact, entries, [()])

    def test_debian_packages(self):
        for artifact in self.artifacts_of("deb"):
            with self.subTest(artifact=artifact.file):
                package = str(MADE.dist / artifact.file)
                members = [line.split() for line in tool("ar", "tv", package).decode().splitlines()]
                self.assertEqual(
                    {m[1] for m in members}, {"0/0"}, "ar members owned by the builder"
                )
                with tarfile.open(
                    fileobj=io.BytesIO(tool("dpkg-deb", "--fsys-tarfile", package))
                ) as data:
                    files = self.check_entries(
                        artifact, tar_entries(data), [(0, 0, "root", "root")]
                    )
                fields = dict(
                    re.findall(
                        r"(?m)^([A-Za-z-]+): (.*)$", tool("dpkg-deb", "--field", package).decode()
                    )
                )
                expected = {
                    "Package": MADE.package["name"],
                    "Version": MADE.version,
                    "Architecture": artifact.build.platform.debian,
                    "Section": MADE.package["debian-section"],
                    "Maintainer": MADE.package["maintainer"],
                    "Description": MADE.package["summary"],
                }
                self.assertEqual({k: fields.get(k) for k in expected}, expected)
                self.assertRegex(fields["Depends"], r"^libc6 \(>= [0-9.]+\)$")
                with tarfile.open(
                    fileobj=io.BytesIO(tool("dpkg-deb", "--ctrl-tarfile", package))
                ) as control:
                    md5sums = control.extractfile("./md5sums").read().decode()
                sums = "".join(f"{hashlib.md5(files[n]).hexdigest()}  {n}\n" for n in sorted(files))
                self.assertEqual(md5sums, sums)

    def test_rpms(self):
        for artifact in self.artifacts_of("rpm"):
            with self.subTest(artifact=artifact.file):
                self.check_rpm(artifact)

    def check_rpm(self, artifact):
        with as_rpm_reads_it(MADE.dist / artifact.file) as package:
            self.check_rpm_as_read(artifact, package)

    def check_rpm_as_read(self, artifact, package):
        def query(*options):
            return tool("rpm", "--query", "--package", *options, package).decode()

        summary = MADE.package["summary"]
        self.assertEqual(
            query(
                "--queryformat", "%{NAME} %{VERSION} %{ARCH} %{LICENSE} %{BUILDTIME}\n%{SUMMARY}"
            ),
            f"{MADE.package['name']} {MADE.version} {artifact.build.platform.rpm} "
            f"{MADE.package['licence']} "
            f"{MADE.epoch}\n{summary[:1].upper()}{summary[1:]}",
        )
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
        requires = [r for r in query("--requires").splitlines() if not r.startswith("rpmlib(")]
        self.assertEqual(requires, [], "the static p8 needs nothing but what rpm itself provides")
        with tempfile.TemporaryDirectory() as payload:
            tool("cpio", "-id", "--quiet", "-D", payload, data=tool("rpm2cpio", package))
            entries = {}
            rows = query(
                "--queryformat",
                "[%{FILENAMES}\t%{FILEMODES:octal}\t%{FILEFLAGS:fflags}"
                "\t%{FILEUSERNAME}:%{FILEGROUPNAME}\t%{FILEMTIMES}\n]",
            )
            for row in rows.splitlines():
                path, mode, flags, owner, mtime = row.split("\t")
                path, mode = path.lstrip("/"), int(mode, 8)
                data = None if stat.S_ISDIR(mode) else (Path(payload) / path).read_bytes()
                entries[path] = Entry(stat.S_ISDIR(mode), mode, owner, int(mtime), data, flags)
        files = self.check_entries(artifact, entries, ["root:root"])
        for path, entry in entries.items():  # licences and documents marked, for --excludedocs
            with self.subTest(entry=path):
                role = "l" if "/licenses/" in path else "d" if "/share/" in path else ""
                self.assertEqual(entry.flags, "" if entry.folder else role)
        # The same program, notices and man page as the tarball of its build.
        (tarball,) = [a for a in self.artifacts_of("tarball") if a.build == artifact.build]
        with tarfile.open(MADE.dist / tarball.file, "r:gz") as archive:
            released = {Path(p).name: e.data for p, e in tar_entries(archive).items()}
        for path, data in files.items():
            name = Path(path).name
            if name.endswith(".gz"):
                data, name = gzip.decompress(data), name.removesuffix(".gz")
            with self.subTest(file=path):
                if data != released[name]:  # compared whole rather than diffed: p8 is a binary
                    self.fail(f"{path} is not the same as {tarball.file}'s {name}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    MADE = Made(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
