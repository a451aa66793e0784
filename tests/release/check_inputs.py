#!/usr/bin/env python3
"""Checks that the release refuses, at its start, a key, an address or a path it cannot use, in
one line that names the option and says what to do: a table for each kind of input, a row a case,
each made in a scratch folder with the real tools (minisign, gpg, openssl), with the words its
refusal holds, or None where the release goes on. A table runs in one process, each row a subtest
named after it; the keys its rows start from are made once for the table, and shared by the rows
that can share them. A row whose tool is missing is skipped, and says so; a table where one was
exits with 77.

Usage: check_inputs.py --list | check_inputs.py [TABLE [ROW]...]
"""

import base64
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from functools import cached_property, partial
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))
from release import inputs  # noqa: E402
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


# fmt: off
MINISIGN = {
    # name: (made from the table's keys in a folder of the row's own: the key file, whether
    # standard input is a terminal, the refusal's words or None)
    "minisign_good": (lambda keys, f: keys.plain[0], False, None),
    "minisign_good_with_checksum": (partial(minisign_changed, change=with_checksum), False, None),
    "minisign_password_on_terminal": (lambda keys, f: keys.protected[0], True, None),
    "minisign_password_without_terminal": (lambda keys, f: keys.protected[0], False,
                                           "is protected by a password, and there is no terminal"),
    "minisign_missing": (lambda keys, f: f / "missing.key", False,
                         ("cannot read the minisign secret key", "No such file or directory")),
    "minisign_folder": (lambda keys, f: f, False,
                        ("cannot read the minisign secret key", "Is a directory")),
    "minisign_unreadable": (unreadable, False,
                            ("cannot read the minisign secret key", "Permission denied")),
    "minisign_empty": (partial(minisign_text, text=lambda s, p: b""), False, "is empty"),
    "minisign_comment_only": (partial(minisign_text, text=lambda s, p: s.splitlines(True)[0]),
                              False, "is truncated, or not a secret key"),
    "minisign_truncated": (partial(minisign_text, text=lambda s, p: s[:150]), False,
                           "is truncated, or not a secret key"),
    "minisign_random_bytes": (partial(minisign_text, text=lambda s, p: noise(158)), False,
                              "is not a minisign key file"),
    "minisign_not_base64": (partial(minisign_text, text=lambda s, p: s.replace(b"A", b"*")),
                            False, "its second line is not base64"),
    "minisign_public_key": (lambda keys, f: keys.plain[1], False, "is a minisign public key"),
    "minisign_random_key": (partial(minisign_text, text=lambda s, p: s.splitlines(True)[0]
                                    + base64.b64encode(noise(158)) + b"\n"),
                            False, "is not a minisign secret key, or is damaged"),
    "minisign_damaged_seed": (partial(minisign_changed, change=lambda d: flip(d, 70)), False,
                              "is damaged: its secret key does not match"),
    "minisign_damaged_public_half": (partial(minisign_changed, change=lambda d: flip(d, 120)),
                                     False, "is damaged: its secret key does not match"),
    "minisign_damaged_checksum": (partial(minisign_changed,
                                          change=lambda d: (with_checksum(d), flip(d, 140))),
                                  False, "is damaged: its secret key does not match"),
    "minisign_unknown_protection": (partial(minisign_changed,
                                            change=lambda d: d.__setitem__(slice(2, 4), b"Xx")),
                                    False, "is protected in a way minisign does not know"),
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
        subprocess.run(["gpgconf", "--homedir", self.home, "--kill", "all"], check=False)

    def generate(self, keys):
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
        status = self("--status-fd=1", "--generate-key", at=NOW,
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
# fmt: on


def openpgp_key(gpg, folder, key="ed25519", command="--export-secret-keys", epoch=EPOCH):
    """The key file of the table's KEY, exported by COMMAND (--export-secret-subkeys leaves the
    primary key's secret out), and the release's date EPOCH."""
    passphrase = OPENPGP_KEYS[key].get("Passphrase", "")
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


SIGNING_SUBKEY = {"command": "--export-secret-subkeys"}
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
    "openpgp_rsa1024": (partial(openpgp_key, key="rsa1024"),
                        "its primary key, which binds its signing keys, is RSA of 1024 bits, "
                        "whose signatures Debian 13's apt refuses (RSA1024 is not considered "
                        "secure)"),
    "openpgp_rsa1024_signing_subkey": (partial(openpgp_key, key="rsa1024_signing_subkey",
                                               **SIGNING_SUBKEY),
                                       "is RSA of 1024 bits, whose signatures Debian 13's apt "
                                       "refuses (RSA1024 is not considered secure)"),
    "openpgp_dsa1024": (partial(openpgp_key, key="dsa1024"),
                        "is DSA of 1024 bits, whose signatures Debian 13's apt refuses"),
    "openpgp_brainpool": (partial(openpgp_key, key="brainpool"),
                          "is brainpoolP256r1, which the release does not sign with"),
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
                                  "after the release's commit"),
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
    "address_good_ipv6_query": ("source_url", "https://[2001:db8::1]/p8.git?tag=v1.0.0", None),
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

TOOLS = {
    # name: (the option given a key, where no tool is on PATH; the refusal's words)
    "tools_gpg_missing": ("openpgp_key", "P8_OPENPGP_KEY needs gpg, which is missing"),
    "tools_openssl_missing": (
        "provenance_key",
        "P8_PROVENANCE_KEY needs openssl, which is missing",
    ),
}


# The tables: name: its rows. Each runs in one process (check_inputs.py TABLE), with the keys its
# rows share made once.
TABLES = {
    "minisign_keys": MINISIGN,
    "openpgp_keys": OPENPGP,
    "provenance_keys": PROVENANCE,
    "addresses": ADDRESS,
    "paths": PATHS,
    "tools": TOOLS,
}


class Inputs(unittest.TestCase):
    rows = ()  # the rows of the table to run, where not all of them

    def table(self, name):
        """Runs the table NAME's rows, each a subtest, in a folder of its own in a scratch folder
        that also holds the keys the table makes once."""
        scratch = tempfile.TemporaryDirectory(prefix="p8-inputs.")
        self.addCleanup(scratch.cleanup)
        folder = Path(scratch.name)
        check = getattr(self, name)(folder / "keys")
        for row in self.rows or TABLES[name]:
            with self.subTest(row=row):
                (folder / row).mkdir()
                check(row, folder / row)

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
        needs("openssl", "openssl")  # which the release recomputes a key's public half with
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
                self.refused(
                    words,
                    lambda: inputs.check(signing_key=str(key), epoch=EPOCH),
                    "P8_SIGNING_KEY",
                )

        return check

    def openpgp_keys(self, keys):
        gpg = GnuPG(keys)
        self.addCleanup(gpg.close)
        gpg.generate(OPENPGP_KEYS)

        def check(row, folder):
            make, words = OPENPGP[row]
            key, epoch = make(gpg, folder)
            self.refused(
                words, lambda: inputs.check(openpgp_key=str(key), epoch=epoch), "P8_OPENPGP_KEY"
            )

        return check

    def provenance_keys(self, keys):
        needs("openssl", "openssl")  # which the release checks every provenance key with

        def check(row, folder):
            make, words = PROVENANCE[row]
            key = make(folder)
            self.refused(
                words,
                lambda: inputs.check(provenance_key=str(key), epoch=EPOCH),
                "P8_PROVENANCE_KEY",
            )

        return check

    def addresses(self, keys):
        def check(row, folder):
            name, url, words = ADDRESS[row]
            named = f"P8_{name.upper()}"
            self.refused(words, lambda: inputs.check(**{name: url}, epoch=EPOCH), named)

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

    def tools(self, keys):
        def check(row, folder):
            name, words = TOOLS[row]
            key = folder / "key"
            key.write_text("a key\n")
            option = f"P8_{name.upper()}"
            with mock.patch.dict(os.environ, {"PATH": str(folder / "bin")}):
                self.refused(words, lambda: inputs.check(**{name: str(key)}, epoch=EPOCH), option)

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
