"""The release's provenance, p8-<version>.provenance.sigstore.json: an in-toto statement
(https://in-toto.io/Statement/v1) whose subjects are the files of the checksum file, each with its
SHA-256, and the image index, by its name and the digest a registry keeps it under; and whose
predicate, SLSA provenance (https://slsa.dev/provenance/v1), says how they were made; signed with
the maintainers' Ed25519 key in a DSSE envelope, in a Sigstore bundle (v0.3) that names the key by a
hint: base64 of the SHA-256 of its public key (DER), as Sigstore's Go library derives one. The
bundle holds no transparency log entry and no timestamp: the release is made offline, and users
verify it with the public key the maintainers publish.

The build type, tag:<maintainers' address>,2026:p8/release/v1 (a tag URI, RFC 4151, of the address
p8.toml gives), means: the subjects were made by `cmake --workflow --preset package`, which runs
python3 -m release as CONTRIBUTING's Releases section describes, in a clone of the source at
externalParameters' commit (from its URL, where the release names one), with its version (ending
in +dirty for a trial release from uncommitted changes, which the commit's entry notes),
SOURCE_DATE_EPOCH, and the download and repository addresses where given, on a Debian machine with
the packages resolvedDependencies names. The builder, tag:<maintainers' address>,2026:p8/release/
maintainers, is the maintainers on a machine of their own: no build service vouches for the build,
and the signature says only that the holder of the key made this statement.

The packages are those the build record names, as release/buildinfo.py made it, and the record is
named with its SHA-256 as a byproduct: Installed-Build-Depends, as the build machine's Debian
release ships them; Cached-Packages, with the record's note, a package built here by the Debian
source package it was built from. What the record does not say is left out: the architecture of a
package it names without one, the Debian release of a cached one. Nothing of the moment of the
build goes in, and Ed25519 signs deterministically: the same commit, key and build machine give the
same bytes."""

import base64
import hashlib
import json
import os
import re
import subprocess
import tempfile
from pathlib import Path

from . import debian
from .archive import write
from .process import Refusal

AFTER = ("checksums", "buildinfo")  # the steps whose files it is made from
NEEDS = {
    "tools": ["openssl"],
    "packages": ["openssl"],
    "checks": ["nodejs"],
    "npm": ["tests/sigstore"],
}
OPTIONS = ("provenance_key",)

PAYLOAD_TYPE = "application/vnd.in-toto+json"
BUNDLE_TYPE = "application/vnd.dev.sigstore.bundle.v0.3+json"
# An Ed25519 public key as DER SubjectPublicKeyInfo: this prefix (OID 1.3.101.112), 32 bytes.
ED25519 = bytes.fromhex("302a300506032b6570032100")
REMEDY = "make one with: openssl genpkey -algorithm ed25519 -out KEY"


def check_key(key):
    """The public key (DER) of KEY, an Ed25519 private key in PEM; refuses, with the remedy, a key
    that cannot be read, is protected by a passphrase, or is not Ed25519."""
    named = f"the provenance key {key} (P8_PROVENANCE_KEY)"
    if not os.path.isfile(key) or not os.access(key, os.R_OK):
        raise Refusal(f"cannot read {named}: give the path of a file this user can read")
    # An empty passphrase given keeps openssl from asking for one on the terminal.
    done = subprocess.run(
        ["openssl", "pkey", "-in", key, "-passin", "pass:", "-pubout"],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
    )
    if done.returncode != 0:
        if "ENCRYPTED" in Path(key).read_text(errors="replace"):
            raise Refusal(
                f"{named} is protected by a passphrase, which the release does not ask for: sign "
                "with a copy without one, kept offline (openssl pkey -in KEY -out PLAIN_KEY)"
            )
        said = (done.stderr.strip().splitlines() or ["openssl failed"])[0]
        raise Refusal(f"{named} is not a private key in PEM ({said}): {REMEDY}")
    public = base64.b64decode("".join(done.stdout.splitlines()[1:-1]))
    if not public.startswith(ED25519) or len(public) != len(ED25519) + 32:
        raise Refusal(f"{named} is not an Ed25519 key: {REMEDY}")
    return public


def check(provenance_key):
    """The checks of the provenance key, made before the build."""
    check_key(provenance_key)


def hint(public):
    """The name of the public key PUBLIC (DER) that the bundle gives, and verify.mjs looks for."""
    return base64.b64encode(hashlib.sha256(public).digest()).decode()


def sign(key, message):
    """MESSAGE signed with KEY by OpenSSL: pure Ed25519 (-rawin), of the message itself. Python's
    standard library has no Ed25519. OpenSSL 3.0 signs Ed25519 from a file only, not a pipe."""
    with tempfile.TemporaryDirectory(prefix="p8-provenance.") as work:
        signed = Path(work, "signed")
        signed.write_bytes(message)
        done = subprocess.run(
            ["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-passin", "pass:"]
            + ["-in", str(signed)],
            stdin=subprocess.DEVNULL,
            capture_output=True,
        )
    if done.returncode != 0:
        raise Refusal(f"openssl could not sign the provenance: {done.stderr.decode().strip()}")
    return done.stdout


def envelope(statement, key):
    """The Sigstore bundle of STATEMENT signed with KEY, as JSON text."""
    public = check_key(key)
    payload = json.dumps(statement, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    payload = payload.encode()
    # DSSE signs its pre-authentication encoding of the payload and its type.
    kind = PAYLOAD_TYPE.encode()
    encoding = b"DSSEv1 %d %s %d %s" % (len(kind), kind, len(payload), payload)
    bundle = {
        "mediaType": BUNDLE_TYPE,
        "verificationMaterial": {"publicKey": {"hint": hint(public)}, "tlogEntries": []},
        "dsseEnvelope": {
            "payload": base64.b64encode(payload).decode(),
            "payloadType": PAYLOAD_TYPE,
            "signatures": [{"sig": base64.b64encode(sign(key, encoding)).decode()}],
        },
    }
    return json.dumps(bundle, sort_keys=True, indent=2) + "\n"


def packages(recorded):
    """The build's packages, as the build record names them, each a ResourceDescriptor."""
    number = debian.build_machine_release()
    found = []
    for package in recorded:
        name, _, architecture = package.name.partition(":")
        if package.made:
            made = package.made
            uri = debian.purl(made.source, made.source_version, "source", number)
        else:
            # Installed: from the machine's Debian release; cached: from one the record does not
            # name. A name without an architecture: the machine's own, or "all".
            uri = debian.purl(
                name, package.version, architecture, number if package.installed else ""
            )
        descriptor = {"name": package.name, "uri": uri}
        if package.note:
            descriptor["annotations"] = {"note": package.note}
        found.append(descriptor)
    return found


def make(file, into, release, source, sums, record, record_file, recorded, provenance_key,
         source_url, download_url, repository_url, openpgp_key, images=()):  # fmt: skip
    """The bundle: SUMS, the checksum file's text, and IMAGES, the image indexes as registries
    keep them, name the subjects; RECORD, the build record's text, and RECORDED, the packages it
    names, the build's; signed with PROVENANCE_KEY."""
    address = re.search(r"<([^>]+)>", release.package["maintainer"]).group(1)
    minted = f"tag:{address},2026:p8/release"
    subjects = [
        {"name": name, "digest": {"sha256": digest}}
        for digest, name in (line.split("  ", 1) for line in sums.splitlines())
    ]
    for image in images:
        algorithm, _, digest = image["digest"].partition(":")
        subjects.append({"name": image["name"], "digest": {algorithm: digest}})
    parameters = {"commit": source.commit, "version": source.version}
    parameters["sourceDateEpoch"] = source.epoch
    for name, value in (
        ("source", source_url),
        ("downloadUrl", download_url),
        ("repositoryUrl", repository_url if openpgp_key else ""),
    ):
        if value:
            parameters[name] = value
    commit = {"name": release.name, "digest": {"gitCommit": source.commit}}
    if source_url:
        commit["uri"] = f"git+{source_url}@{source.commit}"
    if source.suffix:
        commit["annotations"] = {"note": "with uncommitted changes to tracked files"}
    statement = {
        "_type": "https://in-toto.io/Statement/v1",
        "subject": subjects,
        "predicateType": "https://slsa.dev/provenance/v1",
        "predicate": {
            "buildDefinition": {
                "buildType": f"{minted}/v1",
                "externalParameters": parameters,
                "resolvedDependencies": [commit, *packages(recorded)],
            },
            "runDetails": {
                "builder": {"id": f"{minted}/maintainers"},
                "byproducts": [
                    {
                        "name": record_file,
                        "digest": {"sha256": hashlib.sha256(record.encode()).hexdigest()},
                    }
                ],
            },
        },
    }
    write(into / file.name, envelope(statement, provenance_key))


def tests(add, python, checks, root, provenance_key):
    if provenance_key:
        add("release/provenance", python, checks / "check_provenance.py", root, provenance_key)
