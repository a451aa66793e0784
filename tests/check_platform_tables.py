#!/usr/bin/env python3
"""Checks that the documents' tables of platforms follow the platform table (cmake/platforms.cmake,
given as the JSON the build writes of it): the README's install table has a row for each platform
and no other, naming its artifacts and its Debian architecture; CONTRIBUTING's table of emulated
processors has a row for each platform and no other, with its Debian architecture.

Usage: check_platform_tables.py PLATFORMS_JSON SOURCE_DIR
"""

import json
import re
import sys
import unittest
from pathlib import Path

PLATFORMS, SOURCE = [], Path()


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
        missing, added = sorted(set(expected) - set(documented)), sorted(
            set(documented) - set(expected)
        )
        self.assertFalse(missing, f"{document} has no row for {', '.join(missing)}")
        self.assertFalse(
            added, f"{document} has a row for {', '.join(added)}, no platform of the table"
        )
        self.assertEqual(documented, expected, f"{document} differs from the platform table")

    def test_readme_install_table(self):
        """A row a platform, found by its tarball or zip: its Debian architecture, and the
        endings of its Debian package and RPM where it has them."""
        rows = table((SOURCE / "README.md").read_text(), "platform")
        documented = {}
        for row in rows:
            _, _, debian, archive, deb, rpm = row
            name = re.sub(r"\.(tar\.gz|zip)$", "", archive)
            documented[name] = (debian, deb, rpm)
        expected = {}
        for platform in PLATFORMS:
            debian = platform["debian"] if platform["system"] == "linux" else ""
            deb = f"{platform['debian']}.deb" if "glibc" in platform["builds"] else ""
            rpm = (
                f"{platform['rpm']}.rpm" if platform["rpm"] and "musl" in platform["builds"] else ""
            )
            expected[platform["name"]] = (debian, deb, rpm)
        self.assert_rows("README.md's install table", documented, expected)

    def test_contributing_emulator_table(self):
        rows = table((SOURCE / "CONTRIBUTING.md").read_text(), "platform")
        documented = {row[0]: row[1] for row in rows}
        expected = {p["name"]: p["debian"] or "—" for p in PLATFORMS}
        self.assert_rows("CONTRIBUTING.md's table of emulated processors", documented, expected)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    PLATFORMS = json.loads(Path(sys.argv[1]).read_text())
    SOURCE = Path(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
