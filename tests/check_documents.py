#!/usr/bin/env python3
"""Holds the documents to the release's description (release/p8.toml) and to themselves:

- the README's install table has a row for each way the release installs p8, and no other: each
  format, and each file of the release that installs a format (the installer, winget's and
  Scoop's manifests; the repository's apt and dnf, a row each); each row names the processors
  its files serve, as its files name them;
- the install guide's table of platforms has a row for each platform and no other, naming what
  uname -m says on its processors, its artifacts and its Debian architecture; CONTRIBUTING's table
  of emulated processors a row for each platform and no other, with its Debian architecture;
- every relative link of the README, the guide and CONTRIBUTING points at a file that is there,
  and its #anchor at a heading of that file;
- every file of the release that the README's and the guide's commands name (in code, or after
  <download>/) is one the release makes, by the description's file names, with <version> and, in
  a format's name, <platform>, <debian>, <rpm> or <oci> standing for any of its platforms.

Usage: check_documents.py
"""

import os
import re
import sys
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE))
from release.description import COLUMNS, Release, module  # noqa: E402

RELEASE = Release("<version>")
README, GUIDE, CONTRIBUTING = (
    SOURCE / p for p in ("README.md", "docs/install.md", "CONTRIBUTING.md")
)


def cells(line):
    """The cells of a Markdown table's row, as written: split at each | not escaped as \\|."""
    return [cell.strip() for cell in re.split(r"(?<!\\)\|", line.strip().strip("|"))]


def table(document, first_header):
    """The header and the rows of the Markdown table in DOCUMENT whose header's first cell is
    FIRST_HEADER, each a list of its cells as written."""
    lines = document.splitlines()
    for start, line in enumerate(lines):
        if line.startswith("|") and cells(line)[0] == first_header:
            break
    else:
        raise AssertionError(f"no table headed '{first_header}'")
    rows = []
    for line in lines[start + 2 :]:
        if not line.startswith("|"):
            break
        rows.append(cells(line))
    return cells(lines[start]), rows


def unquoted(cell):
    return cell.replace("`", "")


def prose_and_code(document):
    """DOCUMENT's text outside code, and its pieces of code: each fenced block and each `span`."""
    prose, code, fenced = [], [], None
    for line in document.splitlines():
        if line.lstrip().startswith("```"):
            if fenced is None:
                fenced = []
            else:
                code.append("\n".join(fenced))
                fenced = None
        elif fenced is not None:
            fenced.append(line)
        else:
            prose.append(line)
    text = "\n".join(prose)
    code += [span.replace("\\|", "|") for span in re.findall(r"`([^`]+)`", text)]
    return re.sub(r"`[^`]+`", "", text), code


def anchors(document):
    """The anchors of DOCUMENT's headings, as GitHub makes them: lower case, what is neither a
    letter, a digit, a space, '-' nor '_' left out, spaces as '-', a repeated one numbered."""
    made, seen, fenced = [], {}, False
    for line in document.splitlines():
        fenced ^= line.lstrip().startswith("```")
        heading = None if fenced else re.match(r"#{1,6} +(.*?) *#* *$", line)
        if heading:
            slug = re.sub(r"[^\w\- ]", "", heading[1].lower()).replace(" ", "-")
            made.append(f"{slug}-{seen[slug]}" if slug in seen else slug)
            seen[slug] = seen.get(slug, 0) + 1
    return made


def broken_links(path):
    """Each relative link of the Markdown file PATH that points at no file, or at no heading of
    it: (link, why)."""
    prose, _ = prose_and_code(path.read_text())
    broken = []
    for target in re.findall(r"\]\(([^)\s]+)(?: \"[^\"]*\")?\)", prose):
        if re.match(r"[a-z][a-z0-9+.-]*:", target):  # https:, mailto:: not a file of the tree
            continue
        name, _, anchor = target.partition("#")
        linked = (path.parent / name).resolve() if name else path
        if not linked.exists():
            broken.append((target, f"{os.path.relpath(linked, SOURCE)} is not there"))
        elif anchor and (linked.suffix != ".md" or anchor not in anchors(linked.read_text())):
            broken.append((target, f"{linked.name} has no heading #{anchor}"))
    return broken


def made_names():
    """The names of the files the release makes and of the folders its archives hold them in,
    and its formats' names with a placeholder for the platform, <platform>, <debian>, <rpm> or
    <oci>, which a document writes for 'yours'."""
    names = {a.file for a in RELEASE.artifacts} | {a.root for a in RELEASE.artifacts}
    names |= {f.name for f in RELEASE.files}
    for described in RELEASE.formats.values():
        values = {k: v for k, v in described.items() if isinstance(v, str)}
        values.update(name=RELEASE.name, version=RELEASE.version, platform="<platform>")
        values.update({column: f"<{column}>" for column in COLUMNS})
        names |= {described[key].format(**values) for key in ("file", "root")}
    return names


# What a command names as a file of the release: what follows <download>/; a name of the
# package's with a placeholder in it (p8-<version>…, p8_<version>…); a script or manifest of the
# package's (p8-… or p8_… ending in .sh, .json or .yaml); and the checksum file and its signature.
# A name written as the start of one, ending in "…", must start one.
DOWNLOADED = re.compile(r"<download>/([^\s'\"|&;)`]+)")
RELEASE_NAME = re.compile(
    r"(?<![\w<>.-])(p8[-_][^\s'\"|&;)`]*<[^\s'\"|&;)`]*"
    r"|p8[-_][\w.+-]*\.(?:sh|json|yaml)|SHA256SUMS[\w.]*)(?![\w.])"
)


def is_made(name, made):
    """Whether NAME is one of MADE, or, ending in "…", the start of one."""
    if name.endswith("…"):
        return any(m.startswith(name.removesuffix("…")) for m in made)
    return name in made


def named_files(document):
    """The release's files DOCUMENT's code names."""
    _, code = prose_and_code(document)
    named = set()
    for piece in code:
        named.update(DOWNLOADED.findall(piece))
        named.update(RELEASE_NAME.findall(piece))
    return named


def ways():
    """{way: (formats it installs, the file step it is a client of, or "")}: each format installs
    its own artifacts; a file of the release installs the formats its values name, one way, but
    for a value keyed by a client of the file's (the repository's apt and dnf), each its own way.
    A value keyed by a format's name, or by a field the file's module declares as its own (the
    installer's installs), is what the file itself installs."""
    found = {format_: ((format_,), "") for format_ in RELEASE.formats}
    for file in RELEASE.files:
        declared = {
            f.split(":")[0].rstrip("?") for f in getattr(module(file.step), "FIELDS", "").split()
        }
        installed = {k: v for k, v in file.settings.items() if v in RELEASE.formats}
        own = tuple(v for k, v in installed.items() if k in RELEASE.formats or k in declared)
        if own:
            found[file.step] = (own, "")
        for key, format_ in installed.items():
            if key not in RELEASE.formats and key not in declared:
                found[key] = ((format_,), file.step)
    return found


def processors(formats):
    """The processors the artifacts of FORMATS serve, as their files name them: by the platform's
    column that a format made only with it takes (its Debian or RPM architecture, its platform in
    the image), or else by the platform's name."""
    named = []
    for format_ in formats:
        column = RELEASE.formats[format_].get("only-with")
        for artifact in RELEASE.artifacts_of(format_):
            for build in artifact.builds:
                name = getattr(build.platform, column) if column else build.platform.name
                if name not in named:
                    named.append(name)
    return named


class Documents(unittest.TestCase):
    maxDiff = None

    def assert_rows(self, document, documented, expected):
        """The rows of DOCUMENTED and EXPECTED by name, missing or added, then their cells."""
        missing = [name for name in expected if name not in documented]
        added = [name for name in documented if name not in expected]
        self.assertFalse(missing, f"{document} has no row for {', '.join(missing)}")
        self.assertFalse(
            added, f"{document} has a row for {', '.join(added)}, which the description has not"
        )
        for name, cells in expected.items():
            self.assertEqual(
                documented[name], cells, f"{document}'s row for {name} differs from the description"
            )

    def test_readme_install_table(self):
        """A row a way, found by the way its first cell names, holding the processors its files
        serve in its 'processors' cell, each in code; a row naming no way, or two, fails."""
        header, rows = table(README.read_text(), "way")
        column = header.index("processors")
        expected_ways = ways()
        documented = {}
        for row in rows:
            words = set(re.findall(r"[\w-]+", unquoted(row[0]).lower()))
            named = [w for w in expected_ways if w in words]
            self.assertEqual(
                len(named), 1, f"README.md's install row '{row[0]}' names {len(named)} ways of "
                f"the description ({', '.join(named) or 'none'}), not one: name it by one of "
                f"{', '.join(expected_ways)}"
            )  # fmt: skip
            self.assertNotIn(named[0], documented, f"README.md has two rows for {named[0]}")
            documented[named[0]] = sorted(re.findall(r"`([^`]+)`", row[column]))
        expected = {w: sorted(processors(formats)) for w, (formats, _) in expected_ways.items()}
        self.assert_rows("README.md's install table", documented, expected)

    def test_guide_platform_table(self):
        """A row a platform, found by its tarball or zip: what uname -m says on its processors
        (Linux alone: the installer goes by it), its Debian architecture, and the endings of its
        Debian package and RPM where it has them, as the description names the files."""
        documented = {}
        for row in table(GUIDE.read_text(), "platform")[1]:
            _, uname, debian, archive, deb, rpm = map(unquoted, row)
            documented[re.sub(r"\.(tar\.gz|zip)$", "", archive)] = (uname, debian, deb, rpm)
        expected = {}
        for platform in RELEASE.platforms:
            files = {a.format: a.file for a in RELEASE.artifacts if a.build.platform == platform}
            deb = files.get("deb", "").removeprefix("p8_<version>_")
            rpm = files.get("rpm", "").removeprefix("p8-<version>-1.")
            linux = platform.system == "Linux"
            uname = ", ".join(platform.uname_names) if linux else ""
            expected[platform.name] = (uname, platform.debian, deb, rpm)
        self.assert_rows("docs/install.md's table of platforms", documented, expected)

    def test_contributing_emulator_table(self):
        rows = table(CONTRIBUTING.read_text(), "platform")[1]
        documented = {unquoted(row[0]): unquoted(row[1]) for row in rows}
        expected = {p.name: p.debian or "—" for p in RELEASE.platforms}
        self.assert_rows("CONTRIBUTING.md's table of emulated processors", documented, expected)

    def test_links(self):
        for path in (README, GUIDE, CONTRIBUTING):
            with self.subTest(document=path.name):
                broken = broken_links(path)
                self.assertFalse(
                    broken,
                    f"{path.relative_to(SOURCE)} links where nothing is: "
                    + "; ".join(f"({target}): {why}" for target, why in broken),
                )

    def test_named_files_are_made(self):
        made = made_names()
        for path in (README, GUIDE):
            with self.subTest(document=path.name):
                unknown = sorted(
                    name for name in named_files(path.read_text()) if not is_made(name, made)
                )
                self.assertFalse(
                    unknown,
                    f"{path.relative_to(SOURCE)} names {', '.join(unknown)}, which the release "
                    "does not make (release/p8.toml names its files)",
                )


if __name__ == "__main__":
    unittest.main(verbosity=2)
