#!/usr/bin/env python3
"""Checks the release's signed provenance against what the release really is: Sigstore's own
verifier (tests/sigstore/verify.mjs) verifies the bundle, offline, with the public key of the
release's provenance key (KEY), and gives the in-toto statement it signs; its subjects are exactly
the files and SHA-256 digests of the checksum file, then the image index of the release's image
archive, by the name and digest a registry keeps it under; its predicate SLSA provenance of the
release's commit, naming every package of the build record and the record itself. Then plants faults
and makes sure each is caught: the verifier refuses the bundle for another key, signed by another
key under this key's name, and with its payload or payload type changed; a statement left without a
subject and signed again with the release's key verifies, and the check against the checksum file
catches it. (That it is made again byte for byte, CI's reproduce step shows with the rest of the
release.) A provenance key that cannot be read, is protected by a passphrase or is not Ed25519 is
refused, with the remedy.

Usage: check_provenance.py BUILD_DIR KEY
"""

import base64
import copy
import hashlib
import json
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

from made import CACHE, SOURCE, Made

from release import provenance
from release.process import Refusal

MADE, KEY = None, None
STATEMENT, SLSA = "https://in-toto.io/Statement/v1", "https://slsa.dev/provenance/v1"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def openssl(*arguments):
    subprocess.run(["openssl", *map(str, arguments)], check=True, capture_output=True)


def verify(text, public):
    """verify.mjs's run on the bundle TEXT with the public key file PUBLIC."""
    verifier = SOURCE / "tests/sigstore/verify.mjs"
    with tempfile.NamedTemporaryFile("w", suffix=".sigstore.json") as scratch:
        scratch.write(text)
        scratch.flush()
        command = ["node", verifier, "--prefix", CACHE / "sigstore", "--key", public, scratch.name]
        return subprocess.run(command, capture_output=True, text=True)


def image_indexes():
    """The image indexes of the release's image archives, as a registry names them once pushed:
    by the name the archive gives each (its ref.name annotation) and the digest index.json gives."""
    found = []
    for archive in sorted(MADE.dist.glob("*-oci.tar")):
        with tarfile.open(archive) as image:
            for index in json.loads(image.extractfile("index.json").read())["manifests"]:
                name = index["annotations"]["org.opencontainers.image.ref.name"]
                algorithm, _, digest = index["digest"].partition(":")
                found.append({"name": name, "digest": {algorithm: digest}})
    return found


def release_problems(statement):
    """What the verified STATEMENT says that the release is not."""
    problems, release = [], MADE.release
    listed = (MADE.dist / release.file("checksums")).read_text().splitlines()
    subjects = [{"name": n, "digest": {"sha256": d}} for d, n in (s.split("  ", 1) for s in listed)]
    subjects += image_indexes()
    if statement.get("subject") != subjects:
        problems.append(
            "its subjects are not the checksum file's files and digests, then the images"
        )
    if (statement.get("_type"), statement.get("predicateType")) != (STATEMENT, SLSA):
        problems.append(f"it is no {STATEMENT} of {SLSA}")
    definition = statement.get("predicate", {}).get("buildDefinition", {})
    dependencies = definition.get("resolvedDependencies", [])
    if definition.get("externalParameters", {}).get("commit") != MADE.commit or not any(
        d.get("digest") == {"gitCommit": MADE.commit} for d in dependencies
    ):
        problems.append(f"it does not name the release's commit {MADE.commit}")
    record = (MADE.dist / release.file("buildinfo")).read_bytes()
    # Every package line of the record starts "<name> (= <version>)".
    named = sorted(re.findall(r"(?m)^ (\S+) \(= ", record.decode()))
    packages = [d.get("name") for d in dependencies if "gitCommit" not in d.get("digest", {})]
    if sorted(packages) != named:
        problems.append("its packages are not the build record's")
    if any("uri" not in d and "digest" not in d for d in dependencies):
        problems.append("a dependency has neither a URI nor a digest")
    byproducts = statement.get("predicate", {}).get("runDetails", {}).get("byproducts", [])
    beside = {"name": release.file("buildinfo"), "digest": {"sha256": sha256(record)}}
    if beside not in byproducts:
        problems.append("it does not name the build record beside it, with its digest")
    return problems


class Provenance(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        scratch = tempfile.TemporaryDirectory()
        cls.addClassCleanup(scratch.cleanup)
        cls.keys = Path(scratch.name)
        cls.public, cls.other, cls.other_public = (
            cls.keys / n for n in ("p.pem", "o.pem", "op.pem")
        )
        openssl("pkey", "-in", KEY, "-pubout", "-out", cls.public)
        openssl("genpkey", "-algorithm", "ed25519", "-out", cls.other)
        openssl("pkey", "-in", cls.other, "-pubout", "-out", cls.other_public)
        cls.bundle = (MADE.dist / MADE.release.file("provenance")).read_text()

    def test_verifies_and_says_what_the_release_is(self):
        verified = verify(self.bundle, self.public)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertEqual(release_problems(json.loads(verified.stdout)), [])

    def test_planted_faults_are_caught(self):
        original = json.loads(self.bundle)
        statement = json.loads(base64.b64decode(original["dsseEnvelope"]["payload"]))

        def edited(change):
            bundle = copy.deepcopy(original)
            change(bundle, bundle["dsseEnvelope"])
            return json.dumps(bundle)

        def another_key():
            return self.bundle, self.other_public

        def signed_by_another_key_under_this_ones_name():
            signed = json.loads(provenance.envelope(statement, self.other))
            signed["verificationMaterial"] = original["verificationMaterial"]
            return json.dumps(signed), self.public

        def payload_edited():
            def change(_, envelope):
                changed = copy.deepcopy(statement)
                digest = changed["subject"][0]["digest"]
                digest["sha256"] = digest["sha256"][::-1]
                envelope["payload"] = base64.b64encode(json.dumps(changed).encode()).decode()

            return edited(change), self.public

        def payload_type_changed():
            def change(_, envelope):
                envelope["payloadType"] = "application/json"

            return edited(change), self.public

        def subject_missing_signed_again():
            changed = copy.deepcopy(statement)
            del changed["subject"][-1]
            return provenance.envelope(changed, KEY), self.public

        faults = (
            (another_key, "verifier"),
            (signed_by_another_key_under_this_ones_name, "verifier"),
            (payload_edited, "verifier"),
            (payload_type_changed, "verifier"),
            (subject_missing_signed_again, "the check against the checksum file"),
        )
        for fault, caught_by in faults:
            with self.subTest(fault=fault.__name__, caught_by=caught_by):
                verified = verify(*fault())
                if caught_by == "verifier":
                    # 1: refused; 2 would be a verifier that could not verify at all.
                    self.assertEqual(verified.returncode, 1, verified.stdout + verified.stderr)
                else:
                    self.assertEqual(verified.returncode, 0, verified.stderr)
                    self.assertNotEqual(release_problems(json.loads(verified.stdout)), [])


class Keys(unittest.TestCase):
    def test_keys_the_release_cannot_sign_with_are_refused_with_the_remedy(self):
        with tempfile.TemporaryDirectory() as scratch:
            keys = Path(scratch)
            openssl("genpkey", "-algorithm", "ed25519", "-out", keys / "good.pem")
            openssl("pkey", "-in", keys / "good.pem", "-pubout", "-out", keys / "public.pem")
            openssl(
                "genpkey", "-algorithm", "ed25519", "-aes256", "-pass", "pass:correct horse",
                "-out", keys / "protected.pem",
            )  # fmt: skip
            openssl(
                "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-out", keys / "ec.pem",
            )  # fmt: skip
            (keys / "text.pem").write_text("not a key\n")
            self.assertEqual(len(provenance.check_key(keys / "good.pem")), 44)
            cases = (
                ("missing.pem", "cannot read"),
                ("protected.pem", "protected by a passphrase"),
                ("ec.pem", "not an Ed25519 key"),
                ("public.pem", "not a private key"),
                ("text.pem", "not a private key"),
            )
            for name, said in cases:
                with self.subTest(key=name):
                    with self.assertRaises(Refusal) as refused:
                        provenance.check_key(keys / name)
                    self.assertIn(said, str(refused.exception))
                    self.assertRegex(str(refused.exception), r"(give the path|openssl)")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    MADE, KEY = Made(sys.argv[1]), sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
