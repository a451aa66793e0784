"""The Windows installer, an MSI made from the artifact's tree: its files installed per machine
into %ProgramFiles%\\<root> (the 64-bit Program Files), that folder added to the system PATH once
and taken out again on removal, an entry in Add/Remove Programs, and an earlier version upgraded
in place, a later one refusing to be replaced by this one.

One installer for each Windows platform, x64's and ARM64's, its processor named in the summary
information's template (x64 or Arm64), as Windows Installer refuses a package of another
processor's. Both have the same upgrade rules and upgrade code, so that either replaces an earlier
version of the other (an ARM64 Windows runs x64 programs too), and each its own product code. A
file keeps its component code whatever the processor: the file at one path is one component, as
Windows Installer's component rules would have it, which the other processor's installer of the
same version, installed beside, shares.

wixl writes the installer from a WiX source written here; Debian 12's wixl (0.101) cannot write
the Environment table ("unhandled child Component node Environment"), so msibuild adds it and the
two actions that read it, then sets the summary information. The folder goes last in PATH
("[~];[folder]"), as Windows' installers put theirs (WiX's Part="last"), so that a program of the
same name in a folder already on PATH is still the one found. Wine's installer takes the element
back out but leaves the ";" before it, a trailing ";" after removal and ";;" after an upgrade,
where Windows' leaves none; the tests read PATH's elements, empty ones dropped. (Wine's cmd ends
its search of PATH at an empty element: under Wine, a p8 installed again after a removal is no
longer found by name.)

That wixl knows no ARM64 either ("arch of type 'arm64' is not supported"): it writes every
installer as an x64 one, which holds what an Arm64 package needs but its template (components of
64 bits, with the attribute msidbComponentAttributes64bit, from Win64="yes"; the 64-bit Program
Files; a page count, the least Windows Installer version, of 500, from InstallerVersion, the least
an Arm64 package may have), and msibuild sets the template's processor.

Every rebuild gives the same bytes. The codes are UUIDs derived by uuid5 from fixed namespaces:
the upgrade code from the package's name alone, so that each version finds the others installed;
the product code from the version and the platform; each component's from its file's path, so
that a file keeps its component from version to version; the package code (the summary
information's revision number) from the version, the platform, the release's time and the files it
holds, so that two installers with other bytes never share one. x64's product and package codes
derive from the version without the platform, as they did before ARM64's installer came, so that
its installer is the one it was. wixl records its clock as the installer's creation and last save:
it runs on a clock stopped at the release's time (faketime, in UTC). The cabinet records each
file's time, which the layout gives the release's, as a local time: in UTC too. Where the release
signs its Windows programs, the installer is signed as well, as Windows checks an installer's
publisher.

Unpacked by msiextract, as users take the files out without installing them."""

import hashlib
import re
import shutil
import time
import uuid
import xml.etree.ElementTree as ElementTree
from email.utils import parseaddr
from pathlib import Path, PurePosixPath

from .archive import write
from .process import Refusal, run

NEEDS = {
    "tools": ["wixl", "msibuild", "msiextract", "faketime"],
    "packages": ["wixl", "msitools", "faketime"],
    "checks": ["wine", "wine64"],
}

# Fixed for good: the upgrade code derives from it, and an installer with another upgrade code
# installs beside the earlier versions instead of replacing them.
NAMESPACE = uuid.UUID("5b0a4f0e-6c1d-4f5e-9a57-2d8c3e9b7a41")
WIX = "http://schemas.microsoft.com/wix/2006/wi"
LANGUAGE = "1033"  # US English: the texts the installer shows Windows
# Where the files go: the 64-bit Program Files, as the program is x86-64 or ARM64.
PROGRAM_FILES = "ProgramFiles64Folder"
# The processors of the Windows platforms as the template names them, "<processor>;<language>":
# Windows Installer refuses a package of another processor than the machine's. Each is a 64-bit
# package, its components 64-bit ones in the 64-bit Program Files: a 32-bit platform's would need
# 32-bit ones.
TEMPLATES = {"x86_64": "x64", "aarch64": "Arm64"}
# The summary information's page count, the least Windows Installer version the package needs (5.0:
# the least an Arm64 package may have, 2.0 for x64), which wixl writes from InstallerVersion.
INSTALLER_VERSION = "500"
# The standard places of the two actions in InstallExecuteSequence: the strings are removed after
# InstallInitialize (1500) and before RemoveFiles (3500), written after InstallFiles (4000) and
# before RegisterUser (6000).
ACTIONS = {"RemoveEnvironmentStrings": 3300, "WriteEnvironmentStrings": 5200}
# A character a short (8.3) name may not hold, beside the dot that parts its extension.
NOT_SHORT = re.compile(r"[^A-Za-z0-9_^$~!#%&'(){}@`-]")


def code(*words):
    """A GUID as Windows Installer writes one, derived from WORDS."""
    return "{" + str(uuid.uuid5(NAMESPACE, "\n".join(map(str, words)))).upper() + "}"


def upgrade_code(name):
    return code("upgrade", name)


def platform_words(platform):
    """What the codes of PLATFORM's installer derive from beside its package's: the platform's
    name, but for x64's, whose codes derived from the package's alone before ARM64's came."""
    return () if platform.processor == "x86_64" else (platform.name,)


def product_code(name, version, platform):
    return code("product", name, version, *platform_words(platform))


def component_code(name, path):
    return code("component", name, path)


def package_code(name, version, platform, epoch, tree, paths):
    """The summary information's revision number: another for every other installer."""
    digest = hashlib.sha256()
    for path in sorted(paths):
        digest.update(f"{path}\n".encode() + hashlib.sha256((tree / path).read_bytes()).digest())
    return code("package", name, version, *platform_words(platform), epoch, digest.hexdigest())


# The most each part of a ProductVersion, major.minor.build, holds.
VERSION_LIMITS = {"major": 255, "minor": 255, "build": 65535}


def product_version(version):
    """The version as Windows Installer compares them, major.minor.build: 1.2.3 of 1.2.3+dirty."""
    numbers = version.split("+", 1)[0]
    for (part, most), number in zip(VERSION_LIMITS.items(), numbers.split(".")):
        if int(number) > most:
            raise Refusal(
                f"the version {version} cannot be an MSI's ProductVersion, major.minor.build, "
                f"whose {part} is at most {most}, not {number}: set a version of at most "
                f"{'.'.join(map(str, VERSION_LIMITS.values()))} in CMakeLists.txt, or correct "
                "it by leaving [format.msi] out of release/p8.toml"
            )
    return numbers


def check(release):
    """Refuses, before any build, an installer the release cannot make: a version an MSI's
    ProductVersion cannot hold, a platform whose processor it is not made for, or a folder or
    file name it cannot hold. wixl writes a database of no code page, whose names Windows reads in
    the code page of its own language: ASCII alone is read the same everywhere."""
    for artifact in release.artifacts_of(__name__.rpartition(".")[2]):
        product_version(release.version)
        platform = artifact.build.platform
        if platform.processor not in TEMPLATES:
            raise Refusal(
                f"[format.{artifact.format}] is made for {platform.name}, and msi.py makes "
                f"64-bit installers, for the processors {', '.join(TEMPLATES)} alone: leave "
                f"[format.{artifact.format}] or the platform out of release/p8.toml"
            )
        for path in artifact.files():
            if not path.isascii():
                raise Refusal(
                    f"[format.{artifact.format}] installs {path!r}, which is not ASCII, the "
                    "only names an MSI of no code page holds: correct its root or ships in "
                    "release/p8.toml"
                )


def identifier(kind, path):
    """A table key of Windows Installer's form for the file or folder PATH."""
    return f"{kind}_" + re.sub(r"[^A-Za-z0-9_.]", "_", str(path))[:60]


def msi_name(name, taken):
    """The name as a Filename column holds it: the name where it is a short (8.3) one, else
    "SHORT~N|long", its short name unique among TAKEN, the short names of its folder."""
    base, _, extension = name.rpartition(".") if "." in name else (name, "", "")
    if (
        not NOT_SHORT.search(base + extension)
        and 0 < len(base) <= 8
        and len(extension) <= 3
        and name.upper() not in taken
    ):
        taken.add(name.upper())
        return name
    base = NOT_SHORT.sub("", base).upper() or "_"
    extension = NOT_SHORT.sub("", extension).upper()[:3]
    for number in range(1, 1000000):
        suffix = f"~{number}"
        short = base[: 8 - len(suffix)] + suffix + (f".{extension}" if extension else "")
        if short not in taken:
            taken.add(short)
            return f"{short}|{name}"
    raise Refusal(f"no short name left for {name}")


def publisher(package):
    """Who Add/Remove Programs names as the publisher: the maintainer, without the address."""
    return parseaddr(package["maintainer"])[0] or package["maintainer"]


def program_folder(artifact):
    return PurePosixPath(artifact.path_of("p8")).parent


def folder_id(artifact, folder):
    """The Directory key of FOLDER of the tree: INSTALLDIR for the artifact's root."""
    if folder == PurePosixPath(artifact.root):
        return "INSTALLDIR"
    return identifier("folder", folder)


def wix_source(artifact, release, source, source_url):
    """The WiX source of the installer, as wixl reads it."""
    name, package = release.name, release.package
    root = PurePosixPath(artifact.root)
    if not artifact.root or root.is_absolute() or ".." in root.parts or root == PurePosixPath("."):
        raise Refusal(
            f"[format.{artifact.format}]'s root {artifact.root!r} must name the folder the "
            "installer makes in Program Files: correct it in release/p8.toml"
        )
    wix = ElementTree.Element("Wix", xmlns=WIX)
    product = ElementTree.SubElement(
        wix,
        "Product",
        Id=product_code(name, source.version, artifact.build.platform),
        Name=name,
        Version=product_version(source.version),
        Language=LANGUAGE,
        Manufacturer=publisher(package),
        UpgradeCode=upgrade_code(name),
    )
    summary = f"{package['summary']} (licence: {package['licence']})"
    ElementTree.SubElement(
        product,
        "Package",
        InstallerVersion=INSTALLER_VERSION,
        Compressed="yes",
        InstallScope="perMachine",
        Description=name,
        Comments=summary,
    )
    ElementTree.SubElement(
        product,
        "MajorUpgrade",
        DowngradeErrorMessage=f"A later version of {name} is installed: remove it first.",
    )
    ElementTree.SubElement(product, "MediaTemplate", EmbedCab="yes")
    properties = {
        "ARPCONTACT": package["maintainer"],
        "ARPCOMMENTS": summary,
        "ARPURLINFOABOUT": source_url,  # where the release has its source's address
        "ARPNOMODIFY": "1",  # nothing to choose: the installer has no features to change
    }
    for key, value in properties.items():
        if value:
            ElementTree.SubElement(product, "Property", Id=key, Value=value)
    target = ElementTree.SubElement(product, "Directory", Id="TARGETDIR", Name="SourceDir")
    folders = {PurePosixPath("."): ElementTree.SubElement(target, "Directory", Id=PROGRAM_FILES)}
    taken = {}  # {folder: the short names in it}

    def folder(path):
        if path not in folders:
            parent = folder(path.parent)
            shown = msi_name(path.name, taken.setdefault(path.parent, set()))
            folders[path] = ElementTree.SubElement(
                parent, "Directory", Id=folder_id(artifact, path), Name=shown
            )
        return folders[path]

    if "p8" not in artifact.ships:
        raise Refusal(f"[format.{artifact.format}] ships no p8 for the installer to put on PATH")
    feature = ElementTree.Element("Feature", Id="Complete", Title=name, Level="1")
    for path in sorted(artifact.files()):
        path_ = PurePosixPath(path)
        if root not in path_.parents:
            raise Refusal(f"{path} lies outside the artifact's root {artifact.root}")
        component = ElementTree.SubElement(
            folder(path_.parent),
            "Component",
            Id=identifier("component", path),
            Guid=component_code(name, path_.relative_to(root)),
            Win64="yes",
        )
        ElementTree.SubElement(
            component,
            "File",
            Id=identifier("file", path),
            Name=msi_name(path_.name, taken.setdefault(path_.parent, set())),
            Source=path,  # wixl takes it relative to the folder it works in, the tree
            KeyPath="yes",
        )
        ElementTree.SubElement(feature, "ComponentRef", Id=identifier("component", path))
    product.append(feature)
    ElementTree.indent(wix)
    return '<?xml version="1.0" encoding="utf-8"?>\n' + ElementTree.tostring(wix, "unicode") + "\n"


def environment_table(artifact):
    """The Environment table, as msibuild imports it: the program's folder put last in the
    system's PATH (*) on installation (=) and taken out of it on removal (-)."""
    folder = folder_id(artifact, program_folder(artifact))
    component = identifier("component", artifact.path_of("p8"))
    rows = [
        ("Environment", "Name", "Value", "Component_"),
        ("s72", "l255", "L255", "s72"),
        ("Environment", "Environment"),
        ("PATH", "=-*PATH", f"[~];[{folder}]", component),
    ]
    return "".join("\t".join(row) + "\n" for row in rows)


def clock(epoch):
    """The command that runs a tool on a clock stopped at EPOCH, and its environment. faketime's
    "@" would start a clock that runs on, and a second passing during the build would show."""
    moment = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))
    return ["faketime", "-f", moment], {"TZ": "UTC0", "LC_ALL": "C"}


def pack(artifact, trees, output, work, release, source, sign, source_url=""):
    # wixl works in the tree, whose paths the WiX source gives relative to it.
    tree, work, name = Path(trees[artifact.build]).resolve(), Path(work).resolve(), release.name
    write(work / "p8.wxs", wix_source(artifact, release, source, source_url))
    write(work / "Environment.idt", environment_table(artifact))
    stopped, environment = clock(source.epoch)
    msi, platform = work / "p8.msi", artifact.build.platform
    # x64 whatever the processor: wixl 0.101 has no other 64-bit one but Itanium's (see above).
    run(*stopped, "wixl", "--arch", "x64", "--output", msi, work / "p8.wxs",
        cwd=tree, env=environment, capture=True)  # fmt: skip
    sequence = [
        f"INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('{a}', {n})"
        for a, n in ACTIONS.items()
    ]
    package = package_code(name, source.version, platform, source.epoch, tree, artifact.files())
    # msibuild -s sets the subject, author and template wixl wrote, and the package code.
    template = f"{TEMPLATES[platform.processor]};{LANGUAGE}"
    run(*stopped, "msibuild", msi, "-i", work / "Environment.idt",
        *(option for query in sequence for option in ("-q", query)),
        "-s", name, publisher(release.package), template, package,
        cwd=work, env=environment, capture=True)  # fmt: skip
    # Signed as the program is, where the release signs its platform's programs.
    sign(artifact.build.platform, msi, work)
    shutil.move(msi, output)


def unpack(path, into):
    run("msiextract", "--directory", into, path, capture=True)


def tests(artifacts, add, python, checks, root):
    """Each row of check_msi.py over each installer, whose rows under Wine run under its
    platform's Wine."""
    if not artifacts:
        return
    rows = run(python, checks / "check_msi.py", "--list", capture=True).split()
    for artifact in artifacts:
        for row in rows:
            add(f"release/{artifact.file}/{row}", python, checks / "check_msi.py", root, row,
                artifact.file, skip=True)  # fmt: skip
