"""Debian's texts, as the release reads and writes them: control paragraphs (one parser for every
one the release reads: a package's control file, the build record), the machine-readable
copyright file, the change log, the source package's control file, and Debian packages' URLs."""

import re
import time
from pathlib import Path
from urllib.parse import quote

from .description import SOURCE


def fields(text):
    """{field: value} of the first paragraph of a Debian control text. A value continued on the
    lines below keeps each of them, stripped, after a newline."""
    found, key = {}, None
    for line in text.splitlines():
        if not line.strip():
            if found:
                break
        elif line[0] in " \t" and key:
            found[key] += "\n" + line.strip()
        else:
            key, _, value = line.partition(":")
            found[key] = value.strip()
    return found


def purl(name, version="", architecture="", distro=""):
    """A Debian package's URL, as package-url (purl) writes one, with what is known of it: no
    version, any version; DISTRO, the Debian release's number."""
    at = f"@{quote(version, safe='')}" if version else ""
    qualifiers = [f"arch={architecture}"] * bool(architecture)
    qualifiers += [f"distro=debian-{distro}"] * bool(distro)
    return f"pkg:deb/debian/{name}{at}" + (f"?{'&'.join(qualifiers)}" if qualifiers else "")


def build_machine_release():
    """The Debian release the build machine runs, as its number: 12."""
    fields_ = dict(
        re.findall(r'(?m)^([A-Z_]+)="?([^"\n]*)"?$', Path("/etc/os-release").read_text())
    )
    return fields_.get("VERSION_ID", "")


def copyright(package, licence):
    """LICENSE in Debian's machine-readable copyright format, its licence LICENCE as Debian names
    it: the notice indented by a space, a blank line written as " ."."""
    text = (SOURCE / "LICENSE").read_text()
    holders = re.search(r"Copyright \(c\) (.+)", text).group(1)
    notice = text.split("\n\n", 2)[2].strip().replace("\n\n", "\n.\n").replace("\n", "\n ")
    return (
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        f"Upstream-Name: {package['name']}\n\n"
        f"Files: *\nCopyright: {holders}\nLicense: {licence}\n"
        f" {notice}\n"
    )


def changelog(package, source):
    """This version's entry of CHANGELOG.md in Debian's form, dated with the release."""
    items = re.sub(r"(?m)^- ", "  * ", source.changes)
    items = re.sub(r"(?m)^  (?=[^ *])", "    ", items)
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(source.epoch))
    return (
        f"{package['name']} ({source.version}) unstable; urgency=medium\n\n{items}\n\n"
        f" -- {package['maintainer']}  {date}\n"
    )


def control(package, build_depends=(), section=""):
    """The control file of the package as a Debian source package describes it, in the archive's
    SECTION where given."""
    description = package["description"].strip().replace("\n", "\n ")
    depends = f"Build-Depends: {', '.join(build_depends)}\n" if build_depends else ""
    section = f"Section: {section}\n" if section else ""
    return (
        f"Source: {package['name']}\n{section}Priority: optional\n"
        f"Maintainer: {package['maintainer']}\n{depends}Standards-Version: 4.6.2\n"
        "Rules-Requires-Root: no\n\n"
        f"Package: {package['name']}\nArchitecture: any\nDepends: ${{shlibs:Depends}}\n"
        f"Description: {package['summary']}\n {description}\n"
    )
