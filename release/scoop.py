"""Scoop's manifest of the release, made where it has a download address: <name>.json, which
`scoop install <address of the manifest>` takes, or a bucket holds. It installs the zip of each
Windows platform the step's table names the format of ("zip"), each under its processor's name in
"architecture" (64bit, arm64), from the download address, checked against its SHA-256, unpacked
from its root folder, with p8.exe put on the PATH ("bin", one for every processor: each zip is of
the same format, which ships the program at the same place); checkver and
autoupdate let a bucket follow new releases at the same address: the version is read from the
checksum file there, and the next zip's hash from the same file."""

import hashlib
import json
import re
from pathlib import PureWindowsPath
from urllib.parse import quote

from .archive import write
from .process import Refusal
from .winget import check, homepage  # noqa: F401 (check: the download address's refusals)

NEEDS = {"tools": [], "packages": [], "checks": ["nodejs"], "npm": ["tests/manifests"]}
OPTIONS = ("download_url",)

# Scoop's names of the processors of the description's Windows platforms.
ARCHITECTURES = {"x86_64": "64bit", "i686": "32bit", "aarch64": "arm64"}


def with_version(text, version, what):
    """TEXT with the release's VERSION as Scoop's $version, for autoupdate to fill in."""
    if text.count(version) != 1:
        raise Refusal(
            f"Scoop's autoupdate needs the version once in the {what} {text!r}, and finds it "
            f"{text.count(version)} times: give [file.scoop]'s zip a format whose file and root "
            "hold {version} once"
        )
    return text.replace(version, "$version")


def make(file, into, release, settings, outputs, download_url, source_url):
    format_ = settings.get("zip", "")
    zips = release.artifacts_of(format_)
    if not zips:
        raise Refusal(
            f"[file.scoop]'s zip names {format_!r}, no format of release/p8.toml that has "
            'artifacts: name the Windows zip\'s, zip = "<format>"'
        )
    url = download_url.rstrip("/") + "/"
    version, package = release.version, release.package
    architecture, autoupdate = {}, {}
    for artifact in zips:
        platform = artifact.build.platform
        if platform.system != "Windows" or platform.processor not in ARCHITECTURES:
            raise Refusal(
                f"[file.scoop]'s zip names the format {format_!r}, and {artifact.file} is for "
                f"{platform.name}, which Scoop does not install on: name the Windows zip's format"
            )
        digest = hashlib.sha256(outputs[artifact.file].read_bytes()).hexdigest()
        own = {"url": url + quote(artifact.file, safe="+"), "hash": digest}
        later = {"url": url + quote(with_version(artifact.file, version, "file name"), safe="+$")}
        if artifact.root:
            own["extract_dir"] = artifact.root
            later["extract_dir"] = with_version(artifact.root, version, "root folder")
        architecture[ARCHITECTURES[platform.processor]] = own
        autoupdate[ARCHITECTURES[platform.processor]] = later
    # The version as the checksum file lists the first zip: its file name, the version any.
    before, after = (re.escape(part) for part in zips[0].file.split(version))
    summary = package["summary"]
    manifest = {
        "version": version,
        "description": summary[:1].upper() + summary[1:],
        "homepage": homepage(release, source_url, download_url),
        "license": package["licence"],
        "architecture": architecture,
        "bin": str(PureWindowsPath(zips[0].ships["p8"], zips[0].build.platform.program)),
        "checkver": {
            "url": url + quote(release.file("checksums"), safe="+"),
            "regex": rf"{before}([0-9][\w.+]*){after}",
        },
        "autoupdate": {
            "architecture": autoupdate,
            # Scoop finds the hash beside the zip's name in the checksum file at the same address.
            "hash": {"url": "$baseurl/" + quote(release.file("checksums"), safe="+")},
        },
    }
    write(into / file.name, json.dumps(manifest, indent=4, ensure_ascii=False) + "\n")


def tests(add, python, checks, root, download_url):
    if not download_url:
        return
    script = checks / "check_manifests.py"
    add("release/scoop", python, script, root, "scoop", skip=True)
