"""Others' code in a program, as its link shows it: the objects the linker loaded and the archives
it took members from (its map), each traced to the Debian package that brought it, so that the
notices a program carries and the bill of materials name the same packages."""

import functools
import os
import re
import subprocess
from dataclasses import dataclass
from pathlib import Path

from .debian import fields
from .description import MINGW_CACHE
from .process import Refusal, run


@dataclass(frozen=True)
class Package:
    name: str
    version: str
    architecture: str
    source: str
    source_version: str
    licence: str  # SPDX, of what it brings into the program
    copyright: Path  # its copyright file, the notices its licence asks to go with every copy
    files: tuple  # the files of it the link used
    # Built here from its source package (tools/build-musl, build-mingw-aarch64), not installed
    built_here: bool = False
    built_by: str = ""  # the tool that built it here


def linked_files(map_file):
    """The files the link used, in its order: objects loaded and archives taken from. Relative
    paths are the program's own objects, in its build tree. GNU ld's map names each object loaded
    (LOAD <path>) and each archive member taken (<archive>(<member>)); lld's (MinGW's -Map) names
    each input section's file, an object by its path, an archive member by its own name only:
    that is found in the archives built here, whose members are listed (built_members)."""
    files = []
    for line in Path(map_file).read_text(errors="replace").splitlines():
        loaded = re.match(r"^LOAD (\S+\.(?:o|obj))$", line)
        member = re.match(r"^([^ \t(][^(]*\.a)\(", line)
        path = (loaded or member) and (loaded or member).group(1)
        section = re.match(r"^[0-9a-f]+ [0-9a-f]+ +[0-9]+ {9}(\S.*):\([^()]*\)$", line)
        if section and "/" not in section.group(1):
            found = built_members().get(section.group(1))
            if found is None:
                raise Refusal(
                    f"{map_file} names {section.group(1)}, taken from an archive no package built "
                    "here holds: the link took code from a library no Debian package installed"
                )
            path = str(found)
        elif section:
            path = section.group(1)
        if path and os.path.isabs(path) and Path(os.path.normpath(path)) not in files:
            files.append(Path(os.path.normpath(path)))
    return files


@functools.cache
def built_members():
    """{member: archive} of the archives built here from Debian's source packages (tools/
    build-mingw-aarch64), each listed in its folder's DEBIAN/md5sums, their members as ar lists
    them; a member name two of them hold is left out, to be refused where a link names it."""
    members, twice = {}, set()
    for md5sums in sorted(MINGW_CACHE.glob("*/*/DEBIAN/md5sums")):
        root = md5sums.parent.parent
        for listed in md5sums.read_text().splitlines():
            archive = root / listed.split(None, 1)[1]
            if archive.suffix != ".a":
                continue
            for name in run("ar", "t", archive, capture=True).split():
                if members.setdefault(name, archive) != archive:
                    twice.add(name)
    return {name: archive for name, archive in members.items() if name not in twice}


def unpacked_control(path):
    """The folder and control fields of the package, unpacked with them (tools/build-musl), or
    laid out so (tools/build-mingw-aarch64), that holds PATH; or None."""
    for folder in path.parents:
        control = folder / "DEBIAN/control"
        if control.exists():
            return folder, fields(control.read_text())
    return None


def owners(paths):
    """{path: package instance} of the installed packages PATHS belong to, asked of dpkg at once,
    each path as the link named it or, where dpkg knows it by another, as the file it resolves to.
    """
    found = {}
    for named in (lambda p: p, lambda p: p.resolve()):
        asked = {str(named(p)): p for p in paths if p not in found}
        if asked:
            listed = subprocess.run(
                ["dpkg-query", "--search", *asked], capture_output=True, text=True
            )
            for line in listed.stdout.splitlines():
                package, _, path = line.partition(": ")
                if path in asked:
                    found[asked[path]] = package.split(", ")[0]
    missing = [p for p in paths if p not in found]
    if missing:
        raise Refusal(
            f"{missing[0]} was linked into the program, and no Debian package installed it"
        )
    return found


@functools.cache  # asked once a file the link used, and most files share a few packages
def installed(instance):
    """Package, version, architecture, source and source version of an installed package."""
    fields = "${Package}\t${Version}\t${Architecture}\t${source:Package}\t${source:Version}"
    return run("dpkg-query", "-W", f"-f={fields}", instance, capture=True).split("\t")


def packages(map_files, release):
    """For each of MAP_FILES, the Debian packages whose code the link it records put into the
    program. dpkg is asked of the files of every link at once: each ask reads its whole database.
    """
    linked = [linked_files(map_file) for map_file in map_files]
    every = list(dict.fromkeys(path for files in linked for path in files))
    unpacked = {path: unpacked_control(path) for path in every}
    owned = owners([path for path in every if not unpacked[path]])
    return [held(files, unpacked, owned, release) for files in linked]


def held(files, unpacked, owned, release):
    """The packages the linked FILES came from: UNPACKED, {file: its unpacked package or None};
    OWNED, {file: the installed package dpkg says it belongs to}."""
    found = {}
    for path in files:
        if unpacked[path]:
            root, control = unpacked[path]
            name, version, arch = control["Package"], control["Version"], control["Architecture"]
            source = control.get("Source", name).split()[0]
            record = [name, version, arch, source, version]
            copyright_file = root / f"usr/share/doc/{name}/copyright"
        else:
            record = installed(owned[path])
            copyright_file = Path(f"/usr/share/doc/{record[0]}/copyright")
        key = (record[0], record[2])
        if key in found:
            found[key]["files"].append(path)
            continue
        licence = release.licence_of(record[3])
        if licence is None:
            raise Refusal(
                f"{record[0]} (source package {record[3]}) was linked into the program, and "
                "release/p8.toml's [licences] does not say its licence"
            )
        if not copyright_file.exists():
            raise Refusal(f"{record[0]} was linked into the program, and has no {copyright_file}")
        found[key] = dict(
            zip(("name", "version", "architecture", "source", "source_version"), record)
        )
        found[key].update(licence=licence, copyright=copyright_file, files=[path])
        found[key]["built_here"] = bool(unpacked[path])
        if unpacked[path]:
            mingw = path.is_relative_to(MINGW_CACHE)
            found[key]["built_by"] = f"tools/build-{'mingw-aarch64' if mingw else 'musl'}"
    return [Package(**{**p, "files": tuple(p["files"])}) for _, p in sorted(found.items())]


def notices(held):
    """THIRD-PARTY-NOTICES of a program holding the packages HELD."""
    names = ", ".join(p.name for p in held)
    text = (
        f"p8's program holds code of the Debian packages {names}, whose licences ask that\n"
        "their notices go with every copy. They follow as each Debian package gives them.\n"
    )
    for package in held:
        text += f"\n{package.name} {package.version}, as its Debian package gives its notices:\n\n"
        text += package.copyright.read_text()
    return text
