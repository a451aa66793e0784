#!/usr/bin/env python3
"""Writes the release's build record, p8-<version>.buildinfo, beside its checksum file: what
made and tested the release, so that it can be made again with the same tools and compared. In
the spirit of Debian's .buildinfo files (deb822 fields), which dpkg-genbuildinfo writes for a
Debian source package, which p8's release is not:
  Checksums-Sha256          every file of the checksum file, and the checksum file itself
  Installed-Build-Depends   every Debian package the package preset needs
                            (tools/dependencies.cmake), and all they depend on, with the exact
                            versions installed
  Cached-Packages           the C libraries the build unpacks rather than installs
  Node-Packages             the bill of materials' validator, as its lock file pins it
It names the build machine's packages, which differ from one machine to the next while the
artifacts do not: it is published beside the checksum file, not listed in it.

Usage: buildinfo.py MANIFEST
"""

import hashlib
import json
import re
import subprocess
import sys
from pathlib import Path


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def installed():
    """{name: (version, [names it depends on, alternatives chosen as installed])} of every
    installed package, each name with its architecture; and {virtual name: providers}."""
    fields = "${binary:Package}\t${Version}\t${Depends}, ${Pre-Depends}\t${Provides}\t${Status}\n"
    packages, provided = {}, {}
    for line in run("dpkg-query", "-W", f"-f={fields}").splitlines():
        name, version, depends, provides, status = line.split("\t")
        if not status.endswith(" installed"):
            continue
        packages[name] = (version, depends)
        for virtual in filter(None, (p.strip().split(" ")[0] for p in provides.split(","))):
            provided.setdefault(virtual, []).append(name)
    return packages, provided


def closure(roots, packages, provided):
    """ROOTS and every installed package they depend on, by their names with architecture."""
    native = run("dpkg", "--print-architecture").strip()

    def resolve(name):
        name = name.split(":")[0] if name.endswith(":any") else name
        for candidate in (name, f"{name}:{native}", f"{name}:all"):
            if candidate in packages:
                return [candidate]
        return [p for p in provided.get(name.split(":")[0], []) if p in packages][:1]

    found, queue = set(), list(roots)
    while queue:
        for name in resolve(queue.pop()):
            if name in found:
                continue
            found.add(name)
            for clause in packages[name][1].split(","):
                options = [re.split(r"[ (]", o.strip())[0] for o in clause.split("|") if o.strip()]
                chosen = next((o for o in options if resolve(o)), None)
                if chosen:
                    queue.append(chosen)
    return sorted(found)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    manifest = json.loads(Path(sys.argv[1]).read_text())
    dist, source = Path(manifest["dist"]), Path(manifest["source_dir"])
    native = run("dpkg", "--print-architecture").strip()
    needs = run(
        "cmake",
        f"-DNATIVE={native}",
        "-DPRESETS=package",
        "-P",
        str(source / "tools/dependencies.cmake"),
    ).splitlines()
    packages, provided = installed()
    roots = [n.split()[1] for n in needs if n.split()[0] in ("package", "foreign")]
    depends = [f"{name} (= {packages[name][0]})" for name in closure(roots, packages, provided)]

    cached = []
    for artifact in manifest["artifacts"]:
        for record in artifact.get("images", [artifact]):
            if "linked" not in record:
                continue
            for package in json.loads(Path(record["linked"]).read_text()):
                name = f"{package['package']}:{package['architecture']}"
                versions = {packages[n][0] for n in (name, package["package"]) if n in packages}
                if package["version"] not in versions:
                    cached.append(
                        f"{name} (= {package['version']}), unpacked from a package built here "
                        "from its Debian source package"
                    )
            if record.get("libc6"):
                control = Path(record["libc6"]) / "DEBIAN/control"
                fields = dict(
                    line.split(": ", 1) for line in control.read_text().splitlines() if ": " in line
                )
                architecture, version = fields["Architecture"], fields["Version"]
                cached.append(f"libc6:{architecture} (= {version}), unpacked, not installed")

    lock = json.loads((source / "tests/cyclonedx/package-lock.json").read_text())
    node = [
        f"{path.removeprefix('node_modules/')} (= {entry['version']})"
        for path, entry in sorted(lock["packages"].items())
        if path and not entry.get("optional") and not entry.get("dev")
    ]

    checksums = dist / manifest["checksums"]
    files = [line.split("  ", 1)[1] for line in checksums.read_text().splitlines()]
    sums = [
        f"{hashlib.sha256((dist / f).read_bytes()).hexdigest()} {(dist / f).stat().st_size} {f}"
        for f in [*files, manifest["checksums"]]
    ]
    release = dict(
        line.split("=", 1)
        for line in Path("/etc/os-release").read_text().splitlines()
        if "=" in line
    )
    fields = [
        ("Format", "1.0"),
        ("Source", "p8"),
        ("Version", manifest["version"]),
        ("Git-Commit", manifest["revision"]),
        ("Source-Date-Epoch", str(manifest["epoch"])),
        ("Build-Architecture", native),
        ("Build-Origin", release.get("PRETTY_NAME", "").strip('"')),
        ("Checksums-Sha256", sums),
        ("Installed-Build-Depends", [f"{d}," for d in depends[:-1]] + depends[-1:]),
        ("Cached-Packages", sorted(set(cached))),
        ("Node-Packages", node),
    ]
    text = ""
    for name, value in fields:
        if isinstance(value, list):
            text += f"{name}:\n" + "".join(f" {line}\n" for line in value)
        else:
            text += f"{name}: {value}\n"
    (dist / manifest["buildinfo"]).write_text(text)


if __name__ == "__main__":
    main()
