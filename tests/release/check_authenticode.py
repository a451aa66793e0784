#!/usr/bin/env python3
"""Checks the release's Authenticode signatures as osslsigncode verifies them against the
release's certificate (CERT): every Windows program it ships, taken out of its zip and its MSI,
and every MSI itself. Each must verify; with a byte of the signed content changed, or against
another certificate, each must be refused.

Usage: check_authenticode.py BUILD_DIR CERT
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from made import Made

MADE, CERT = None, None


def verify(path, cert):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path],
                          capture_output=True, text=True)  # fmt: skip


def signed_files(folder):
    """{name: path} of every signed file the release ships for Windows, taken out as users would:
    unzip for the zip, msiextract for the MSI, which is signed itself too."""
    found = {}
    for artifact in MADE.release.artifacts:
        if not artifact.build.platform.sign:
            continue
        packed, into = MADE.dist / artifact.file, Path(folder, artifact.file)
        into.mkdir()
        if packed.suffix == ".msi":
            found[artifact.file] = packed
            subprocess.run(["msiextract", "-C", into, packed], check=True, capture_output=True)
        else:
            subprocess.run(["unzip", "-q", packed, "-d", into], check=True)
        for program in into.rglob(artifact.build.platform.program):
            found[f"{artifact.file}'s {program.name}"] = program
    return found


class Authenticode(unittest.TestCase):
    def test_every_signature_verifies_and_refuses_what_it_must(self):
        with tempfile.TemporaryDirectory() as scratch:
            scratch = Path(scratch)
            other = scratch / "other.pem"
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                            scratch / "other.key", "-out", other, "-days", "1", "-subj",
                            "/CN=another", "-addext", "extendedKeyUsage=codeSigning"],
                           check=True, capture_output=True)  # fmt: skip
            files = signed_files(scratch)
            self.assertTrue(files, "the release ships nothing signed for Windows")
            for name, path in files.items():
                with self.subTest(file=name):
                    verified = verify(path, CERT)
                    self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                    self.assertNotEqual(verify(path, other).returncode, 0, "another cert")
                    changed = scratch / f"changed-{path.name}"
                    data = bytearray(path.read_bytes())
                    data[len(data) // 3] ^= 1  # in the signed content, not the signature
                    changed.write_bytes(data)
                    self.assertNotEqual(verify(changed, CERT).returncode, 0, "a changed byte")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    MADE, CERT = Made(sys.argv[1]), sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
