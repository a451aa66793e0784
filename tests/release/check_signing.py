#!/usr/bin/env python3
"""Checks how the release signs its checksum file, with throwaway minisign keys made here: the
signature verifies and names p8 and the version; it is refused for a changed checksum file and for
another key; signing twice gives the same bytes; a key protected by a password stops at once when
there is no terminal to ask it on; the secret key is copied nowhere. Where the release was signed,
also verifies its signature with the public key minisign recreates from the release's key (KEY).

Usage: check_signing.py BUILD_DIR [KEY]
"""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from made import SOURCE, Made


MADE, KEY = None, None
SKIPPED = 77
SIGN = """import sys
from release import process, sign
try:
    sign.minisign(*sys.argv[1:])
except process.Refusal as refusal:
    sys.exit(str(refusal))
"""


def minisign(*arguments, password=None):
    """Runs minisign; a password, where given, goes to its standard input."""
    return subprocess.run(
        ["minisign", *arguments],
        input=None if password is None else f"{password}\n{password}\n",
        stdin=None if password is not None else subprocess.DEVNULL,
        capture_output=True,
        text=True,
        check=False,
    )


def make_key(folder, name, password=None):
    """A throwaway key pair in FOLDER: (public key file, secret key file)."""
    public, secret = folder / f"{name}.pub", folder / f"{name}.key"
    options = [] if password else ["-W"]
    made = minisign("-G", *options, "-p", str(public), "-s", str(secret), password=password)
    if made.returncode != 0:
        raise RuntimeError(f"minisign -G failed: {made.stderr}")
    return public, secret


class Signing(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.keys = Path(scratch.name) / "keys"
        self.release = Path(scratch.name) / "release"
        self.keys.mkdir()
        self.release.mkdir()
        self.checksums = self.release / "SHA256SUMS"
        shutil.copyfile(MADE.dist / MADE.release.file("checksums"), self.checksums)
        self.public, self.secret = make_key(self.keys, "release")

    def sign(self, secret, stdin=subprocess.DEVNULL):
        """Signs as the release does, in a process of its own, whose standard input is STDIN."""
        signature = self.checksums.with_name("SHA256SUMS.minisig")
        return subprocess.run(
            [
                sys.executable,
                "-c",
                SIGN,
                str(secret),
                str(self.checksums),
                str(signature),
                MADE.version,
            ],
            cwd=SOURCE,
            stdin=stdin,
            capture_output=True,
            text=True,
            check=False,
            timeout=60,
        )

    def verify(self, public):
        return minisign("-V", "-p", str(public), "-m", str(self.checksums))

    def test_signature_verifies_names_the_version_and_repeats(self):
        self.assertEqual(self.sign(self.secret).returncode, 0)
        signature = self.checksums.with_name("SHA256SUMS.minisig")
        first = signature.read_bytes()
        verified = self.verify(self.public)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertIn(f"Trusted comment: p8 {MADE.version}\n", verified.stdout)
        self.assertEqual(self.sign(self.secret).returncode, 0)
        self.assertEqual(signature.read_bytes(), first, "signing again gave other bytes")
        self.assertEqual(
            sorted(p.name for p in self.release.iterdir()), ["SHA256SUMS", "SHA256SUMS.minisig"]
        )

    def test_refused_for_changed_checksums_and_for_another_key(self):
        self.assertEqual(self.sign(self.secret).returncode, 0)
        other_public, _ = make_key(self.keys, "other")
        self.assertNotEqual(self.verify(other_public).returncode, 0, "another key verified it")
        original = self.checksums.read_bytes()
        for changed in (original.replace(b"  p8", b"  P8", 1), original + b"\n", original[:-1]):
            with self.subTest(changed=changed[-40:]):
                self.checksums.write_bytes(changed)
                self.assertNotEqual(
                    self.verify(self.public).returncode, 0, "a changed file verified"
                )

    def test_password_protected_key_without_terminal_stops_at_once(self):
        _, protected = make_key(self.keys, "protected", password="correct horse")
        # An open pipe that never brings a line: minisign would wait on it for ever.
        with subprocess.Popen(["sleep", "600"], stdout=subprocess.PIPE) as silent:
            try:
                signed = self.sign(protected, stdin=silent.stdout)
            finally:
                silent.kill()
        self.assertNotEqual(signed.returncode, 0)
        self.assertIn("protected by a password", signed.stderr)
        self.assertFalse(self.checksums.with_name("SHA256SUMS.minisig").exists())

    def test_secret_key_copied_nowhere(self):
        self.assertEqual(self.sign(self.secret).returncode, 0)
        secret_line = self.secret.read_text().splitlines()[1].encode()
        for folder in (self.release, MADE.dist):
            for path in folder.rglob("*"):
                if path.is_file():
                    with self.subTest(file=str(path)):
                        self.assertNotIn(secret_line, path.read_bytes())


class ReleaseSignature(unittest.TestCase):
    def test_release_signature_verifies(self):
        if KEY is None:
            self.skipTest("the release is not signed (no P8_SIGNING_KEY)")
        with tempfile.TemporaryDirectory() as scratch:
            public = Path(scratch) / "release.pub"
            recreated = minisign("-R", "-s", KEY, "-p", str(public))
            if recreated.returncode != 0:
                self.skipTest(
                    f"cannot recreate the public key from {KEY}: {recreated.stderr.strip()}"
                )
            verified = minisign(
                "-V", "-p", str(public), "-m", str(MADE.dist / MADE.release.file("checksums"))
            )
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertIn(f"Trusted comment: p8 {MADE.version}\n", verified.stdout)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    MADE, KEY = Made(sys.argv[1]), (sys.argv[2:] or [None])[0]
    if shutil.which("minisign") is None:
        print("skipped: minisign is not installed (Debian: minisign)")
        sys.exit(SKIPPED)
    unittest.main(argv=sys.argv[:1], verbosity=2)
