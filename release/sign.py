"""Signs the checksum file with minisign: SHA256SUMS.minisig beside it, its trusted comment naming
p8 and the version. Ed25519 signatures are deterministic and both comments are fixed, so the same
key signs the same file into the same bytes. The secret key is read where it lies, by minisign
alone."""

import base64
import sys
from pathlib import Path

from .process import Refusal, run


def protected(key):
    """Whether the minisign secret key file KEY asks for a password: in its second line, base64,
    the signature algorithm (2 bytes), then the key derivation's ("Sc", scrypt; zeros: none)."""
    try:
        lines = Path(key).read_text().splitlines()
        return base64.b64decode(lines[1])[2:4] == b"Sc"
    except (OSError, IndexError, ValueError) as error:
        raise Refusal(f"cannot read the minisign secret key {key} (P8_SIGNING_KEY): {error}")


def minisign(key, checksums, signature, version):
    trusted = f"p8 {version}"
    untrusted = f"signature of the p8 {version} checksums, by the p8 release key"
    # minisign asks a password on the terminal, or reads it from standard input, where it would
    # wait for ever on an open pipe: without a terminal, stop at once.
    if protected(key) and not sys.stdin.isatty():
        raise Refusal(
            f"the signing key {key} (P8_SIGNING_KEY) is protected by a password, and there is no "
            f"terminal to ask for it: build from a terminal, or sign by hand with: minisign -S -s "
            f"'{key}' -m '{checksums}' -t '{trusted}' -c '{untrusted}'"
        )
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
