"""winget's manifest of the release, made where it has a download address: the three documents of
a multi-file manifest of ManifestVersion 1.10.0, the version, the installer and the default
locale (en-US), named as winget-pkgs names them after the package's identifier, which the step's
name gives: <identifier>.yaml, <identifier>.installer.yaml and <identifier>.locale.en-US.yaml.

The installers are the artifacts of the formats the step's table names: the zip ("zip"), whose
p8.exe winget puts on the PATH as the command p8, a portable program in an archive, and the MSI
("msi"), its ProductCode and UpgradeCode read from the package with msiinfo, its scope from its
ALLUSERS. Each is at the download address and its file name, with its SHA-256 in upper case, as
winget writes it. The publisher is the description's maintainer, without the mail address.

The three lie beside the release's other files, not in a folder of their own, so that the
checksum file and the bill of materials, which take each of the release's files as one file, list
each; the step adds the two beside its own name to the files made so far. winget install
--manifest takes a folder: a user, or a pull request to winget-pkgs, copies the three into one.

The YAML is written here, as it is simple: keys in winget's order, and lists of mappings. A value
is written plain only where no YAML reader could take it for anything but that string; any other
is double-quoted, as JSON writes a string, which YAML reads the same."""

import hashlib
import json
import re
from pathlib import PureWindowsPath
from urllib.parse import quote

from .archive import write
from .inputs import check_download_url
from .process import Refusal, run

NEEDS = {
    "tools": ["msiinfo"],
    "packages": ["msitools"],
    "checks": ["nodejs"],
    "npm": ["tests/manifests"],
}
OPTIONS = ("download_url",)

MANIFEST_VERSION = "1.10.0"
LOCALE = "en-US"
# winget's names of the processors of the description's Windows platforms.
ARCHITECTURES = {"x86_64": "x64", "i686": "x86", "aarch64": "arm64", "armv7": "arm"}
# What the MSI's ALLUSERS property makes of an installation; 2 leaves it to the user, and the
# manifest then says nothing.
SCOPES = {"1": "machine", "": "user"}
IDENTIFIER = re.compile(r'[^.\s\\/:*?"<>|\x01-\x1f]{1,32}(\.[^.\s\\/:*?"<>|\x01-\x1f]{1,32}){1,7}')
# Never plain: what YAML 1.1 or 1.2 reads as true, false or null.
NOT_STRINGS = {"y", "n", "yes", "no", "true", "false", "on", "off", "null", "~"}
# What YAML cannot hold as it is, even quoted, or YAML 1.1 reads as a line break: escaped.
UNPRINTABLE = re.compile("[\x7f-\x9f\u2028\u2029\ud800-\udfff\ufeff\ufffe\uffff]")


def names(name):
    """The three documents' file names, from the step's name, <identifier>.yaml; and the
    identifier."""
    identifier = name.removesuffix(".yaml")
    if identifier == name or not IDENTIFIER.fullmatch(identifier):
        raise Refusal(
            f"[file.winget]'s name {name!r} is not <identifier>.yaml, with a winget package "
            "identifier of two to eight parts joined by dots (publisher.package), each of 1 to 32 "
            'characters, no space and none of \\/:*?"<>|: correct it in release/p8.toml'
        )
    return [name, f"{identifier}.installer.yaml", f"{identifier}.locale.{LOCALE}.yaml"], identifier


def scalar(value):
    """VALUE, a string, as a YAML scalar."""
    if re.fullmatch(r"[A-Za-z][A-Za-z0-9._+-]*", value) and value.lower() not in NOT_STRINGS:
        return value
    quoted = json.dumps(value, ensure_ascii=False)
    return UNPRINTABLE.sub(lambda m: f"\\u{ord(m[0]):04x}", quoted)


def lines(mapping, indent=""):
    """MAPPING as YAML block lines: each value a string, or a list of mappings."""
    out = []
    for key, value in mapping.items():
        if isinstance(value, str):
            out.append(f"{indent}{key}: {scalar(value)}")
            continue
        out.append(f"{indent}{key}:")
        for item in value:
            first, *rest = lines(item, indent + "  ")
            out += [f"{indent}- {first.removeprefix(indent + '  ')}", *rest]
    return out


def document(kind, mapping):
    schema = f"https://aka.ms/winget-manifest.{kind}.{MANIFEST_VERSION}.schema.json"
    body = lines({**mapping, "ManifestType": kind, "ManifestVersion": MANIFEST_VERSION})
    return f"# yaml-language-server: $schema={schema}\n\n" + "\n".join(body) + "\n"


def properties(msi):
    """{property: value} of the MSI's Property table, as msiinfo exports it (IDT: a tab between
    the columns, three lines of header)."""
    exported = run("msiinfo", "export", msi, "Property", capture=True)
    rows = exported.replace("\r\n", "\n").split("\n")[3:]
    return dict(row.split("\t", 1) for row in rows if "\t" in row)


def windows_artifacts(release, settings, key):
    """The artifacts of the format [file.winget]'s KEY names, each for a Windows platform."""
    format_ = settings[key]
    artifacts = release.artifacts_of(format_)
    if not artifacts:
        raise Refusal(
            f"[file.winget]'s {key} names the format {format_!r}, which release/p8.toml has no "
            "artifact of: name a [format.<name>] made for a Windows platform"
        )
    for artifact in artifacts:
        platform = artifact.build.platform
        if platform.system != "Windows" or platform.processor not in ARCHITECTURES:
            raise Refusal(
                f"[file.winget]'s {key} names the format {format_!r}, and {artifact.file} is for "
                f"{platform.name}, which winget does not install on: name a format of the "
                f"Windows platforms, for {', '.join(ARCHITECTURES)}"
            )
    return artifacts


def installer(release, artifact, url, outputs, kind):
    """The installer entry of ARTIFACT, a zip or an MSI."""
    path = outputs[artifact.file]
    found = {
        "InstallerUrl": url + quote(artifact.file, safe="+"),
        "InstallerSha256": hashlib.sha256(path.read_bytes()).hexdigest().upper(),
    }
    entry = {"Architecture": ARCHITECTURES[artifact.build.platform.processor]}
    if kind == "zip":
        program = str(PureWindowsPath(artifact.path_of("p8")))
        entry.update(InstallerType="zip", NestedInstallerType="portable")
        entry["NestedInstallerFiles"] = [
            {"RelativeFilePath": program, "PortableCommandAlias": release.name}
        ]
        return entry | found
    read = properties(path)
    if not read.get("ProductCode"):
        raise Refusal(f"{artifact.file} has no ProductCode, which winget needs of an MSI")
    entry["InstallerType"] = "msi"
    scope = SCOPES.get(read.get("ALLUSERS", ""))
    if scope:
        entry["Scope"] = scope
    entry |= found | {"ProductCode": read["ProductCode"]}
    if read.get("UpgradeCode"):
        entry["AppsAndFeaturesEntries"] = [{"UpgradeCode": read["UpgradeCode"]}]
    return entry


def homepage(release, source_url, download_url):
    """The package's home page: the description's, else where its source or the release is
    published."""
    return release.package.get("homepage") or source_url or download_url


def check(download_url):
    """Refuses, before the build, a download address the manifests cannot name files at (Scoop's
    manifest too: scoop.py checks with this)."""
    check_download_url(download_url)


def make(file, into, release, settings, outputs, download_url, source_url, source):
    """The three documents, into INTO, each added to OUTPUTS."""
    (version_name, installer_name, locale_name), identifier = names(file.name)
    kinds = [k for k in ("zip", "msi") if k in settings]
    if not kinds:
        raise Refusal(
            '[file.winget] names no format to install: add zip = "<format>" and/or '
            'msi = "<format>" to it in release/p8.toml'
        )
    url = download_url.rstrip("/") + "/"
    package = release.package
    head = {"PackageIdentifier": identifier, "PackageVersion": release.version}
    installers = [
        installer(release, artifact, url, outputs, kind)
        for kind in kinds
        for artifact in windows_artifacts(release, settings, kind)
    ]
    summary = package["summary"]
    locale = {
        **head,
        "PackageLocale": LOCALE,
        "Publisher": re.sub(r"\s*<[^>]*>\s*$", "", package["maintainer"]),
        "PackageName": release.name,
        "PackageUrl": homepage(release, source_url, download_url),
        "License": package["licence"],
        "ShortDescription": summary[:1].upper() + summary[1:],
        "Description": " ".join(package["description"].split()),
        "Moniker": release.name,
        "ReleaseNotes": source.changes.strip(),
    }
    documents = {
        version_name: document("version", {**head, "DefaultLocale": LOCALE}),
        installer_name: document(
            "installer",
            {**head, "ReleaseDate": source.date.isoformat(), "Installers": installers},
        ),
        locale_name: document("defaultLocale", locale),
    }
    for name, text in documents.items():
        write(into / name, text)
        outputs[name] = into / name


def tests(add, python, checks, root, download_url):
    if not download_url:
        return
    script = checks / "check_manifests.py"
    add("release/winget", python, script, root, "winget", skip=True)
