#!/usr/bin/env python3
"""Checks that the release refuses a description (release/p8.toml) it cannot make a release of,
as it reads it and before anything is built, naming the field and never with a traceback: a row
a case, each the real description with one fault planted, and the words the refusal must hold.

Usage: check_description.py --list | check_description.py [CASE]...
"""

import importlib
import inspect
import re
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE))
import release  # noqa: E402
from release.description import DESCRIPTION, Release, module  # noqa: E402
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
    "arm64_wine_of_no_release": (replaced('emulator = "wine"', 'emulator = "tools/wine-arm64"'),
                                 "x86_64-windows's sources name no wine: give the Debian release"),
    "arm64_wine_of_unknown_release": (replaced('emulator = "wine"', 'emulator = "tools/wine-arm64"'
                                               '\nsources = { wine = "forky" }'),
                                      "name 'forky', no Debian release of [debian]"),
    "malformed_elf": (replaced('"ELF64, X86-64, little endian"', '"ELF64 X86-64"'),
                      "elf is not 'ELF<32|64>, <machine>, <little|big> endian'"),
    "unknown_only_with": (replaced('only-with = "rpm"', 'only-with = "rpms"'),
                          "only-with is none of debian, rpm, oci"),
    "field_nothing_reads": (replaced('triplet = "x86_64-linux-gnu"',
                                     'triplet = "x86_64-linux-gnu"\ntriple = "x"'),
                            "has triple, which nothing reads"),
    "also_on_not_commands": (replaced('also-on = { arm1176 = "qemu-arm -cpu arm1176" }',
                                      "also-on = { x = 5 }"),
                             "armv5te-linux's also-on is not a table of strings"),
    "emulator_unbalanced_quote": (replaced('emulator = "wine"', "emulator = \"wine '\""),
                                  "x86_64-windows's emulator is not a command as a shell reads it"),
    "unknown_name_in_file_step": (replaced('name = "p8-{version}.cdx.json"',
                                           'name = "p8-{release}.cdx.json"'),
                                  "[file.bom]'s name names release, unknown"),
    "unbalanced_brace_in_format": (replaced('"p8-{version}-{platform}.tar.gz"',
                                            '"p8-{version-{platform}.tar.gz"'),
                                   "[format.tarball]'s file 'p8-{version-{platform}.tar.gz' is no "
                                   "template"),
    "unbalanced_brace_in_file_step": (replaced('name = "p8-{version}.cdx.json"',
                                               'name = "p8-{version.cdx.json"'),
                                      "[file.bom]'s name 'p8-{version.cdx.json' is no template"),
    "platform_column_in_file": (replaced('file = "p8-{version}-oci.tar"',
                                         'file = "p8-{version}-{oci}.tar"'),
                                "the name 'p8-1.0.0-linux/amd64.tar', which is no file's name"),
    "conversion_in_file": (replaced('"p8-{version}-{platform}.tar.gz"',
                                    '"p8-{version!r}-{platform}.tar.gz"'),
                           "[format.tarball]'s file gives {version} a conversion or format"),
    "signer_without_sign": (replaced('sign = "authenticode"', 'sign = "zip"'),
                            "x86_64-windows's sign 'zip' has a module release/zip.py with no "
                            "sign()"),
    "installer_without_installs": (replaced('installs = "tarball"', ""),
                                   "[file.installer] has no installs"),
    "installer_of_no_format": (replaced('installs = "tarball"', 'installs = "tarbal"'),
                               "[file.installer]'s installs names 'tarbal', which is no "
                               "[format.<name>]"),
    "deb_without_section": (replaced('section = "math"\n', ""), "[format.deb] has no section"),
    "rpm_without_group": (replaced('group = "Productivity/Scientific/Math"\n', ""),
                          "[format.rpm] has no group"),
    "debian_field_in_package": (replaced('licence = "MIT"', 'licence = "MIT"\nsection = "math"'),
                                "[package] has section, which nothing reads"),
    "build_nothing_unpacks": (replaced('link = "musl"\nfile = "p8-{version}-{platform}.tar.gz"',
                                       'link = "glibc"\nfile = "p8-{version}-{platform}.tar.gz"'),
                              "packs the build x86_64-linux-musl in no format whose module "
                              "unpacks it"),
    # A module planted beside the release's: the contract every format's, file's and signer's
    # module holds to, checked as the description is read.
    "format_without_pack": (replaced("[format.zip]", "[format.cab]"),
                            "[format.cab] has a module release/cab.py with no pack()",
                            {"cab": "def unpack(path, into):\n    pass\n"}),
    "file_without_make": (replaced("[file.bom]", "[file.spdx]"),
                          "[file.spdx] has a module release/spdx.py with no make()",
                          {"spdx": "def tests(add, root):\n    pass\n"}),
    "parameter_nobody_gives": (replaced("[file.bom]", "[file.spdx]"),
                               "release/spdx.py whose make() takes colour, which the release "
                               "gives no step",
                               {"spdx": "def make(file, into, colour='red'):\n    pass\n"}),
    "unpack_of_other_parameters": (replaced("[format.zip]", "[format.cab]"),
                                   "release/cab.py whose unpack() takes (archive, into), not "
                                   "(path, into)",
                                   {"cab": "def pack(artifact, output):\n    pass\n\n\n"
                                           "def unpack(archive, into):\n    pass\n"}),
    # Refused as the release starts, by the check() of a format's module, which is given the
    # release: (how the fault is planted, the refusal's words, modules planted, the version).
    "msi_major_over_255": (lambda text: text, "whose major is at most 255, not 256", {}, "256.0.0"),
    "msi_minor_over_255": (lambda text: text, "whose minor is at most 255, not 256", {}, "1.256.0"),
    "msi_build_over_65535": (lambda text: text, "whose build is at most 65535, not 65536", {},
                             "1.0.65536"),
    "msi_folder_not_ascii": (replaced('root = "p8"\n', 'root = "p8\u00e9"\n'),
                             "[format.msi] installs 'p8\u00e9/p8.exe', which is not ASCII"),
}
# fmt: on


def checked(release):
    """The checks of RELEASE by its formats' modules that take the release alone, as the release
    starts: what a format cannot be made of."""
    for format_ in release.formats:
        check = getattr(module(format_), "check", None)
        if check and list(inspect.signature(check).parameters) == ["release"]:
            check(release)


class Description(unittest.TestCase):
    def check(self, row):
        plant, refusal, *more = ROWS[row]
        modules, version = more[0] if more else {}, more[1] if len(more) > 1 else "1.0.0"
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch, "p8.toml")
            path.write_text(plant(REAL))
            for name, text in modules.items():
                Path(scratch, f"{name}.py").write_text(text)
            # The release's modules are found in its package's folders: the scratch one with them.
            folders = release.__path__
            release.__path__ = [*folders, scratch]
            try:
                if refusal is None:
                    self.assertTrue(Release(version, path).artifacts)
                    self.assertIsNone(checked(Release(version, path)))
                    return
                # A refusal, and no other exception: anything else would reach the user as a
                # traceback.
                with self.assertRaises(Refusal) as refused:
                    checked(Release(version, path))
            finally:
                release.__path__ = folders
                for name in modules:
                    sys.modules.pop(f"release.{name}", None)
                importlib.invalidate_caches()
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
