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

Before anything reaches the registry, dist/ is checked as users check it, so that parts of two
releases are never published as one: the provenance's signature with the provenance key (cosign
verify-blob-attestation), the checksum file as the provenance lists its files, the image archive
against the checksum file (sha256sum --check), and the index of the archive as the provenance names
it. The checksum file's minisign signature is not checked: publishing is given no minisign public
key, and the provenance, checked with the key it is given, signs the same digests.

A tag that already holds another image is left alone unless told to replace it (--replace); the
same image there already is published again. Publishing again is harmless: the same signatures and
the same attachments are not added twice. Each operation on the registry is stopped after LIMIT
seconds, so that a registry that stops answering is refused rather than waited on for ever.
The tools read the registry's credentials where they keep them (oras login writes
~/.docker/config.json, which all three read)."""

import base64
import datetime
import hashlib
import json
import re
import shutil
import tarfile
import time
from pathlib import Path

from . import oci, provenance
from .description import module
from .process import Refusal, run, scratch

NEEDS = {
    "tools": ["skopeo", "cosign", "oras", "openssl", "sha256sum", "timeout"],
    # Used after the release, not to make it: the build record leaves them out. cosign and oras are
    # Debian 13's, which depend on libc6 (>= 2.34) alone and run on Debian 12 (tools/fetch-deb).
    "fetched_checks": ["cosign trixie", "oras trixie"],
    "checks": ["skopeo", "openssl", "docker-registry", "podman", "runc", "iproute2"],
    # Debian 12's podman and skopeo cannot check sigstore signatures: Debian 13's skopeo does.
    "roots": ["skopeo"],
}

BUNDLE_TYPE = provenance.BUNDLE_TYPE
PREDICATE_TYPE = "slsaprovenance1"  # cosign's name for https://slsa.dev/provenance/v1
# Seconds each operation on the registry may take: a copy of the image, a few megabytes, or a
# signature, an attachment or a look-up, each of some kilobytes.
LIMIT = 300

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
    example = "e.g. <registry host>/<owner>/p8, or localhost:5000/p8"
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


def image_format(release):
    """The name the description gives the image's format: the one oci.py packs."""
    packed = [name for name in release.formats if module(name) is oci]
    if len(packed) != 1:
        raise Refusal(
            f"release/p8.toml describes {len(packed)} formats packed by release/oci.py, not one: "
            "describe the image as one [format.<name>]"
        )
    return packed[0]


def verified_statement(work, bundle, public):
    """The DSSE envelope of the provenance BUNDLE (a file) and the statement it signs, once cosign
    has verified its signature with the key whose public half is PUBLIC (DER); WORK: a folder."""
    try:
        text = json.loads(bundle.read_text())
        envelope = text["dsseEnvelope"]
        hint = text["verificationMaterial"]["publicKey"]["hint"]
        statement = json.loads(base64.b64decode(envelope["payload"]))
    except (ValueError, KeyError, TypeError) as unreadable:
        raise Refusal(f"cannot read the provenance {bundle} ({unreadable}): make the release again")
    if hint != provenance.hint(public):
        raise Refusal(
            "the provenance key given is not the one that signed the provenance in dist/: give "
            "that one, the release's -DP8_PROVENANCE_KEY"
        )
    if envelope.get("payloadType") != provenance.PAYLOAD_TYPE:
        raise Refusal(f"the provenance {bundle} signs no in-toto statement: make the release again")
    Path(work, "provenance.pub").write_text(
        "-----BEGIN PUBLIC KEY-----\n"
        + base64.b64encode(public).decode()
        + "\n-----END PUBLIC KEY-----\n"
    )
    Path(work, "envelope.json").write_text(json.dumps(envelope))
    # The signature alone (--check-claims=false): which files it names is checked below, each
    # against the checksum file.
    try:
        run("cosign", "verify-blob-attestation", f"--key={work}/provenance.pub",
            f"--signature={work}/envelope.json", f"--type={PREDICATE_TYPE}",
            "--insecure-ignore-tlog", "--check-claims=false", capture=True)  # fmt: skip
    except Refusal as refused:
        said = str(refused).strip().splitlines()[-1]
        raise Refusal(
            f"the provenance {bundle} is not signed by the provenance key given ({said}): dist/ "
            "does not hold the provenance as the release signed it; make the release again"
        ) from None
    if not isinstance(statement.get("subject"), list):
        raise Refusal(f"the provenance {bundle} names no subjects: make the release again")
    return envelope, statement


def check_files(dist, sums, archive, statement):
    """Refuses, naming the file, a checksum file SUMS that lists other digests than the provenance
    signs (its STATEMENT), and an ARCHIVE that is not the file SUMS lists."""
    try:
        lines = sums.read_text().splitlines()
    except (OSError, UnicodeDecodeError) as unreadable:
        raise Refusal(f"cannot read {sums} ({unreadable}): make the release again")
    listed = {}
    for line in lines:
        digest, _, name = line.partition("  ")
        listed[name] = line
        if {"name": name, "digest": {"sha256": digest}} not in statement["subject"]:
            raise Refusal(
                f"{sums} lists {name!r} otherwise than the provenance: dist/ holds parts of two "
                "releases; make the release again"
            )
    if archive.name not in listed:
        raise Refusal(f"{sums} does not list {archive.name}: make the release again")
    try:
        run("sha256sum", "--check", "--strict", "--quiet", "-", cwd=dist, capture=True,
            stdin_data=(listed[archive.name] + "\n").encode())  # fmt: skip
    except Refusal:
        raise Refusal(
            f"{archive} is not the file {sums.name} lists (sha256sum --check: FAILED): dist/ holds "
            "parts of two releases; make the release again"
        ) from None


def check_index(statement, name, digest, archive):
    """Refuses an ARCHIVE whose index, NAME by DIGEST, the provenance's STATEMENT does not name."""
    algorithm, _, value = digest.partition(":")
    if {"name": name, "digest": {algorithm: value}} not in statement["subject"]:
        raise Refusal(
            f"the provenance in dist/ does not name {name} by {digest}, the index of {archive}: "
            "dist/ holds parts of two releases; make the release again"
        )


def on_registry(registry, limit, *command, cwd=None, env=None):
    """What COMMAND, one operation of a tool on REGISTRY, printed; refuses, naming the registry and
    the limit, where it has not ended within LIMIT seconds. coreutils' timeout stops it: oras has
    no time limit of its own, and cosign's --timeout does not bound download or attach."""
    started = time.monotonic()
    try:
        return run("timeout", "--kill-after=10", str(limit), *command, cwd=cwd, env=env,
                   capture=True)  # fmt: skip
    except Refusal as refused:
        if time.monotonic() - started >= limit:
            raise Refusal(
                f"the registry {registry} did not answer {command[0]} {command[1]} within "
                f"{limit} seconds, the limit of each registry operation: publishing "
                "stopped there; publish again once it answers, which adds nothing twice"
            ) from None
        if "HTTP response to HTTPS client" in str(refused):
            raise Refusal(f"{refused}\nThe registry is served over plain HTTP: --insecure")
        raise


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
    """The release that DIST holds, its image archive, its provenance and its checksum file;
    refuses where they are missing, as after a release without a provenance key."""
    image = image_format(release)
    if not release.version:  # the version is the one whose image archive dist/ holds
        pattern = release.formats[image]["file"].format(name=release.name, version="*")
        archives = sorted(Path(dist).glob(pattern))
        if len(archives) != 1:
            raise Refusal(
                f"{dist} holds {len(archives)} image archives ({pattern}), not one: put a release "
                "there first, cmake --workflow --preset package with -DP8_PROVENANCE_KEY=<file>"
            )
        prefix, _, suffix = pattern.partition("*")
        version = archives[0].name.removeprefix(prefix).removesuffix(suffix)
        release = type(release)(version)
    (artifact,) = release.artifacts_of(image)
    archive = Path(dist) / artifact.file
    bundle = Path(dist) / release.file("provenance")
    sums = Path(dist) / release.file("checksums")
    made = "put a release there first, cmake --workflow --preset package"
    for path, remedy in (
        (archive, made),
        (bundle, "the image is published with its provenance: make the release with "
                 "-DP8_PROVENANCE_KEY=<file>"),
        (sums, made),
    ):  # fmt: skip
        if not path.is_file():
            raise Refusal(f"there is no {path}: {remedy}")
    return release, archive, bundle, sums


def held(reference, tag, tls, limit):
    """The digest of the image the registry holds under REFERENCE:TAG, or None where it holds
    none there; TLS: skopeo's option."""
    registry = reference.partition("/")[0]
    try:
        served = on_registry(registry, limit, "skopeo", "inspect", "--raw", tls,
                             f"docker://{reference}:{tag}")  # fmt: skip
    except Refusal as refused:
        if "manifest unknown" in str(refused) or "name unknown" in str(refused):
            return None
        raise
    return "sha256:" + hashlib.sha256(served.encode()).hexdigest()


def publish(dist, release, provenance_key, reference, insecure, replace=False, limit=LIMIT):
    """Publishes the image archive of the release in DIST (RELEASE: its description, of that
    version, or of none to take the version dist/ holds) to REFERENCE, REGISTRY/NAME, signed with
    PROVENANCE_KEY and with its provenance attached; INSECURE: the registry is served over plain
    HTTP; REPLACE: another image under the release's tag is replaced; LIMIT: the seconds each
    operation on the registry may take. Returns the image's reference by digest."""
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
    release, archive, bundle, sums = found_in(dist, release)
    tag = oci.tag(release.version)
    name = f"{release.name}:{tag}"
    registry = reference.partition("/")[0]
    image_tls = f"--tls-verify={str(not insecure).lower()}"
    skopeo_tls = [f"--dest-tls-verify={str(not insecure).lower()}"]
    cosign_tls = ["--allow-insecure-registry", "--allow-http-registry"] * bool(insecure)
    oras_tls = ["--plain-http"] * bool(insecure)

    work = scratch("publish")
    try:
        # What is published is what the provenance signs, or nothing is.
        envelope, statement = verified_statement(work, bundle, public)
        check_files(dist, sums, archive, statement)
        digest, platforms = archived_index(archive, name)
        check_index(statement, name, digest, archive)
        epoch = statement["predicate"]["buildDefinition"]["externalParameters"]["sourceDateEpoch"]
        image = f"{reference}@{digest}"

        there = held(reference, tag, image_tls, limit)
        if there not in (None, digest) and not replace:
            raise Refusal(
                f"{reference}:{tag} already holds another image, {there}, not {digest}: publish "
                "to another name, or replace it with --replace"
            )

        # Every image and the index as they are in the archive, or not at all: skopeo refuses to
        # copy where the registry would take other bytes, which would change a digest. Run in
        # dist/ as oci-archive: cannot take a path holding a colon.
        on_registry(registry, limit, "skopeo", "copy", "--quiet", "--all", "--preserve-digests",
                    *skopeo_tls, f"--digestfile={work}/digest",
                    f"oci-archive:{archive.name}:{name}", f"docker://{reference}:{tag}",
                    cwd=archive.parent)  # fmt: skip
        copied = Path(work, "digest").read_text().strip()
        kept = held(reference, tag, image_tls, limit)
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
        on_registry(registry, limit, "cosign", "sign", "--yes", "--recursive", f"--key={key}",
                    "--tlog-upload=false", *cosign_tls, image, env=cosign)  # fmt: skip

        # The bundle as it is, dated with the release rather than now, so that attaching it again
        # gives the same manifest, which the registry keeps once.
        created = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
        on_registry(registry, limit, "oras", "attach", "--no-tty", *oras_tls,
                    f"--artifact-type={BUNDLE_TYPE}",
                    f"--annotation=org.opencontainers.image.created={created:%Y-%m-%dT%H:%M:%SZ}",
                    image, f"{bundle.name}:{BUNDLE_TYPE}", cwd=bundle.parent)  # fmt: skip

        # The envelope where cosign verify-attestation looks, unless it is there already.
        try:
            attached = on_registry(registry, limit, "cosign", "download", "attestation",
                                   *cosign_tls, image)  # fmt: skip
        except Refusal as none:
            if "found no attestations" not in str(none):
                raise
            attached = ""
        if not holds(attached, envelope):
            on_registry(registry, limit, "cosign", "attach", "attestation",
                        f"--attestation={work}/envelope.json", *cosign_tls, image)  # fmt: skip

        # As users check it.
        verify = [f"--key={public_pem}", "--insecure-ignore-tlog", *cosign_tls]
        for signed in (digest, *platforms):
            on_registry(registry, limit, "cosign", "verify", *verify, f"{reference}@{signed}")
        printed = on_registry(registry, limit, "cosign", "verify-attestation",
                              f"--type={PREDICATE_TYPE}", *verify, image)  # fmt: skip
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
