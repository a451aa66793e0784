"""The bill of materials, a CycloneDX 1.7 JSON document: each artifact a file component with its
SHA-256; in it, the p8 it holds (version, licence, commit, SHA-256); in that, each Debian package
whose code the link put in, with its version, licence and package URL. A package installed from
the build machine's Debian release is named as that release ships it; one built here from a Debian
source package (tools/build-musl, tools/build-mingw-aarch64) has no binary package to name: its
pedigree names the source package. The libc6 a Debian package depends on but does not hold is an
external component, with the range of versions its Depends admits, of the Debian release whose
libc6 the package was made against. Nothing of the moment of the build goes in: the time is the
release's, and the serial number is derived from the content."""

import hashlib
import json
import uuid
from datetime import datetime, timezone
from pathlib import Path
from urllib.parse import quote

from .archive import write
from .debian import build_machine_release, purl
from .description import module

NEEDS = {"tools": [], "packages": [], "checks": ["nodejs"], "npm": ["tests/cyclonedx"]}
SPEC_VERSION = "1.7"


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def library(ref, package, debian):
    """The component of a package whose code a program holds."""
    component = {
        "type": "library",
        "bom-ref": f"{ref}#{package.name}:{package.architecture}",
        "name": package.name,
        "version": package.version,
        "description": "linked in: " + ", ".join(Path(f).name for f in package.files),
        "licenses": [{"expression": package.licence}],
    }
    source = f"the source package {package.source} {package.source_version}"
    if not package.built_here:
        component["purl"] = purl(package.name, package.version, package.architecture, debian)
        component["description"] += f", of {source}"
        return component
    component["description"] += f", built here for {package.architecture} from {source}"
    component["pedigree"] = {
        "ancestors": [
            {
                "type": "library",
                "name": package.source,
                "version": package.source_version,
                "purl": purl(package.source, package.source_version, "source", debian),
            }
        ],
        "notes": f"built for {package.architecture} by {package.built_by} from Debian {debian}'s "
        f"source package {package.source} {package.source_version}",
    }
    return component


def make(file, into, release, source, built, outputs, source_url, laid_out):
    """The bill of the release whose artifacts lie at OUTPUTS, {file: path}."""
    debian = build_machine_release()
    licence = [{"license": {"id": release.package["licence"]}}]
    p8_purl = f"pkg:generic/{release.name}@{quote(source.version, safe='')}"
    commit = [{"name": f"{release.name}:commit", "value": source.commit}]
    components, dependencies, external = [], [], {}
    within = {
        a.format: getattr(module(a.format), "within", lambda _: "") for a in release.artifacts
    }

    def depend(ref, *on):
        dependencies.append({"ref": ref, "dependsOn": list(on)} if on else {"ref": ref})

    def externals(artifact):
        """The packages the artifact's packages depend on without holding them, as its format
        says, each a component of its own."""
        requires = getattr(module(artifact.format), "requires", None)
        refs = []
        for needed in requires(artifact, outputs[artifact.file], release) if requires else []:
            ref = f"{needed['name']}:{needed['architecture']}"
            external[ref] = {
                "type": "library",
                "bom-ref": ref,
                "name": needed["name"],
                "versionRange": f"vers:deb/>={needed['minimum']}",
                "isExternal": True,
                "scope": "required",
                "description": needed["why"],
                "purl": purl(needed["name"], "", needed["architecture"], needed["distro"]),
            }
            refs.append(ref)
        return refs

    for artifact in release.artifacts:
        held = []
        for build in artifact.builds:
            program = laid_out[artifact.file][build] / artifact.path_of("p8", build)
            ref = f"{artifact.file}#{within[artifact.format](build)}{artifact.path_of('p8', build)}"
            p8 = {"type": "application", "bom-ref": ref, "name": release.name}
            p8.update(
                version=source.version, hashes=[{"alg": "SHA-256", "content": sha256(program)}]
            )
            p8.update(licenses=licence, purl=p8_purl, properties=commit)
            inside = [library(ref, package, debian) for package in built[build.name].held]
            if inside:
                p8["components"] = inside
            for component in inside:
                depend(component["bom-ref"])
            depend(ref, *(c["bom-ref"] for c in inside), *externals(artifact))
            held.append(p8)
        digest = [{"alg": "SHA-256", "content": sha256(outputs[artifact.file])}]
        components.append(
            {"type": "file", "bom-ref": artifact.file, "name": artifact.file, "hashes": digest}
            | {"components": held}
        )
        depend(artifact.file, *(p8["bom-ref"] for p8 in held))
    # The release's other files, the installer where it has one, hold no program.
    others = set(outputs) - {a.file for a in release.artifacts}
    for name in sorted(others):
        digest = [{"alg": "SHA-256", "content": sha256(outputs[name])}]
        components.append({"type": "file", "bom-ref": name, "name": name, "hashes": digest})
        depend(name)
    components += [external[ref] for ref in sorted(external)]
    for ref in sorted(external):
        depend(ref)
    depend(release.name, *(c["bom-ref"] for c in components if c["type"] == "file"))

    whole = {
        "type": "application",
        "bom-ref": release.name,
        "name": release.name,
        "version": source.version,
        "description": f"{release.name} as released: every artifact of the release",
        "licenses": licence,
        "purl": p8_purl,
        "properties": commit,
    }
    if source_url:
        whole["externalReferences"] = [
            {
                "type": "vcs",
                "url": f"git+{source_url}@{source.commit}",
                "comment": source.commit,
            }
        ]
    moment = datetime.fromtimestamp(source.epoch, timezone.utc)
    tool = {"type": "application", "name": f"{release.name}'s release", "version": source.version}
    tool["description"] = "python3 -m release, from the link of each program"
    document = {
        "bomFormat": "CycloneDX",
        "specVersion": SPEC_VERSION,
        "version": 1,
        "metadata": {
            "timestamp": moment.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "lifecycles": [{"phase": "build"}],
            "tools": {"components": [tool]},
            "component": whole,
        },
        "components": components,
        "dependencies": dependencies,
    }
    # The serial number names this content: the same bill, the same number.
    content = json.dumps(document, sort_keys=True).encode()
    serial = uuid.uuid5(uuid.NAMESPACE_URL, f"urn:sha256:{hashlib.sha256(content).hexdigest()}")
    document = {
        "bomFormat": "CycloneDX",
        "specVersion": SPEC_VERSION,
        "serialNumber": serial.urn,
        **document,
    }
    write(into / file.name, json.dumps(document, indent=2, ensure_ascii=False) + "\n")


def tests(file, add, python, checks, root):
    add(f"release/{file.name}", python, checks / "check_bom.py", root)
