"""Signs the checksum file with minisign: SHA256SUMS.minisig beside it, its trusted comment naming
p8 and the version. Ed25519 signatures are deterministic and both comments are fixed, so the same
key signs the same file into the same bytes. The secret key is read where it lies, by minisign
alone, which also decides whether it is a key it signs with: the release asks it, never reads the
key itself."""

import subprocess
import sys
import tempfile
from pathlib import Path

from .process import Refusal, run

MAKE = "give the file minisign -G wrote with -s, or make one with minisign -G -s KEY"


def minisign_says(*arguments):
    """Runs minisign with standard input closed, so that it asks for no password, and returns
    whether it failed and what it said, on one line."""
    done = subprocess.run(["minisign", *map(str, arguments)], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)  # fmt: skip
    return done.returncode != 0, " ".join((done.stdout + done.stderr).split())


def check_key(key):
    """Refuses, with the remedy, a minisign secret key the release cannot sign with, as minisign
    itself finds it: a file it cannot read or sign with, one whose signature fails against the
    public key minisign recovers from it (a damaged key: minisign 0.11 signs with one), or one
    that asks for a password where there is no terminal to ask on (minisign would read it from
    standard input, and wait there for ever on an open pipe). A key with a password, given a
    terminal, is left to minisign to ask for when it signs."""
    named = f"the minisign secret key {key} (P8_SIGNING_KEY)"
    try:
        with open(key, "rb"):
            pass
    except OSError as error:
        raise Refusal(
            f"cannot read {named}: {error.strerror}: give the path of a file this user can read"
        )
    with tempfile.TemporaryDirectory(prefix="p8-minisign.") as work:
        message, signature, public = (Path(work, n) for n in ("p8", "p8.minisig", "p8.pub"))
        message.write_bytes(b"p8\n")
        failed, said = minisign_says("-S", "-s", key, "-m", message, "-x", signature)
        if failed and said.startswith("Password:"):
            if sys.stdin.isatty():
                return
            raise Refusal(
                f"{named} is protected by a password, and there is no terminal to ask for it: "
                "make the release from a terminal, or without P8_SIGNING_KEY and sign "
                "dist/SHA256SUMS by hand with minisign -S -s KEY -m dist/SHA256SUMS"
            )
        if failed:
            raise Refusal(f"minisign cannot sign with {named} (minisign: {said}): {MAKE}")
        failed, said = minisign_says("-R", "-s", key, "-p", public)
        if not failed:
            failed, said = minisign_says("-V", "-p", public, "-m", message, "-x", signature)
        if failed:
            raise Refusal(
                f"{named} is damaged: minisign signs with it, but the signature fails against the "
                f"public key it holds (minisign: {said}): copy it again from the file minisign -G "
                "wrote, or from a backup"
            )


def check(signing_key):
    """The checks of the release's minisign key, made before the build."""
    check_key(signing_key)


def minisign(key, checksums, signature, version):
    trusted = f"p8 {version}"
    untrusted = f"signature of the p8 {version} checksums, by the p8 release key"
    check_key(key)  # the build step may have no terminal where plan had one
    run(
        "minisign",
        "-S",
        "-s",
        key,
        "-m",
        checksums,
        "-x",
        signature,
        "-t",
        trusted,
        "-c",
        untrusted,
        stdin=None,
    )
