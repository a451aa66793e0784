#!/usr/bin/env python3
"""Checks the release's bill of materials against what the release really is: valid CycloneDX,
by the CycloneDX project's own validator (tests/cyclonedx/validate.mjs); every file of the checksum
file but the bill itself a component, with its SHA-256, and no other; in each, the p8 it holds,
with the program's SHA-256, and in that exactly the Debian packages the program's link shows, at
the versions dpkg gives; each Debian package's p8 depending on the libc6 it names, held by no
artifact; the time the release's and the serial number derived from the content. Then plants each
fault of a table in a copy of the bill and makes sure the checks catch it.

Usage: check_bom.py MANIFEST VALIDATOR...
  VALIDATOR  the command that validates a CycloneDX file named after it: node validate.mjs ...
"""

import copy
import hashlib
import json
import subprocess
import sys
import tempfile
import unittest
import uuid
from datetime import datetime, timezone
from pathlib import Path
from urllib.parse import quote

MANIFEST, VALIDATOR = {}, []


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def installed_version(package, architecture):
    """The version dpkg gives of PACKAGE:ARCHITECTURE, or None where it is not installed."""
    query = subprocess.run(
        ["dpkg-query", "-W", "-f=${Status}\t${Version}", f"{package}:{architecture}"],
        capture_output=True,
        text=True,
        check=False,
    )
    status, _, version = query.stdout.partition("\t")
    return version if query.returncode == 0 and status.endswith(" installed") else None


def walk(components):
    for component in components:
        yield component
        yield from walk(component.get("components", []))


def validator_problems(bill):
    with tempfile.NamedTemporaryFile("w", suffix=".cdx.json") as scratch:
        json.dump(bill, scratch)
        scratch.flush()
        checked = subprocess.run([*VALIDATOR, scratch.name], capture_output=True, text=True)
    if checked.returncode != 0:
        return [f"the CycloneDX validator refuses it: {checked.stdout}{checked.stderr}".strip()]
    return []


def release_problems(bill):
    """What the bill says that the release is not."""
    problems = []
    dist = Path(MANIFEST["dist"])
    by_name = {a["file"]: a for a in MANIFEST["artifacts"]}
    files = {c["name"]: c for c in bill.get("components", []) if c.get("type") == "file"}
    listed = [
        line.split("  ", 1)[1] for line in (dist / MANIFEST["checksums"]).read_text().splitlines()
    ]
    bom = next(a["file"] for a in MANIFEST["artifacts"] if a["format"] == "bom")
    expected = sorted(name for name in listed if name != bom)
    if sorted(files) != expected:
        problems.append(f"the bill's files {sorted(files)} are not the release's {expected}")
    refs = [c["bom-ref"] for c in walk(bill.get("components", []))]
    if len(refs) != len(set(refs)):
        problems.append("two components share a bom-ref")
    for ref in {d["ref"] for d in bill.get("dependencies", [])} | {
        r for d in bill.get("dependencies", []) for r in d.get("dependsOn", [])
    }:
        if ref not in refs and ref != bill["metadata"]["component"]["bom-ref"]:
            problems.append(f"a dependency names {ref}, which no component is")
    for name, component in files.items():
        if name not in by_name:
            continue
        if component.get("hashes") != [{"alg": "SHA-256", "content": sha256(dist / name)}]:
            problems.append(f"{name}: not the SHA-256 of the file in {dist}")
        artifact = by_name[name]
        records = artifact.get("images", [artifact])
        programs = component.get("components", [])
        if len(programs) != len(records):
            problems.append(f"{name}: {len(programs)} programs, not {len(records)}")
        for record, p8 in zip(records, programs):
            problems += program_problems(name, artifact, record, p8, bill)
    return problems


def program_problems(name, artifact, record, p8, bill):
    problems = []
    program = Path(record["tree"]) / record["program"]
    expected = {
        "name": "p8",
        "version": MANIFEST["version"],
        "hashes": [{"alg": "SHA-256", "content": sha256(program)}],
        "licenses": [{"license": {"id": "MIT"}}],
        "properties": [{"name": "p8:commit", "value": MANIFEST["revision"]}],
    }
    for key, value in expected.items():
        if p8.get(key) != value:
            problems.append(f"{name}: its p8's {key} is {p8.get(key)}, not {value}")
    held = {
        (c["name"], c.get("purl", "").partition("?arch=")[2].split("&")[0]): c
        for c in p8.get("components", [])
    }
    linked = json.loads(Path(record["linked"]).read_text())
    if sorted(held) != sorted((p["package"], p["architecture"]) for p in linked):
        problems.append(f"{name}: its p8 holds {sorted(held)}, but its link shows {linked}")
    for package in linked:
        component = held.get((package["package"], package["architecture"]))
        if component is None:
            continue
        version = (
            installed_version(package["package"], package["architecture"]) or package["version"]
        )
        wanted = {
            "version": version,
            "licenses": [{"expression": package["licence"]}],
            "purl": f"pkg:deb/debian/{package['package']}@{quote(version, safe='')}"
            f"?arch={package['architecture']}&distro=debian-12",
        }
        for key, value in wanted.items():
            if component.get(key) != value:
                problems.append(
                    f"{name}: {package['package']}'s {key} is {component.get(key)}, not {value}"
                )
    if artifact["format"] == "deb":
        depends = next(
            (d.get("dependsOn", []) for d in bill["dependencies"] if d["ref"] == p8["bom-ref"]), []
        )
        libc6 = f"libc6:{artifact['platform']['debian']}"
        top = [c for c in bill["components"] if c["bom-ref"] == libc6]
        if libc6 not in depends or not top or top[0].get("scope") != "required":
            problems.append(
                f"{name}: its p8 does not depend on {libc6}, a required component of its own"
            )
    return problems


class Bill(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        artifact = next(a for a in MANIFEST["artifacts"] if a["format"] == "bom")
        cls.bill = json.loads((Path(MANIFEST["dist"]) / artifact["file"]).read_text())

    def test_valid_cyclonedx(self):
        self.assertEqual(validator_problems(self.bill), [])

    def test_says_what_the_release_is(self):
        self.assertEqual(release_problems(self.bill), [])

    def test_time_and_serial_number_of_the_release(self):
        moment = datetime.fromtimestamp(MANIFEST["epoch"], timezone.utc)
        self.assertEqual(self.bill["metadata"]["timestamp"], moment.strftime("%Y-%m-%dT%H:%M:%SZ"))
        content = {k: v for k, v in self.bill.items() if k != "serialNumber"}
        digest = hashlib.sha256(json.dumps(content, sort_keys=True).encode()).hexdigest()
        self.assertEqual(
            self.bill["serialNumber"], uuid.uuid5(uuid.NAMESPACE_URL, f"urn:sha256:{digest}").urn
        )

    def test_planted_faults_are_caught(self):
        def files(bill):
            return [c for c in bill["components"] if c["type"] == "file"]

        def library(bill):
            return next(
                c for c in walk(bill["components"]) if c["type"] == "library" and "version" in c
            )

        def left_out(bill):
            bill["components"].remove(files(bill)[0])

        def wrong_hash(bill):
            digest = files(bill)[-1]["hashes"][0]
            digest["content"] = ("0" if digest["content"][0] != "0" else "1") + digest["content"][
                1:
            ]

        def version_changed(bill):
            library(bill)["version"] += "+1"

        def invalid_field(bill):
            files(bill)[0]["hashes"][0]["alg"] = "SHA256"

        for fault in (left_out, wrong_hash, version_changed, invalid_field):
            with self.subTest(fault=fault.__name__):
                planted = copy.deepcopy(self.bill)
                fault(planted)
                self.assertTrue(validator_problems(planted) + release_problems(planted))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    MANIFEST = json.loads(Path(sys.argv[1]).read_text())
    VALIDATOR = sys.argv[2:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
