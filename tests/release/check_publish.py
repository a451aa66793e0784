#!/usr/bin/env python3
"""Checks the release's container image as users take it from a registry: a registry of this test's
own (Debian's docker-registry, its storage in the build tree, on this test's own loopback), the
image published to it by python3 -m release publish-image's publish(), signed with the release's
provenance key (KEY), then taken and checked as the README says. A row a case; the rows but the
refusals share one registry, published to once (with the images unsigned and signed with another
key beside it), as each takes an image as it is without changing it:

  refusals                    publish() refuses, with the remedy and before it reaches a registry:
                              a reference with a tag, a digest or a protocol, or without a
                              registry, or not lower-case; no key, a key missing, not Ed25519, or
                              not the provenance's; dist/ without the image archive or the
                              provenance, or with a provenance that names another index
  podman_pull_run             podman pulls the image by the digest the provenance names, and runs
                              it: p8 prints the roots, exactly, and exits with 0
  cosign_verify[_another_key] cosign verify accepts the signatures of the index and of each
                              platform's image with the public key, for the digests the archive
                              holds; or refuses them with another key
  attestation                 cosign verify-attestation --type slsaprovenance1 accepts the
                              attestation and gives back the release's signed provenance
  attestation_another_key     ... refuses it with another key
  attestation_another_type    ... refuses it as another predicate type (SLSA provenance 0.2)
  provenance_bundle           oras fetches the Sigstore bundle attached to the index: the release's
                              provenance file, byte for byte
  published_again             publish() again adds nothing: one signature of each image, one
                              attestation, one bundle
  swapped_archive[_and_checksums|_and_provenance], provenance_another_key
                              publish() of a dist/ whose image archive is another (a valid archive
                              of the same name, over another index), alone, or with the checksum
                              file edited to match, or with the checksum file and the provenance's
                              statement edited to match; or whose provenance is signed by another
                              key under the release key's name: refused, naming the checksum
                              file, the archive or the provenance, and nothing pushed
  another_image_under_tag[_replaced]
                              publish() where the tag already holds another image: refused, the
                              image left there; with replace, published in its place
  silent_registry             publish() to a registry that takes connections and never answers,
                              each operation given a few seconds: refused, naming the registry
                              and the limit (the test waits two minutes at most for that)
  skopeo_policy[_unsigned|_another_key]
                              in a minimal Debian 13 (whose skopeo checks sigstore signatures, as
                              Debian 12's cannot), with a policy that asks for the key's signature
                              (sigstoreSigned, matchRepository): skopeo copies every platform's
                              image; and refuses them pushed unsigned, or signed with another key

Exits with 77, saying why, where the release has no provenance key, a tool is missing, or the
test cannot make its namespaces (as a user other than root) or run a container.

Usage: check_publish.py --list | BUILD_DIR refusals|registry KEY
"""

import base64
import hashlib
import io
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import urllib.error
import urllib.request
from pathlib import Path

from made import SOURCE, Made
from roots import Root, isolated
from run_image import ENVIRONMENT, RUN_OPTIONS, podman_in, wait_for_podman

from release import oci, provenance, publish_image
from release.process import Refusal

sys.path.insert(0, str(SOURCE / "tests"))
from root_oracle import accepted_outputs  # noqa: E402

SKIPPED = 77
REGISTRY = "127.0.0.1:5000"  # on this test's own loopback
NAME = f"{REGISTRY}/p8"  # published by publish()
# Pushed beside it: the same image unsigned, and signed with another key.
OTHERS = {"unsigned": f"{REGISTRY}/unsigned", "another_key": f"{REGISTRY}/another"}
MADE, KEY, CLEANUPS = None, None, []
IMAGE = ""  # the image's format, as the description names it


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIPPED)


def tool(*command, check=True, env=None, cwd=None):
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True, cwd=cwd,
                          env={**os.environ, **(env or {})})  # fmt: skip
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, command))} failed:\n{done.stdout}{done.stderr}")
    return done


class Published:
    """The image published to a registry of this test's own, and what the release says of it."""

    def __init__(self, scratch, pushed):
        self.scratch, self.keys = scratch, scratch / "keys"
        self.keys.mkdir()
        self.public, self.other, self.other_public = (
            self.keys / n for n in ("p.pub", "o.pem", "o.pub")
        )
        tool("openssl", "pkey", "-in", KEY, "-pubout", "-out", self.public)
        tool("openssl", "genpkey", "-algorithm", "ed25519", "-out", self.other)
        tool("openssl", "pkey", "-in", self.other, "-pubout", "-out", self.other_public)
        (artifact,) = MADE.release.artifacts_of(IMAGE)
        self.archive = MADE.dist / artifact.file
        self.tag = oci.tag(MADE.version)
        self.bundle = (MADE.dist / MADE.release.file("provenance")).read_bytes()
        self.envelope = json.loads(self.bundle)["dsseEnvelope"]
        self.statement = statement = json.loads(base64.b64decode(self.envelope["payload"]))
        # The image by the digest the provenance names, as users take it.
        (self.digest,) = [
            f"{algorithm}:{value}"
            for subject in statement["subject"]
            if subject["name"] == f"{MADE.release.name}:{self.tag}"
            for algorithm, value in subject["digest"].items()
        ]
        with tarfile.open(self.archive) as layout:
            blob = layout.extractfile("blobs/" + self.digest.replace(":", "/"))
            self.platforms = [m["digest"] for m in json.loads(blob.read())["manifests"]]
        # Another release's image archive, as far as publishing can tell: the same images under
        # another index, of the same name.
        self.another_archive = scratch / "another" / self.archive.name
        self.another_digest = another_archive(self.archive, self.another_archive)
        serve_registry(scratch)
        publish_image.publish(MADE.dist, MADE.release, KEY, NAME, insecure=True)
        for other in pushed:
            self.push_unsigned(OTHERS[other])
        if "another_key" in pushed:
            self.sign(OTHERS["another_key"], self.other)

    def push_unsigned(self, name, archive=None):
        """The images of ARCHIVE (the release's where None) as they are, to NAME; from its
        folder, as a path in oci-archive: cannot hold a colon."""
        archive = archive or self.archive
        tool("skopeo", "copy", "--quiet", "--all", "--preserve-digests", "--dest-tls-verify=false",
             f"oci-archive:{archive.name}:{MADE.release.name}:{self.tag}",
             f"docker://{name}:{self.tag}", cwd=archive.parent)  # fmt: skip

    def sign(self, name, key):
        password = {"COSIGN_PASSWORD": ""}
        folder = Path(tempfile.mkdtemp(dir=self.keys))
        tool("cosign", "import-key-pair", f"--key={key}", f"--output-key-prefix={folder}/k",
             env=password)  # fmt: skip
        tool("cosign", "sign", "--yes", "--recursive", f"--key={folder}/k.key",
             "--tlog-upload=false", "--allow-http-registry", f"{name}@{self.digest}",
             env=password)  # fmt: skip


def another_archive(archive, into):
    """Writes INTO the image archive ARCHIVE with another index over the same images (annotated
    with another version), as another release's would be; returns the index's digest."""
    into.parent.mkdir(parents=True, exist_ok=True)
    with tarfile.open(archive) as layout, tarfile.open(into, "w") as other:
        index = json.loads(layout.extractfile("index.json").read())
        (entry,) = index["manifests"]
        blob = json.loads(layout.extractfile("blobs/" + entry["digest"].replace(":", "/")).read())
        blob.setdefault("annotations", {})["org.opencontainers.image.version"] = "0.0.1"
        data = json.dumps(blob).encode()
        digest = "sha256:" + hashlib.sha256(data).hexdigest()
        entry.update(digest=digest, size=len(data))
        for member in layout.getmembers():
            if member.name != "index.json":
                other.addfile(member, layout.extractfile(member) if member.isfile() else None)
        for name, content in (
            ("blobs/" + digest.replace(":", "/"), data),
            ("index.json", json.dumps(index).encode()),
        ):
            member = tarfile.TarInfo(name)
            member.size, member.mode = len(content), 0o644
            other.addfile(member, io.BytesIO(content))
    return digest


def serve_registry(scratch):
    """docker-registry serving REGISTRY from a storage in SCRATCH, until the test ends."""
    config = scratch / "registry.yml"
    config.write_text(
        "version: 0.1\n"
        "log:\n  level: warn\n"
        f"storage:\n  filesystem:\n    rootdirectory: {json.dumps(str(scratch / 'storage'))}\n"
        f"http:\n  addr: {REGISTRY}\n"
    )
    log = open(scratch / "registry.log", "wb")
    server = subprocess.Popen(["docker-registry", "serve", config], stdout=log, stderr=log)
    CLEANUPS.append(lambda: (server.terminate(), server.wait(), log.close()))
    deadline = time.monotonic() + 30  # up within 30 seconds, or failed
    while True:
        try:
            with urllib.request.urlopen(f"http://{REGISTRY}/v2/", timeout=5):  # a probe
                return
        except OSError:
            if server.poll() is not None or time.monotonic() > deadline:
                said = (scratch / "registry.log").read_text()
                raise AssertionError(f"docker-registry did not serve {REGISTRY}:\n{said}")
            time.sleep(0.1)


def pull_and_run(published, _):
    """podman pull by digest, then run: what p8 printed, or skips where podman cannot run."""
    scratch = tempfile.mkdtemp(prefix="p8-check_publish.")  # podman's run folder must be short
    try:
        podman, environment = podman_in(scratch)
        image = f"{NAME}@{published.digest}"

        def podman_(*arguments):
            return subprocess.run([*podman, *arguments], capture_output=True, env=environment)

        listed = podman_("images", "--quiet")
        if listed.returncode != 0:
            skip(f"podman cannot run here: {listed.stderr.decode().strip()}")
        pulled = podman_("pull", "--quiet", "--tls-verify=false", image)
        if pulled.returncode != 0:
            return pulled.returncode, pulled.stderr.decode()
        started = podman_("run", "--rm", *RUN_OPTIONS, image)
        errors = started.stderr.decode(errors="replace")
        entrypoint = f"/{MADE.release.artifacts_of(IMAGE)[0].path_of('p8')}"
        if started.returncode != 0 and entrypoint not in errors and ENVIRONMENT.search(errors):
            skip(f"podman cannot run a container here: {errors.strip()}")
        if started.returncode != 0:
            return started.returncode, errors
        if started.stdout not in accepted_outputs("\n"):
            raise AssertionError(f"{image} printed {started.stdout!r}, not the roots")
        return 0, f"{image} printed the roots"
    finally:
        wait_for_podman(scratch)
        shutil.rmtree(scratch, ignore_errors=True)


def cosign_verify(published, key):
    """cosign verify of the index and of each platform's image, each by its digest: the first
    refusal, or what they verified."""
    public = published.public if key == "release" else published.other_public
    for digest in (published.digest, *published.platforms):
        done = tool("cosign", "verify", f"--key={public}", "--insecure-ignore-tlog",
                    "--allow-http-registry", f"{NAME}@{digest}", check=False)  # fmt: skip
        if done.returncode != 0:
            return done.returncode, done.stderr
        claims = [signature["critical"] for signature in json.loads(done.stdout)]
        if any(c["image"]["docker-manifest-digest"] != digest for c in claims) or any(
            c["identity"]["docker-reference"] != NAME for c in claims
        ):
            raise AssertionError(f"cosign verified {claims} for {NAME}@{digest}")
    return 0, f"the index's and {len(published.platforms)} platforms' signatures"


def attestation(published, key_and_type):
    """cosign verify-attestation of the index: its refusal, or the release's provenance."""
    key, predicate = key_and_type
    public = published.public if key == "release" else published.other_public
    done = tool("cosign", "verify-attestation", f"--type={predicate}", f"--key={public}",
                "--insecure-ignore-tlog", "--allow-http-registry", f"{NAME}@{published.digest}",
                check=False)  # fmt: skip
    if done.returncode != 0:
        return done.returncode, done.stderr
    if not publish_image.holds(done.stdout, published.envelope):
        raise AssertionError(f"cosign verified, but not the release's provenance:\n{done.stdout}")
    return 0, "the release's provenance"


def bundles(image):
    """The Sigstore bundles oras finds attached to IMAGE."""
    found = tool("oras", "discover", "--plain-http", "--format=json",
                 f"--artifact-type={publish_image.BUNDLE_TYPE}", image)  # fmt: skip
    return json.loads(found.stdout).get("manifests") or []


def provenance_bundle(published, _):
    """The bundle oras finds attached to the index, fetched: the provenance file, unchanged."""
    image = f"{NAME}@{published.digest}"
    referrers = bundles(image)
    if len(referrers) != 1:
        return 1, f"{len(referrers)} bundles attached to {image}, not one: {referrers}"
    into = published.scratch / "pulled"
    tool("oras", "pull", "--plain-http", f"--output={into}",
         f"{NAME}@{referrers[0]['digest']}")  # fmt: skip
    pulled = into / MADE.release.file("provenance")
    if not pulled.is_file() or pulled.read_bytes() != published.bundle:
        return 1, f"oras pulled {sorted(os.listdir(into))}, not the provenance as it is in dist/"
    return 0, "the provenance, byte for byte"


def tags_of(name):
    """The tags the registry keeps of NAME, none where it has never heard of it."""
    path = name.removeprefix(f"{REGISTRY}/")
    try:
        with urllib.request.urlopen(f"http://{REGISTRY}/v2/{path}/tags/list") as answer:
            return json.loads(answer.read()).get("tags") or []
    except urllib.error.HTTPError as error:
        if error.code == 404:
            return []
        raise


def held(name, tag):
    """The digest of the image under NAME:TAG, as the registry gives it."""
    request = urllib.request.Request(
        f"http://{REGISTRY}/v2/{name.removeprefix(f'{REGISTRY}/')}/manifests/{tag}",
        headers={"Accept": "application/vnd.oci.image.index.v1+json"},
        method="HEAD",
    )
    with urllib.request.urlopen(request) as answer:
        return answer.headers["Docker-Content-Digest"]


def layers(tag):
    """How many signatures or attestations the registry keeps under the tag TAG of NAME."""
    path = NAME.removeprefix(f"{REGISTRY}/")
    request = urllib.request.Request(
        f"http://{REGISTRY}/v2/{path}/manifests/{tag}",
        headers={"Accept": "application/vnd.oci.image.manifest.v1+json"},
    )
    with urllib.request.urlopen(request) as answer:
        return len(json.loads(answer.read())["layers"])


def published_again(published, _):
    """publish() once more: the registry then keeps one signature of each image, one attestation
    and one bundle, as before."""
    publish_image.publish(MADE.dist, MADE.release, KEY, NAME, insecure=True)
    kept = {
        f"signatures of {digest}": layers(digest.replace(":", "-") + ".sig")
        for digest in (published.digest, *published.platforms)
    }
    kept["attestations"] = layers(published.digest.replace(":", "-") + ".att")
    kept["bundles"] = len(bundles(f"{NAME}@{published.digest}"))
    twice = {what: count for what, count in kept.items() if count != 1}
    if twice:
        return 1, f"published again, the registry keeps {twice}"
    return 0, "one of each signature, attestation and bundle"


def signed_again(statement, key):
    """The provenance of STATEMENT signed with KEY, yet naming the release's key (its hint)."""
    bundle = json.loads(provenance.envelope(statement, key))
    bundle["verificationMaterial"] = json.loads(
        (MADE.dist / MADE.release.file("provenance")).read_text()
    )["verificationMaterial"]
    return json.dumps(bundle)


def edited(statement):
    """The release's provenance with STATEMENT in place of its own, under its signature."""
    bundle = json.loads((MADE.dist / MADE.release.file("provenance")).read_text())
    payload = json.dumps(statement, sort_keys=True, separators=(",", ":")).encode()
    bundle["dsseEnvelope"]["payload"] = base64.b64encode(payload).decode()
    return json.dumps(bundle)


def swapped(published, folder, checksums, statement):
    """FOLDER: dist/ with the other image archive in place of the release's; with CHECKSUMS, the
    checksum file edited to match; with STATEMENT, the provenance's statement edited to match, its
    signature kept. The file the refusal must name."""
    archive, sums = published.archive.name, MADE.release.file("checksums")
    bundle = MADE.release.file("provenance")
    shutil.copyfile(published.another_archive, folder / archive)
    digest = hashlib.sha256(published.another_archive.read_bytes()).hexdigest()
    if checksums:
        lines = (MADE.dist / sums).read_text().splitlines()
        lines = [
            f"{digest}  {archive}" if line.endswith(f"  {archive}") else line for line in lines
        ]
        (folder / sums).write_text("\n".join(lines) + "\n")
    if statement:
        changed = json.loads(json.dumps(published.statement))
        index = f"{MADE.release.name}:{published.tag}"
        for subject in changed["subject"]:
            if subject["name"] == archive:
                subject["digest"] = {"sha256": digest}
            if subject["name"] == index:
                subject["digest"] = dict([published.another_digest.split(":")])
        (folder / bundle).write_text(edited(changed))
    return bundle if statement else sums if checksums else archive


# The faults of dist/: each makes one in a copy of dist/ and gives the file the refusal must name.
FAULTS = {
    "swapped_archive": lambda p, f: swapped(p, f, checksums=False, statement=False),
    "swapped_archive_and_checksums": lambda p, f: swapped(p, f, checksums=True, statement=False),
    "swapped_archive_and_provenance": lambda p, f: swapped(p, f, checksums=True, statement=True),
    "provenance_another_key": lambda p, f: (
        (f / MADE.release.file("provenance")).write_text(signed_again(p.statement, p.other)),
        MADE.release.file("provenance"),
    )[1],
}


def refused_unpushed(published, fault):
    """publish() of dist/ with FAULT planted, to a name of its own: its refusal, which must name
    the file at fault, and the registry must hold nothing under that name."""
    folder = published.scratch / fault
    folder.mkdir()
    at_fault = FAULTS[fault](published, folder)
    for name in os.listdir(MADE.dist):
        if not (folder / name).exists():
            (folder / name).symlink_to(MADE.dist / name)
    name = f"{REGISTRY}/{fault.replace('_', '-')}"
    try:
        publish_image.publish(folder, MADE.release, KEY, name, insecure=True)
        said = ""
    except Refusal as refused:
        said = str(refused)
    # A row that expects a refusal fails on a code of 0.
    if tags_of(name):
        return 0, f"{name} holds {tags_of(name)} after publish() ({said or 'published'})"
    if not said or at_fault not in said:
        return 0, f"published {name}, or refused without naming {at_fault}: {said}"
    return 1, said


def another_under_tag(published, replace):
    """publish() where the tag already holds another image: its refusal, the image left; or with
    REPLACE, the release's image there."""
    name = f"{REGISTRY}/taken" + "-replaced" * replace
    published.push_unsigned(name, published.another_archive)
    try:
        publish_image.publish(MADE.dist, MADE.release, KEY, name, insecure=True, replace=replace)
    except Refusal as refused:
        if held(name, published.tag) != published.another_digest:
            return 0, f"refused, yet {name}:{published.tag} was changed: {refused}"
        return 1, str(refused)
    there = held(name, published.tag)
    if there != published.digest:
        return 1, f"published, yet {name}:{published.tag} holds {there}"
    return 0, f"{name}:{published.tag} replaced by the release's image"


def silent_registry(published, _):
    """publish() to a registry that takes connections but never answers (a socket listening on the
    loopback, whose connections the kernel completes and nobody accepts), with a limit of a few
    seconds: its refusal, which must name the registry and the limit. Waits two minutes at most
    for it, far beyond the limit, so as never to hang."""
    limit, outcome = 3, {}
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(64)
        registry = f"127.0.0.1:{silent.getsockname()[1]}"

        def publish():
            try:
                publish_image.publish(MADE.dist, MADE.release, KEY, f"{registry}/p8",
                                      insecure=True, limit=limit)  # fmt: skip
                outcome["said"] = ""
            except Refusal as refused:
                outcome["said"] = str(refused)

        waiting = threading.Thread(target=publish, daemon=True)
        waiting.start()
        waiting.join(120)
    if "said" not in outcome:
        return 0, f"publish() still waited on {registry} after two minutes"
    said = outcome["said"]
    if registry not in said or f"{limit} seconds" not in said:
        return 0, f"published, or refused without naming {registry} and {limit} seconds: {said}"
    return 1, said


def skopeo_policy(published, repository):
    """Debian 13's skopeo copies every platform's image of REPOSITORY under a policy that asks for
    the release key's signature: its refusal, or what it copied."""
    root = Root("trixie", published.scratch / f"root-{repository}")
    CLEANUPS.append(root.unmount)
    if root.run("command -v skopeo", check=False).returncode != 0:
        skip("the minimal Debian 13 has no skopeo: tools/install-deps (as root) makes it again")
    (root.path / "etc/containers/registries.d").mkdir(parents=True, exist_ok=True)
    shutil.copyfile(published.public, root.path / "etc/containers/p8.pub")
    # As the README has users write them: for each repository, the key's signature, attached.
    requirement = {"type": "sigstoreSigned", "keyPath": "/etc/containers/p8.pub",
                   "signedIdentity": {"type": "matchRepository"}}  # fmt: skip
    names = [NAME, *OTHERS.values()]
    policy = {"default": [{"type": "reject"}],
              "transports": {"docker": {name: [requirement] for name in names}}}  # fmt: skip
    (root.path / "etc/containers/policy.json").write_text(json.dumps(policy, indent=2))
    attachments = "".join(f"  {name}:\n    use-sigstore-attachments: true\n" for name in names)
    (root.path / "etc/containers/registries.d/p8.yaml").write_text(f"docker:\n{attachments}")
    # The copy in an OCI layout, which keeps no signatures: --remove-signatures, once checked.
    name = NAME if repository == "p8" else OTHERS[repository]
    source = f"docker://{name}@{published.digest}"
    copy = f"skopeo copy --all --remove-signatures --src-tls-verify=false {source} oci:/root/copied"
    done = root.run(copy, check=False)
    if done.returncode != 0:
        return done.returncode, done.stderr
    if not (root.path / "root/copied/blobs" / published.digest.replace(":", "/")).is_file():
        raise AssertionError(f"skopeo copied another index than {published.digest}")
    return 0, f"every platform's image of {name}"


def refusals(_, __):
    """What publish() must refuse before it reaches a registry, each with its remedy: the first
    case it let through, or none."""
    scratch = Path(tempfile.mkdtemp(prefix="p8-check_publish."))
    CLEANUPS.append(lambda: shutil.rmtree(scratch, ignore_errors=True))
    (artifact,) = MADE.release.artifacts_of(IMAGE)
    archive, bundle = artifact.file, MADE.release.file("provenance")
    sums = MADE.release.file("checksums")

    def dist(*files, provenance=None):
        folder = Path(tempfile.mkdtemp(dir=scratch))
        for name in files:
            (folder / name).symlink_to(MADE.dist / name)
        if provenance:
            (folder / bundle).write_text(provenance)
        return folder

    def another_index():
        """The provenance signed again, naming another digest for the image."""
        statement = json.loads(
            base64.b64decode(
                json.loads((MADE.dist / bundle).read_text())["dsseEnvelope"]["payload"]
            )
        )
        statement["subject"][-1]["digest"] = {"sha256": "0" * 64}
        return provenance.envelope(statement, KEY)

    keys = {name: scratch / f"{name}.pem" for name in ("other", "ec")}
    tool("openssl", "genpkey", "-algorithm", "ed25519", "-out", keys["other"])
    tool("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-out", keys["ec"])  # fmt: skip
    whole = dist(archive, bundle, sums)
    # (the dist folder, the key, the reference, the words of the refusal)
    cases = (
        (whole, KEY, f"{NAME}:1.0", "names a tag or a digest"),
        (whole, KEY, f"{NAME}@sha256:{'0' * 64}", "names a tag or a digest"),
        (whole, KEY, f"docker://{NAME}", "names a protocol"),
        (whole, KEY, "p8", "is not REGISTRY/NAME"),
        (whole, KEY, "p8/p8", "is not REGISTRY/NAME"),
        (whole, KEY, f"{REGISTRY}/P8", "is not REGISTRY/NAME"),
        (whole, "", NAME, "needs --provenance-key"),
        (whole, scratch / "missing.pem", NAME, "cannot read"),
        (whole, keys["ec"], NAME, "not an Ed25519 key"),
        (whole, keys["other"], NAME, "not the one that signed the provenance"),
        (dist(bundle, sums), KEY, NAME, f"there is no {scratch}"),
        (dist(archive, sums), KEY, NAME, "-DP8_PROVENANCE_KEY"),
        (dist(archive, bundle), KEY, NAME, f"/{sums}: put a release there"),
        (dist(archive, sums, provenance=another_index()), KEY, NAME, "does not name"),
    )
    for folder, key, reference, words in cases:
        try:
            publish_image.publish(folder, MADE.release, key, reference, insecure=True)
        except Refusal as refused:
            if words not in str(refused):
                return (
                    1,
                    f"{reference} with {key} in {folder}: refused, not for {words!r}: {refused}",
                )
            continue
        return 1, f"{reference} with {key} in {folder} was not refused ({words!r})"
    return 0, f"{len(cases)} refused"


# row: (the check, what it is given, the images pushed beside the release's, and the words of the
# refusal expected, or None where the check must accept)
ROWS = {
    "refusals": (refusals, None, None, None),  # None pushed: no registry
    "podman_pull_run": (pull_and_run, None, (), None),
    "cosign_verify": (cosign_verify, "release", (), None),
    "cosign_verify_another_key": (cosign_verify, "another", (), "no matching signatures"),
    "attestation": (attestation, ("release", "slsaprovenance1"), (), None),
    "attestation_another_key": (
        attestation, ("another", "slsaprovenance1"), (), "no matching attestations"
    ),
    "attestation_another_type": (
        attestation, ("release", "slsaprovenance02"), (), "none of the attestations matched"
    ),
    "provenance_bundle": (provenance_bundle, None, (), None),
    "published_again": (published_again, None, (), None),
    "swapped_archive": (refused_unpushed, "swapped_archive", (), "sha256sum --check: FAILED"),
    "swapped_archive_and_checksums": (
        refused_unpushed, "swapped_archive_and_checksums", (), "otherwise than the provenance"
    ),
    "swapped_archive_and_provenance": (
        refused_unpushed, "swapped_archive_and_provenance", (), "is not signed by the provenance"
    ),
    "provenance_another_key": (
        refused_unpushed, "provenance_another_key", (), "is not signed by the provenance key"
    ),
    "another_image_under_tag": (
        another_under_tag, False, (), "already holds another image"
    ),
    "another_image_under_tag_replaced": (another_under_tag, True, (), None),
    "silent_registry": (silent_registry, None, (), "did not answer"),
    "skopeo_policy": (skopeo_policy, "p8", (), None),
    "skopeo_policy_unsigned": (
        skopeo_policy, "unsigned", ("unsigned",), "A signature was required, but no signature"
    ),
    "skopeo_policy_another_key": (
        skopeo_policy, "another_key", ("another_key",), "signature verification failed"
    ),
}  # fmt: skip


def run_row(row, published):
    """Runs ROW against PUBLISHED: None where it passed, "skipped" or why it failed."""
    check, given, _, refusal = ROWS[row]
    try:
        code, said = check(published, given)
    except SystemExit as stopped:  # a row that cannot run here says so, and skips
        return "skipped" if stopped.code == SKIPPED else f"stopped: {stopped.code}"
    if refusal is None and code != 0:
        return f"failed ({code}):\n{said}"
    if refusal is not None and (code == 0 or refusal not in said):
        return f"not refused with '{refusal}' ({code}):\n{said}"
    print(f"{row}: " + (f"refused: {refusal}" if refusal else f"accepted: {said.strip()}"))
    return None


def main():
    global MADE, KEY, IMAGE
    if sys.argv[1:2] == ["--list"]:
        print("refusals\nregistry")
        return 0
    if len(sys.argv) != 4 or sys.argv[2] not in ("refusals", "registry"):
        sys.exit(__doc__)
    MADE, which, KEY = Made(sys.argv[1]), sys.argv[2], sys.argv[3]
    IMAGE = publish_image.image_format(MADE.release)
    if not MADE.provenance:
        skip("the release has no provenance, which the image is published with: make a trial "
             "release with -DP8_PROVENANCE_KEY=<file>")  # fmt: skip
    rows = [r for r, (_, _, pushed, _) in ROWS.items() if (pushed is None) == (which == "refusals")]
    needed = ["openssl"]
    if which == "registry":
        needed += ["docker-registry", "skopeo", "cosign", "oras", "ip"]
    missing = [t for t in needed if not shutil.which(t)]
    if missing:
        skip(f"{', '.join(missing)} not installed: tools/install-deps package (as root)")
    isolated()  # where a case that should be refused got through, it reaches no registry
    scratch = MADE.root.resolve() / "publish-test" / which
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
    try:
        pushed = sorted({p for r in rows for p in ROWS[r][2] or ()})
        published = Published(scratch, pushed) if which == "registry" else None
        outcomes = {row: run_row(row, published) for row in rows}
    finally:
        for cleanup in reversed(CLEANUPS):
            cleanup()
        shutil.rmtree(scratch, ignore_errors=True)
    failed = {r: o for r, o in outcomes.items() if o not in (None, "skipped")}
    for row, outcome in outcomes.items():
        if outcome:
            print(f"{row}: {outcome}")
    if failed:
        return 1
    return SKIPPED if all(outcomes.values()) else 0


if __name__ == "__main__":
    os.umask(0o022)
    sys.exit(main())
