#!/usr/bin/env python3
"""Checks the release's winget and Scoop manifests as each client reads them: each document read
by a YAML or JSON parser (tests/manifests/validate.mjs), the same as YAML 1.1 and 1.2, and valid
against its project's JSON Schema (tests/manifests/schemas); and every field a client acts on true
of the release: each address the download address and a file of the release that SHA256SUMS
lists, each hash that file's, the version the release's, the zip's program where the manifest
says it lies and a Windows program, the alias the command's name, the MSI's ProductCode,
UpgradeCode and scope as msiinfo reads them from the package, the package's name, licence,
publisher and descriptions the description's; Scoop's checkver finding the version in the
checksum file at the download address, and its autoupdate, given another version, the addresses
and folders that version's release will have, with the hash found where Scoop looks for it.
A row a check:

  winget/fields, scoop/fields    the fields, against the release
  winget/schemas, scoop/schema   each document, against its project's schema
  winget/<fault>, scoop/<fault>  a fault planted in a copy of the documents as made, which the
                                 check FAULTS names must refuse, having passed the documents as
                                 made

Usage: check_manifests.py --list [winget|scoop] | BUILD_DIR ROW
"""

import copy
import functools
import hashlib
import json
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from dataclasses import dataclass
from pathlib import PurePosixPath, PureWindowsPath
from typing import Callable
from urllib.parse import unquote

from made import CACHE, SOURCE, Made

from release.description import Release
from release.source import changelog_entry

SKIPPED = 77
MADE = None
PROJECT = SOURCE / "tests/manifests"
VALIDATOR = ["node", PROJECT / "validate.mjs", "--prefix", CACHE / "manifests"]
MANIFEST_VERSION = "1.10.0"
# The winget documents by ManifestType, each with its schema and its file name after the
# identifier; Scoop's one.
WINGET = {
    "version": (f"manifest.version.{MANIFEST_VERSION}.json", "{}.yaml"),
    "installer": (f"manifest.installer.{MANIFEST_VERSION}.json", "{}.installer.yaml"),
    "defaultLocale": (f"manifest.defaultLocale.{MANIFEST_VERSION}.json", "{}.locale.en-US.yaml"),
}
SCOOP_SCHEMA = "scoop.schema.json"
# Each client's name of the processors of the Windows platforms.
WINGET_ARCHITECTURES = {"x86_64": "x64", "i686": "x86", "aarch64": "arm64", "armv7": "arm"}
SCOOP_ARCHITECTURES = {"x86_64": "64bit", "i686": "32bit", "aarch64": "arm64"}
# Windows Installer's ALLUSERS: 1 installs for the machine, none for the user; with 2 the user
# chooses, and a manifest that names a scope says what the package does not.
SCOPES = {"1": "machine", "": "user"}
OLE_MAGIC = bytes.fromhex("d0cf11e0a1b11ae1")  # a compound file, as every MSI is


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def step(name):
    (found,) = [f for f in MADE.release.files if f.step == name]
    return found


@functools.cache
def listed():
    """{file: SHA-256} as the checksum file lists them."""
    text = (MADE.dist / MADE.release.file("checksums")).read_text()
    return {line[66:]: line[:64] for line in text.splitlines()}


def served(url, where, problems, checksums=False):
    """The release's file at URL, which WHERE gives; None, with the problem, where URL is not the
    download address and the name of a file of the release that the checksum file lists, or, with
    CHECKSUMS, of the checksum file."""
    base = MADE.download_url.rstrip("/") + "/"
    if not isinstance(url, str) or not url.startswith(base):
        problems.append(f"{where}: {url!r} is not at the download address {base}")
        return None
    name = unquote(url[len(base) :])
    if "/" in name or not (MADE.dist / name).is_file():
        problems.append(f"{where}: {url!r} names no file of the release")
        return None
    if checksums and name != MADE.release.file("checksums"):
        problems.append(f"{where}: {url!r} is not the checksum file")
        return None
    if not checksums and listed().get(name) != sha256(MADE.dist / name):
        problems.append(f"{where}: {name} is not in {MADE.release.file('checksums')} as it is")
        return None
    return name


def homepage():
    return MADE.package.get("homepage") or MADE.source_url or MADE.download_url


def summary_problems(where, given):
    """GIVEN is the description's summary, begun with a capital or not."""
    summary = MADE.package["summary"]
    if (
        not isinstance(given, str)
        or given[1:] != summary[1:]
        or given[:1].lower() != summary[:1].lower()
    ):
        return [f"{where}: {given!r} is not the summary, {summary!r}"]
    return []


@functools.cache
def entry_of_changelog():
    return changelog_entry(MADE.version.split("+")[0], (SOURCE / "CHANGELOG.md").read_text())


@functools.cache
def msi_properties(path):
    """The MSI's Property table, read with msiinfo: {property: value}."""
    exported = subprocess.run(
        ["msiinfo", "export", path, "Property"], capture_output=True, text=True, check=True
    ).stdout
    rows = exported.splitlines()[3:]  # the columns' names, their types, the table and its key
    return dict(row.rstrip("\r").split("\t", 1) for row in rows if "\t" in row)


def kind_of(path):
    """What the file is, by its content: zip, msi or neither."""
    if zipfile.is_zipfile(path):
        return "zip"
    with open(path, "rb") as file:
        return "msi" if file.read(8) == OLE_MAGIC else ""


def program_problems(where, archive, inside):
    """INSIDE, a path in the zip ARCHIVE, is a Windows program."""
    with zipfile.ZipFile(archive) as opened:
        if inside not in opened.namelist():
            return [f"{where}: {archive.name} holds no {inside}"]
        if opened.read(inside)[:2] != b"MZ":
            return [f"{where}: {inside} in {archive.name} is no Windows program"]
    return []


def artifact_named(name):
    return next((a for a in MADE.release.artifacts if a.file == name), None)


def expected(where, document, wanted):
    """Each of WANTED, {key: value}, as DOCUMENT gives it."""
    return [
        f"{where}: {key} is {document.get(key)!r}, not {value!r}"
        for key, value in wanted.items()
        if document.get(key) != value
    ]


# winget


def winget_files():
    """{ManifestType: file name}, after the identifier that names the version manifest."""
    identifier = MADE.release.file("winget").removesuffix(".yaml")
    return {kind: name.format(identifier) for kind, (_, name) in WINGET.items()}, identifier


def zip_installer_problems(where, entry, path):
    problems = expected(where, entry, {"InstallerType": "zip", "NestedInstallerType": "portable"})
    nested = entry.get("NestedInstallerFiles") or []
    if len(nested) != 1:
        return problems + [f"{where}: {len(nested)} nested installer files, not the program"]
    inside = str(PurePosixPath(*PureWindowsPath(nested[0].get("RelativeFilePath", "")).parts))
    problems += program_problems(where, path, inside)
    if nested[0].get("PortableCommandAlias") != MADE.release.name:
        problems.append(
            f"{where}: the command is {nested[0].get('PortableCommandAlias')!r}, not "
            f"{MADE.release.name!r}"
        )
    return problems


def msi_installer_problems(where, entry, path):
    read = msi_properties(path)
    problems = []
    if entry.get("InstallerType") not in ("msi", "wix"):
        problems.append(f"{where}: InstallerType {entry.get('InstallerType')!r} for an MSI")
    if entry.get("ProductCode") != read.get("ProductCode"):
        problems.append(
            f"{where}: ProductCode {entry.get('ProductCode')!r} is not the MSI's, "
            f"{read.get('ProductCode')!r}"
        )
    scope = SCOPES.get(read.get("ALLUSERS", ""))
    if entry.get("Scope") != scope:
        problems.append(
            f"{where}: Scope {entry.get('Scope')!r}, and the MSI's ALLUSERS "
            f"{read.get('ALLUSERS', '')!r} installs for {scope or 'whom the user chooses'}"
        )
    for listed_entry in entry.get("AppsAndFeaturesEntries") or []:
        for code in ("ProductCode", "UpgradeCode"):
            if code in listed_entry and listed_entry[code] != read.get(code):
                problems.append(
                    f"{where}: AppsAndFeaturesEntries' {code} {listed_entry[code]!r} is not "
                    f"the MSI's, {read.get(code)!r}"
                )
    return problems


def winget_problems(documents):
    """What the winget documents, {ManifestType: document}, say that the release is not."""
    files, identifier = winget_files()
    problems = []
    for kind, name in files.items():
        if listed().get(name) != sha256(MADE.dist / name):
            problems.append(f"{name} is not in {MADE.release.file('checksums')} as it is")
    for kind, document in documents.items():
        if not isinstance(document, dict):
            return problems + [f"{files[kind]} holds no mapping: {document!r}"]
        head = {"PackageIdentifier": identifier, "PackageVersion": MADE.version}
        head.update(ManifestType=kind, ManifestVersion=MANIFEST_VERSION)
        problems += expected(files[kind], document, head)
    version, installer, locale = (documents[k] for k in WINGET)
    language = locale.get("PackageLocale")
    if version.get("DefaultLocale") != language or files["defaultLocale"] != (
        f"{identifier}.locale.{language}.yaml"
    ):
        problems.append(
            f"the default locale {version.get('DefaultLocale')!r} is not that of "
            f"{files['defaultLocale']}, {language!r}"
        )
    changes, date = entry_of_changelog()
    package = MADE.package
    problems += expected(
        files["defaultLocale"],
        locale,
        {
            "Publisher": package["maintainer"].split("<")[0].strip(),
            "PackageName": MADE.release.name,
            "Moniker": MADE.release.name,
            "License": package["licence"],
            "PackageUrl": homepage(),
            "Description": " ".join(package["description"].split()),
            "ReleaseNotes": changes.strip(),
        },
    )
    problems += summary_problems(files["defaultLocale"], locale.get("ShortDescription"))
    problems += expected(files["installer"], installer, {"ReleaseDate": date.isoformat()})
    settings = step("winget").settings
    wanted = sorted(
        a.file
        for k in ("zip", "msi")
        if k in settings
        for a in MADE.release.artifacts_of(settings[k])
    )
    found = []
    for number, entry in enumerate(installer.get("Installers") or [], 1):
        where = f"{files['installer']}, installer {number}"
        name = served(entry.get("InstallerUrl"), where, problems)
        if not name:
            continue
        found.append(name)
        path, artifact = MADE.dist / name, artifact_named(name)
        if str(entry.get("InstallerSha256", "")).lower() != sha256(path):
            problems.append(f"{where}: InstallerSha256 is not the SHA-256 of {name}")
        processor = artifact.build.platform.processor if artifact else ""
        if entry.get("Architecture") != WINGET_ARCHITECTURES.get(processor):
            problems.append(f"{where}: Architecture {entry.get('Architecture')!r} for {name}")
        kind = kind_of(path)
        if kind == "zip":
            problems += zip_installer_problems(where, entry, path)
        elif kind == "msi":
            problems += msi_installer_problems(where, entry, path)
        else:
            problems.append(f"{where}: {name} is neither a zip nor an MSI")
    if sorted(found) != wanted:
        problems.append(f"the installers are {sorted(found)}, not the release's {wanted}")
    return problems


# Scoop


def zip_root(path):
    """The one folder every entry of the zip lies under, or None."""
    with zipfile.ZipFile(path) as opened:
        tops = {PurePosixPath(n).parts[0] for n in opened.namelist()}
        nested = all(len(PurePosixPath(n).parts) > 1 for n in opened.namelist())
    return tops.pop() if len(tops) == 1 and nested else None


def scoop_hash_found(text, config, basename):
    """The hash Scoop's autoupdate takes from TEXT, a file CONFIG's url names, for the file
    BASENAME: by its regex, or else as a hash alone, or else beside the file's name."""
    regex = config.get("regex") or config.get("find")
    if regex:
        regex = regex.replace("$sha256", "([a-fA-F0-9]{64})").replace(
            "$basename", re.escape(basename)
        )
        found = re.search(regex, text)
        return found[1] if found else None
    found = re.search(r"^\s*([a-fA-F0-9]+)\s*$", text)
    if found:
        return found[1]
    name, digest = re.escape(basename), "([a-fA-F0-9]{32,128})"
    found = re.search(rf"{digest}[\x20\t]+.*{name}(?:\s|$)|{name}[\x20\t]+.*?{digest}", text)
    return (found[1] or found[2]) if found else None


def autoupdate_problems(manifest, architecture, entry, artifact):
    """Given another version, autoupdate's address and folder for ARCHITECTURE are those the
    zip and its root folder of that version's release have; and its hash, found where Scoop
    looks for it, is the zip's, given this release's."""
    problems = []
    update = manifest.get("autoupdate") or {}
    own = (update.get("architecture") or {}).get(architecture, {})
    later = "99.98.97"
    (again,) = [
        a for a in Release(later).artifacts_of(artifact.format) if a.build == artifact.build
    ]
    base = MADE.download_url.rstrip("/") + "/"
    for key, now, then in (
        ("url", entry.get("url"), base + again.file),
        ("extract_dir", entry.get("extract_dir"), again.root),
    ):
        template = own.get(key, update.get(key))
        if not isinstance(template, str) or (
            template.replace("$version", MADE.version) != now
            or unquote(template.replace("$version", later)) != then
        ):
            problems.append(
                f"autoupdate's {key} for {architecture}, {template!r}, is not {then!r} for "
                f"version {later}, nor {now!r} for this one"
            )
    config = own.get("hash", update.get("hash"))
    url = entry.get("url", "")
    if not isinstance(config, dict) or not isinstance(config.get("url"), str):
        return problems + [f"autoupdate has no hash to find for {architecture}"]
    substituted = config["url"].replace("$baseurl", url.rsplit("/", 1)[0]).replace("$url", url)
    checksums = served(
        substituted, f"autoupdate's hash for {architecture}", problems, checksums=True
    )
    if checksums:
        text = (MADE.dist / checksums).read_text()
        found = scoop_hash_found(text, config, unquote(url.rsplit("/", 1)[1]))
        if (found or "").lower() != sha256(MADE.dist / artifact.file):
            problems.append(
                f"autoupdate finds {found!r} in {checksums} for {artifact.file}, not its hash"
            )
    return problems


def scoop_problems(documents):
    """What Scoop's manifest says that the release is not."""
    manifest = documents["manifest"]
    name = MADE.release.file("scoop")
    if not isinstance(manifest, dict):
        return [f"{name} holds no object: {manifest!r}"]
    problems = []
    if listed().get(name) != sha256(MADE.dist / name):
        problems.append(f"{name} is not in {MADE.release.file('checksums')} as it is")
    problems += expected(
        name,
        manifest,
        {"version": MADE.version, "homepage": homepage(), "license": MADE.package["licence"]},
    )
    problems += summary_problems(f"{name}'s description", manifest.get("description"))
    wanted = sorted(a.file for a in MADE.release.artifacts_of(step("scoop").settings["zip"]))
    found = []
    for architecture, entry in (manifest.get("architecture") or {}).items():
        where = f"{name}, {architecture}"
        file = served(entry.get("url"), where, problems)
        if not file:
            continue
        found.append(file)
        path, artifact = MADE.dist / file, artifact_named(file)
        if str(entry.get("hash", "")).lower() != sha256(path):
            problems.append(f"{where}: the hash is not the SHA-256 of {file}")
        processor = artifact.build.platform.processor if artifact else ""
        if architecture != SCOOP_ARCHITECTURES.get(processor) or kind_of(path) != "zip":
            problems.append(f"{where}: {file} is not a zip for that architecture")
            continue
        root = zip_root(path)
        if entry.get("extract_dir") != root:
            problems.append(f"{where}: extract_dir {entry.get('extract_dir')!r}, not {root!r}")
        program = PureWindowsPath(str(entry.get("extract_dir", "")), str(manifest.get("bin")))
        problems += program_problems(where, path, str(PurePosixPath(*program.parts)))
        problems += autoupdate_problems(manifest, architecture, entry, artifact)
    if sorted(found) != wanted:
        problems.append(f"{name} installs {sorted(found)}, not the release's {wanted}")
    checkver = manifest.get("checkver") or {}
    checksums = served(checkver.get("url"), f"{name}'s checkver", problems, checksums=True)
    if checksums:
        version = re.search(str(checkver.get("regex")), (MADE.dist / checksums).read_text())
        if not version or version[1] != MADE.version:
            problems.append(
                f"checkver's regex finds {version and version[1]!r} in {checksums}, not the "
                f"version {MADE.version!r}"
            )
    return problems


# Reading and schemas


def validated(schema, path):
    """(what PATH holds, the validator's errors), against SCHEMA of tests/manifests/schemas."""
    done = subprocess.run(
        [*VALIDATOR, PROJECT / "schemas" / schema, path], capture_output=True, text=True
    )
    if done.returncode not in (0, 1):
        raise SystemExit(f"the validator could not validate {path}: {done.stderr.strip()}")
    said = json.loads(done.stdout)
    return said["document"], said["errors"]


def schemas(manager):
    """{document: its schema} of MANAGER's manifest, by the keys of its documents."""
    if manager == "winget":
        return {kind: schema for kind, (schema, _) in WINGET.items()}
    return {"manifest": SCOOP_SCHEMA}


def read(manager):
    """MANAGER's documents as made, each as its client reads it, and the schemas' errors."""
    names = winget_files()[0] if manager == "winget" else {"manifest": MADE.release.file("scoop")}
    documents, errors = {}, []
    for key, schema in schemas(manager).items():
        documents[key], found = validated(schema, MADE.dist / names[key])
        errors += [f"{names[key]}: {json.dumps(e)}" for e in found]
    return documents, errors


@functools.cache
def errors_of(schema, text):
    """The validator's errors over the JSON TEXT against SCHEMA: asked once for each text, as the
    rows ask of the same documents before they plant their faults."""
    with tempfile.TemporaryDirectory() as folder:
        path = f"{folder}/document.json"
        with open(path, "w") as file:
            file.write(text)
        return tuple(validated(schema, path)[1])


def schema_problems(manager, documents):
    """The schemas' errors over DOCUMENTS, each given to the validator as JSON."""
    errors = []
    for key, schema in schemas(manager).items():
        text = json.dumps(documents[key])
        errors += [f"{key}: {json.dumps(e)}" for e in errors_of(schema, text)]
    return errors


def fields(manager, documents):
    return (winget_problems if manager == "winget" else scoop_problems)(documents)


CHECKS = {"fields": fields, "schema": schema_problems}


# Faults


def installer_of(documents, kind):
    """The installer entry of the winget documents that installs a KIND (zip or msi)."""
    entries = documents["installer"]["Installers"]
    return next(e for e in entries if e["InstallerUrl"].endswith(f".{kind}"))


def another_digit(text):
    """TEXT with its last but one character another digit."""
    return ("0" if text[-2] != "0" else "1").join([text[:-2], text[-1:]])


def scoop_entry(documents):
    return next(iter(documents["manifest"]["architecture"].values()))


@dataclass(frozen=True)
class Fault:
    manager: str
    plant: Callable
    caught_by: str  # the check that must refuse it: fields or schema


FAULTS = {
    "winget/wrong_hash": Fault(
        "winget",
        lambda d: installer_of(d, "zip").update(
            InstallerSha256=another_digit(installer_of(d, "zip")["InstallerSha256"])
        ),
        "fields",
    ),
    "winget/another_host": Fault(
        "winget",
        lambda d: installer_of(d, "zip").update(
            InstallerUrl=installer_of(d, "zip")["InstallerUrl"].replace("://", "://mirror.")
        ),
        "fields",
    ),
    "winget/file_not_released": Fault(
        "winget",
        lambda d: installer_of(d, "msi").update(
            InstallerUrl=installer_of(d, "msi")["InstallerUrl"].replace(".msi", ".exe")
        ),
        "fields",
    ),
    "winget/installer_left_out": Fault(
        "winget", lambda d: d["installer"]["Installers"].remove(installer_of(d, "msi")), "fields"
    ),
    "winget/wrong_product_code": Fault(
        "winget",
        lambda d: installer_of(d, "msi").update(
            ProductCode=another_digit(installer_of(d, "msi")["ProductCode"])
        ),
        "fields",
    ),
    "winget/wrong_scope": Fault(
        "winget",
        lambda d: installer_of(d, "msi").update(
            Scope={"machine": "user"}.get(installer_of(d, "msi").get("Scope"), "machine")
        ),
        "fields",
    ),
    "winget/wrong_version": Fault(
        "winget",
        lambda d: d["installer"].update(PackageVersion=d["installer"]["PackageVersion"] + ".1"),
        "fields",
    ),
    "winget/program_not_in_zip": Fault(
        "winget",
        lambda d: installer_of(d, "zip")["NestedInstallerFiles"][0].update(
            RelativeFilePath="p8.exe"
        ),
        "fields",
    ),
    "winget/wrong_command": Fault(
        "winget",
        lambda d: installer_of(d, "zip")["NestedInstallerFiles"][0].update(
            PortableCommandAlias="p8-roots"
        ),
        "fields",
    ),
    "winget/wrong_architecture": Fault(
        "winget", lambda d: installer_of(d, "zip").update(Architecture="arm64"), "fields"
    ),
    "winget/unknown_architecture": Fault(
        "winget", lambda d: installer_of(d, "zip").update(Architecture="amd64"), "schema"
    ),
    # What a version written plain, PackageVersion: 1.0, reads as.
    "winget/version_read_as_number": Fault(
        "winget", lambda d: d["version"].update(PackageVersion=1.0), "schema"
    ),
    "winget/licence_left_out": Fault(
        "winget", lambda d: d["defaultLocale"].pop("License"), "schema"
    ),
    "scoop/wrong_hash": Fault(
        "scoop",
        lambda d: scoop_entry(d).update(hash=another_digit(scoop_entry(d)["hash"])),
        "fields",
    ),
    "scoop/another_host": Fault(
        "scoop",
        lambda d: scoop_entry(d).update(url=scoop_entry(d)["url"].replace("://", "://mirror.")),
        "fields",
    ),
    "scoop/wrong_extract_dir": Fault(
        "scoop", lambda d: scoop_entry(d).update(extract_dir="p8"), "fields"
    ),
    "scoop/program_not_in_zip": Fault(
        "scoop", lambda d: d["manifest"].update(bin="bin\\p8.exe"), "fields"
    ),
    "scoop/checkver_misses": Fault(
        "scoop",
        lambda d: d["manifest"]["checkver"].update(
            regex=d["manifest"]["checkver"]["regex"].replace("windows", "linux")
        ),
        "fields",
    ),
    "scoop/autoupdate_fixed_version": Fault(
        "scoop",
        lambda d: next(iter(d["manifest"]["autoupdate"]["architecture"].values())).update(
            url=scoop_entry(d)["url"]
        ),
        "fields",
    ),
    "scoop/autoupdate_hash_elsewhere": Fault(
        "scoop", lambda d: d["manifest"]["autoupdate"].update(hash={"url": "$url.sha256"}), "fields"
    ),
    "scoop/unknown_field": Fault(
        "scoop", lambda d: d["manifest"].update(binary="p8.exe"), "schema"
    ),
    "scoop/homepage_left_out": Fault("scoop", lambda d: d["manifest"].pop("homepage"), "schema"),
    "scoop/hash_not_hex": Fault(
        "scoop", lambda d: scoop_entry(d).update(hash="sha256:" + "g" * 64), "schema"
    ),
}
ROWS = {
    "winget/fields": "winget",
    "winget/schemas": "winget",
    "scoop/fields": "scoop",
    "scoop/schema": "scoop",
    **{row: fault.manager for row, fault in FAULTS.items()},
}


def check_row(row):
    """Runs ROW: 0 where it passes, else what went wrong."""
    manager = ROWS[row]
    documents, errors = read(manager)
    if row.endswith(("/schemas", "/schema")):
        print("\n".join(errors) or f"{manager}: each document valid against its schema")
        return f"{len(errors)} errors against the schemas" if errors else 0
    if row.endswith("/fields"):
        problems = fields(manager, documents)
        print("\n".join(problems) or f"{manager}: every field true of the release")
        return f"{len(problems)} fields untrue of the release" if problems else 0
    fault = FAULTS[row]
    check = CHECKS[fault.caught_by]
    before = check(manager, documents)
    if before:
        print("\n".join(before))
        return f"the {fault.caught_by} check refuses the manifest as made: the fault shows nothing"
    planted = copy.deepcopy(documents)
    fault.plant(planted)
    if planted == documents:
        return f"{row} changed nothing: the manifest is not as the fault expects"
    caught = check(manager, planted)
    if not caught:
        return f"{row}: planted, and the {fault.caught_by} check did not see it"
    print(f"{row}: caught by the {fault.caught_by} check:\n" + "\n".join(caught))
    return 0


def main():
    global MADE
    if sys.argv[1:2] == ["--list"] and len(sys.argv) <= 3:
        print("\n".join(r for r, m in ROWS.items() if sys.argv[2:] in ([], [m])))
        return 0
    # A manager's rows at once, in one process, which reads each document and the MSI once.
    managers = set(ROWS.values())
    if len(sys.argv) != 3 or sys.argv[2] not in [*ROWS, *managers]:
        sys.exit(__doc__)
    MADE, asked = Made(sys.argv[1]), sys.argv[2]
    rows = [r for r, m in ROWS.items() if asked in (r, m)]
    if not MADE.download_url:
        print(
            "SKIP: the manifests are made where the release has a download address: "
            "-DP8_DOWNLOAD_URL=<address>"
        )
        return SKIPPED
    if not shutil.which("node") or not (CACHE / "manifests/node_modules").is_dir():
        print(
            f"SKIP: no node, or no validator in {CACHE / 'manifests'}, to read the manifests "
            "with: tools/install-deps package (as root)"
        )
        return SKIPPED
    if any(ROWS[r] == "winget" for r in rows) and not shutil.which("msiinfo"):
        print("SKIP: no msiinfo to read the MSI's ProductCode with: apt install msitools")
        return SKIPPED
    failed = {row: outcome for row in rows if (outcome := check_row(row))}
    for row, outcome in failed.items():
        print(f"FAILED {row}: {outcome}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
