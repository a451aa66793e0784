#!/usr/bin/env python3
"""Checks a release in DIST as users receive it: exactly the three artifacts and SHA256SUMS over
them; in each artifact, exactly the expected entries with their types and permissions, owned by
0/0 and dated with the release's time; the documents they hold equal to the source's; and the
programs stripped, p8.exe dated with the release's time, not the link's.

Usage: check_release.py DIST SOURCE_DIR VERSION EPOCH
"""

import email.utils
import gzip
import hashlib
import io
import re
import struct
import sys
import tarfile
import time
import unittest
import zipfile
from pathlib import Path

DIST, SOURCE, VERSION, EPOCH = Path(), Path(), "", 0

DIRECTORY, FILE = "directory", "file"


def linux_folder():
    return f"p8-{VERSION}-x86_64-linux"


def windows_folder():
    return f"p8-{VERSION}-x86_64-windows"


def tarball():
    return f"{linux_folder()}.tar.gz"


def deb():
    return f"p8_{VERSION}_amd64.deb"


def zip_archive():
    return f"{windows_folder()}.zip"


def elf_section_names(image):
    """The names of an ELF64 little-endian file's sections."""
    section_offset, = struct.unpack_from("<Q", image, 0x28)
    entry_size, count, names_index = struct.unpack_from("<HHH", image, 0x3A)

    def section(index):
        return struct.unpack_from("<IIQQQQ", image, section_offset + index * entry_size)

    names_at = section(names_index)[4]
    return {image[names_at + name:image.index(b"\0", names_at + name)].decode() for name, *_ in
            map(section, range(count))}


def pe_file_header(image):
    """A PE file's link time and its COFF symbol table's offset and size."""
    header, = struct.unpack_from("<I", image, 0x3C)
    if image[header:header + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    return struct.unpack_from("<III", image, header + 8)


def ar_members(archive):
    """(name, mtime, uid, gid, mode, data) of each member of an ar archive, in order."""
    if not archive.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    members, at = [], 8
    while at < len(archive):
        name, mtime, uid, gid, mode, size = (field.strip() for field in struct.unpack_from(
            "16s12s6s6s8s10s", archive, at))
        at += 60
        data = archive[at:at + int(size)]
        members.append((name.decode().rstrip("/"), int(mtime), int(uid), int(gid), int(mode, 8), data))
        at += int(size) + int(size) % 2
    return members


class Release(unittest.TestCase):
    maxDiff = None

    def source(self, name):
        return (SOURCE / name).read_bytes()

    def check_tar_entries(self, archive, expected, owner_names):
        """expected: (name, kind, permissions) in archive order."""
        members = archive.getmembers()
        self.assertEqual([(m.name, DIRECTORY if m.isdir() else FILE if m.isfile() else "other",
                           oct(m.mode)) for m in members],
                         [(name, kind, oct(mode)) for name, kind, mode in expected])
        for member in members:
            with self.subTest(entry=member.name):
                self.assertEqual((member.uid, member.gid, member.uname, member.gname), (0, 0, *owner_names))
                self.assertEqual(member.mtime, EPOCH)

    def test_dist_holds_the_three_artifacts_and_their_checksums(self):
        artifacts = sorted([tarball(), deb(), zip_archive()])
        self.assertEqual(sorted(path.name for path in DIST.iterdir()), sorted([*artifacts, "SHA256SUMS"]))
        expected = "".join(f"{hashlib.sha256((DIST / name).read_bytes()).hexdigest()}  {name}\n"
                           for name in artifacts)
        self.assertEqual((DIST / "SHA256SUMS").read_text(), expected)

    def test_tarball(self):
        folder = linux_folder()
        with tarfile.open(DIST / tarball(), "r:gz") as archive:
            self.check_tar_entries(archive, [
                (folder, DIRECTORY, 0o755),
                (f"{folder}/LICENSE", FILE, 0o644),
                (f"{folder}/README.md", FILE, 0o644),
                (f"{folder}/p8", FILE, 0o755),
                (f"{folder}/p8.1", FILE, 0o644),
            ], ("", ""))
            for name, source in (("LICENSE", "LICENSE"), ("README.md", "README.md"), ("p8.1", "man/p8.1")):
                with self.subTest(document=name):
                    self.assertEqual(archive.extractfile(f"{folder}/{name}").read(), self.source(source))
            program = archive.extractfile(f"{folder}/p8").read()
        self.assertEqual(program[:4], b"\x7fELF")
        self.assertFalse({".symtab", ".debug_info"} & elf_section_names(program), "p8 is not stripped")
        with open(DIST / tarball(), "rb") as compressed:
            header = compressed.read(10)
        self.assertEqual(header[4:8], b"\0\0\0\0", "gzip recorded a time")

    def test_zip(self):
        folder = windows_folder()
        # A zip entry's time is a local date and time, to two seconds (zip rounds up); the release
        # records UTC.
        recorded = time.gmtime(EPOCH + EPOCH % 2)[:6]
        with zipfile.ZipFile(DIST / zip_archive()) as archive:
            entries = archive.infolist()
            self.assertEqual([(e.filename, oct(e.external_attr >> 16)) for e in entries], [
                (f"{folder}/LICENSE", oct(0o100644)),
                (f"{folder}/README.md", oct(0o100644)),
                (f"{folder}/p8.exe", oct(0o100755)),
            ])
            for entry in entries:
                with self.subTest(entry=entry.filename):
                    self.assertEqual(entry.date_time, recorded)
                    self.assertEqual(entry.extra, b"", "an extra field records owners or times")
            for name in ("LICENSE", "README.md"):
                with self.subTest(document=name):
                    self.assertEqual(archive.read(f"{folder}/{name}"), self.source(name))
            program = archive.read(f"{folder}/p8.exe")
        link_time, symbol_table, symbols = pe_file_header(program)
        self.assertEqual(link_time, EPOCH, "p8.exe records the time it was linked or stripped")
        self.assertEqual((symbol_table, symbols), (0, 0), "p8.exe is not stripped")

    def test_deb(self):
        members = ar_members((DIST / deb()).read_bytes())
        self.assertEqual([(name, mtime, uid, gid, oct(mode)) for name, mtime, uid, gid, mode, _ in members], [
            ("debian-binary", EPOCH, 0, 0, oct(0o100644)),
            ("control.tar.gz", EPOCH, 0, 0, oct(0o100644)),
            ("data.tar.xz", EPOCH, 0, 0, oct(0o100644)),
        ])
        contents = {name: data for name, *_, data in members}
        self.assertEqual(contents["debian-binary"], b"2.0\n")

        with tarfile.open(fileobj=io.BytesIO(contents["data.tar.xz"]), mode="r:xz") as data:
            doc = "./usr/share/doc/p8"
            self.check_tar_entries(data, [
                ("./usr", DIRECTORY, 0o755),
                ("./usr/bin", DIRECTORY, 0o755),
                ("./usr/bin/p8", FILE, 0o755),
                ("./usr/share", DIRECTORY, 0o755),
                ("./usr/share/doc", DIRECTORY, 0o755),
                (doc, DIRECTORY, 0o755),
                (f"{doc}/README.md", FILE, 0o644),
                (f"{doc}/changelog.gz", FILE, 0o644),
                (f"{doc}/copyright", FILE, 0o644),
                ("./usr/share/man", DIRECTORY, 0o755),
                ("./usr/share/man/man1", DIRECTORY, 0o755),
                ("./usr/share/man/man1/p8.1.gz", FILE, 0o644),
            ], ("root", "root"))
            files = {m.name[2:]: data.extractfile(m).read() for m in data.getmembers() if m.isfile()}

        self.assertEqual(gzip.decompress(files["usr/share/man/man1/p8.1.gz"]), self.source("man/p8.1"))
        self.assertEqual(files["usr/share/doc/p8/README.md"], self.source("README.md"))
        permission_notice = self.source("LICENSE").decode().split("\n\n", 2)[2].strip()
        copyright_text = files["usr/share/doc/p8/copyright"].decode()
        self.assertIn("License: Expat\n", copyright_text)
        # The machine-readable form indents the notice by a space and writes a blank line as " .".
        self.assertEqual(re.sub(r"\n \.?", "\n", copyright_text.split("License: Expat\n ", 1)[1]).strip(),
                         permission_notice)
        changelog = gzip.decompress(files["usr/share/doc/p8/changelog.gz"]).decode()
        self.assertTrue(changelog.startswith(f"p8 ({VERSION}) unstable; urgency=medium\n"), changelog)
        self.assertTrue(changelog.endswith(f"  {email.utils.formatdate(EPOCH)[:-5]}+0000\n"), changelog)
        for name, compressed in files.items():
            if name.endswith(".gz"):
                with self.subTest(compressed=name):
                    self.assertEqual(compressed[4:8], b"\0\0\0\0", "gzip recorded a time")
        self.assertFalse({".symtab", ".debug_info"} & elf_section_names(files["usr/bin/p8"]), "p8 is not stripped")

        with tarfile.open(fileobj=io.BytesIO(contents["control.tar.gz"]), mode="r:gz") as control:
            self.assertEqual(sorted(control.getnames()), ["./control", "./md5sums"])
            fields = dict(line.split(": ", 1) for line in
                          control.extractfile("./control").read().decode().splitlines() if line[:1].strip())
            md5sums = control.extractfile("./md5sums").read().decode()
        self.assertEqual({key: fields[key] for key in ("Package", "Version", "Architecture", "Section", "Priority")},
                         {"Package": "p8", "Version": VERSION, "Architecture": "amd64", "Section": "math",
                          "Priority": "optional"})
        self.assertRegex(fields["Depends"], r"^libc6 \(>= [0-9.]+\)$")
        self.assertEqual(md5sums, "".join(f"{hashlib.md5(files[name]).hexdigest()}  {name}\n" for name in sorted(files)))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    DIST, SOURCE, VERSION, EPOCH = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    unittest.main(argv=sys.argv[:1], verbosity=2)
