"""Signs the checksum file with minisign: SHA256SUMS.minisig beside it, its trusted comment naming
p8 and the version. Ed25519 signatures are deterministic and both comments are fixed, so the same
key signs the same file into the same bytes. The secret key is read where it lies, by minisign
alone."""

import base64
import binascii
import hashlib
import re
import subprocess
import sys
from pathlib import Path

from .process import Refusal, run

# A minisign secret key file: a comment line, then base64 of the signature algorithm ("Ed"), the
# key derivation ("Sc": scrypt, the rest encrypted with the password; two zero bytes: none), the
# checksum's ("B2": BLAKE2b-256), the salt (32 bytes), opslimit and memlimit (8 each), then the key
# id (8), the Ed25519 secret key (64: its seed, then its public key) and the checksum (32) of the
# signature algorithm, key id and secret key. The public key file's second line is base64 of "Ed",
# the key id and the public key.
SECRET_KEY_SIZE, PUBLIC_KEY_SIZE = 158, 42
ENCODED_SIZE = (SECRET_KEY_SIZE + 2) // 3 * 4  # the secret key's base64 characters
MAKE = "make one with minisign -G -s KEY"

# An Ed25519 private key in PKCS #8 (DER), but for its 32-byte seed, as openssl reads one.
PKCS8_ED25519 = bytes.fromhex("302e020100300506032b657004220420")


def ed25519_public_key(seed):
    """The Ed25519 public key of the 32-byte secret SEED, as openssl derives it."""
    done = subprocess.run(["openssl", "pkey", "-inform", "DER", "-pubout", "-outform", "DER"],
                          input=PKCS8_ED25519 + seed, capture_output=True)  # fmt: skip
    return done.stdout[-32:] if done.returncode == 0 else b""


def protected(key):
    """Whether the minisign secret key file KEY asks for a password. Refuses, with the remedy, a
    file minisign cannot sign with: unreadable, empty, cut short, not base64, a public key, or
    damaged, where no password hides its secret key: its checksum or its public half does not
    match its seed. (minisign 0.11 writes a key without a password with a zero checksum, and signs
    with a damaged one, into signatures its public key refuses.)"""
    named = f"the minisign secret key {key} (P8_SIGNING_KEY)"
    try:
        lines = Path(key).read_bytes().decode(errors="replace").splitlines()
    except OSError as error:
        raise Refusal(
            f"cannot read {named}: {error.strerror}: give the path of a file this user can read"
        )
    if not lines:
        raise Refusal(f"{named} is empty: give the file minisign -G wrote with -s, or {MAKE}")
    if not lines[0].startswith("untrusted comment:"):
        raise Refusal(
            f"{named} is not a minisign key file (its first line is no 'untrusted comment:'): "
            f"give the file minisign -G wrote with -s, or {MAKE}"
        )
    encoded = lines[1].strip() if len(lines) > 1 else ""
    if not re.fullmatch(r"[A-Za-z0-9+/]*={0,2}", encoded):
        raise Refusal(
            f"{named} is damaged: its second line is not base64: give the file minisign -G wrote "
            f"with -s, or {MAKE}"
        )
    try:
        data = base64.b64decode(encoded, validate=True)
    except binascii.Error:
        data = b""
    if len(data) == PUBLIC_KEY_SIZE and data[:2] == b"Ed":
        raise Refusal(
            f"{named} is a minisign public key: give its secret key, the file minisign -G wrote "
            "with -s (by default ~/.minisign/minisign.key)"
        )
    if len(encoded) < ENCODED_SIZE:
        raise Refusal(
            f"{named} is truncated, or not a secret key: its second line has {len(encoded)} of "
            f"the {ENCODED_SIZE} characters of a secret key: copy it again from the file "
            "minisign -G wrote with -s"
        )
    if len(data) != SECRET_KEY_SIZE or data[:2] != b"Ed" or data[4:6] != b"B2":
        raise Refusal(
            f"{named} is not a minisign secret key, or is damaged: give the file minisign -G wrote "
            f"with -s, or {MAKE}"
        )
    if data[2:4] == b"Sc":
        return True
    if data[2:4] != bytes(2):
        raise Refusal(
            f"{named} is protected in a way minisign does not know ({data[2:4]!r}): {MAKE}"
        )
    key_id, secret, checksum = data[54:62], data[62:126], data[126:]
    recomputed = hashlib.blake2b(data[:2] + key_id + secret, digest_size=32).digest()
    if checksum not in (recomputed, bytes(32)) or ed25519_public_key(secret[:32]) != secret[32:]:
        raise Refusal(
            f"{named} is damaged: its secret key does not match its checksum or its public key: "
            "copy it again from the file minisign -G wrote, or from a backup"
        )
    return False


def check_key(key):
    """Refuses, with the remedy, a minisign secret key the release cannot sign with: one
    protected() refuses, or one that asks for a password where there is no terminal to ask on
    (minisign would read it from standard input, and wait there for ever on an open pipe)."""
    if protected(key) and not sys.stdin.isatty():
        raise Refusal(
            f"the signing key {key} (P8_SIGNING_KEY) is protected by a password, and there is no "
            "terminal to ask for it: make the release from a terminal, or without P8_SIGNING_KEY "
            "and sign dist/SHA256SUMS by hand with minisign -S -s KEY -m dist/SHA256SUMS"
        )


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
