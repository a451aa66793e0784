#!/usr/bin/env python3
"""Checks the release's container image, an OCI image layout packed in a tar, as podman, skopeo
and docker read it: the tar packed as the other archives are; every blob the size and sha256
digest its descriptors give, and none that nothing refers to; one image index, which skopeo finds
under the name the README gives, <name>:<version> with a trial version's "+" written "-", holding
exactly one image for each platform the description gives one; each image's configuration
(platform, entrypoint, times) and annotations; each image's files, the union of its layers:
exactly what the description ships, owned by 0:0, dated with the release, byte for byte those of
the tarball of the same build.

Usage: check_image.py BUILD_DIR
"""

import gzip
import hashlib
import io
import json
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest
from datetime import datetime, timezone
from pathlib import Path

from made import Made

MADE, IMAGE, ARTIFACT, EPOCH = None, Path(), None, 0
PLATFORMS = {}  # {os/arch[/variant]: (its build, its tarball)}

INDEX = "application/vnd.oci.image.index.v1+json"
MANIFEST = "application/vnd.oci.image.manifest.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYERS = {  # how each layer media type is unpacked into its tar
    "application/vnd.oci.image.layer.v1.tar": lambda data: data,
    "application/vnd.oci.image.layer.v1.tar+gzip": gzip.decompress,
}
DIRECTORY, FILE = "directory", "file"


def seconds(timestamp):
    """An RFC 3339 time, as image configurations write it, in seconds since 1970."""
    moment = datetime.fromisoformat(timestamp.replace("Z", "+00:00"))
    return int(moment.astimezone(timezone.utc).timestamp())


def platform_of(record):
    """os/architecture[/variant] of an image index's platform or an image configuration."""
    parts = [record.get("os"), record.get("architecture"), record.get("variant")]
    return "/".join(part for part in parts if part)


def kind_of(member):
    return DIRECTORY if member.isdir() else FILE if member.isfile() else "other"


class Image(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        with tarfile.open(IMAGE) as archive:
            cls.entries = archive.getmembers()
            cls.files = {m.name: archive.extractfile(m).read() for m in cls.entries if m.isfile()}

    def blob(self, descriptor):
        """The blob a descriptor names, checked against the digest and size it gives."""
        algorithm, _, digest = descriptor["digest"].partition(":")
        self.assertEqual(algorithm, "sha256", descriptor)
        data = self.files.get(f"blobs/sha256/{digest}")
        self.assertIsNotNone(data, f"no blob {digest}")
        self.assertEqual(len(data), descriptor["size"], f"the size of blob {digest}")
        return data

    def json_blob(self, descriptor, media_type):
        self.assertEqual(descriptor["mediaType"], media_type)
        return json.loads(self.blob(descriptor))

    def top_index(self):
        index = json.loads(self.files["index.json"])
        self.assertEqual(len(index["manifests"]), 1, "index.json names more than the one index")
        return index["manifests"][0]

    def images(self):
        """{platform: (its descriptor in the index, its manifest, its configuration)}."""
        images = {}
        for descriptor in self.json_blob(self.top_index(), INDEX)["manifests"]:
            platform = platform_of(descriptor["platform"])
            self.assertNotIn(platform, images, "two images for one platform")
            manifest = self.json_blob(descriptor, MANIFEST)
            images[platform] = descriptor, manifest, self.json_blob(manifest["config"], CONFIG)
        return images

    def layer_entries(self, manifest, config):
        """{path: (member, content)} over the image's layers, each checked against its diff ID."""
        entries = {}
        diff_ids = []
        for descriptor in manifest["layers"]:
            self.assertIn(descriptor["mediaType"], LAYERS)
            layer = LAYERS[descriptor["mediaType"]](self.blob(descriptor))
            diff_ids.append(f"sha256:{hashlib.sha256(layer).hexdigest()}")
            with tarfile.open(fileobj=io.BytesIO(layer)) as archive:
                for member in archive.getmembers():
                    content = archive.extractfile(member).read() if member.isfile() else None
                    entries[re.sub(r"^\./", "", member.name).rstrip("/")] = member, content
        self.assertEqual(config["rootfs"], {"type": "layers", "diff_ids": diff_ids})
        return entries

    def test_archive_is_packed_as_the_release_packs_archives(self):
        names = [m.name for m in self.entries]
        self.assertEqual(names, sorted(names), "entries out of name order")
        blobs = {n for n in names if re.fullmatch(r"blobs/sha256/[0-9a-f]{64}", n)}
        self.assertEqual(set(names) - blobs, {"blobs", "blobs/sha256", "index.json", "oci-layout"})
        for member in self.entries:
            with self.subTest(entry=member.name):
                kind = DIRECTORY if member.name in ("blobs", "blobs/sha256") else FILE
                self.assertEqual(kind_of(member), kind)
                self.assertEqual(
                    (member.uid, member.gid, member.uname, member.gname), (0, 0, "", "")
                )
                self.assertEqual(member.mtime, EPOCH)
                self.assertEqual(member.mode & 0o022, 0, "writable beyond its owner")
        self.assertEqual(json.loads(self.files["oci-layout"]), {"imageLayoutVersion": "1.0.0"})

    def test_every_blob_is_its_digest_and_referred_to(self):
        for name, data in self.files.items():
            if name.startswith("blobs/"):
                with self.subTest(blob=name):
                    self.assertEqual(hashlib.sha256(data).hexdigest(), name.rsplit("/", 1)[1])
        referred = set()
        top = self.top_index()
        for descriptor, manifest, _ in self.images().values():
            for named in (top, descriptor, manifest["config"], *manifest["layers"]):
                self.blob(named)
                referred.add(named["digest"].replace(":", "/"))
        self.assertEqual(
            {n for n in self.files if n.startswith("blobs/")}, {f"blobs/{d}" for d in referred}
        )

    def test_index_is_named_p8_and_tagged_with_the_version(self):
        # As the README tells users: the version, a trial version's "+" written "-", which a name
        # cannot hold.
        name, tag = MADE.package["name"], MADE.version.replace("+", "-")
        reference = self.top_index().get("annotations", {}).get("org.opencontainers.image.ref.name")
        self.assertEqual(reference, f"{name}:{tag}")
        # A tag as docker and the registries accept it.
        self.assertRegex(tag, r"^[A-Za-z0-9_][A-Za-z0-9_.-]{0,127}$")
        # skopeo, which copies the image to a registry, finds the index under that name, and under
        # no other tag.
        index = self.blob(self.top_index())
        with tempfile.TemporaryDirectory() as folder:
            image = Path(folder) / "image.tar"  # its own path holds no ":", which would split it
            image.symlink_to(IMAGE.resolve())
            for tagged, found in ((tag, True), (f"{tag}.1", False)):
                with self.subTest(name=f"{name}:{tagged}"):
                    inspected = subprocess.run(
                        ["skopeo", "inspect", "--raw", f"oci-archive:{image}:{name}:{tagged}"],
                        capture_output=True,
                    )
                    self.assertEqual(inspected.returncode == 0, found, inspected.stderr.decode())
                    if found:
                        self.assertEqual(inspected.stdout, index, "skopeo finds another index")

    def test_one_image_per_platform(self):
        self.assertEqual(sorted(self.images()), sorted(PLATFORMS))

    def test_images(self):
        for platform, (descriptor, manifest, config) in self.images().items():
            with self.subTest(platform=platform):
                self.assertEqual(platform_of(config), platform, "the index and the image disagree")
                build, _ = PLATFORMS[platform]
                self.assertEqual(
                    config["config"].get("Entrypoint"), [f"/{ARTIFACT.path_of('p8', build)}"]
                )
                self.assertNotIn("Cmd", config["config"])
                self.assertEqual(seconds(config["created"]), EPOCH)
                self.assertTrue(config["history"], "the image has no history")
                for step in config["history"]:
                    self.assertEqual(seconds(step["created"]), EPOCH, step)
                expected = {
                    "org.opencontainers.image.title": MADE.package["name"],
                    "org.opencontainers.image.version": MADE.version,
                    "org.opencontainers.image.licenses": MADE.package["licence"],
                    "org.opencontainers.image.revision": MADE.commit,
                }
                if MADE.source_url:
                    expected["org.opencontainers.image.source"] = MADE.source_url
                annotations = manifest.get("annotations", {})
                self.assertEqual(
                    {k: v for k, v in annotations.items() if k.startswith("org.opencontainers.")},
                    expected,
                )
                self.check_files(self.layer_entries(manifest, config), *PLATFORMS[platform])

    def check_files(self, entries, build, tarball):
        files = ARTIFACT.files(build)
        folders = {str(p) for path in files for p in Path(path).parents if str(p) != "."}
        expected = {path: (FILE, mode) for path, mode in files.items()}
        expected.update({folder: (DIRECTORY, 0o755) for folder in folders})
        self.assertEqual(
            # Go's archive/tar, which wrote the layers, puts the file type's bits in the mode too.
            {path: (kind_of(m), oct(m.mode & 0o7777)) for path, (m, _) in entries.items()},
            {path: (kind, oct(mode)) for path, (kind, mode) in expected.items()},
        )
        for path, (member, _) in entries.items():
            with self.subTest(entry=path):
                self.assertEqual((member.uid, member.gid), (0, 0), "not owned by root")
                self.assertEqual(member.mtime, EPOCH)
        # The same files as the tarball, by name.
        with tarfile.open(tarball) as released:
            names = {Path(m.name).name: m for m in released.getmembers() if m.isfile()}
            for path in files:
                name = Path(path).name
                with self.subTest(file=path):
                    # Compared whole rather than diffed: p8 is a binary.
                    if entries[path][1] != released.extractfile(names[name]).read():
                        self.fail(f"{path} is not the tarball's {name}")


def main():
    global MADE, IMAGE, ARTIFACT, EPOCH
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    MADE = Made(sys.argv[1])
    (ARTIFACT,) = MADE.release.artifacts_of("oci")
    IMAGE, EPOCH = MADE.dist / ARTIFACT.file, MADE.epoch
    tarballs = {a.build.name: a.file for a in MADE.release.artifacts_of("tarball")}
    for build in ARTIFACT.builds:
        PLATFORMS[build.platform.oci] = build, MADE.dist / tarballs[build.name]
    unittest.main(argv=sys.argv[:1], verbosity=2)


if __name__ == "__main__":
    main()
