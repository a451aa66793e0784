"""The release's provenance, p8-<version>.provenance.sigstore.json: an in-toto statement
(https://in-toto.io/Statement/v1) whose subjects are the files of the checksum file, each with its
SHA-256, and whose predicate, SLSA provenance (https://slsa.dev/provenance/v1), says how they were
made; signed with the maintainers' Ed25519 key in a DSSE envelope, in a Sigstore bundle (v0.3) that
names the key by a hint: base64 of the SHA-256 of its public key (DER), as Sigstore's Go library
derives one. The bundle holds no transparency log entry and no timestamp: the release is made
offline, and users verify it with the public key the maintainers publish.

The build type, tag:<maintainers' address>,2026:p8/release/v1 (a tag URI, RFC 4151, of the address
p8.toml gives), means: the subjects were made by `cmake --workflow --preset package`, which runs
python3 -m release as CONTRIBUTING's Releases section describes, in a clone of the source at
externalParameters' commit (from its URL, where the release names one), with its version (ending
in +dirty for a trial release from uncommitted changes, which the commit's entry notes),
SOURCE_DATE_EPOCH, and the download and repository addresses where given, on a Debian machine with
the packages resolvedDependencies names. The builder, tag:<maintainers' address>,2026:p8/release/
maintainers, is the maintainers on a machine of their own: no build service vouches for the build,
and the signature says only that the holder of the key made this statement.

The packages are the build record's (release/buildinfo.py), which is named with its SHA-256 as a
byproduct: Installed-Build-Depends, as the build machine's Debian release ships them; Cached-
Packages, with the record's note, a package built here by the Debian source package it was built
from. What the record does not say is left out: the architecture
of a package it names without one, the Debian release of a cached one. Nothing of the moment of the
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
from urllib.parse import quote

from .bom import build_machine_release
from .steps import Refusal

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


def record_fields(record):
    """{field: [its lines]} of the build record's paragraph."""
    fields, field = {}, None
    for line in record.splitlines():
        if line.startswith(" "):
            fields[field].append(line.strip())
        elif line:
            field, _, value = line.partition(":")
            fields[field] = [value.strip()] if value.strip() else []
    return fields


def deb(package, version, architecture, debian):
    """A Debian package's URL, as bom.purl() writes one, without the qualifiers not known."""
    qualifiers = [f"arch={architecture}"] * bool(architecture)
    qualifiers += [f"distro=debian-{debian}"] * bool(debian)
    query = "&".join(qualifiers)
    return f"pkg:deb/debian/{package}@{quote(version, safe='')}" + f"?{query}" * bool(query)


def packages(context, record):
    """The build's packages, as the build record names them, each a ResourceDescriptor."""
    debian = build_machine_release()
    built_here = {
        (p.name, p.architecture, p.version): p
        for held in context.held.values()
        for p in held
        if p.built_here
    }
    fields = record_fields(record)
    found = []
    for field in ("Installed-Build-Depends", "Cached-Packages"):
        for line in fields.get(field, []):
            name, version, note = re.fullmatch(r"(\S+) \(= ([^)]+)\)(?:,\s*)?(.*)", line).groups()
            package, _, architecture = name.partition(":")
            made = built_here.get((package, architecture, version))
            if made:
                uri = deb(made.source, made.source_version, "source", debian)
            else:
                # Installed: from the machine's Debian release; cached: from one the record does
                # not name. A name without an architecture: the machine's own, or "all".
                installed = field == "Installed-Build-Depends"
                uri = deb(package, version, architecture, debian if installed else "")
            descriptor = {"name": name, "uri": uri}
            if note:
                descriptor["annotations"] = {"note": note}
            found.append(descriptor)
    return found


def bundle(context, sums, record):
    """The bundle's text: SUMS, the checksum file's text, names the subjects; RECORD, the build
    record's text, the build's packages; signed with context.provenance_key."""
    release, source = context.release, context.source
    address = re.search(r"<([^>]+)>", release.package["maintainer"]).group(1)
    minted = f"tag:{address},2026:p8/release"
    subjects = [
        {"name": name, "digest": {"sha256": digest}}
        for digest, name in (line.split("  ", 1) for line in sums.splitlines())
    ]
    parameters = {"commit": source.commit, "version": source.version}
    parameters["sourceDateEpoch"] = source.epoch
    for name, value in (
        ("source", context.source_url),
        ("downloadUrl", context.download_url),
        ("repositoryUrl", context.repository_url if context.openpgp_key else ""),
    ):
        if value:
            parameters[name] = value
    commit = {"name": release.package["name"], "digest": {"gitCommit": source.commit}}
    if context.source_url:
        commit["uri"] = f"git+{context.source_url}@{source.commit}"
    if source.suffix:
        commit["annotations"] = {"note": "with uncommitted changes to tracked files"}
    record_file = release.file("buildinfo")
    statement = {
        "_type": "https://in-toto.io/Statement/v1",
        "subject": subjects,
        "predicateType": "https://slsa.dev/provenance/v1",
        "predicate": {
            "buildDefinition": {
                "buildType": f"{minted}/v1",
                "externalParameters": parameters,
                "resolvedDependencies": [commit, *packages(context, record)],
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
    return envelope(statement, context.provenance_key)
