"""What the release is given, refused at its start, before any build, where it cannot be used: a
key that cannot sign, or whose signatures users' tools would refuse; an address the files it is
written into cannot hold; a source, build or temporary folder whose path the build's tools cannot
take. Each refusal is one line that names the option and says what to do."""

import os
import shutil
import tempfile
import unicodedata
from urllib.parse import urlsplit

from . import openpgp, provenance, sign
from .process import Refusal

ADDRESSES = {
    "repository_url": "the repository's address",
    "download_url": "the download address",
    "source_url": "the source's address",
}
# What an address cannot hold: it is written unquoted into apt's and dnf's files, where a space
# separates two addresses and a newline starts a field of its own (a "Trusted: yes"), and into
# the installer's shell script and the provenance.
NOT_IN_ADDRESSES = {"'": "a quote", '"': "a quote", "\\": "a backslash", ";": "a ';'",
                    "<": "a '<'", ">": "a '>'", "`": "a backtick"}  # fmt: skip
# What CMake's lists and gcc's specs files cannot take in the source or build folder's path.
NOT_IN_FOLDERS = {";": "a ';'", "$": "a '$'", '"': "a quote", "\\": "a backslash",
                  "`": "a backtick"}  # fmt: skip
# What rpmbuild cannot take in TMPDIR, where it works: its scripts run it unquoted in a shell.
NOT_IN_TMPDIR = {"$": "a '$'", '"': "a quote", "'": "a quote", ";": "a ';'",
                 "\\": "a backslash", "`": "a backtick"}  # fmt: skip


def option(name):
    """The CMake option that gives NAME, e.g. P8_SIGNING_KEY for signing_key."""
    return f"P8_{name.upper()}"


def needs(tool, name):
    if not shutil.which(tool):
        raise Refusal(
            f"{option(name)} needs {tool}, which is missing: tools/install-deps package (as root)"
        )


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
    """Refuses URL, given as NAME, where it is not an absolute http:// or https:// address with a
    host, or holds what the files it is written into cannot take."""
    named = f"{ADDRESSES[name]} {url!r} ({option(name)})"
    found = unwanted(url, NOT_IN_ADDRESSES, spaces=True)
    if found:
        raise Refusal(
            f"{named} holds {found}, which the files it is written into (apt's and dnf's, the "
            "installer, the provenance) cannot take: give it without, percent-encoded (%20 for "
            "a space)"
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


def check(
    *,
    signing_key="",
    openpgp_key="",
    provenance_key="",
    repository_url="",
    download_url="",
    source_url="",
    epoch: int,
) -> None:
    """Refuses, with the remedy, the first of the options given that the release cannot use: a
    minisign key that cannot sign here, an OpenPGP key whose signatures apt or dnf would refuse
    (EPOCH: the release's date, which its signatures bear), a provenance key that is not an
    Ed25519 private key, an address that is not a plain http:// or https:// one."""
    if signing_key:
        needs("openssl", "signing_key")  # which recomputes the key's public half
        sign.check_key(signing_key)
    if openpgp_key:
        needs("gpg", "openpgp_key")
        openpgp.Keyring(openpgp_key, epoch).close()
    if provenance_key:
        needs("openssl", "provenance_key")
        provenance.check_key(provenance_key)
    for name, url in zip(ADDRESSES, (repository_url, download_url, source_url)):
        if url:
            check_address(name, url)


def check_paths(source, build_dir) -> None:
    """Refuses, with the remedy, a source or build folder whose path CMake or gcc cannot take,
    and a TMPDIR the release cannot make its scratch folders in, or rpmbuild cannot work in."""
    folders = (("source folder", source, "move the clone to a folder whose path has none"),
               ("build folder", build_dir, "build in a folder whose path has none"))  # fmt: skip
    for what, path, remedy in folders:
        found = unwanted(str(path), NOT_IN_FOLDERS, spaces=False)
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
