#!/usr/bin/env python3
"""Writes the release's bill of materials, a CycloneDX 1.6 JSON document, from the release's
manifest (which cmake/release.cmake writes), the artifacts as packed and what the link of each
program shows it holds (linked.json, which packaging/linked_code.cmake writes, as it writes the
notices): each artifact a file component with its SHA-256; in it, the p8 it holds (its version,
licence, commit and SHA-256); in that, each Debian package whose code the link put into it, with
its version, licence and package URL. A Debian package's p8 depends on the system's libc6, which
it does not hold: a component of its own, required, that the program depends on. Nothing of the
moment of the build goes in: the time is the release's, and the serial number is derived from the
document's content, so one commit gives the same bytes.

Usage: bom.py MANIFEST OUTPUT
"""

import hashlib
import json
import subprocess
import sys
import uuid
from datetime import datetime, timezone
from pathlib import Path
from urllib.parse import quote

SPEC_VERSION = "1.6"
DISTRO = "debian-12"  # the release the build machine's packages come from


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def purl_of(package, version, architecture):
    """The package URL (purl) of a Debian binary package, as the purl standard writes them."""
    return f"pkg:deb/debian/{package}@{quote(version, safe='')}?arch={architecture}&distro={DISTRO}"


def p8_component(ref, version, commit, program):
    return {
        "type": "application",
        "bom-ref": ref,
        "name": "p8",
        "version": version,
        "hashes": [{"alg": "SHA-256", "content": sha256(program)}],
        "licenses": [{"license": {"id": "MIT"}}],
        "purl": f"pkg:generic/p8@{quote(version, safe='')}",
        "properties": [{"name": "p8:commit", "value": commit}],
    }


def linked_components(ref, linked_file):
    """The components the link put into the program REF, and their references."""
    components = []
    for package in json.loads(Path(linked_file).read_text()):
        components.append(
            {
                "type": "library",
                "bom-ref": f"{ref}#{package['package']}:{package['architecture']}",
                "name": package["package"],
                "version": package["version"],
                "description": "linked in: "
                + ", ".join(Path(f).name for f in package["files"])
                + f", of the source package {package['source']} {package['source_version']}",
                "licenses": [{"expression": package["licence"]}],
                "purl": purl_of(package["package"], package["version"], package["architecture"]),
            }
        )
    return components


def bill(manifest):
    version, commit = manifest["version"], manifest["revision"]
    components, dependencies, required = [], [], {}

    def depend(ref, *on):
        dependencies.append({"ref": ref, "dependsOn": list(on)} if on else {"ref": ref})

    def program(artifact, record, ref):
        """The p8 of RECORD (an artifact or an image of one), with what it holds."""
        p8 = p8_component(ref, version, commit, Path(record["tree"]) / record["program"])
        held = linked_components(ref, record["linked"])
        if held:
            p8["components"] = held
        for component in held:
            depend(component["bom-ref"])
        needs = [c["bom-ref"] for c in held]
        if artifact["format"] == "deb":
            needs.append(libc6(artifact))
        depend(ref, *needs)
        return p8

    def libc6(artifact):
        """The libc6 a Debian package depends on, as its Depends says."""
        architecture = artifact["platform"]["debian"]
        depends = subprocess.run(
            ["dpkg-deb", "--field", artifact["output"], "Depends"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout.strip()
        ref = f"libc6:{architecture}"
        required.setdefault(
            ref,
            {
                "type": "library",
                "bom-ref": ref,
                "name": "libc6",
                "scope": "required",
                "description": "not held by the release: the Debian packages of "
                f"{architecture} depend on it ({depends})",
                "purl": f"pkg:deb/debian/libc6?arch={architecture}&distro={DISTRO}",
            },
        )
        return ref

    for artifact in manifest["artifacts"]:
        if artifact["format"] == "bom":
            continue
        name = artifact["file"]
        held = []
        if artifact["format"] == "oci":
            for image in artifact["images"]:
                platform = image["platform"]["oci"]
                held.append(program(artifact, image, f"{name}#{platform}/{image['program']}"))
        else:
            held.append(program(artifact, artifact, f"{name}#{artifact['program']}"))
        components.append(
            {
                "type": "file",
                "bom-ref": name,
                "name": name,
                "hashes": [{"alg": "SHA-256", "content": sha256(artifact["output"])}],
                "components": held,
            }
        )
        depend(name, *(p8["bom-ref"] for p8 in held))
    components.extend(required[ref] for ref in sorted(required))
    for ref in sorted(required):
        depend(ref)
    depend("p8", *(c["bom-ref"] for c in components if c["type"] == "file"))

    release = {
        "type": "application",
        "bom-ref": "p8",
        "name": "p8",
        "version": version,
        "description": "p8 as released: every artifact of the release",
        "licenses": [{"license": {"id": "MIT"}}],
        "purl": f"pkg:generic/p8@{quote(version, safe='')}",
        "properties": [{"name": "p8:commit", "value": commit}],
    }
    if manifest["source_url"]:
        release["externalReferences"] = [
            {"type": "vcs", "url": f"git+{manifest['source_url']}@{commit}", "comment": commit}
        ]
    moment = datetime.fromtimestamp(manifest["epoch"], timezone.utc)
    document = {
        "bomFormat": "CycloneDX",
        "specVersion": SPEC_VERSION,
        "version": 1,
        "metadata": {
            "timestamp": moment.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "lifecycles": [{"phase": "build"}],
            "tools": {
                "components": [
                    {
                        "type": "application",
                        "name": "p8's release",
                        "version": version,
                        "description": "packaging/bom.py, from the link of each program",
                    }
                ]
            },
            "component": release,
        },
        "components": components,
        "dependencies": dependencies,
    }
    # The serial number names this content: the same bill, the same number.
    content = json.dumps(document, sort_keys=True).encode()
    serial = uuid.uuid5(uuid.NAMESPACE_URL, f"urn:sha256:{hashlib.sha256(content).hexdigest()}")
    return {
        "bomFormat": "CycloneDX",
        "specVersion": SPEC_VERSION,
        "serialNumber": serial.urn,
        **document,
    }


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    manifest = json.loads(Path(sys.argv[1]).read_text())
    text = json.dumps(bill(manifest), indent=2, ensure_ascii=False) + "\n"
    Path(sys.argv[2]).write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
