"""What the release's checks share: the release they check, as its description (release/p8.toml)
says it should be and the facts of its making (release.json in its build tree) date and name it,
and what users receive of it, in dist/."""

import contextlib
import functools
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE))
from release.description import CACHE, MINGW_CACHE, MUSL_CACHE, ROOTS, Release  # noqa: E402, F401


class Made:
    def __init__(self, build_dir):
        self.root = Path(build_dir)
        facts = json.loads((self.root / "release.json").read_text())
        self.version, self.commit, self.epoch = facts["version"], facts["commit"], facts["epoch"]
        self.source_url, self.download_url = facts["source_url"], facts["download_url"]
        self.signed, self.provenance = facts["signing_key"], facts["provenance_key"]
        # The repositories are made where the release has an OpenPGP key and their address.
        self.repository_url = facts["repository_url"] if facts["openpgp_key"] else ""
        self.openpgp = facts["openpgp"]  # the fingerprint of the key that signs the RPMs
        self.dist = Path(facts["dist"])  # the release as made, which its last test puts in dist/
        self.release = Release(self.version)
        self.package = self.release.package

    def bill(self):
        return json.loads((self.dist / self.release.file("bom")).read_text())

    def held(self, artifact):
        """{program's path in ARTIFACT: [library components]} as the bill says."""
        (component,) = [c for c in self.bill()["components"] if c.get("name") == artifact.file]
        return {
            p["bom-ref"].split("#", 1)[1]: p.get("components", []) for p in component["components"]
        }


def tool(*command, data=None):
    """What a tool prints, in UTC and the C locale."""
    environment = {**os.environ, "TZ": "UTC0", "LC_ALL": "C"}
    return subprocess.run(
        command, input=data, capture_output=True, check=True, env=environment
    ).stdout


def copyright_of(component):
    """The copyright file of the Debian package the bill's COMPONENT names: installed, as Debian
    policy places it, or built here from its source package (tools/build-musl, and
    tools/build-mingw-<processor>, whose packages are named for their GNU triplet)."""
    name, architecture = component["name"], component["bom-ref"].rsplit(":", 1)[1]
    if "pedigree" not in component:
        return Path(f"/usr/share/doc/{name}/copyright")
    processor = architecture.split("-", 1)[0]
    (found,) = [
        *MUSL_CACHE.glob(f"*-{architecture}/root/usr/share/doc/{name}/copyright"),
        *MINGW_CACHE.glob(f"*-{processor}/{name}/usr/share/doc/{name}/copyright"),
    ]
    return found


@functools.cache
def another_openpgp_key():
    """The public half, armoured, of an OpenPGP key that is not the release's."""
    with tempfile.TemporaryDirectory() as home:
        gpg = ["gpg", "--homedir", home, "--batch", "--quiet", "--passphrase", ""]
        tool(*gpg, "--quick-gen-key", "other <other@p8.example>", "ed25519", "sign", "never")
        public = tool(*gpg, "--armor", "--export")
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"])
    return public


@contextlib.contextmanager
def as_rpm_reads_it(package):
    """A copy of PACKAGE in a scratch folder: rpm takes a file name as a glob pattern, in which a
    quote or a bracket of the release's path would go astray."""
    with tempfile.TemporaryDirectory() as folder:
        yield shutil.copy(package, folder)
