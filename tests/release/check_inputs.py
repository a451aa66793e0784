#!/usr/bin/env python3
"""Checks that the release refuses, at its start, a key, an address, a path or a set of options
it cannot use, in one line that names the option and says what to do, each by the check() of the
module it belongs to (the options together through the release's preflight): a table for each
kind of input, a row a case, each made in a scratch folder with the real tools (minisign, gpg,
sqv, openssl), with the words its refusal holds, or None where the release goes on. And that the
release's start removes what a release stopped by SIGKILL left in TMPDIR, and nothing else; no
table leaves a gpg-agent running. A table runs in one process, each row a subtest named after it;
the keys its rows start from are made once for the table, and shared by the rows that can share
them. A row whose tool is missing is skipped, and says so; a table where one was exits with 77.

Usage: check_inputs.py --list | check_inputs.py [TABLE [ROW]...]
"""

import base64
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from functools import cached_property, partial
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))
from release import authenticode, inputs, openpgp, pipeline, provenance, sign  # noqa: E402
from release.__main__ import preflight  # noqa: E402
from release.description import Release, module  # noqa: E402
from release.process import Refusal  # noqa: E402

SKIPPED = 77
NOW = int(time.time())
DAY = 86400
# Keys are made ten days ago and the release's commit is a day old, unless a row says otherwise.
MADE, EPOCH = NOW - 10 * DAY, NOW - DAY
MISSING = set()  # the tools a row needed, and found missing


def noise(size):
    """SIZE bytes of noise, the same each run."""
    return random.Random(size).randbytes(size)


def agents(folder):
    """The gpg-agents still running whose home is in FOLDER: (process id, command line)."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            words = (entry / "cmdline").read_bytes().split(b"\0")
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if state != "Z" and Path(words[0].decode(errors="replace")).name == "gpg-agent":
            command = b" ".join(words).decode(errors="replace")
            if str(folder) in command:
                found.append((int(entry.name), command))
    return found


def needs(tool, package):
    if shutil.which(tool) is None:
        MISSING.add(tool)
        raise unittest.SkipTest(f"{tool} is not installed (Debian: {package})")


# Minisign keys: made by minisign -G, once for the table, then cut, changed or protected with a
# password as a row says, in a file of the row's own.


class MinisignKeys:
    """The key pairs the minisign rows start from, each made by minisign in FOLDER when a row
    first needs it: (secret, public). The rows only read them."""

    def __init__(self, folder):
        self.folder = folder

    @cached_property
    def plain(self):
        return minisign_pair(self.folder / "plain")

    @cached_property
    def protected(self):
        """A pair whose secret key has the password "pw", which minisign signs with given it, and
        refuses given another."""
        secret, public = minisign_pair(self.folder / "protected")
        protect(secret, "pw")
        signs(secret, public, "pw")
        return secret, public


def minisign_pair(folder):
    """A key pair made by minisign in FOLDER, without a password: (secret, public)."""
    needs("minisign", "minisign")
    folder.mkdir(parents=True)
    secret, public = folder / "minisign.key", folder / "minisign.pub"
    subprocess.run(
        ["minisign", "-G", "-W", "-s", secret, "-p", public],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        check=True,
    )
    return secret, public


def protect(secret, password):
    """Protects SECRET, a secret key file minisign made without a password, with PASSWORD, as
    minisign -G does given one: XORs its key id, secret key and checksum with scrypt of PASSWORD
    and a salt, at the limits the file gives. minisign's own limits cost a gigabyte and seconds;
    these are libsodium's least, which it turns into scrypt's N 2^10, r 8 and p 1."""
    comment, encoded = secret.read_text().splitlines()
    data = bytearray(base64.b64decode(encoded))
    # minisign checks the checksum once it has decrypted the key, to tell a wrong password.
    with_checksum(data)
    salt, opslimit, memlimit = os.urandom(32), 32768, 16 << 20
    stream = hashlib.scrypt(password.encode(), salt=salt, n=2**10, r=8, p=1, dklen=104)
    data[2:4], data[6:38] = b"Sc", salt
    data[38:54] = opslimit.to_bytes(8, "little") + memlimit.to_bytes(8, "little")
    data[54:158] = bytes(a ^ b for a, b in zip(data[54:158], stream))
    secret.write_text(f"{comment}\n{base64.b64encode(data).decode()}\n")


def signs(secret, public, password):
    """Checks that minisign signs with SECRET given PASSWORD, into a signature PUBLIC verifies,
    and refuses to given another password."""
    message = secret.parent / "message"
    message.write_text("p8\n")

    def sign(given):
        command = ["minisign", "-S", "-s", secret, "-m", message]
        return subprocess.run(command, input=f"{given}\n", capture_output=True, text=True)

    wrong, right = sign(f"not {password}"), sign(password)
    if wrong.returncode == 0 or right.returncode != 0:
        raise AssertionError(f"minisign does not take {secret} as protected by {password!r}")
    subprocess.run(["minisign", "-V", "-p", public, "-m", message], capture_output=True, check=True)


def minisign_changed(keys, folder, change):
    """A copy in FOLDER of the secret key without a password, its decoded second line CHANGE
    changed (a bytearray)."""
    comment, encoded = keys.plain[0].read_text().splitlines()
    data = bytearray(base64.b64decode(encoded))
    change(data)
    written = folder / "given.key"
    written.write_text(f"{comment}\n{base64.b64encode(data).decode()}\n")
    return written


def with_checksum(data):
    """Writes the checksum a key without a password may carry (minisign 0.11 writes zeros)."""
    data[126:] = hashlib.blake2b(data[:2] + data[54:126], digest_size=32).digest()


def flip(data, at):
    data[at] ^= 1


def minisign_text(keys, folder, text):
    """A file in FOLDER of TEXT, where a function of the texts of the pair without a password."""
    secret, public = keys.plain
    written = folder / "given.key"
    written.write_bytes(text(secret.read_bytes(), public.read_bytes()))
    return written


def unreadable(keys, folder):
    if os.geteuid() == 0:
        raise unittest.SkipTest("root reads a file whatever its mode: run as another user")
    written = folder / "given.key"
    shutil.copyfile(keys.plain[0], written)
    written.chmod(0)
    return written


MINISIGN_SAYS = "minisign cannot sign with the minisign secret key"
DAMAGED = "is damaged: minisign signs with it, but the signature fails against the public key"
# fmt: off
MINISIGN = {
    # name: (made from the table's keys in a folder of the row's own: the key file, whether
    # standard input is a terminal, the refusal's words or None)
    "minisign_good": (lambda keys, f: keys.plain[0], False, None),
    "minisign_good_with_checksum": (partial(minisign_changed, change=with_checksum), False, None),
    # minisign 0.11 reads no checksum of a key without a password: its seed and public half
    # agree, and so its signatures verify.
    "minisign_good_damaged_checksum": (partial(minisign_changed,
                                               change=lambda d: (with_checksum(d), flip(d, 140))),
                                       False, None),
    "minisign_password_on_terminal": (lambda keys, f: keys.protected[0], True, None),
    "minisign_password_without_terminal": (lambda keys, f: keys.protected[0], False,
                                           "is protected by a password, and there is no terminal"),
    "minisign_missing": (lambda keys, f: f / "missing.key", False,
                         ("cannot read the minisign secret key", "No such file or directory")),
    "minisign_folder": (lambda keys, f: f, False,
                        ("cannot read the minisign secret key", "Is a directory")),
    "minisign_unreadable": (unreadable, False,
                            ("cannot read the minisign secret key", "Permission denied")),
    "minisign_empty": (partial(minisign_text, text=lambda s, p: b""), False,
                       (MINISIGN_SAYS, "Error while loading the secret key file")),
    "minisign_comment_only": (partial(minisign_text, text=lambda s, p: s.splitlines(True)[0]),
                              False, (MINISIGN_SAYS, "Error while loading the secret key file")),
    "minisign_truncated": (partial(minisign_text, text=lambda s, p: s[:150]), False,
                           (MINISIGN_SAYS, "base64 conversion failed")),
    "minisign_random_bytes": (partial(minisign_text, text=lambda s, p: noise(158)), False,
                              (MINISIGN_SAYS, "base64 conversion failed")),
    "minisign_not_base64": (partial(minisign_text, text=lambda s, p: s.replace(b"A", b"*")),
                            False, (MINISIGN_SAYS, "base64 conversion failed")),
    "minisign_public_key": (lambda keys, f: keys.plain[1], False,
                            (MINISIGN_SAYS, "was an actual secret key given?")),
    "minisign_random_key": (partial(minisign_text, text=lambda s, p: s.splitlines(True)[0]
                                    + base64.b64encode(noise(158)) + b"\n"),
                            False, (MINISIGN_SAYS, "Unsupported signature algorithm")),
    "minisign_damaged_seed": (partial(minisign_changed, change=lambda d: flip(d, 70)), False,
                              DAMAGED),
    "minisign_damaged_public_half": (partial(minisign_changed, change=lambda d: flip(d, 120)),
                                     False, DAMAGED),
    "minisign_unknown_protection": (partial(minisign_changed,
                                            change=lambda d: d.__setitem__(slice(2, 4), b"Xx")),
                                    False, (MINISIGN_SAYS, "Unsupported key derivation function")),
}
# fmt: on


# OpenPGP keys: made by gpg in one keyring for the table, dated as a row needs, and exported.


class GnuPG:
    """A keyring in HOME, with an agent of its own, which close() stops."""

    def __init__(self, home):
        needs("gpg", "gpg")
        self.home = home
        self.home.mkdir(mode=0o700)
        # The agent protects a key with a passphrase at the least count gpg allows, rather than
        # one it first spends seconds working out, and then a tenth of a second on each use.
        (self.home / "gpg-agent.conf").write_text("s2k-count 65536\n")
        self.keys = {}

    def __call__(self, *arguments, at=MADE, passphrase="", stdin=None):
        """gpg in this keyring, at the time AT, with PASSPHRASE for any key it makes or exports."""
        return subprocess.run(
            ["gpg", "--homedir", self.home, "--batch", "--pinentry-mode=loopback",
             f"--passphrase={passphrase}", f"--faked-system-time={at}!", *arguments],
            input=stdin,
            capture_output=True,
            text=True,
            check=True,
        ).stdout  # fmt: skip

    def close(self):
        """Stops the keyring's gpg-agent, and says so where gpgconf could not."""
        subprocess.run(["gpgconf", "--homedir", self.home, "--kill", "all"], check=True,
                       capture_output=True)  # fmt: skip

    def generate(self, keys, at=NOW):
        """Makes KEYS (handle: gpg's parameters beyond those of a signing ed25519 key made at MADE
        that never expires) in one gpg run, and learns their fingerprints: self.keys[handle]."""
        blocks = {}
        for handle, given in keys.items():
            parameters = {**ED25519, "Key-Usage": "sign", "Creation-Date": f"seconds={MADE}",
                          **given, "Name-Real": f"p8 {handle}", "Name-Email": "p8@example.org",
                          "Handle": handle}  # fmt: skip
            lines = [f"{name}: {value}" for name, value in parameters.items()]
            blocks[handle] = "".join(f"{line}\n" for line in [*lines, "%commit"])
        # The keys with a passphrase first: %no-protection holds for the rest of the run.
        protected = "".join(block for h, block in blocks.items() if "Passphrase" in keys[h])
        plain = "".join(block for h, block in blocks.items() if "Passphrase" not in keys[h])
        status = self("--status-fd=1", "--generate-key", at=at,
                      stdin=f"{protected}%no-protection\n{plain}")  # fmt: skip
        for line in status.splitlines():
            if line.startswith("[GNUPG:] KEY_CREATED "):
                _, _, _, fingerprint, handle = line.split()
                self.keys[handle] = fingerprint
        unmade = [handle for handle in keys if handle not in self.keys]
        if unmade:
            raise AssertionError(f"gpg did not make the keys {', '.join(unmade)}")

    def add(self, primary, algorithm="ed25519", usage="sign", expire="never", at=MADE):
        self("--quick-add-key", primary, algorithm, usage, expire, at=at)

    def revoke(self, primary):
        """Imports the revocation certificate gpg wrote when it made PRIMARY."""
        certificate = (self.home / "openpgp-revocs.d" / f"{primary}.rev").read_text()
        # gpg writes it with its armour's first line commented out, against a mistaken import.
        uncommented = self.home / "revocation.asc"
        uncommented.write_text(certificate.replace(":-----BEGIN", "-----BEGIN"))
        self("--import", uncommented, at=NOW)

    def export(self, folder, *handles, command="--export-secret-keys", passphrase=""):
        """The keys of HANDLES, exported by COMMAND into a file in FOLDER."""
        written = folder / "openpgp.asc"
        fingerprints = [self.keys[handle] for handle in handles]
        written.write_text(self("--armor", command, *fingerprints, at=NOW, passphrase=passphrase))
        return written


ED25519 = {"Key-Type": "eddsa", "Key-Curve": "ed25519"}
CERTIFIES = {"Key-Usage": "cert"}  # a primary key that only certifies its subkeys
ENCRYPTS = {"Subkey-Type": "ecdh", "Subkey-Curve": "cv25519", "Subkey-Usage": "encrypt"}
# The keys the OpenPGP rows start from, made once: handle: gpg's parameters beyond those of a
# signing ed25519 key made at MADE that never expires. Rows share a key they only export (the
# two expired ones, and ed25519 with the rows that cut it, or export its public key); a row that
# adds a subkey to a key, or revokes it, has one of its own.
# fmt: off
OPENPGP_KEYS = {
    "ed25519": {},
    "second_ed25519": {},
    "rsa2048": {"Key-Type": "RSA", "Key-Length": 2048},
    "nistp256": {"Key-Type": "ECDSA", "Key-Curve": "nistp256"},
    "rsa1024": {"Key-Type": "RSA", "Key-Length": 1024},
    "dsa1024": {"Key-Type": "DSA", "Key-Length": 1024},
    "brainpool": {"Key-Type": "ECDSA", "Key-Curve": "brainpoolP256r1"},
    "expiring_in_1y": {"Expire-Date": "1y"},
    "expiring_in_1d": {"Expire-Date": "1d"},
    "made_now": {"Creation-Date": f"seconds={NOW}"},
    "passphrase": {"Passphrase": "correct horse"},
    "to_revoke": {},
    "signing_subkey": {**CERTIFIES, "Subkey-Type": "eddsa", "Subkey-Curve": "ed25519",
                       "Subkey-Usage": "sign"},
    "rsa1024_signing_subkey": {**CERTIFIES, "Subkey-Type": "RSA", "Subkey-Length": 1024,
                               "Subkey-Usage": "sign"},
    "certifying": CERTIFIES,
    "certifying_older": {**CERTIFIES, "Creation-Date": f"seconds={MADE - 2 * DAY}"},
    "encrypting_subkey": {**CERTIFIES, **ENCRYPTS},
    "signing_and_encrypting_subkey": ENCRYPTS,
}
# A key created tomorrow, made with gpg's clock the day after.
FUTURE_KEYS = {"made_tomorrow": {"Creation-Date": f"seconds={NOW + DAY}"}}
# fmt: on


def openpgp_key(gpg, folder, key="ed25519", command="--export-secret-keys", epoch=EPOCH):
    """The key file of the table's KEY, exported by COMMAND (--export-secret-subkeys leaves the
    primary key's secret out), and the release's date EPOCH."""
    passphrase = {**OPENPGP_KEYS, **FUTURE_KEYS}[key].get("Passphrase", "")
    return gpg.export(folder, key, command=command, passphrase=passphrase), epoch


def revoked(gpg, folder):
    gpg.revoke(gpg.keys["to_revoke"])
    return gpg.export(folder, "to_revoke"), EPOCH


def subkeys(gpg, folder, key, added, command="--export-secret-subkeys", epoch=EPOCH):
    """The table's KEY, with the subkeys ADDED (each as gpg.add takes it), exported by COMMAND."""
    for subkey in added:
        gpg.add(gpg.keys[key], **subkey)
    return openpgp_key(gpg, folder, key, command=command, epoch=epoch)


def two_keys(gpg, folder):
    return gpg.export(folder, "ed25519", "second_ed25519"), EPOCH


def openpgp_file(gpg, folder, text):
    """A file of TEXT, where a function of an ed25519 secret key file's text."""
    key, epoch = openpgp_key(gpg, folder)
    key.write_bytes(text(key.read_bytes()))
    return key, epoch


def sha1_bound(gpg, folder):
    """An ed25519 key whose self-signatures, which bind its user id and make it valid, are over
    SHA-1, made in a keyring of the row's own."""
    own = GnuPG(folder / "gnupg")
    try:
        own("--cert-digest-algo=SHA1", "--quick-gen-key", "p8 <p8@example.org>", "ed25519", "sign",
            "never")  # fmt: skip
        written = folder / "openpgp.asc"
        written.write_text(own("--armor", "--export-secret-keys", at=NOW))
    finally:
        own.close()
    return written, EPOCH


SIGNING_SUBKEY = {"command": "--export-secret-subkeys"}
SQV = "sqv, which apt checks signatures with, refuses the signature it makes"
EXPIRED = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(MADE + DAY))  # a key made to last 1d
# fmt: off
OPENPGP = {
    # name: (made from the table's keyring in a folder of the row's own: the key file and the
    # release's date; the refusal's words or None)
    "openpgp_good_ed25519": (openpgp_key, None),
    "openpgp_good_rsa2048": (partial(openpgp_key, key="rsa2048"), None),
    "openpgp_good_nistp256": (partial(openpgp_key, key="nistp256"), None),
    "openpgp_good_signing_subkey": (partial(openpgp_key, key="signing_subkey", **SIGNING_SUBKEY),
                                    None),
    "openpgp_good_expiring_after_now": (partial(openpgp_key, key="expiring_in_1y"), None),
    # What sqv refuses: its words, and the remedy.
    "openpgp_rsa1024": (partial(openpgp_key, key="rsa1024"), (SQV, "RSA1024")),
    "openpgp_rsa1024_signing_subkey": (partial(openpgp_key, key="rsa1024_signing_subkey",
                                               **SIGNING_SUBKEY), (SQV, "RSA1024")),
    # gpg binds a DSA-1024 key with SHA-1, the most its 160-bit subgroup takes.
    "openpgp_dsa1024": (partial(openpgp_key, key="dsa1024"), (SQV, "SHA1")),
    "openpgp_brainpool": (partial(openpgp_key, key="brainpool"), (SQV, "not bound")),
    "openpgp_sha1_self_signatures": (sha1_bound, (SQV, "SHA1")),
    "openpgp_expired_before_commit": (partial(openpgp_key, key="expiring_in_1d"),
                                      f"it expired on {EXPIRED}"),
    "openpgp_expired_since_commit": (partial(openpgp_key, key="expiring_in_1d",
                                             epoch=MADE + 3600),
                                     f"it expired on {EXPIRED}"),
    "openpgp_signing_subkey_expired": (partial(subkeys, key="certifying",
                                               added=[{"expire": "1d"}]),
                                       ("its signing subkey", f"expired on {EXPIRED}")),
    # gpg signs, at the commit's date, with the newest subkey then valid, which has expired
    # since, though an older one has not.
    "openpgp_signing_subkey_expired_since_commit": (
        partial(subkeys, key="certifying_older", epoch=MADE + 3600,
                added=[{"at": MADE - DAY}, {"expire": "1d"}]),
        ("its signing subkey", f"expired on {EXPIRED}")),
    "openpgp_revoked": (revoked, "it is revoked"),
    "openpgp_made_after_commit": (partial(openpgp_key, key="made_now"),
                                  "created after the commit's date"),
    # gpg takes in no key created after its clock without being told to.
    "openpgp_made_in_the_future": (partial(openpgp_key, key="made_tomorrow"),
                                   "created after the commit's date"),
    "openpgp_passphrase": (partial(openpgp_key, key="passphrase"),
                           "is protected by a passphrase"),
    "openpgp_public_key": (partial(openpgp_key, command="--export"),
                           "holds no secret key, which signs"),
    "openpgp_two_keys": (two_keys, "holds 2 secret keys"),
    "openpgp_no_signing_key": (partial(openpgp_key, key="encrypting_subkey"),
                               "has no key that can sign"),
    "openpgp_no_signing_secret": (partial(openpgp_key, key="signing_and_encrypting_subkey",
                                          **SIGNING_SUBKEY),
                                  "holds the secret of none of its signing keys"),
    "openpgp_empty": (partial(openpgp_file, text=lambda k: b""),
                      "is not an OpenPGP key gpg can read"),
    "openpgp_truncated": (partial(openpgp_file, text=lambda k: k[: len(k) // 2]),
                          "is not an OpenPGP key gpg can read"),
    "openpgp_random_bytes": (partial(openpgp_file, text=lambda k: noise(len(k))),
                             "is not an OpenPGP key gpg can read"),
    "openpgp_missing": (lambda gpg, folder: (folder / "missing.asc", EPOCH),
                        "cannot read the OpenPGP key"),
}
# fmt: on


# Provenance keys: made by openssl.


def openssl_key(folder, options):
    """A private key made by openssl genpkey with OPTIONS."""
    needs("openssl", "openssl")
    key = folder / "provenance.pem"
    subprocess.run(
        ["openssl", "genpkey", *options, "-out", key], check=True, capture_output=True, text=True
    )
    return key


# fmt: off
PROVENANCE = {
    # name: (made in a scratch folder: the key file; the refusal's words or None)
    "provenance_good": (partial(openssl_key, options=["-algorithm", "ed25519"]), None),
    "provenance_passphrase": (partial(openssl_key, options=["-algorithm", "ed25519", "-aes256",
                                                            "-pass", "pass:correct horse"]),
                              "is protected by a passphrase"),
    "provenance_not_ed25519": (partial(openssl_key, options=["-algorithm", "EC", "-pkeyopt",
                                                             "ec_paramgen_curve:P-256"]),
                               "is not an Ed25519 key"),
    "provenance_missing": (lambda f: f / "missing.pem", "cannot read the provenance key"),
}

ADDRESS = {
    # name: (the option, the address given; the refusal's words or None)
    "address_good_https": ("repository_url", "https://example.org/p8/apt", None),
    "address_good_http_port": ("download_url", "http://127.0.0.1:8080/p8/", None),
    "address_good_ipv6": ("source_url", "https://[2001:db8::1]/p8.git", None),
    "address_good_download": ("download_url", "https://example.org/p8/releases/", None),
    # What the files the address is written into would publish, or name files after.
    "address_query": ("download_url", "https://example.org/p8?x=1", "holds a query ('?')"),
    "address_empty_query": ("repository_url", "https://example.org/p8?", "holds a query ('?')"),
    "address_source_query": ("source_url", "https://example.org/p8.git?tag=v1.0.0",
                             "holds a query ('?')"),
    "address_fragment": ("download_url", "https://example.org/p8#x", "holds a fragment ('#')"),
    "address_user": ("download_url", "https://user@example.org/p8",
                     "holds a user's name ('user@')"),
    "address_user_password": ("repository_url", "https://user:secret@example.org/p8",
                              "holds a user's name ('user@')"),
    "address_percent": ("download_url", "https://example.org/p8%20x", "holds a %-encoded"),
    "address_non_ascii": ("source_url", "https://example.org/p\u00e9", "outside ASCII"),
    "address_non_ascii_host": ("download_url", "https://\u00e9xample.org/p8", "outside ASCII"),
    "address_newline": ("repository_url", "https://example.org/p8\nTrusted: yes",
                        "holds a control character ('\\n')"),
    "address_carriage_return": ("repository_url", "https://example.org/p8\r",
                                "holds a control character ('\\r')"),
    "address_escape": ("download_url", "https://example.org/\x1b[2Jp8",
                       "holds a control character ('\\x1b')"),
    "address_space": ("repository_url", "https://example.org/a https://example.net/b",
                      "holds a space (' ')"),
    "address_tab": ("download_url", "https://example.org/\tp8",
                    "holds a control character ('\\t')"),
    "address_no_break_space": ("source_url", "https://example.org/\u00a0p8",
                               "holds a space ('\\xa0')"),
    "address_single_quote": ("download_url", "https://example.org/p8'x",
                             "holds a quote"),
    "address_double_quote": ("download_url", 'https://example.org/p8"', "holds a quote"),
    "address_backslash": ("source_url", "https://example.org\\p8", "holds a backslash"),
    "address_semicolon": ("repository_url", "https://example.org/p8;x", "holds a ';'"),
    "address_less_than": ("source_url", "https://example.org/<p8", "holds a '<'"),
    "address_greater_than": ("source_url", "https://example.org/p8>", "holds a '>'"),
    "address_backtick": ("download_url", "https://example.org/`id`", "holds a backtick"),
    "address_javascript": ("download_url", "javascript:alert(1)",
                           "is not an absolute http:// or https:// address with a host"),
    "address_file": ("repository_url", "file:///srv/p8",
                     "is not an absolute http:// or https:// address with a host"),
    "address_ftp": ("repository_url", "ftp://example.org/p8",
                    "is not an absolute http:// or https:// address with a host"),
    "address_no_scheme": ("download_url", "example.org/p8",
                          "is not an absolute http:// or https:// address with a host"),
    "address_relative": ("source_url", "/srv/p8",
                         "is not an absolute http:// or https:// address with a host"),
    "address_no_host": ("repository_url", "https:///p8",
                        "is not an absolute http:// or https:// address with a host"),
    "address_capital_scheme": ("repository_url", "HTTPS://example.org/p8",
                               "is not an absolute http:// or https:// address with a host"),
    "address_port_out_of_range": ("download_url", "https://example.org:99999/p8",
                                  "is not an address (Port out of range"),
}
# fmt: on


def folders(folder, source="source", build="source/build", tmpdir="tmp", made=True):
    """The source folder, build folder and TMPDIR named so under FOLDER, made where MADE."""
    paths = [folder / source, folder / build, folder / tmpdir]
    for path in paths if made else paths[:2]:
        path.mkdir(parents=True, exist_ok=True)
    return paths


def tmpdir_file(folder):
    source, build, tmpdir = folders(folder, made=False)
    tmpdir.write_text("a file\n")
    return source, build, tmpdir


# fmt: off
PATHS = {
    # name: (made in a scratch folder: the source folder, the build folder and TMPDIR; the
    # refusal's words or None)
    "paths_good": (folders, None),
    "paths_good_space_in_source": (partial(folders, source="p8 source",
                                           build="p8 source/build"), None),
    "paths_source_newline": (partial(folders, source="p8\nsource"),
                             ("the source folder", "holds a control character ('\\n')")),
    "paths_source_semicolon": (partial(folders, source="p8;source"), "holds a ';'"),
    "paths_source_dollar": (partial(folders, source="p8$HOME"), "holds a '$'"),
    "paths_source_quote": (partial(folders, source='p8"source'), "holds a quote"),
    "paths_source_backslash": (partial(folders, source="p8\\source"), "holds a backslash"),
    "paths_source_backtick": (partial(folders, source="p8`id`"), "holds a backtick"),
    "paths_source_bracket": (partial(folders, source="p8[1]"), "holds a '['"),
    "paths_source_not_ascii": (partial(folders, source="p8-café"),
                               "holds a character beyond ASCII"),
    "paths_build_newline": (partial(folders, build="source/build\n"),
                            ("the build folder", "holds a control character ('\\n')")),
    "paths_build_semicolon": (partial(folders, build="source/build;x"), "holds a ';'"),
    "paths_build_dollar": (partial(folders, build="build$x"), "holds a '$'"),
    "tmpdir_space": (partial(folders, tmpdir="temporary files"), "holds a space (' ')"),
    "tmpdir_tab": (partial(folders, tmpdir="tmp\tfiles"), "holds a control character ('\\t')"),
    "tmpdir_dollar": (partial(folders, tmpdir="tmp$x"), "holds a '$'"),
    "tmpdir_double_quote": (partial(folders, tmpdir='tmp"x'), "holds a quote"),
    "tmpdir_single_quote": (partial(folders, tmpdir="tmp'x"), "holds a quote"),
    "tmpdir_semicolon": (partial(folders, tmpdir="tmp;x"), "holds a ';'"),
    "tmpdir_backslash": (partial(folders, tmpdir="tmp\\x"), "holds a backslash"),
    "tmpdir_backtick": (partial(folders, tmpdir="tmp`x`"), "holds a backtick"),
    "tmpdir_missing": (partial(folders, made=False), "is not a folder"),
    "tmpdir_file": (tmpdir_file, "is not a folder"),
    "tmpdir_relative": (lambda f: (*folders(f)[:2], Path("tmp")), "is not an absolute path"),
    # A folder no one, not even root, can make a folder in.
    "tmpdir_not_writable": (lambda f: (*folders(f)[:2], Path("/proc")),
                            "the release cannot make its scratch folders in TMPDIR '/proc'"),
}
# fmt: on

# Authenticode keys and certificates: made by openssl, the keys once for the table; a certificate
# dated other than now is made under faketime.


class AuthenticodeKeys:
    """The keys the Authenticode rows start from, each made by openssl in FOLDER when a row first
    needs it; the rows only read them."""

    def __init__(self, folder):
        self.folder = folder

    def make(self, name, *options):
        key = self.folder / f"{name}.key"
        openssl("genpkey", *options, "-out", key)
        return key

    @cached_property
    def rsa2048(self):
        return self.make("rsa2048", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048")

    @cached_property
    def other(self):
        return self.make("other", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048")

    @cached_property
    def rsa1024(self):
        return self.make("rsa1024", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024")

    @cached_property
    def p256(self):
        return self.make("p256", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256")

    @cached_property
    def protected(self):
        """rsa2048, protected by the passphrase "correct horse"."""
        key = self.folder / "protected.key"
        openssl("pkey", "-in", self.rsa2048, "-aes256", "-passout", "pass:correct horse",
                "-out", key)  # fmt: skip
        return key


def openssl(*arguments, at=None):
    """openssl with ARGUMENTS, under faketime's clock at AT where given."""
    needs("openssl", "openssl")
    clock = []
    if at is not None:
        needs("faketime", "faketime")
        clock = ["faketime", "-f", "@" + time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(at))]
    if at == NOW:
        clock = []
    subprocess.run([*clock, "openssl", *map(str, arguments)], check=True, capture_output=True,
                   env={**os.environ, "TZ": "UTC"})  # fmt: skip


def certificate(keys, folder, key="rsa2048", at=MADE, days=365, usage="codeSigning"):
    """A certificate of the table's KEY, for USAGE, valid for DAYS from AT."""
    written = folder / "cert.pem"
    openssl("req", "-x509", "-key", getattr(keys, key), "-subj", "/CN=p8", "-days", days,
            "-addext", f"extendedKeyUsage={usage}", "-out", written, at=at)  # fmt: skip
    return written


def given(keys, folder, key="rsa2048", cert=None, signs="", **made):
    """The key and certificate files of a row: the table's SIGNS key, or where none the
    certificate's KEY ("": none), and, unless CERT is "", a certificate made as MADE says."""
    cert_file = "" if cert == "" else certificate(keys, folder, key=key or "rsa2048", **made)
    signing = signs or key
    return (str(getattr(keys, signing)) if signing else ""), str(cert_file)


# fmt: off
AUTHENTICODE = {
    # name: (made from the table's keys in a folder of the row's own: the key and certificate
    # files; whether standard input is a terminal; the refusal's words or None)
    "authenticode_good": (given, False, None),
    "authenticode_good_protected_on_terminal": (partial(given, signs="protected"), True, None),
    "authenticode_key_without_cert": (partial(given, cert=""), False,
                                      ("P8_AUTHENTICODE_KEY is given without "
                                       "P8_AUTHENTICODE_CERT", "P8_AUTHENTICODE_CERT too")),
    "authenticode_cert_without_key": (partial(given, key=""), False,
                                      ("P8_AUTHENTICODE_CERT is given without "
                                       "P8_AUTHENTICODE_KEY", "P8_AUTHENTICODE_KEY too")),
    "authenticode_protected_without_terminal": (partial(given, signs="protected"), False,
                                                "is protected by a passphrase, and there is no "
                                                "terminal"),
    # Certificates: checked whatever the key and the terminal.
    "authenticode_expired_in_2020": (partial(given, at=1577836800, days=30), False,
                                     ("expired on 2020-01-31", "renew it")),
    "authenticode_expired_in_2020_protected_on_terminal": (
        partial(given, signs="protected", at=1577836800, days=30), True,
        ("expired on 2020-01-31", "renew it")),
    "authenticode_not_yet_valid": (partial(given, at=NOW), False,
                                   ("not valid until", "after the commit's date",
                                    "release a commit made since")),
    "authenticode_not_yet_valid_protected_on_terminal": (
        partial(given, signs="protected", at=NOW), True, "not valid until"),
    "authenticode_not_for_code_signing": (partial(given, usage="serverAuth"), False,
                                          "is not for code signing"),
    "authenticode_rsa1024": (partial(given, key="rsa1024"), False,
                             "is of an RSA key of 1024 bits"),
    "authenticode_ecdsa": (partial(given, key="p256"), False, "is not of an RSA key"),
    "authenticode_another_key": (partial(given, signs="other"), False,
                                 "is not the Authenticode key"),
    "authenticode_missing_key": (lambda keys, f: (str(f / "missing.key"),
                                                  given(keys, f)[1]),
                                 False, "is no file this user can read"),
}
# fmt: on
OPTION_NAMES = ("signing_key", "openpgp_key", "provenance_key", *authenticode.OPTIONS,
                *inputs.ADDRESSES)  # fmt: skip
# Options given together: through the release's preflight, which has each module check its
# options whenever one of them is given.
# fmt: off
OPTIONS = {
    # name: (made from the Authenticode table's keys in a folder of the row's own: the options;
    # the refusal's words and the options they name, or None)
    "options_authenticode_key_alone": (lambda keys, f: {"authenticode_key": str(keys.rsa2048)},
                                       ("P8_AUTHENTICODE_KEY is given without "
                                        "P8_AUTHENTICODE_CERT")),
    "options_authenticode_cert_alone": (lambda keys, f: {"authenticode_cert": given(keys, f)[1]},
                                        ("P8_AUTHENTICODE_CERT is given without "
                                         "P8_AUTHENTICODE_KEY")),
    "options_authenticode_both": (lambda keys, f: dict(zip(authenticode.OPTIONS,
                                                           given(keys, f))), None),
    "options_authenticode_expired": (lambda keys, f: dict(zip(authenticode.OPTIONS,
                                                              given(keys, f, at=1577836800,
                                                                    days=30))),
                                     "expired on 2020-01-31"),
    "options_repository_url_alone": (lambda keys, f: {"repository_url": "https://example.org/r"},
                                     ("P8_REPOSITORY_URL is given without P8_OPENPGP_KEY")),
    "options_download_url_query": (lambda keys, f: {"download_url": "https://example.org/p8?x=1"},
                                   ("P8_DOWNLOAD_URL", "holds a query ('?')")),
    "options_source_url_user": (lambda keys, f: {"source_url": "https://me@example.org/p8"},
                                ("P8_SOURCE_URL", "holds a user's name")),
}
# fmt: on

TOOLS = {
    # name: (the tool hidden from PATH, the option given a key, made by what; the refusal's words)
    "tools_sqv_missing": ("sqv", "openpgp_key", "P8_OPENPGP_KEY needs sqv, which checks"),
    "tools_minisign_missing": ("minisign", "signing_key", "the release needs minisign"),
    "tools_openssl_missing": ("openssl", "provenance_key", "the release needs openssl"),
}


# Scratch folders left in TMPDIR by releases stopped by SIGKILL, and their gpg-agents.


def dead_process():
    """The id of a process that has ended."""
    ended = subprocess.Popen(["true"])
    ended.wait()
    return ended.pid


def zombie():
    """The id of a process killed a moment ago, not yet collected by its parent, this one."""
    killed = subprocess.Popen(["sleep", "600"])
    killed.kill()
    os.waitid(os.P_PID, killed.pid, os.WEXITED | os.WNOWAIT)  # ended, and left uncollected
    ZOMBIES.append(killed)
    return killed.pid


ZOMBIES = []  # collected once the table has ended


def scratch_folder(tmpdir, pid, step="gnupg", rest="abcd_123"):
    """A folder named as the release names its scratch folders, of the process PID."""
    folder = tmpdir / f"p8-{step}.{pid}.{rest}"
    folder.mkdir(mode=0o700)
    (folder / "secret.asc").write_text("a copy of a secret key\n")
    return folder


def with_agent(folder):
    """FOLDER, with a gpg-agent started in it as a home; its process id."""
    needs("gpg-connect-agent", "gnupg")
    said = subprocess.run(["gpg-connect-agent", "--homedir", folder, "getinfo pid", "/bye"],
                          capture_output=True, text=True, check=True).stdout  # fmt: skip
    return int(next(line for line in said.splitlines() if line.startswith("D "))[2:])


def killed_keyring(gpg, tmpdir):
    """A release's keyring of the table's key, in TMPDIR, whose process was stopped by SIGKILL
    once its gpg-agent ran: the folder and the agent's process id."""
    key = gpg.export(tmpdir.parent, "ed25519")
    program = (
        "import sys, time; sys.path.insert(0, sys.argv[1]); from release import openpgp; "
        "k = openpgp.Keyring(sys.argv[2], int(sys.argv[3])); print(k.home, flush=True); "
        "time.sleep(600)"
    )
    root = str(Path(__file__).resolve().parents[2])
    with subprocess.Popen([sys.executable, "-c", program, root, key, str(EPOCH)],
                          stdout=subprocess.PIPE, text=True,
                          env={**os.environ, "TMPDIR": str(tmpdir)}) as keyring:  # fmt: skip
        home = Path(keyring.stdout.readline().strip())
        agent = with_agent(home)
        keyring.kill()
    return home, agent


# fmt: off
SWEEP = {
    # name: (made in TMPDIR, given the table's keyring: the folder and its agent's process id or
    # None; whether the release's next start removes it)
    "sweep_killed_keyring": (killed_keyring, True),
    "sweep_dead_with_agent": (lambda gpg, d: (f := scratch_folder(d, dead_process()),
                                              with_agent(f)), True),
    "sweep_killed_uncollected": (lambda gpg, d: (scratch_folder(d, zombie()), None), True),
    "sweep_dead_without_agent": (lambda gpg, d: (scratch_folder(d, dead_process(), "rpm"), None),
                                 True),
    "sweep_alive_kept": (lambda gpg, d: (scratch_folder(d, os.getpid()), None), False),
    "sweep_alive_parent_kept": (lambda gpg, d: (scratch_folder(d, os.getppid()), None), False),
    "sweep_unnamed_kept": (lambda gpg, d: (scratch_folder(d, "abcdefgh", rest="x1y2z3w4"),
                                           None), False),
    "sweep_other_name_kept": (lambda gpg, d: (scratch_folder(d, dead_process(), "x.y"), None),
                              False),
    "sweep_link_kept": (lambda gpg, d: (symlink(d), None), False),
}
# fmt: on


def symlink(tmpdir):
    """A link named as a dead release's scratch folder, to a folder of another."""
    target = tmpdir.parent / "elsewhere"
    target.mkdir()
    (target / "kept").write_text("kept\n")
    link = tmpdir / f"p8-gnupg.{dead_process()}.abcd_123"
    link.symlink_to(target)
    return target


def gone(pid):
    """Whether the process PID has ended, given a few seconds to, as an agent told to stop does."""
    for _ in range(50):
        try:
            state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            return True
        if state == "Z":
            return True
        time.sleep(0.1)
    return False


# The tables: name: its rows. Each runs in one process (check_inputs.py TABLE), with the keys its
# rows share made once.
TABLES = {
    "minisign_keys": MINISIGN,
    "openpgp_keys": OPENPGP,
    "provenance_keys": PROVENANCE,
    "addresses": ADDRESS,
    "paths": PATHS,
    "authenticode": AUTHENTICODE,
    "options": OPTIONS,
    "tools": TOOLS,
    "sweep": SWEEP,
}


class Inputs(unittest.TestCase):
    rows = ()  # the rows of the table to run, where not all of them

    def table(self, name):
        """Runs the table NAME's rows, each a subtest, in a folder of its own in a scratch folder
        that also holds the keys the table makes once."""
        scratch = tempfile.TemporaryDirectory(prefix="p8-inputs.")
        folder = Path(scratch.name)
        self.addCleanup(scratch.cleanup)
        # Once each keyring is closed, before the folder goes (which would stop an agent whose
        # socket lies there): no gpg-agent of the table's keyrings runs on.
        self.addCleanup(self.no_agents, folder)
        check = getattr(self, name)(folder / "keys")
        for row in self.rows or TABLES[name]:
            with self.subTest(row=row):
                (folder / row).mkdir()
                check(row, folder / row)

    def no_agents(self, folder):
        """Fails where a gpg-agent of a keyring in FOLDER runs on, stopping it."""
        found = [(pid, command) for pid, command in agents(folder) if not gone(pid)]
        for pid, _ in found:
            os.kill(pid, signal.SIGTERM)
        self.assertEqual(found, [], "gpg-agents left running")

    def refused(self, words, action, named):
        """Runs ACTION; with WORDS (a phrase or several), checks that it refuses in one line that
        holds each and NAMED, the option or the path it refuses, and gives no passphrase advice
        unless WORDS do; without, that it goes on."""
        if words is None:
            action()
            return
        with self.assertRaises(Refusal) as refused:
            action()
        said = str(refused.exception)
        for phrase in (words,) if isinstance(words, str) else words:
            self.assertIn(phrase, said)
        self.assertIn(named, said)
        self.assertNotIn("\n", said, "a refusal is one line")
        if "passphrase" not in str(words):
            self.assertNotIn("passphrase", said)

    # Each table's: made with the folder for its keys, what runs a row in a folder of its own.

    def minisign_keys(self, keys):
        needs("minisign", "minisign")
        keys.mkdir()
        keys = MinisignKeys(keys)

        def check(row, folder):
            make, terminal, words = MINISIGN[row]
            key = make(keys, folder)
            if terminal:
                primary, secondary = os.openpty()
                self.addCleanup(os.close, primary)
                stdin = os.fdopen(secondary)
            else:
                stdin = open(os.devnull)
            self.addCleanup(stdin.close)
            with mock.patch.object(sys, "stdin", stdin):
                self.refused(words, lambda: sign.check(str(key)), "P8_SIGNING_KEY")

        return check

    def openpgp_keys(self, keys):
        needs("sqv", "sqv")  # which the release has check each key's signature
        gpg = GnuPG(keys)
        self.addCleanup(gpg.close)
        gpg.generate(OPENPGP_KEYS)
        gpg.generate(FUTURE_KEYS, at=NOW + 2 * DAY)

        def check(row, folder):
            make, words = OPENPGP[row]
            key, epoch = make(gpg, folder)
            self.refused(words, lambda: openpgp.Keyring(str(key), epoch).close(), "P8_OPENPGP_KEY")

        return check

    def provenance_keys(self, keys):
        needs("openssl", "openssl")  # which the release checks every provenance key with

        def check(row, folder):
            make, words = PROVENANCE[row]
            key = make(folder)
            self.refused(words, lambda: provenance.check(str(key)), "P8_PROVENANCE_KEY")

        return check

    def addresses(self, keys):
        release = Release("")

        def check(row, folder):
            name, url, words = ADDRESS[row]
            named = f"P8_{name.upper()}"
            # Each module the option is of checks it; the source's address, of none, the release.
            checks = [
                module(m).check
                for m in release.modules
                if name in getattr(module(m), "OPTIONS", ()) and hasattr(module(m), "check")
            ]
            checks = checks or [inputs.check]  # fmt: skip
            for checked in checks:
                given = {"openpgp_key": "key", name: url}
                self.refused(words, lambda: pipeline.call(checked, given, epoch=EPOCH), named)

        return check

    def paths(self, keys):
        def check(row, folder):
            make, words = PATHS[row]
            source, build, tmpdir = make(folder)
            named = (
                "TMPDIR"
                if row.startswith("tmpdir")
                else repr(str(source if "source" in row else build))
            )
            with mock.patch.dict(os.environ, {"TMPDIR": str(tmpdir)}):
                self.refused(words, lambda: inputs.check_paths(source, build), named)
                if words is None:
                    self.assertEqual(
                        list(tmpdir.iterdir()), [], "the check left a folder in TMPDIR"
                    )

        return check

    def terminal(self, on_terminal):
        """A standard input that is a terminal where ON_TERMINAL, else /dev/null."""
        if on_terminal:
            primary, secondary = os.openpty()
            self.addCleanup(os.close, primary)
            stdin = os.fdopen(secondary)
        else:
            stdin = open(os.devnull)
        self.addCleanup(stdin.close)
        return mock.patch.object(sys, "stdin", stdin)

    def authenticode(self, keys):
        keys.mkdir()
        keys = AuthenticodeKeys(keys)

        def check(row, folder):
            make, on_terminal, words = AUTHENTICODE[row]
            key, cert = make(keys, folder)
            # The key's refusals name it; the certificate's, the certificate.
            of_key = ("passphrase", "no file", "P8_AUTHENTICODE_KEY is given")
            named = "P8_AUTHENTICODE_CERT"
            if any(phrase in str(words) for phrase in of_key):
                named = "P8_AUTHENTICODE_KEY"
            with self.terminal(on_terminal):
                self.refused(words, lambda: authenticode.check(key, cert, EPOCH), named)

        return check

    def options(self, keys):
        keys.mkdir()
        keys, release = AuthenticodeKeys(keys), Release("1.0.0")
        options = dict.fromkeys(OPTION_NAMES, "")

        def check(row, folder):
            make, words = OPTIONS[row]
            given = make(keys, folder)
            tmpdir = folder / "tmp"
            tmpdir.mkdir()
            named = [f"P8_{name.upper()}" for name in given][-1]
            with mock.patch.dict(os.environ, {"TMPDIR": str(tmpdir)}), mock.patch.object(
                tempfile, "tempdir", str(tmpdir)
            ), self.terminal(False):
                try:
                    preflight(release, folder / "build", {**options, **given}, EPOCH)
                    said = None
                except Refusal as refusal:
                    if str(refusal).startswith("the release needs "):
                        self.skipTest(f"{refusal}: this machine cannot make the release")
                    said = refusal

                def again():
                    if said:
                        raise said

                self.refused(words, again, named)

        return check

    def tools(self, keys):
        gpg = GnuPG(keys)
        self.addCleanup(gpg.close)
        gpg.generate({"ed25519": {}})
        release = Release("1.0.0")

        def check(row, folder):
            hidden, name, words = TOOLS[row]
            needs(hidden, hidden)  # where it is missing already, the row shows nothing
            bin_ = folder / "bin"
            bin_.mkdir()
            for directory in os.environ["PATH"].split(os.pathsep):
                for tool in Path(directory).glob("*") if Path(directory).is_dir() else ():
                    link = bin_ / tool.name
                    if tool.name != hidden and not link.exists() and os.access(tool, os.X_OK):
                        link.symlink_to(tool)
            key = str(gpg.export(folder, "ed25519")) if name == "openpgp_key" else "key"
            options = {**dict.fromkeys(OPTION_NAMES, ""), name: key}
            tmpdir = folder / "tmp"
            tmpdir.mkdir()
            with mock.patch.dict(os.environ, {"PATH": str(bin_), "TMPDIR": str(tmpdir)}), \
                    mock.patch.object(tempfile, "tempdir", str(tmpdir)):  # fmt: skip
                if name == "openpgp_key":
                    action = lambda: openpgp.Keyring(key, EPOCH).close()  # noqa: E731
                else:
                    action = lambda: preflight(release, folder / "build", options, EPOCH)  # noqa
                self.refused(words, action, hidden)

        return check

    def sweep(self, keys):
        gpg = GnuPG(keys)
        self.addCleanup(gpg.close)
        self.addCleanup(lambda: [process.wait() for process in ZOMBIES])
        gpg.generate({"ed25519": {}})

        def check(row, folder):
            make, removed = SWEEP[row]
            tmpdir = folder / "tmp"
            tmpdir.mkdir()
            found, agent = make(gpg, tmpdir)
            if agent:
                self.addCleanup(lambda: gone(agent) or os.kill(agent, signal.SIGTERM))
            with mock.patch.object(tempfile, "tempdir", str(tmpdir)):
                inputs.sweep()
            if removed:
                self.assertFalse(found.exists(), f"{found} is left")
                if agent:
                    self.assertTrue(gone(agent), f"its gpg-agent ({agent}) runs on")
            else:
                self.assertTrue(found.exists(), f"{found} was removed")
                self.assertEqual(len(list(tmpdir.iterdir())), 1, "a folder was removed")
                if agent:
                    self.assertFalse(gone(agent), "its gpg-agent was stopped")

        return check


for _table in TABLES:
    setattr(Inputs, f"test_{_table}", lambda self, table=_table: self.table(table))


class Result(unittest.TextTestResult):
    """Names each row that passes, as unittest names each that fails or is skipped."""

    def addSubTest(self, test, subtest, err):
        if err is None and self.showAll:
            self._write_status(subtest, "ok")
        super().addSubTest(test, subtest, err)


def main(arguments):
    """Runs the table ARGUMENTS name, or only the rows of it they name after it (every table
    where they name none): 0 where each row passed, 1 where one failed, 77 where none failed but
    a tool one needed is missing, or each was skipped, saying why."""
    tables, rows = arguments[:1] or list(TABLES), list(dict.fromkeys(arguments[1:]))
    unknown = [name for name in tables if name not in TABLES]
    unknown += [row for row in rows if row not in TABLES.get(tables[0], rows)]
    if unknown:
        print(f"no such table or row: {', '.join(unknown)} (--list lists the tables)")
        return 1
    suite = unittest.TestSuite()
    for table in tables:
        test = Inputs(f"test_{table}")
        test.rows = rows
        suite.addTest(test)
    result = unittest.TextTestRunner(verbosity=2, resultclass=Result).run(suite)
    if not result.wasSuccessful():
        return 1
    for test, reason in result.skipped:
        print(f"skipped: {test}: {reason}")
    ran = len(rows) or sum(len(TABLES[table]) for table in tables)
    if MISSING or len(result.skipped) >= ran:
        return SKIPPED
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print("\n".join(TABLES))
        sys.exit(0)
    sys.exit(main(sys.argv[1:]))
