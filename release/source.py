"""The release's facts from the source and git, each checked before anything is built: the commit,
its time, the version and its CHANGELOG.md entry. Each refusal names its cause and the remedy."""

import datetime
import os
import re
import subprocess
from dataclasses import dataclass

from .description import SOURCE
from .process import Refusal

# The form CHANGELOG.md gives each version, newest first: "## <version> (<date>)", then "- " items.
HEADING = re.compile(r"^## (\S+) \((.*)\)$")
VERSION = re.compile(r"^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$")


@dataclass(frozen=True)
class Source:
    version: str  # as released: with "+dirty" for a trial from uncommitted changes
    commit: str
    epoch: int
    changes: str  # this version's entry of CHANGELOG.md, its "- " items as written
    date: datetime.date
    suffix: str = ""  # what the version has beyond project()'s: "+dirty"


def git(*arguments):
    try:
        done = subprocess.run(["git", *arguments], cwd=SOURCE, capture_output=True, text=True)
    except FileNotFoundError:
        raise Refusal("a release is made from a git clone, and git is not installed (Debian: git)")
    if done.returncode != 0:
        fix = ""
        if "dubious ownership" in done.stderr:
            fix = f" To trust this clone: git config --global --add safe.directory {SOURCE}"
        error = " ".join(done.stderr.split())
        raise Refusal(f"git {' '.join(arguments)} failed in {SOURCE}: {error}{fix}")
    return done.stdout.strip()


def changelog_entry(version, text):
    """The items and date of VERSION's entry, which must be the newest; refuses a malformed
    heading, an impossible date and an empty entry."""
    entries = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.startswith("## "):
            if entries and line.strip():
                entries[-1][2].append(line)
            continue
        heading = HEADING.match(line)
        if not heading or not VERSION.match(heading.group(1)):
            raise Refusal(
                f"CHANGELOG.md line {number}, '{line}', is not an entry heading "
                "'## MAJOR.MINOR.PATCH (YYYY-MM-DD)': correct it"
            )
        try:
            date = datetime.date.fromisoformat(heading.group(2))
        except ValueError:
            raise Refusal(
                f"CHANGELOG.md line {number} dates {heading.group(1)} '{heading.group(2)}', "
                "which is no date YYYY-MM-DD: correct it"
            )
        entries.append((heading.group(1), date, []))
    if not entries or entries[0][0] != version:
        newest = f"its newest is {entries[0][0]}" if entries else "it has none"
        raise Refusal(
            f"CHANGELOG.md has no entry for {version} as its newest ({newest}): add "
            f"'## {version} (YYYY-MM-DD)' above the others, with what changed"
        )
    _, date, lines = entries[0]
    if not any(line.startswith("- ") for line in lines):
        raise Refusal(f"CHANGELOG.md's entry for {version} lists no change ('- ...'): add them")
    return "\n".join(lines).strip(), date


def read(version, dirty=False):
    """The release's source facts for VERSION (project()'s), or a refusal."""
    if not VERSION.match(version):
        raise Refusal(f"version {version} is not MAJOR.MINOR.PATCH: set it in CMakeLists.txt")
    changed = git("status", "--porcelain", "--untracked-files=no")
    if changed and not dirty:
        raise Refusal(
            f"the release refuses a tree with uncommitted changes to tracked files "
            f"({changed.splitlines()[0].strip()} ...): commit them, or configure with "
            f"-DP8_RELEASE_DIRTY=ON for a trial release versioned {version}+dirty"
        )
    for tag in git("tag", "--points-at", "HEAD", "--list", "v*").split():
        if tag != f"v{version}":
            raise Refusal(
                f"the commit is tagged {tag}, but CMakeLists.txt says version {version}: "
                "set the version to the tag's, or move the tag"
            )
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or git("log", "-1", "--format=%ct")
    if not epoch.isdigit():
        raise Refusal(f"SOURCE_DATE_EPOCH must be seconds since 1970, not '{epoch}'")
    text = (SOURCE / "CHANGELOG.md").read_text(encoding="utf-8")
    changes, date = changelog_entry(version, text)
    suffix = "+dirty" if dirty else ""
    return Source(version + suffix, git("rev-parse", "HEAD"), int(epoch), changes, date, suffix)
