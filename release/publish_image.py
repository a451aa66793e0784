"""Publishes the release's container image as users pull it: python3 -m release publish-image
[--insecure] --provenance-key FILE REGISTRY/NAME, run from the source tree once dist/ holds the
release. skopeo copies every platform's image and the index over them from dist/'s image archive to
REGISTRY/NAME:<tag>, keeping every digest, and the registry must then keep the index under the
digest the provenance names; cosign signs the index and each platform's image, by digest, with the
provenance key; the provenance is attached to the index twice: the Sigstore bundle of dist/ as it
is (oras, as a referrer of the bundle's media type), and the DSSE envelope it holds, the same
statement under the same signature, where `cosign verify-attestation` looks (cosign). Last, cosign
verifies every signature and the attestation with the public key, as users do.

No transparency log: the release is made offline and users verify with the public key the
maintainers publish, so nothing is sent to Rekor (--tlog-upload=false), and users verify with
--insecure-ignore-tlog.

Publishing again is harmless: the same signatures and the same attachments are not added twice.
The tools read the registry's credentials where they keep them (oras login writes
~/.docker/config.json, which all three read)."""

import base64
import datetime
import hashlib
import json
import re
import shutil
import tarfile
from pathlib import Path

from . import oci, provenance
from .process import Refusal, run, scratch

NEEDS = {
    "tools": ["skopeo", "cosign", "oras", "openssl"],
    # Used after the release, not to make it: the build record leaves them out. cosign and oras are
    # Debian 13's, which depend on libc6 (>= 2.34) alone and run on Debian 12 (tools/fetch-deb).
    "fetched_checks": ["cosign trixie", "oras trixie"],
    "checks": ["skopeo", "openssl", "docker-registry", "podman", "runc", "iproute2"],
    # Debian 12's podman and skopeo cannot check sigstore signatures: Debian 13's skopeo does.
    "roots": ["skopeo"],
}

BUNDLE_TYPE = provenance.BUNDLE_TYPE
PREDICATE_TYPE = "slsaprovenance1"  # cosign's name for https://slsa.dev/provenance/v1

# A registry, given as a host name with a dot, localhost or an address, with its port where not
# the default; then the name, components of lower-case letters and digits joined by ".", "_",
# "__" or dashes, separated by "/".
HOST = r"(?:[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?)"
REGISTRY = (
    rf"(?:{HOST}(?:\.{HOST})+|localhost|\[[0-9a-fA-F:]+\])(?::[0-9]{{1,5}})?|{HOST}:[0-9]{{1,5}}"
)
COMPONENT = r"[a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*"
REFERENCE = re.compile(rf"(?P<registry>{REGISTRY})/(?P<name>{COMPONENT}(?:/{COMPONENT})*)")


def check_reference(reference):
    """Refuses, with the remedy, what is not REGISTRY/NAME alone."""
    example = "e.g. ghcr.io/<owner>/p8, or localhost:5000/p8"
    if "://" in reference:
        raise Refusal(f"{reference!r} names a protocol: give REGISTRY/NAME without it, {example}")
    if "@" in reference or ":" in reference.rpartition("/")[2]:
        raise Refusal(
            f"{reference!r} names a tag or a digest: give REGISTRY/NAME alone, {example}; the "
            "image is tagged with the release's version"
        )
    found = REFERENCE.fullmatch(reference)
    if not found:
        raise Refusal(
            f"{reference!r} is not REGISTRY/NAME, a registry (a host name with a dot, localhost, "
            "or HOST:PORT) then a name of lower-case letters, digits and separators (. _ -), "
            f"{example}"
        )
    if len(found["name"]) > 255:
        raise Refusal(f"{reference!r}: a registry takes a name of 255 characters at most")


def archived_index(archive, name):
    """The index of ARCHIVE, an OCI image layout in a tar: its digest and the digests of the
    platforms' images it lists; refuses an archive that does not hold one index named NAME."""
    try:
        with tarfile.open(archive) as layout:
            entries = json.loads(layout.extractfile("index.json").read())["manifests"]
            if len(entries) != 1:
                raise Refusal(f"{archive} holds {len(entries)} indexes, not the release's one")
            (entry,) = entries
            named = entry.get("annotations", {}).get("org.opencontainers.image.ref.name")
            if named != name:
                raise Refusal(f"{archive} names its image {named}, not {name}: make it again")
            blob = layout.extractfile("blobs/" + entry["digest"].replace(":", "/")).read()
    except (tarfile.TarError, KeyError, ValueError) as unreadable:
        raise Refusal(f"cannot read the image archive {archive} ({unreadable}): make it again")
    platforms = [image["digest"] for image in json.loads(blob)["manifests"]]
    return entry["digest"], platforms


def signed_statement(bundle, public, name, digest):
    """The statement of the provenance BUNDLE (its text), once it is known to be signed by the
    key whose public half is PUBLIC (DER) and to name the image NAME by DIGEST."""
    try:
        envelope = json.loads(bundle)["dsseEnvelope"]
        hint = json.loads(bundle)["verificationMaterial"]["publicKey"]["hint"]
        statement = json.loads(base64.b64decode(envelope["payload"]))
    except (ValueError, KeyError, TypeError) as unreadable:
        raise Refusal(f"cannot read the provenance ({unreadable}): make the release again")
    if hint != provenance.hint(public):
        raise Refusal(
            "the provenance key given is not the one that signed the provenance in dist/: give "
            "that one, the release's -DP8_PROVENANCE_KEY"
        )
    algorithm, _, value = digest.partition(":")
    if {"name": name, "digest": {algorithm: value}} not in statement.get("subject", []):
        raise Refusal(
            f"the provenance in dist/ does not name {name} by {digest}, its image archive's index: "
            "dist/ holds parts of two releases; make the release again"
        )
    return envelope, statement


def holds(printed, envelope):
    """Whether PRINTED, envelopes a line each as cosign prints them, holds ENVELOPE: the same
    statement under the same signatures (cosign adds an empty key id to each)."""
    for line in printed.splitlines():
        try:
            found = json.loads(line)
            signatures = {s["sig"] for s in found["signatures"]}
        except (ValueError, KeyError, TypeError):
            continue
        if (found.get("payloadType"), found.get("payload"), signatures) == (
            envelope["payloadType"],
            envelope["payload"],
            {s["sig"] for s in envelope["signatures"]},
        ):
            return True
    return False


def found_in(dist, release):
    """The release that DIST holds, its image archive and its provenance; refuses where they are
    missing, as after a release without a provenance key."""
    if not release.version:  # the version is the one whose image archive dist/ holds
        pattern = release.formats["oci"]["file"].format(name=release.name, version="*")
        archives = sorted(Path(dist).glob(pattern))
        if len(archives) != 1:
            raise Refusal(
                f"{dist} holds {len(archives)} image archives ({pattern}), not one: put a release "
                "there first, cmake --workflow --preset package with -DP8_PROVENANCE_KEY=<file>"
            )
        prefix, _, suffix = pattern.partition("*")
        version = archives[0].name.removeprefix(prefix).removesuffix(suffix)
        release = type(release)(version)
    (artifact,) = release.artifacts_of("oci")
    archive = Path(dist) / artifact.file
    bundle = Path(dist) / release.file("provenance")
    for path, remedy in (
        (archive, "put a release there first, cmake --workflow --preset package"),
        (bundle, "the image is published with its provenance: make the release with "
                 "-DP8_PROVENANCE_KEY=<file>"),
    ):  # fmt: skip
        if not path.is_file():
            raise Refusal(f"there is no {path}: {remedy}")
    return release, archive, bundle


def publish(dist, release, provenance_key, reference, insecure):
    """Publishes the image archive of the release in DIST (RELEASE: its description, of that
    version, or of none to take the version dist/ holds) to REFERENCE, REGISTRY/NAME, signed with
    PROVENANCE_KEY and with its provenance attached; INSECURE: the registry is served over plain
    HTTP. Returns the image's reference by digest."""
    check_reference(reference)
    if not provenance_key:
        raise Refusal("publish-image needs --provenance-key FILE, the key the provenance was "
                      "signed with")  # fmt: skip
    try:
        public = provenance.check_key(provenance_key)
    except Refusal as refused:
        said = str(refused).replace("(P8_PROVENANCE_KEY)", "(--provenance-key)")
        remedy = "give the key that signed the provenance in dist/, the release's provenance key"
        raise Refusal(said.replace(provenance.REMEDY, remedy)) from None
    missing = [tool for tool in NEEDS["tools"] if not shutil.which(tool)]
    if missing:
        raise Refusal(
            f"publishing needs {', '.join(missing)}: tools/install-deps package (as root)"
        )
    release, archive, bundle = found_in(dist, release)
    tag = oci.tag(release.version)
    name = f"{release.name}:{tag}"
    digest, platforms = archived_index(archive, name)
    text = bundle.read_text()
    envelope, statement = signed_statement(text, public, name, digest)
    epoch = statement["predicate"]["buildDefinition"]["externalParameters"]["sourceDateEpoch"]
    image = f"{reference}@{digest}"
    skopeo_tls = [f"--dest-tls-verify={str(not insecure).lower()}"]
    cosign_tls = ["--allow-insecure-registry", "--allow-http-registry"] * bool(insecure)
    oras_tls = ["--plain-http"] * bool(insecure)

    work = scratch("publish")
    try:
        # Every image and the index as they are in the archive, or not at all: skopeo refuses to
        # copy where the registry would take other bytes, which would change a digest. Run in
        # dist/ as oci-archive: cannot take a path holding a colon.
        try:
            run("skopeo", "copy", "--quiet", "--all", "--preserve-digests", *skopeo_tls,
                f"--digestfile={work}/digest", f"oci-archive:{archive.name}:{name}",
                f"docker://{reference}:{tag}", cwd=archive.parent, capture=True)  # fmt: skip
        except Refusal as refused:
            if "HTTP response to HTTPS client" in str(refused):
                raise Refusal(f"{refused}\nThe registry is served over plain HTTP: --insecure")
            raise
        copied = Path(work, "digest").read_text().strip()
        served = run("skopeo", "inspect", "--raw", f"--tls-verify={str(not insecure).lower()}",
                     f"docker://{reference}:{tag}", capture=True)  # fmt: skip
        kept = "sha256:" + hashlib.sha256(served.encode()).hexdigest()
        if not copied == kept == digest:
            raise Refusal(
                f"the registry keeps {reference}:{tag} as {kept} (skopeo copied {copied}), not as "
                f"{digest}, the index the provenance names: a registry that rewrites what it is "
                "given cannot serve this image; publish to another"
            )

        # cosign wants its own form of the key: the same key, under an empty password.
        cosign = {"COSIGN_PASSWORD": ""}
        run("cosign", "import-key-pair", f"--key={Path(provenance_key).resolve()}",
            "--output-key-prefix=p8", cwd=work, env=cosign, capture=True)  # fmt: skip
        key, public_pem = work / "p8.key", work / "p8.pub"
        # The index and each platform's image, each by its digest: podman and skopeo check the
        # signature of the image they take, cosign verify that of the reference it is given.
        run("cosign", "sign", "--yes", "--recursive", f"--key={key}", "--tlog-upload=false",
            *cosign_tls, image, env=cosign, capture=True)  # fmt: skip

        # The bundle as it is, dated with the release rather than now, so that attaching it again
        # gives the same manifest, which the registry keeps once.
        created = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
        run("oras", "attach", "--no-tty", *oras_tls, f"--artifact-type={BUNDLE_TYPE}",
            f"--annotation=org.opencontainers.image.created={created:%Y-%m-%dT%H:%M:%SZ}",
            image, f"{bundle.name}:{BUNDLE_TYPE}", cwd=bundle.parent, capture=True)  # fmt: skip

        # The envelope where cosign verify-attestation looks, unless it is there already.
        try:
            attached = run("cosign", "download", "attestation", *cosign_tls, image, capture=True)
        except Refusal as none:
            if "found no attestations" not in str(none):
                raise
            attached = ""
        if not holds(attached, envelope):
            Path(work, "envelope.json").write_text(json.dumps(envelope))
            run("cosign", "attach", "attestation", f"--attestation={work}/envelope.json",
                *cosign_tls, image, capture=True)  # fmt: skip

        # As users check it.
        verify = [f"--key={public_pem}", "--insecure-ignore-tlog", *cosign_tls]
        for signed in (digest, *platforms):
            run("cosign", "verify", *verify, f"{reference}@{signed}", capture=True)
        printed = run("cosign", "verify-attestation", f"--type={PREDICATE_TYPE}", *verify, image,
                      capture=True)  # fmt: skip
        if not holds(printed, envelope):
            raise Refusal(f"cosign verify-attestation did not give back the provenance of {image}")
    finally:
        shutil.rmtree(work, ignore_errors=True)  # cosign's copy of the key, at once
    print(f"Published {reference}:{tag} as {image}: the index and {len(platforms)} platforms'")
    print("images, each signed with the provenance key; the provenance attached; all verified")
    return image


def tests(add, python, checks, root, provenance_key):
    """Publishes to a registry of the test's own and takes the image as users do, where the
    release has a provenance key."""
    if provenance_key:
        for row in run(python, checks / "check_publish.py", "--list", capture=True).split():
            add(f"release/publish/{row}", python, checks / "check_publish.py", root, row,
                provenance_key, skip=True)  # fmt: skip
