#!/usr/bin/env python3
"""Checks that the release refuses, before it builds anything, a version or change log it cannot
release, saying what to correct: a row a case, each a CHANGELOG.md and the refusal's words, or
None where the release goes on.

Usage: check_source.py --list | check_source.py [CASE]...
"""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))
from release.source import changelog_entry, read  # noqa: E402
from release.process import Refusal  # noqa: E402

ENTRY = "## 1.0.0 (2026-12-14)\n\n- The first release.\n"


def entries(*headings, body="- A change.\n"):
    """A CHANGELOG.md of entries with these headings, each listing one change, then 1.0.0's."""
    return "".join(f"## {heading}\n\n{body}\n" for heading in headings) + ENTRY


# fmt: off
ROWS = {
    # name: (version, CHANGELOG.md, the refusal's words)
    "released": ("1.0.0", f"# Changelog\n\n{ENTRY}", None),
    "entry_missing": ("1.0.1", ENTRY, "no entry for 1.0.1"),
    "not_the_newest": ("1.0.0", entries("1.0.1 (2026-12-15)"), "its newest is 1.0.1"),
    "two_numbers": ("1.0", entries("1.0 (2026-12-14)"), "'## 1.0 (2026-12-14)'"),
    "four_numbers": ("1.0.0.0", entries("1.0.0.0 (2026-12-14)"), "not an entry heading"),
    "pre_release": ("1.0.0-rc1", entries("1.0.0-rc1 (2026-12-14)"), "not an entry heading"),
    "impossible_date": ("1.0.0", entries("1.0.0 (2026-13-45)"), "which is no date"),
    "malformed_newer_entry": ("1.0.0", entries("1.0.1 (soon)"), "no date YYYY-MM-DD"),
    "malformed_heading": ("1.0.0", entries("Unreleased"), "not an entry heading"),
    "empty_entry": ("1.0.0", "## 1.0.0 (2026-12-14)\n\nNone.\n", "lists no change"),
}
# fmt: on


class Source(unittest.TestCase):
    def check(self, row):
        version, changelog, refusal = ROWS[row]
        if refusal is None:
            changes, date = changelog_entry(version, changelog)
            self.assertEqual((changes, str(date)), ("- The first release.", "2026-12-14"))
            return
        with self.assertRaises(Refusal) as refused:
            changelog_entry(version, changelog)
        self.assertIn(refusal, str(refused.exception))

    def test_version_not_major_minor_patch(self):
        for version in ("1.0", "1.0.0.0", "1.0.0-rc1", "01.0.0"):
            with self.subTest(version=version), self.assertRaises(Refusal) as refused:
                read(version)
            self.assertIn("is not MAJOR.MINOR.PATCH", str(refused.exception))


for _row in ROWS:
    setattr(Source, f"test_{_row}", lambda self, row=_row: self.check(row))

if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print(
            "\n".join(
                n.removeprefix("test_") for n in unittest.TestLoader().getTestCaseNames(Source)
            )
        )
        sys.exit(0)
    unittest.main(argv=sys.argv[:1] + [f"Source.test_{r}" for r in sys.argv[1:]], verbosity=2)
