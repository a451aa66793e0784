#!/usr/bin/env python3
"""Holds the documents' tables of platforms to the release's description (release/p8.toml): the
README's install table has a row for each platform and no other, naming what uname -m says on its
processors, its artifacts and its Debian architecture; CONTRIBUTING's table of emulated processors
has a row for each platform and no other, with its Debian architecture.

Usage: check_documents.py
"""

import re
import sys
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE))
from release.description import Release  # noqa: E402

RELEASE = Release("<version>")


def table(document, first_header):
    """The rows of the Markdown table in DOCUMENT whose header's first cell is FIRST_HEADER, each
    a list of its cells with their code quotes removed."""
    lines = document.splitlines()
    for start, line in enumerate(lines):
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if line.startswith("|") and cells[0] == first_header:
            break
    else:
        raise AssertionError(f"no table headed '{first_header}'")
    rows = []
    for line in lines[start + 2 :]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip().replace("`", "") for cell in line.strip().strip("|").split("|")])
    return rows


class PlatformTables(unittest.TestCase):
    maxDiff = None

    def assert_rows(self, document, documented, expected):
        """The platforms of DOCUMENTED and EXPECTED by name, missing or added, then their cells."""
        missing = sorted(set(expected) - set(documented))
        added = sorted(set(documented) - set(expected))
        self.assertFalse(missing, f"{document} has no row for {', '.join(missing)}")
        self.assertFalse(
            added, f"{document} has a row for {', '.join(added)}, no platform of the description"
        )
        self.assertEqual(documented, expected, f"{document} differs from the release's description")

    def test_readme_install_table(self):
        """A row a platform, found by its tarball or zip: what uname -m says on its processors
        (Linux alone: the installer goes by it), its Debian architecture, and the endings of its
        Debian package and RPM where it has them, as the description names the files."""
        documented = {}
        for _, uname, debian, archive, deb, rpm in table(
            (SOURCE / "README.md").read_text(), "platform"
        ):
            documented[re.sub(r"\.(tar\.gz|zip)$", "", archive)] = (uname, debian, deb, rpm)
        expected = {}
        for platform in RELEASE.platforms:
            files = {a.format: a.file for a in RELEASE.artifacts if a.build.platform == platform}
            deb = files.get("deb", "").removeprefix("p8_<version>_")
            rpm = files.get("rpm", "").removeprefix("p8-<version>-1.")
            linux = platform.system == "Linux"
            uname = ", ".join(platform.uname_names) if linux else ""
            expected[platform.name] = (uname, platform.debian, deb, rpm)
        self.assert_rows("README.md's install table", documented, expected)

    def test_contributing_emulator_table(self):
        rows = table((SOURCE / "CONTRIBUTING.md").read_text(), "platform")
        documented = {row[0]: row[1] for row in rows}
        expected = {p.name: p.debian or "—" for p in RELEASE.platforms}
        self.assert_rows("CONTRIBUTING.md's table of emulated processors", documented, expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
