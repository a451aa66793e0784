#!/usr/bin/env python3
"""Checks that the release refuses a description (release/p8.toml) it cannot make a release of,
as it reads it and before anything is built, naming the field and never with a traceback: a row
a case, each the real description with one fault planted, and the words the refusal must hold.

Usage: check_description.py --list | check_description.py [CASE]...
"""

import re
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE))
from release.description import DESCRIPTION, Release  # noqa: E402
from release.process import Refusal  # noqa: E402

REAL = DESCRIPTION.read_text()


def replaced(old, new, count=1):
    """The real description with OLD, which it must hold, replaced by NEW."""

    def plant(text):
        if old not in text:
            raise AssertionError(f"the description holds no {old!r} to plant the fault in")
        return text.replace(old, new, count)

    return plant


def removed_table(name):
    """The real description without the table [NAME] and its lines."""

    def plant(text):
        return re.sub(rf"(?ms)^\[{re.escape(name)}\][^\n]*\n.*?(?=^\[)", "", text, count=1)

    return plant


FIRST_PLATFORM = 'name = "x86_64-linux"\ntriplet = "x86_64-linux-gnu"\n'
# fmt: off
ROWS = {
    # name: (how the fault is planted, the refusal's words; None: the release is made)
    "as_described": (lambda text: text, None),
    "toml_syntax": (lambda text: text + "\n[package\n", "cannot read the release's description"),
    "no_package_name": (replaced('name = "p8"\n', ""), "[package] has no name"),
    "no_triplet": (replaced(FIRST_PLATFORM, 'name = "x86_64-linux"\n'),
                   "[[platform]] x86_64-linux has no triplet"),
    "no_checksums": (removed_table("file.checksums"),
                     "[file.signature] is made from [file.checksums], which is not before it"),
    "unknown_format": (replaced("[format.zip]", "[format.cab]"),
                       "[format.cab] has no module release/cab.py"),
    "unknown_step": (replaced("[file.bom]", "[file.spdx]"), "[file.spdx] has no module"),
    "duplicate_platform": (replaced('name = "mipsel-linux"', 'name = "mips64el-linux"'),
                           "mips64el-linux is described twice"),
    "unknown_link": (replaced('links = ["mingw"]', 'links = ["msvc"]'),
                     "links hold 'msvc', no link of Windows"),
    "link_of_another_system": (replaced('links = ["mingw"]', 'links = ["musl"]'),
                               "links hold 'musl', no link of Windows"),
    "unknown_system": (replaced('name = "riscv64-linux"', 'name = "riscv64-freebsd"'),
                       "is not named <processor>-<linux|windows>"),
    "links_not_a_list": (replaced('links = ["mingw"]', 'links = "mingw"'),
                         "links is not a list of strings"),
    "unknown_name_in_file": (replaced('"p8-{version}-{platform}.tar.gz"',
                                      '"p8-{versoin}-{platform}.tar.gz"'),
                             "[format.tarball]'s file names versoin, unknown"),
    "one_name_two_files": (replaced('"p8-{version}-{platform}.tar.gz"', '"p8-{version}.tar.gz"'),
                           "two artifacts or files the name p8-1.0.0.tar.gz"),
    "artifact_named_as_a_file": (replaced('name = "p8-{version}.cdx.json"',
                                          'name = "p8-{version}-oci.tar"'),
                                 "two artifacts or files the name p8-1.0.0-oci.tar"),
    "unknown_libc6_release": (replaced('libc6 = "trixie"', 'libc6 = "forky"'),
                              "name 'forky', no Debian release of [debian]"),
    "malformed_elf": (replaced('"ELF64, X86-64, little endian"', '"ELF64 X86-64"'),
                      "elf is not 'ELF<32|64>, <machine>, <little|big> endian'"),
    "unknown_only_with": (replaced('only-with = "rpm"', 'only-with = "rpms"'),
                          "only-with is none of debian, rpm, oci"),
    "field_nothing_reads": (replaced('triplet = "x86_64-linux-gnu"',
                                     'triplet = "x86_64-linux-gnu"\ntriple = "x"'),
                            "has triple, which nothing reads"),
}
# fmt: on


class Description(unittest.TestCase):
    def check(self, row):
        plant, refusal = ROWS[row]
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch, "p8.toml")
            path.write_text(plant(REAL))
            if refusal is None:
                self.assertTrue(Release("1.0.0", path).artifacts)
                return
            # A refusal, and no other exception: anything else would reach the user as a traceback.
            with self.assertRaises(Refusal) as refused:
                Release("1.0.0", path)
        self.assertIn(refusal, str(refused.exception))
        self.assertIn("correct it", str(refused.exception))


for _row in ROWS:
    setattr(Description, f"test_{_row}", lambda self, row=_row: self.check(row))

if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print("\n".join(ROWS))
        sys.exit(0)
    tests = [f"Description.test_{r}" for r in sys.argv[1:]]
    unittest.main(argv=sys.argv[:1] + tests, verbosity=2)
