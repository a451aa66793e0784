"""What the release is given that belongs to no one module of it, refused at its start, before any
build, where it cannot be used: an address, written into the files of several modules; a source,
build or temporary folder whose path the build's tools cannot take. Each refusal is one line that
names the option or the path and says what to do. And what an earlier release stopped by SIGKILL
left in TMPDIR, removed at the next one's start. A key's refusals are its module's check()."""

import os
import re
import shutil
import subprocess
import tempfile
import unicodedata
from pathlib import Path
from urllib.parse import urlsplit

from .process import Refusal, remove

ADDRESSES = {
    "repository_url": "the repository's address",
    "download_url": "the download address",
    "source_url": "the source's address",
}
# What an address cannot hold: it is written unquoted into apt's and dnf's files, where a space
# separates two addresses and a newline starts a field of its own (a "Trusted: yes"), and into
# the installer's shell script, the package managers' manifests and the provenance.
NOT_IN_ADDRESSES = {"'": "a quote", '"': "a quote", "\\": "a backslash", ";": "a ';'",
                    "<": "a '<'", ">": "a '>'", "`": "a backtick"}  # fmt: skip
# What CMake's lists and gcc's specs files cannot take in the source or build folder's path.
NOT_IN_FOLDERS = {";": "a ';'", "$": "a '$'", '"': "a quote", "\\": "a backslash",
                  "`": "a backtick", "[": "a '['", "]": "a ']'"}  # fmt: skip
# What rpmbuild cannot take in TMPDIR, where it works: its scripts run it unquoted in a shell.
NOT_IN_TMPDIR = {"$": "a '$'", '"': "a quote", "'": "a quote", ";": "a ';'",
                 "\\": "a backslash", "`": "a backtick"}  # fmt: skip
# A scratch folder of the release (process.scratch): p8-<step>.<its process>.<mkdtemp's 8>.
SCRATCH = re.compile(r"p8-[a-z_]+\.([1-9][0-9]*)\.[a-z0-9_]{8}")


def option(name):
    """The CMake option that gives NAME, e.g. P8_SIGNING_KEY for signing_key."""
    return f"P8_{name.upper()}"


def unwanted(text, refused, spaces):
    """What of REFUSED (character: what to call it) TEXT holds first, or a control character, or,
    where SPACES, a space of any kind; None where it holds none."""
    for character in text:
        if unicodedata.category(character) == "Cc":
            return f"a control character ({character!r})"
        if spaces and character.isspace():
            return f"a space ({character!r})"
        if character in refused:
            return refused[character]
    return None


def check_address(name, url):
    """Refuses URL, given as NAME, where it is not an absolute http:// or https:// address of a
    host and a path, or holds what the files it is written into cannot take. Every module that
    writes an address checks it so."""
    if not url:
        return
    named = f"{ADDRESSES[name]} {url!r} ({option(name)})"
    found = unwanted(url, NOT_IN_ADDRESSES, spaces=True)
    if found:
        raise Refusal(
            f"{named} holds {found}, which the files it is written into (apt's and dnf's, the "
            "installer, the manifests, the provenance) cannot take: give it without"
        )
    if not url.isascii() or "%" in url:
        what = "a %-encoded character" if url.isascii() else "a character outside ASCII"
        raise Refusal(
            f"{named} holds {what}, which the files it is written into decode each its own way, "
            "or not at all: give an address of ASCII letters, digits and -._~/: alone (a host's "
            "ASCII name, xn--…)"
        )
    try:
        parts = urlsplit(url)
        parts.port  # an invalid port raises ValueError
    except ValueError as error:
        raise Refusal(f"{named} is not an address ({error}): give one such as https://host/path")
    if not url.startswith(("http://", "https://")) or not parts.hostname:
        raise Refusal(
            f"{named} is not an absolute http:// or https:// address with a host: give one such "
            "as https://host/path"
        )
    # The release's files are named by appending their names to the address, and the address is
    # published: a query or a fragment would end up before each file's name, a user's name and
    # password in every manifest.
    for character, what in (("?", "a query ('?')"), ("#", "a fragment ('#')")):
        if character in url:
            raise Refusal(
                f"{named} holds {what}, and the release's files are named by appending their "
                "names to it: give the address of the folder alone, https://host/path"
            )
    if "@" in parts.netloc:
        raise Refusal(
            f"{named} holds a user's name ('user@'), which every file it is written into would "
            "publish: give it without, and serve the files where users need no password"
        )


def check_download_url(download_url):
    """The checks of the download address, made before the build by each module that writes it
    (the installer, winget's and Scoop's manifests)."""
    check_address("download_url", download_url)


def check_repository_url(openpgp_key, repository_url):
    """The checks of the repository's address, made before the build: the repositories are
    signed, so that an address without the key would make none, saying nothing."""
    if repository_url and not openpgp_key:
        raise Refusal(
            "P8_REPOSITORY_URL is given without P8_OPENPGP_KEY, which signs the repositories "
            "made for that address: give P8_OPENPGP_KEY too, or neither"
        )
    check_address("repository_url", repository_url)


def check(source_url=""):
    """Refuses, with the remedy, what no one module checks: the source's address, which the
    image, the bill of materials, the manifests, the MSI and the provenance all record."""
    check_address("source_url", source_url)


def check_paths(source, build_dir) -> None:
    """Refuses, with the remedy, a source or build folder whose path CMake or gcc cannot take,
    and a TMPDIR the release cannot make its scratch folders in, or rpmbuild cannot work in."""
    folders = (("source folder", source, "move the clone to a folder whose path has none"),
               ("build folder", build_dir, "build in a folder whose path has none"))  # fmt: skip
    for what, path, remedy in folders:
        found = unwanted(str(path), NOT_IN_FOLDERS, spaces=False)
        if not found and not str(path).isascii():  # an MSI, say, names its files in ASCII
            found = "a character beyond ASCII"
        if found:
            raise Refusal(
                f"the {what} {str(path)!r} holds {found}, which CMake and gcc's specs files "
                f"cannot take: {remedy}"
            )
    tmpdir = os.environ.get("TMPDIR") or "/tmp"
    named = f"TMPDIR {tmpdir!r}"
    remedy = "set TMPDIR to another folder, such as /var/tmp"
    found = unwanted(tmpdir, NOT_IN_TMPDIR, spaces=True)
    if found:
        raise Refusal(
            f"{named} holds {found}, which rpmbuild, working there, cannot take: {remedy}"
        )
    if not os.path.isabs(tmpdir):
        raise Refusal(f"{named} is not an absolute path: {remedy}")
    if not os.path.isdir(tmpdir):
        raise Refusal(f"{named} is not a folder: create it, or {remedy}")
    try:
        os.rmdir(tempfile.mkdtemp(prefix="p8-check.", dir=tmpdir))
    except OSError as error:
        raise Refusal(
            f"the release cannot make its scratch folders in {named} ({error.strerror}): "
            f"{remedy}"
        )


def alive(pid):
    """Whether the process PID runs: not where it has gone, nor where it has ended and waits for
    its parent to collect it (a zombie, as a process killed a moment ago may still be)."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state != "Z"


def sweep():
    """Removes what releases stopped by SIGKILL left in TMPDIR: each scratch folder the release
    names, of this user, whose process has gone (a copy of the OpenPGP key among them, in its
    keyring), each after stopping the gpg-agent a keyring there started. A folder of a process
    still alive, or of another name, is left alone."""
    tmpdir = Path(tempfile.gettempdir())
    try:
        entries = list(tmpdir.iterdir())
    except OSError:
        return
    for folder in entries:
        found = SCRATCH.fullmatch(folder.name)
        if not found or alive(int(found[1])):
            continue
        try:
            if not folder.is_dir() or folder.is_symlink() or folder.stat().st_uid != os.getuid():
                continue
        except OSError:
            continue
        if shutil.which("gpgconf"):
            subprocess.run(["gpgconf", "--homedir", folder, "--kill", "all"],
                           stdin=subprocess.DEVNULL, capture_output=True, check=False)  # fmt: skip
        try:
            remove(folder)  # folders buildah's user namespace left unwritable too
        except OSError:
            pass  # left for the next start; nothing of this release is in it
