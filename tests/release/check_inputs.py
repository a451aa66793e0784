#!/usr/bin/env python3
"""Checks that the release refuses, at its start, a key, an address or a path it cannot use, in
one line that names the option and says what to do: a table for each kind of input, a row a case,
each made in a scratch folder with the real tools (minisign, gpg, openssl), with the words its
refusal holds, or None where the release goes on. A row whose tool is missing is skipped (77), and
says so.

Usage: check_inputs.py --list | check_inputs.py [ROW]...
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
from functools import partial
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


def noise(size):
    """SIZE bytes of noise, the same each run."""
    return random.Random(size).randbytes(size)


def needs(tool, package):
    if shutil.which(tool) is None:
        raise unittest.SkipTest(f"{tool} is not installed (Debian: {package})")


# Minisign keys: made by minisign -G, then cut or changed as a row says.


def minisign_pair(folder, password=None):
    """A key pair made by minisign in FOLDER, with PASSWORD or none: (secret, public)."""
    needs("minisign", "minisign")
    secret, public = folder / "minisign.key", folder / "minisign.pub"
    subprocess.run(
        ["minisign", "-G", *([] if password else ["-W"]), "-s", secret, "-p", public],
        input=None if password is None else f"{password}\n{password}\n",
        stdin=subprocess.DEVNULL if password is None else None,
        capture_output=True,
        text=True,
        check=True,
    )
    return secret, public


def minisign_changed(folder, change):
    """A secret key without a password whose decoded second line CHANGE changed (a bytearray)."""
    secret, _ = minisign_pair(folder)
    comment, encoded = secret.read_text().splitlines()
    data = bytearray(base64.b64decode(encoded))
    change(data)
    secret.write_text(f"{comment}\n{base64.b64encode(data).decode()}\n")
    return secret


def with_checksum(data):
    """Writes the checksum a key without a password may carry (minisign 0.11 writes zeros)."""
    data[126:] = hashlib.blake2b(data[:2] + data[54:126], digest_size=32).digest()


def flip(data, at):
    data[at] ^= 1


def minisign_text(folder, text):
    """A file of TEXT, where a function of the minisign key pair's texts."""
    secret, public = minisign_pair(folder)
    written = folder / "given.key"
    written.write_bytes(text(secret.read_bytes(), public.read_bytes()))
    return written


def unreadable(folder):
    if os.geteuid() == 0:
        raise unittest.SkipTest("root reads a file whatever its mode: run as another user")
    secret, _ = minisign_pair(folder)
    secret.chmod(0)
    return secret


# fmt: off
MINISIGN = {
    # name: (made in a scratch folder: the key file, whether standard input is a terminal, the
    # refusal's words or None)
    "minisign_good": (lambda f: minisign_pair(f)[0], False, None),
    "minisign_good_with_checksum": (partial(minisign_changed, change=with_checksum), False, None),
    "minisign_password_on_terminal": (lambda f: minisign_pair(f, "pw")[0], True, None),
    "minisign_password_without_terminal": (lambda f: minisign_pair(f, "pw")[0], False,
                                           "is protected by a password, and there is no terminal"),
    "minisign_missing": (lambda f: f / "missing.key", False,
                         ("cannot read the minisign secret key", "No such file or directory")),
    "minisign_folder": (lambda f: f, False,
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
    "minisign_public_key": (lambda f: minisign_pair(f)[1], False, "is a minisign public key"),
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


# OpenPGP keys: made by gpg in a keyring of the row's own, at a time the row gives, and exported.


class GnuPG:
    def __init__(self, folder):
        needs("gpg", "gpg")
        self.home = folder / "gnupg"
        self.home.mkdir(mode=0o700)

    def __call__(self, *arguments, at=MADE, passphrase=""):
        """gpg in this keyring, at the time AT, with PASSPHRASE for any key it makes or exports."""
        return subprocess.run(
            ["gpg", "--homedir", self.home, "--batch", "--pinentry-mode=loopback",
             f"--passphrase={passphrase}", f"--faked-system-time={at}!", *arguments],
            capture_output=True,
            text=True,
            check=True,
        ).stdout  # fmt: skip

    def close(self):
        subprocess.run(["gpgconf", "--homedir", self.home, "--kill", "all"], check=False)

    def fingerprints(self):
        """The fingerprints of the keyring's keys and subkeys, in the order gpg made them."""
        listed = self("--with-colons", "--list-keys", at=NOW).splitlines()
        return [line.split(":")[9] for line in listed if line.startswith("fpr:")]

    def make(self, algorithm="ed25519", usage="sign", expire="never", at=MADE, passphrase=""):
        self("--quick-gen-key", f"p8 {len(self.fingerprints())} <p8@example.org>", algorithm,
             usage, expire, at=at, passphrase=passphrase)  # fmt: skip
        return self.fingerprints()[-1]

    def add(self, primary, algorithm="ed25519", usage="sign", expire="never", at=MADE):
        self("--quick-add-key", primary, algorithm, usage, expire, at=at)

    def revoke(self, primary):
        """Imports the revocation certificate gpg wrote when it made PRIMARY."""
        certificate = (self.home / "openpgp-revocs.d" / f"{primary}.rev").read_text()
        # gpg writes it with its armour's first line commented out, against a mistaken import.
        uncommented = self.home / "revocation.asc"
        uncommented.write_text(certificate.replace(":-----BEGIN", "-----BEGIN"))
        self("--import", uncommented, at=NOW)

    def export(self, *selectors, command="--export-secret-keys", passphrase=""):
        written = self.home.parent / "openpgp.asc"
        written.write_text(self("--armor", command, *selectors, at=NOW, passphrase=passphrase))
        return written


def openpgp_key(gpg, epoch=EPOCH, **made):
    """The secret key file of one key, made as MADE says, and the release's date EPOCH."""
    return gpg.export(gpg.make(**made), passphrase=made.get("passphrase", "")), epoch


def revoked(gpg):
    primary = gpg.make()
    gpg.revoke(primary)
    return gpg.export(primary), EPOCH


def subkeys(gpg, primary, added, command="--export-secret-keys", epoch=EPOCH):
    """A key whose primary key is made as PRIMARY says, with the subkeys ADDED (each as gpg.add
    takes it), exported by COMMAND: --export-secret-subkeys leaves the primary key's secret out."""
    fingerprint = gpg.make(**primary)
    for subkey in added:
        gpg.add(fingerprint, **subkey)
    return gpg.export(fingerprint, command=command), epoch


def two_keys(gpg):
    gpg.make()
    gpg.make()
    return gpg.export(), EPOCH


def public_key(gpg):
    return gpg.export(gpg.make(), command="--export"), EPOCH


def openpgp_file(gpg, text):
    """A file of TEXT, where a function of an ed25519 secret key file's text."""
    key, epoch = openpgp_key(gpg)
    key.write_bytes(text(key.read_bytes()))
    return key, epoch


SIGNING_SUBKEY = {"primary": {"usage": "cert"}, "command": "--export-secret-subkeys"}
EXPIRED = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(MADE + DAY))  # a key made to last 1d
# fmt: off
OPENPGP = {
    # name: (made with a GnuPG in a scratch folder: the key file and the release's date; the
    # refusal's words or None)
    "openpgp_good_ed25519": (openpgp_key, None),
    "openpgp_good_rsa2048": (partial(openpgp_key, algorithm="rsa2048"), None),
    "openpgp_good_nistp256": (partial(openpgp_key, algorithm="nistp256"), None),
    "openpgp_good_signing_subkey": (partial(subkeys, added=[{}], **SIGNING_SUBKEY), None),
    "openpgp_good_expiring_after_now": (partial(openpgp_key, expire="1y"), None),
    "openpgp_rsa1024": (partial(openpgp_key, algorithm="rsa1024"),
                        "its primary key, which binds its signing keys, is RSA of 1024 bits, "
                        "whose signatures Debian 13's apt refuses (RSA1024 is not considered "
                        "secure)"),
    "openpgp_rsa1024_signing_subkey": (partial(subkeys, added=[{"algorithm": "rsa1024"}],
                                               **SIGNING_SUBKEY),
                                       "is RSA of 1024 bits, whose signatures Debian 13's apt "
                                       "refuses (RSA1024 is not considered secure)"),
    "openpgp_dsa1024": (partial(openpgp_key, algorithm="dsa1024"),
                        "is DSA of 1024 bits, whose signatures Debian 13's apt refuses"),
    "openpgp_brainpool": (partial(openpgp_key, algorithm="brainpoolP256r1"),
                          "is brainpoolP256r1, which the release does not sign with"),
    "openpgp_expired_before_commit": (partial(openpgp_key, expire="1d"),
                                      f"it expired on {EXPIRED}"),
    "openpgp_expired_since_commit": (partial(openpgp_key, expire="1d", epoch=MADE + 3600),
                                     f"it expired on {EXPIRED}"),
    "openpgp_signing_subkey_expired": (partial(subkeys, added=[{"expire": "1d"}],
                                               **SIGNING_SUBKEY),
                                       ("its signing subkey", f"expired on {EXPIRED}")),
    # gpg signs, at the commit's date, with the newest subkey then valid, which has expired
    # since, though an older one has not.
    "openpgp_signing_subkey_expired_since_commit": (
        partial(subkeys, primary={"usage": "cert", "at": MADE - 2 * DAY}, epoch=MADE + 3600,
                added=[{"at": MADE - DAY}, {"expire": "1d"}], command="--export-secret-subkeys"),
        ("its signing subkey", f"expired on {EXPIRED}")),
    "openpgp_revoked": (revoked, "it is revoked"),
    "openpgp_made_after_commit": (partial(openpgp_key, at=NOW), "after the release's commit"),
    "openpgp_passphrase": (partial(openpgp_key, passphrase="correct horse"),
                           "is protected by a passphrase"),
    "openpgp_public_key": (public_key, "holds no secret key, which signs"),
    "openpgp_two_keys": (two_keys, "holds 2 secret keys"),
    "openpgp_no_signing_key": (partial(subkeys, primary={"usage": "cert"},
                                       added=[{"algorithm": "cv25519", "usage": "encr"}]),
                               "has no key that can sign"),
    "openpgp_no_signing_secret": (partial(subkeys, primary={},
                                          added=[{"algorithm": "cv25519", "usage": "encr"}],
                                          command="--export-secret-subkeys"),
                                  "holds the secret of none of its signing keys"),
    "openpgp_empty": (partial(openpgp_file, text=lambda k: b""),
                      "is not an OpenPGP key gpg can read"),
    "openpgp_truncated": (partial(openpgp_file, text=lambda k: k[: len(k) // 2]),
                          "is not an OpenPGP key gpg can read"),
    "openpgp_random_bytes": (partial(openpgp_file, text=lambda k: noise(len(k))),
                             "is not an OpenPGP key gpg can read"),
    "openpgp_missing": (lambda gpg: (gpg.home / "missing.asc", EPOCH),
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

ROWS = {**MINISIGN, **OPENPGP, **PROVENANCE, **ADDRESS, **PATHS, **TOOLS}


class Inputs(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="p8-inputs.")
        self.addCleanup(scratch.cleanup)
        self.folder = Path(scratch.name)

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

    def minisign(self, row):
        make, terminal, words = MINISIGN[row]
        key = make(self.folder)
        if terminal:
            primary, secondary = os.openpty()
            self.addCleanup(os.close, primary)
            stdin = os.fdopen(secondary)
        else:
            stdin = open(os.devnull)
        self.addCleanup(stdin.close)
        with mock.patch.object(sys, "stdin", stdin):
            self.refused(
                words, lambda: inputs.check(signing_key=str(key), epoch=EPOCH), "P8_SIGNING_KEY"
            )

    def openpgp(self, row):
        make, words = OPENPGP[row]
        gpg = GnuPG(self.folder)
        self.addCleanup(gpg.close)
        key, epoch = make(gpg)
        self.refused(
            words, lambda: inputs.check(openpgp_key=str(key), epoch=epoch), "P8_OPENPGP_KEY"
        )

    def provenance(self, row):
        make, words = PROVENANCE[row]
        key = make(self.folder)
        self.refused(
            words, lambda: inputs.check(provenance_key=str(key), epoch=EPOCH), "P8_PROVENANCE_KEY"
        )

    def address(self, row):
        name, url, words = ADDRESS[row]
        named = f"P8_{name.upper()}"
        self.refused(words, lambda: inputs.check(**{name: url}, epoch=EPOCH), named)

    def paths(self, row):
        make, words = PATHS[row]
        source, build, tmpdir = make(self.folder)
        named = (
            "TMPDIR"
            if row.startswith("tmpdir")
            else repr(str(source if "source" in row else build))
        )
        with mock.patch.dict(os.environ, {"TMPDIR": str(tmpdir)}):
            self.refused(words, lambda: inputs.check_paths(source, build), named)
            if words is None:
                self.assertEqual(list(tmpdir.iterdir()), [], "the check left a folder in TMPDIR")

    def tools(self, row):
        name, words = TOOLS[row]
        key = self.folder / "key"
        key.write_text("a key\n")
        option = f"P8_{name.upper()}"
        with mock.patch.dict(os.environ, {"PATH": str(self.folder / "bin")}):
            self.refused(words, lambda: inputs.check(**{name: str(key)}, epoch=EPOCH), option)

    def check(self, row):
        table = row.split("_")[0]
        getattr(self, "paths" if table == "tmpdir" else table)(row)


for _row in ROWS:
    setattr(Inputs, f"test_{_row}", lambda self, row=_row: self.check(row))


def main(rows):
    """Runs ROWS (every row where none): 0 where each passed, 1 where one failed, 77 where each
    was skipped, saying why."""
    names = [n.removeprefix("test_") for n in unittest.TestLoader().getTestCaseNames(Inputs)]
    unknown = [row for row in rows if row not in names]
    if unknown:
        print(f"no such row: {', '.join(unknown)} (--list lists them)")
        return 1
    suite = unittest.TestSuite(Inputs(f"test_{row}") for row in rows or names)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.skipped and len(result.skipped) == result.testsRun:
        for _, reason in result.skipped:
            print(f"skipped: {reason}")
        return SKIPPED
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print("\n".join(ROWS))
        sys.exit(0)
    sys.exit(main(sys.argv[1:]))
