#!/usr/bin/env python3
"""Checks a release in its dist folder as users receive it, against its manifest (which
cmake/release.cmake writes): exactly the manifest's artifacts and the checksum file over them; in
each tarball, zip, Debian package and RPM, exactly the files the manifest lists, with its modes,
and the folders its format records above them, each owned by root and dated with the release's
time; the documents equal to the source's, the man page naming the version and date, the
third-party notices of what the program embeds; the programs stripped, p8.exe dated with the
release's time, not the link's; each Debian package's fields, with its Installed-Size by Debian's
rule; each RPM's header and requirements, its files the same as the tarball's of the same build.
Binaries are read with binutils, dpkg-deb and rpm.

Usage: check_release.py MANIFEST
"""

import gzip
import hashlib
import io
import json
import os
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

MANIFEST = {}
DIRECTORY, FILE = "directory", "file"
# Which folders each format records as entries of their own: every folder above the files, none,
# or (RPM) only those the package owns, named after it.
FOLDERS = {"tarball": "all", "zip": "none", "deb": "all", "rpm": "own"}
RPM_BUILD_HOST = "reproducible"  # the one host name every RPM records (packaging/rpm.cmake)


@dataclass
class Entry:
    kind: str
    mode: int
    owner: tuple  # (uid, gid, user name, group name), as far as the format records them
    mtime: int
    data: bytes = None
    flags: str = ""  # rpm's: d, a document; l, a licence


def tool(*command, data=None):
    """What a tool prints, in UTC and the C locale."""
    environment = {**os.environ, "TZ": "UTC0", "LC_ALL": "C"}
    return subprocess.run(
        command, input=data, capture_output=True, check=True, env=environment
    ).stdout


def on_disk(data, suffix, *command):
    """What a tool prints of DATA, written to a scratch file whose path ends COMMAND."""
    with tempfile.NamedTemporaryFile(suffix=suffix) as scratch:
        scratch.write(data)
        scratch.flush()
        return tool(*command, scratch.name).decode()


def kind_of(member):
    return DIRECTORY if member.isdir() else FILE if member.isfile() else "other"


def tar_entries(archive):
    """{path: Entry} of a tar, in archive order, "./" and trailing slashes left off: "" is "./"."""
    entries = {}
    for member in archive.getmembers():
        path = re.sub(r"^\.(/|$)", "", member.name).rstrip("/")
        data = archive.extractfile(member).read() if member.isfile() else None
        owner = (member.uid, member.gid, member.uname, member.gname)
        entries[path] = Entry(kind_of(member), member.mode, owner, member.mtime, data)
    return entries


def path_order(path):
    return path.split("/")


class Release(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.dist = Path(MANIFEST["dist"])
        cls.source = Path(MANIFEST["source_dir"])
        cls.version = MANIFEST["version"]
        cls.epoch = MANIFEST["epoch"]
        cls.artifacts = [a for a in MANIFEST["artifacts"] if a["format"] not in ("oci", "bom")]

    def of_format(self, format_):
        return [a for a in self.artifacts if a["format"] == format_]

    def expected(self, artifact):
        """{path: (kind, mode)} of what the artifact holds, as its manifest and format say."""
        expected = {
            path: (FILE, int(mode, 8)) for path, mode in zip(artifact["files"], artifact["modes"])
        }
        folders = {str(p) for path in artifact["files"] for p in Path(path).parents}
        folders.discard(".")
        kept = FOLDERS[artifact["format"]]
        for folder in folders:
            if kept == "all" or (kept == "own" and Path(folder).name == "p8"):
                expected[folder] = (DIRECTORY, 0o755)
        return expected

    def check_entries(self, artifact, entries, owner):
        """The entries against the manifest, in name order, each owned by OWNER and dated with the
        release; then each file's content, by what it is."""
        self.assertEqual(
            {path: (e.kind, oct(e.mode & 0o7777)) for path, e in entries.items()},
            {path: (kind, oct(mode)) for path, (kind, mode) in self.expected(artifact).items()},
        )
        self.assertEqual(list(entries), sorted(entries, key=path_order), "entries out of order")
        for path, entry in entries.items():
            with self.subTest(entry=path):
                self.assertEqual(entry.owner, owner)
                self.assertEqual(entry.mtime, self.epoch)
        files = {path: e.data for path, e in entries.items() if e.kind == FILE}
        self.check_contents(artifact, files)
        return files

    def check_contents(self, artifact, files):
        for path, data in files.items():
            name = Path(path).name
            with self.subTest(file=path):
                if name.endswith(".gz"):
                    self.assertEqual(data[4:8], b"\0\0\0\0", "gzip recorded a time")
                    data = gzip.decompress(data)
                    name = name.removesuffix(".gz")
                if name in ("README.md", "LICENSE"):
                    self.assertEqual(data, (self.source / name).read_bytes())
                elif name == "THIRD-PARTY-NOTICES":
                    self.check_notices(artifact, data.decode())
                elif name == "p8.1":
                    self.check_man_page(data)
                elif path == artifact["program"]:
                    self.check_program(artifact, data)
                elif name == "copyright":
                    self.check_debian_copyright(data.decode())
                elif name == "changelog":
                    expected = f"p8 ({self.version}) unstable; urgency=medium\n"
                    self.assertTrue(data.decode().startswith(expected))
                else:
                    self.fail(f"no check for {path}")

    def check_notices(self, artifact, notices):
        """The notices of every package whose code the link put into the program, as the build
        read them from the link, and of no other."""
        linked = json.loads(Path(artifact["linked"]).read_text())
        self.assertTrue(linked, "the link shows no third-party code")
        names = ", ".join(package["package"] for package in linked)
        self.assertIn(f"code of the Debian packages {names}, whose", notices)
        for package in linked:
            copyright_text = Path(package["copyright"]).read_text()
            self.assertIn(copyright_text, notices, f"no notices of {package['package']}")
        self.assertEqual(notices.count("as its Debian package gives its notices"), len(linked))

    def check_man_page(self, page):
        title = page.decode().splitlines()[0]
        date = time.strftime("%Y-%m-%d", time.gmtime(self.epoch))
        self.assertEqual(title, f'.TH P8 1 {date} "p8 {self.version}" "General Commands Manual"')
        self.assertNotIn(b"@", page, "a placeholder was left in the man page")

    def check_program(self, artifact, program):
        if artifact["platform"]["system"] == "windows":
            headers = on_disk(program, ".exe", "objdump", "--private-headers", "--syms")
            stamp = time.strftime("%a %b %e %H:%M:%S %Y", time.gmtime(self.epoch))
            self.assertIn(f"Time/Date\t\t{stamp}\n", headers, "p8.exe records its link time")
            self.assertNotRegex(headers, r"\n\[ *0\]\(sec", "p8.exe is not stripped")
        else:
            sections = on_disk(program, "", "readelf", "--section-headers", "--wide")
            self.assertNotRegex(sections, r" \.(symtab|debug_info) ", "p8 is not stripped")

    def check_debian_copyright(self, copyright_text):
        # The machine-readable form indents the notice by a space and writes a blank line as " .".
        permission_notice = (self.source / "LICENSE").read_text().split("\n\n", 2)[2].strip()
        self.assertEqual(
            re.sub(r"\n \.?", "\n", copyright_text.split("License: Expat\n ", 1)[1]).strip(),
            permission_notice,
        )

    def test_dist_holds_the_artifacts_and_their_checksums(self):
        checksums = MANIFEST["checksums"]
        signature = [MANIFEST["signature"]] if MANIFEST["signed"] else []
        names = [a["file"] for a in MANIFEST["artifacts"]]
        self.assertEqual(
            sorted(path.name for path in self.dist.iterdir()),
            sorted([*names, checksums, MANIFEST["buildinfo"], *signature]),
        )
        expected = "".join(
            f"{hashlib.sha256((self.dist / name).read_bytes()).hexdigest()}  {name}\n"
            for name in sorted(names)
        )
        self.assertEqual((self.dist / checksums).read_text(), expected)

    def test_build_record(self):
        """The build record names every file of the checksum file and the checksum file, with
        their checksums, and every Debian package whose code a program holds, at its version."""
        record = (self.dist / MANIFEST["buildinfo"]).read_text()
        sums = re.search(r"(?m)^Checksums-Sha256:\n((?: .*\n)+)", record).group(1).splitlines()
        listed = [
            line.split("  ", 1)[1]
            for line in (self.dist / MANIFEST["checksums"]).read_text().splitlines()
        ]
        self.assertEqual(
            sums,
            [
                f" {hashlib.sha256((self.dist / n).read_bytes()).hexdigest()} "
                f"{(self.dist / n).stat().st_size} {n}"
                for n in [*listed, MANIFEST["checksums"]]
            ],
        )
        for artifact in MANIFEST["artifacts"]:
            for linked in {
                r["linked"] for r in artifact.get("images", [artifact]) if "linked" in r
            }:
                for package in json.loads(Path(linked).read_text()):
                    with self.subTest(package=package["package"], artifact=artifact["file"]):
                        self.assertRegex(
                            record,
                            rf"(?m)^ {re.escape(package['package'])}(:[a-z0-9]+)? "
                            rf"\(= {re.escape(package['version'])}\)",
                        )

    def test_tarballs(self):
        for artifact in self.of_format("tarball"):
            with self.subTest(artifact=artifact["file"]):
                packed = self.dist / artifact["file"]
                with tarfile.open(packed, "r:gz") as archive:
                    self.check_entries(artifact, tar_entries(archive), (0, 0, "", ""))
                self.assertEqual(packed.read_bytes()[4:8], b"\0\0\0\0", "gzip recorded a time")

    def test_zips(self):
        # A zip entry's time is a local date and time, to two seconds (zip rounds up); the
        # release records UTC.
        recorded = time.gmtime(self.epoch + self.epoch % 2)[:6]
        for artifact in self.of_format("zip"):
            with self.subTest(artifact=artifact["file"]):
                entries = {}
                with zipfile.ZipFile(self.dist / artifact["file"]) as archive:
                    for info in archive.infolist():
                        self.assertEqual(info.extra, b"", "an extra field records owners")
                        self.assertEqual(info.date_time, recorded, info.filename)
                        mode = info.external_attr >> 16
                        kind = FILE if stat.S_ISREG(mode) else "other"
                        data = archive.read(info)
                        entries[info.filename] = Entry(kind, mode, (), self.epoch, data)
                self.check_entries(artifact, entries, ())

    def test_debian_packages(self):
        for artifact in self.of_format("deb"):
            with self.subTest(artifact=artifact["file"]):
                self.check_debian_package(artifact)

    def check_debian_package(self, artifact):
        package = str(self.dist / artifact["file"])
        # ar tv: "rw-r--r-- 0/0      4 Dec 14 20:46 2026 debian-binary"
        members = [line.split() for line in tool("ar", "tv", package).decode().splitlines()]
        moment = time.gmtime(self.epoch)
        stamp = (
            f"{time.strftime('%b', moment)} {moment.tm_mday} {time.strftime('%H:%M %Y', moment)}"
        )
        self.assertEqual(
            [(m[0], m[1], " ".join(m[3:7]), m[7]) for m in members],
            [
                ("rw-r--r--", "0/0", stamp, member)
                for member in ("debian-binary", "control.tar.xz", "data.tar.xz")
            ],
        )

        with tarfile.open(fileobj=io.BytesIO(tool("dpkg-deb", "--fsys-tarfile", package))) as data:
            entries = tar_entries(data)
        top = entries.pop("")  # the package's root, "./"
        self.assertEqual((top.kind, top.mode, top.mtime), (DIRECTORY, 0o755, self.epoch))
        files = self.check_entries(artifact, entries, (0, 0, "root", "root"))

        fields = dict(
            line.split(": ", 1)
            for line in tool("dpkg-deb", "--field", package).decode().splitlines()
            if line[:1].strip()
        )
        architecture = artifact["platform"]["debian"]
        self.assertEqual(
            {key: fields.get(key) for key in ("Package", "Version", "Architecture", "Section")},
            {
                "Package": "p8",
                "Version": self.version,
                "Architecture": architecture,
                "Section": "math",
            },
        )
        self.assertRegex(fields["Depends"], r"^libc6 \(>= [0-9.]+\)$")
        # Debian's rule, as dpkg-gencontrol applies it to the package's folder: each file in KiB,
        # rounded up, and 1 KiB for anything else, the folder itself and its DEBIAN folder too,
        # whatever the file system it was built on.
        installed = sum(
            -(-len(e.data) // 1024) if e.data is not None else 1 for e in entries.values()
        )
        self.assertEqual(fields["Installed-Size"], str(installed + 2))

        with tarfile.open(
            fileobj=io.BytesIO(tool("dpkg-deb", "--ctrl-tarfile", package))
        ) as control:
            md5sums = control.extractfile("./md5sums").read().decode()
        self.assertEqual(
            md5sums,
            "".join(f"{hashlib.md5(files[n]).hexdigest()}  {n}\n" for n in sorted(files)),
        )

    def test_rpms(self):
        for artifact in self.of_format("rpm"):
            with self.subTest(artifact=artifact["file"]):
                self.check_rpm(artifact)

    def check_rpm(self, artifact):
        package = str(self.dist / artifact["file"])

        def query(*options):
            return tool("rpm", "--query", "--package", *options, package).decode()

        architecture = artifact["platform"]["rpm"]
        header = "%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{OS} %{LICENSE} %{BUILDTIME} %{BUILDHOST}"
        self.assertEqual(
            query("--queryformat", header),
            f"p8 {self.version} 1 {architecture} linux MIT {self.epoch} {RPM_BUILD_HOST}",
        )
        # The summary the Debian packages give, with a capital as rpm's are written.
        for deb in self.of_format("deb")[:1]:
            synopsis = tool("dpkg-deb", "--field", str(self.dist / deb["file"]), "Description")
            synopsis = synopsis.decode().splitlines()[0]
            summary = query("--queryformat", "%{SUMMARY}")
            self.assertEqual(summary, synopsis[:1].upper() + synopsis[1:])
        requires = query("--requires")
        self.assertEqual(
            [r for r in requires.splitlines() if not r.startswith("rpmlib(")],
            [],
            "the static p8 needs nothing but what rpm itself provides",
        )

        # Each entry as rpm installs it, its content from the payload as rpm2cpio gives it.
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
                kind = DIRECTORY if stat.S_ISDIR(mode) else FILE if stat.S_ISREG(mode) else "other"
                data = (Path(payload) / path).read_bytes() if kind == FILE else None
                entries[path] = Entry(kind, mode, owner, int(mtime), data, flags)
        files = self.check_entries(artifact, entries, "root:root")
        # Documents and licences marked as such, for rpm --excludedocs and its kin.
        for path, entry in entries.items():
            with self.subTest(entry=path):
                role = "l" if "/licenses/" in path else "d" if "/share/" in path else ""
                self.assertEqual(entry.flags, role if entry.kind == FILE else "")

        # The same program, notices and man page as the tarball of its build.
        tarball = next(a for a in self.of_format("tarball") if a["build"] == artifact["build"])
        with tarfile.open(self.dist / tarball["file"], "r:gz") as archive:
            released = {Path(p).name: e.data for p, e in tar_entries(archive).items()}
        for path, data in files.items():
            name = Path(path).name
            if name.endswith(".gz"):
                data, name = gzip.decompress(data), name.removesuffix(".gz")
            with self.subTest(file=path):
                self.assertIn(name, released)
                if data != released[name]:  # compared whole rather than diffed: p8 is a binary
                    self.fail(f"{path} is not the same as {tarball['file']}'s {name}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    MANIFEST = json.loads(Path(sys.argv[1]).read_text())
    unittest.main(argv=sys.argv[:1], verbosity=2)
