#!/usr/bin/env python3
"""Checks the release's Windows installers as Windows users receive them, installed by Wine's
msiexec without a user interface, each row in a Wine prefix of its own in the build folder,
removed afterwards. The files each installer holds are compared with those of another artifact of
the same build (the zip), which the build's tests ran. Each installer's rows under Wine run under
its platform's emulator, the Wine of its processor, where WINES below knows that Wine; where it
does not, they are skipped, saying so, and its other rows run all the same.

  install    the files in C:\\Program Files\\<root>, exactly those shipped, byte for byte the
             zip's; its folder last in the system's PATH, once, the rest of it as it was; "p8" in
             cmd, from another folder, prints what the zip's p8.exe prints under the same Wine; one
             entry in Add/Remove Programs, with the name, version, publisher, contact and licence
  remove     installed, then removed: the system's PATH's folders as before, in order, no file
             or folder left, no entry
  upgrade    an installer of a lower version, made here from the same files, installed first: the
             release's replaces it, leaving one entry and the folder once in PATH; removed,
             PATH's folders as before
  downgrade  an installer of a higher version installed first: the release's is refused, and
             leaves it as it was (upgrade and downgrade with the release's first installer
             alone: the others have its upgrade rules, as tables checks)
  tables     the tables that say what the installer does: the product's properties, the PATH
             entry of the Environment table and the actions that write and remove it, the
             folders, 64-bit components, the upgrade codes; the summary information dated with
             the release, its template naming the platform's processor, its page count (the
             least Windows Installer) what that processor needs; the upgrade code the same for
             another version, the other codes not; the product and package codes none of the
             release's other installers'; the Upgrade and LaunchCondition tables the first
             installer's

  rebuild    made again from the same files, now, in another folder, time zone and umask: the
             same bytes (a signed installer given the release's signature first)
  extract    msiextract, as a user takes the files out without installing: exactly those shipped,
             byte for byte the zip's

Exits with 77 where Wine or msitools are missing here, or the platform's Wine is none WINES knows.

Usage: check_msi.py --list | BUILD_DIR ROW [INSTALLER]   (each of the release's installers, or the
one named by its file name)
"""

import calendar
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from email.utils import parseaddr
from pathlib import Path, PurePosixPath, PureWindowsPath

from made import SOURCE, Made

from release import msi
from release.source import Source

sys.path.insert(0, str(SOURCE / "tests"))
from root_oracle import accepted_outputs  # noqa: E402

SKIPPED = 77
ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
# The Wines the rows install under, by the program a platform's emulator starts (its `emulator` in
# release/p8.toml), each with the command of its server, which waits for (-w) and stops (-k) what
# runs in a prefix.
# tools/wine-arm64 stands in for the arm64 Wine's server in the root install-deps unpacks it into.
ARM64_ROOT = Path(os.environ.get("P8_WINE_ARM64_ROOT", "/var/cache/p8/wine-arm64/root"))
WINES = {"wine": ("wineserver",), "wine-arm64": (str(ARM64_ROOT / "usr/lib/wine/wineserver"),)}
# What Windows Installer requires of a 64-bit package, by the processor of its platform: the
# template's processor, and the least page count (the Windows Installer version it needs, 2.0 and
# 5.0, the first that installs on x64 and on Arm64).
TEMPLATES = {"x86_64": "x64", "aarch64": "Arm64"}
PAGE_COUNTS = {"x86_64": 200, "aarch64": 500}
GUID = re.compile(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}")
MADE = None


class Failed(Exception):
    """What the row found wrong."""


def expect(condition, problem):
    if not condition:
        raise Failed(problem)


def wine_of(platform):
    """The command that starts PLATFORM's Wine and that of its server; None where WINES knows no
    Wine of its emulator's."""
    emulator = list(platform.emulator)
    server = WINES.get(Path(emulator[0]).name) if emulator else None
    if emulator and "/" in emulator[0]:  # a command of the source's own, by its path there
        emulator[0] = str(SOURCE / emulator[0])
    return (emulator, list(server)) if server else None


class Wine:
    """A Wine prefix of its own in FOLDER, under the Wine of ARTIFACT's platform, made on entry,
    its server stopped and the prefix removed on exit."""

    def __init__(self, artifact, folder):
        self.start, self.server = wine_of(artifact.build.platform)
        self.folder = Path(folder).resolve()  # Wine takes no relative WINEPREFIX
        self.prefix = self.folder / "prefix"
        # No Mono or Gecko to install or ask for; no debugging output mixed with what is read.
        self.environment = {
            **os.environ,
            "WINEPREFIX": str(self.prefix),
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        }
        self.installs = 0  # msiexec's runs, each logged to a file of its own

    def __enter__(self):
        if SHARED:  # the rows run together share one prefix, made once
            return SHARED
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        self.run("wineboot", "--init", check=True)
        # What wineboot started goes on setting the prefix up after it has ended: until Wine's
        # server has gone, an installation may find the registry half made, and fail.
        self.settle()
        return self

    def settle(self):
        """Waits for every process of the prefix, and its server, to end."""
        subprocess.run([*self.server, "-w"], env=self.environment, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)  # fmt: skip

    def __exit__(self, *_):
        if SHARED:
            return
        subprocess.run([*self.server, "-k"], env=self.environment, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)  # fmt: skip
        self.settle()
        shutil.rmtree(self.folder, ignore_errors=True)

    def run(self, *command, cwd=None, check=False):
        """What Wine's COMMAND printed, read from files once it has ended: the services it starts
        hold any pipe they inherit open until Wine's server has gone, seconds later."""
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
            ended = subprocess.run([*self.start, *map(str, command)], cwd=cwd or self.folder,
                                   env=self.environment, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=errors)  # fmt: skip
            output.seek(0)
            errors.seek(0)
            done = subprocess.CompletedProcess(
                ended.args, ended.returncode, output.read(), errors.read()
            )
        if check and done.returncode != 0:
            raise Failed(f"{' '.join(map(str, [*self.start, *command]))} exited with "
                         f"{done.returncode}: "
                         f"{said(done)}")  # fmt: skip
        return done

    def msiexec(self, option, package):
        """msiexec /i or /x of PACKAGE, with no user interface; its exit status, and its log
        where it failed."""
        self.installs += 1
        log = self.folder / f"msiexec-{self.installs}.log"
        done = self.run("msiexec", option, package, "/qn", "/l*v", log)
        print(f"msiexec {option} {Path(package).name}: exit status {done.returncode}")
        if done.returncode != 0:
            print(said(done))
            if log.exists():  # the lines of its log that say why
                data = log.read_bytes()
                text = data.decode("utf-16" if data[:2] == b"\xff\xfe" else "utf-8", "replace")
                why = re.compile(r"Action ended|error|fail", re.IGNORECASE)
                print("\n".join(line for line in text.splitlines() if why.search(line)))
        return done.returncode

    def drive_c(self, *parts):
        return self.prefix.joinpath("drive_c", *parts)

    def registry(self, key, *options, missing=False):
        """{key: {value name: (type, data)}} of KEY, read by Wine's reg; {} where KEY or the value
        asked for is MISSING, as it may be."""
        done = self.run("reg", "query", key, *options)
        if done.returncode != 0:
            expect(missing, f"reg query {key} {' '.join(options)} failed: {said(done)}")
            return {}
        found, current = {}, None
        for line in done.stdout.decode(errors="replace").splitlines():
            if line.startswith("HKEY_"):
                current = found.setdefault(line.strip(), {})
            elif line.startswith("    ") and current is not None:
                name, type_, *data = line.strip().split("    ", 2)
                current[name] = (type_, data[0] if data else "")
        return found

    def path(self):
        """The system's PATH, as (type, data), or None where it has none."""
        values = next(iter(self.registry(ENVIRONMENT, "/v", "PATH", missing=True).values()), {})
        return values.get("PATH")

    def entries(self):
        """{key: {value: data}} of the Add/Remove Programs entries named as the release's."""
        entries = {}
        for key, values in self.registry(UNINSTALL, "/s").items():
            if values.get("DisplayName", ("", ""))[1] == MADE.package["name"]:
                entries[key] = {name: data for name, (_, data) in values.items()}
        return entries


def numeric(version):
    """VERSION as an MSI's ProductVersion holds it: 1.2.3 of 1.2.3+dirty."""
    return version.split("+", 1)[0]


def said(done):
    return (done.stdout + done.stderr).decode(errors="replace").strip()


def installers():
    return MADE.release.artifacts_of("msi")


def tree_of(artifact):
    """The tree the release packed the installer from."""
    return MADE.root / artifact.build.name / "trees" / artifact.format


def shipped_files(artifact):
    """{path in ARTIFACT: bytes} of each file it ships, as another artifact of the same build
    ships it, unpacked: the zip's, whose program the build's tests ran."""
    return {
        artifact.path_of(name): unpacked_file(artifact, name).read_bytes()
        for name in artifact.ships
    }


def unpacked_file(artifact, name):
    """The file NAME as another artifact of ARTIFACT's build ships it, as the release unpacked it:
    the zip's, the first of them."""
    other = next(
        (
            a
            for a in MADE.release.artifacts
            if a.build == artifact.build and a.format != artifact.format and name in a.ships
        ),
        None,
    )
    expect(other, f"no other artifact of {artifact.build.name} ships {name} to compare with")
    return MADE.root / "unpacked" / other.file / other.path_of(name)


def tree_files(folder, under):
    """{path: bytes} of every file below FOLDER, as paths below UNDER."""
    return {
        str(PurePosixPath(under, p.relative_to(folder).as_posix())): p.read_bytes()
        for p in sorted(Path(folder).rglob("*"))
        if p.is_file()
    }


def expect_files(found, artifact, where):
    expected = shipped_files(artifact)
    expect(
        sorted(found) == sorted(expected), f"{where} holds {sorted(found)}, not {sorted(expected)}"
    )
    for path, data in expected.items():
        expect(found[path] == data, f"{where}'s {path} is not the one the zip ships")


def program_folder(artifact):
    """The program's folder as Windows names it: C:\\Program Files\\<root>\\..."""
    folder = PurePosixPath(artifact.path_of("p8")).parent
    return str(PureWindowsPath("C:/Program Files", *folder.parts))


def elements(path):
    """The folders of PATH, (type, data), in order. Wine's installer, taking out a folder it
    appended, leaves the ";" before it ("...;" after removal, "...;;<folder>" after an upgrade),
    where Windows' leaves none: the empty elements, which name no folder, are dropped."""
    return [e for e in path[1].split(";") if e]


def expect_on_path(artifact, before, after):
    """AFTER, the system's PATH, is BEFORE with the program's folder last, once."""
    expect(after is not None, "the system's PATH is gone")
    expect(after[0] == before[0], f"PATH became {after[0]}, not {before[0]}")
    folder = program_folder(artifact).lower()
    added = [e for e in elements(after) if e.rstrip("\\").lower() == folder]
    expect(len(added) == 1, f"PATH holds {program_folder(artifact)} {len(added)} times: {after[1]}")
    expect(
        elements(after) == [*elements(before), added[0]],
        f"PATH is {after[1]!r}, not what it was, {before[1]!r}, and then the folder",
    )


def expect_entry(wine, artifact, version, package):
    """One entry in Add/Remove Programs: the product of PACKAGE at VERSION."""
    entries = wine.entries()
    expect(len(entries) == 1, f"{len(entries)} entries in Add/Remove Programs: {sorted(entries)}")
    ((key, entry),) = entries.items()
    properties = table(package, "Property")
    code = {r["Property"]: r["Value"] for r in properties}["ProductCode"]
    expect(key.endswith("\\" + code), f"the entry {key} is not the product {code}'s")
    products = r"HKLM\Software\Classes\Installer\Products"
    published = wine.registry(rf"{products}\{squished(code)}", missing=True)
    expect(published, f"{code} is not published for every user of the machine (per machine)")
    maintainer = MADE.package["maintainer"]
    expected = {
        "DisplayName": MADE.package["name"],
        "DisplayVersion": numeric(version),
        "Publisher": parseaddr(maintainer)[0],
        "Contact": maintainer,
        "HelpLink": "",  # the description gives no address for help
        "URLInfoAbout": MADE.source_url,
    }
    shown = {k: entry.get(k, "") for k in expected}
    expect(shown == expected, f"the entry {key} says {shown}, not {expected}")
    licence = MADE.package["licence"]
    expect(licence in entry.get("Comments", ""), f"the entry's comments name no licence {licence}")


def squished(code):
    """A product code as the registry keys of Windows Installer write it: the first three groups
    of the GUID reversed, then each byte of the rest with its two hexadecimal digits swapped."""
    groups = code.strip("{}").split("-")
    rest = "".join(groups[3:])
    return "".join(g[::-1] for g in groups[:3]) + "".join(
        rest[i + 1] + rest[i] for i in range(0, len(rest), 2)
    )


def run_installed(wine, artifact):
    """p8 started by cmd from another folder prints what the zip's p8.exe prints under this
    Wine, which is what p8 may print. cmd's exit status alone shows nothing: Wine's may end with
    nothing printed and a status of 0 where it found no program of that name."""
    elsewhere = wine.folder / "elsewhere"
    elsewhere.mkdir(exist_ok=True)
    by_path = wine.run("cmd", "/c", "p8", cwd=elsewhere)
    zipped = wine.run(unpacked_file(artifact, "p8"), cwd=elsewhere)
    expect(zipped.stdout in accepted_outputs("\r\n"), f"the zip's p8.exe printed {said(zipped)!r}")
    expect(
        by_path.returncode == 0 and by_path.stdout == zipped.stdout,
        f"cmd /c p8 exited with {by_path.returncode} and printed {by_path.stdout!r}, not what the "
        f"zip's p8.exe prints, {zipped.stdout!r}",
    )


def table(package, name):
    """The rows of the table NAME of PACKAGE, as msiinfo exports it: {column: value} each."""
    text = subprocess.run(["msiinfo", "export", package, name], capture_output=True, check=True,
                          text=True).stdout  # fmt: skip
    lines = text.split("\r\n") if "\r\n" in text else text.split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def summary(package):
    """{field: value} of the summary information, as msiinfo prints it, in UTC."""
    text = subprocess.run(["msiinfo", "suminfo", package], capture_output=True, check=True,
                          text=True, env={**os.environ, "TZ": "UTC0"}).stdout  # fmt: skip
    return dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)


def repack(artifact, version, into):
    """The installer of ARTIFACT's tree as the release packs it, at VERSION, in INTO."""
    source = Source(version, MADE.commit, MADE.epoch, "", datetime.date.today())
    work = Path(into) / f"work-{version}"
    work.mkdir(parents=True)
    output = Path(into) / f"{version}.msi"
    # Unsigned: the signature, where the release has one, is the release's own to compare.
    msi.pack(artifact=artifact, trees={artifact.build: tree_of(artifact)}, output=output, work=work,
             release=MADE.release, source=source, sign=unsigned,
             source_url=MADE.source_url)  # fmt: skip
    return output


def unsigned(platform, path, work):
    """The release's sign() for repack: the installers made here are left unsigned (rebuild puts
    the release's signature on its own)."""


def version_beside(version, step):
    """A version below (STEP -1) or above (+1) VERSION, as Windows Installer compares them; None
    where there is none."""
    numbers = [int(n) for n in numeric(version).split(".")]
    limits = (255, 255, 65535)
    for index in reversed(range(3)):
        changed = numbers[index] + step
        if 0 <= changed <= limits[index]:
            numbers[index] = changed
            if step < 0:  # the fields after it highest
                numbers[index + 1 :] = limits[index + 1 :]
            else:
                numbers[index + 1 :] = [0] * (2 - index)
            return ".".join(map(str, numbers))
    return None


def install(artifact, package, scratch):
    with Wine(artifact, scratch / "wine") as wine:
        before = wine.path()
        expect(wine.msiexec("/i", package) == 0, "msiexec /i failed")
        installed = wine.drive_c("Program Files", artifact.root)
        expect_files(tree_files(installed, artifact.root), artifact, str(installed))
        expect_on_path(artifact, before, wine.path())
        run_installed(wine, artifact)
        expect_entry(wine, artifact, MADE.version, package)


def remove(artifact, package, scratch):
    with Wine(artifact, scratch / "wine") as wine:
        before = wine.path()
        expect(wine.msiexec("/i", package) == 0, "msiexec /i failed")
        expect(wine.msiexec("/x", package) == 0, "msiexec /x failed")
        expect_removed(wine, artifact, before)


def expect_removed(wine, artifact, before):
    after = wine.path()
    expect(
        after is not None and after[0] == before[0] and elements(after) == elements(before),
        f"the system's PATH is {after}, not the folders it held before, in order, {before}",
    )
    root = wine.drive_c("Program Files", artifact.root)
    expect(not root.exists(), f"{root} is left: {sorted(map(str, root.rglob('*')))}")
    entries = wine.entries()
    expect(not entries, f"Add/Remove Programs still lists {sorted(entries)}")


def upgrade(artifact, package, scratch):
    lower = version_beside(MADE.version, -1)
    if not lower:
        return skip(f"no version below {MADE.version} to upgrade from")
    earlier = repack(artifact, lower, scratch)
    with Wine(artifact, scratch / "wine") as wine:
        before = wine.path()
        expect(wine.msiexec("/i", earlier) == 0, f"msiexec /i of {lower} failed")
        expect_entry(wine, artifact, lower, earlier)
        expect(wine.msiexec("/i", package) == 0, "msiexec /i of the release's, over it, failed")
        expect_entry(wine, artifact, MADE.version, package)
        expect_on_path(artifact, before, wine.path())
        installed = wine.drive_c("Program Files", artifact.root)
        expect_files(tree_files(installed, artifact.root), artifact, str(installed))
        expect(wine.msiexec("/x", package) == 0, "msiexec /x failed")
        expect_removed(wine, artifact, before)


def downgrade(artifact, package, scratch):
    higher = version_beside(MADE.version, +1)
    if not higher:
        return skip(f"no version above {MADE.version} to downgrade from")
    later = repack(artifact, higher, scratch)
    with Wine(artifact, scratch / "wine") as wine:
        before = wine.path()
        expect(wine.msiexec("/i", later) == 0, f"msiexec /i of {higher} failed")
        refused = wine.msiexec("/i", package)
        expect(refused != 0, f"the release's installer replaced {higher}")
        expect_entry(wine, artifact, higher, later)
        expect_on_path(artifact, before, wine.path())
        installed = wine.drive_c("Program Files", artifact.root)
        expect_files(tree_files(installed, artifact.root), artifact, str(installed))


def tables(artifact, package, scratch):
    properties = {r["Property"]: r["Value"] for r in table(package, "Property")}
    maintainer, name = MADE.package["maintainer"], MADE.package["name"]
    expected = {
        "ProductName": name,
        "ProductVersion": numeric(MADE.version),
        "Manufacturer": parseaddr(maintainer)[0],
        "ALLUSERS": "1",  # per machine
        "ARPCONTACT": maintainer,
        "ARPHELPLINK": None,  # the description gives no address for help
        "ARPURLINFOABOUT": MADE.source_url or None,
    }
    shown = {k: properties.get(k) for k in expected}
    expect(shown == expected, f"the properties are {shown}, not {expected}")
    expect(
        MADE.package["licence"] in properties.get("ARPCOMMENTS", ""), "no licence in ARPCOMMENTS"
    )
    codes = {k: properties.get(k, "") for k in ("ProductCode", "UpgradeCode")}
    expect(all(GUID.fullmatch(c) for c in codes.values()), f"codes not GUIDs: {codes}")

    # Where each file goes: its folder, up to the 64-bit Program Files.
    folders = {r["Directory"]: r for r in table(package, "Directory")}

    def path_of(directory):
        row = folders[directory]
        if directory == "ProgramFiles64Folder":
            expect(row["Directory_Parent"] == "TARGETDIR", f"{directory} is not below TARGETDIR")
            return PurePosixPath(".")
        long = row["DefaultDir"].split("|")[-1]
        return path_of(row["Directory_Parent"]) / long

    components = {r["Component"]: r for r in table(package, "Component")}
    files = {}
    for row in table(package, "File"):
        component = components[row["Component_"]]
        path = str(path_of(component["Directory_"]) / row["FileName"].split("|")[-1])
        files[path] = row
        expect(int(component["Attributes"]) & 256, f"{path}'s component is not 64-bit")
        expect(component["KeyPath"] == row["File"], f"{path} is not its component's key path")
    expect(sorted(files) == sorted(artifact.files()), f"the files are {sorted(files)}")

    program = files[artifact.path_of("p8")]
    folder = components[program["Component_"]]["Directory_"]
    environment = table(package, "Environment")
    expect(len(environment) == 1, f"the Environment table holds {environment}")
    (row,) = environment
    flags, variable = re.fullmatch(r"([-=+!*]*)(.*)", row["Name"]).groups()
    # "*" the system's, "=" set on installation, "-" taken out on removal; last in PATH.
    expect(variable == "PATH" and set(flags) == set("*=-"), f"the Environment row is {row}")
    expect(row["Value"] == f"[~];[{folder}]", f"PATH is given {row['Value']}")
    expect(row["Component_"] == program["Component_"], "PATH goes with another component")

    sequence = {r["Action"]: int(r["Sequence"]) for r in table(package, "InstallExecuteSequence")}
    for action, after, before in (
        ("RemoveEnvironmentStrings", "InstallInitialize", "InstallFinalize"),
        ("WriteEnvironmentStrings", "InstallFiles", "InstallFinalize"),
        ("LaunchConditions", "FindRelatedProducts", "InstallInitialize"),
        ("RemoveExistingProducts", "InstallValidate", "InstallFinalize"),
    ):
        expect(
            sequence.get(after, 1 << 30) < sequence.get(action, -1) < sequence.get(before, -1),
            f"{action} is not between {after} and {before}: {sequence}",
        )
    upgrades = table(package, "Upgrade")
    expect(
        {r["UpgradeCode"] for r in upgrades} == {codes["UpgradeCode"]},
        f"the Upgrade table detects {upgrades}",
    )
    conditions = [r["Condition"] for r in table(package, "LaunchCondition")]
    downgrade = [r["ActionProperty"] for r in upgrades if r["VersionMin"]]
    expect(
        any(f"NOT {p}" == c for p in downgrade for c in conditions),
        f"no launch condition refuses a later version: {conditions}",
    )

    # The same upgrade rules as the first installer's, whose upgrading under_wine tries.
    first = installers()[0]
    if artifact != first:
        for name in ("Upgrade", "LaunchCondition"):
            expect(
                table(package, name) == table(MADE.dist / first.file, name),
                f"the {name} table is not {first.file}'s",
            )

    info = summary(package)
    processor = artifact.build.platform.processor
    template = f"{TEMPLATES.get(processor, '?')};1033"
    expect(
        info.get("Template") == template, f"the template is {info.get('Template')}, not {template}"
    )
    # The page count, which msiinfo calls the version: "500 (1f4)".
    pages = int(info.get("Version", "0").split()[0])
    expect(
        pages >= PAGE_COUNTS.get(processor, 1 << 30),
        f"the page count is {pages}, less than the {PAGE_COUNTS.get(processor)} a package for "
        f"{processor} needs",
    )
    for field in ("Created", "Last saved"):
        moment = calendar.timegm(time.strptime(info.get(field, ""), "%a %b %d %H:%M:%S %Y"))
        expect(moment == MADE.epoch, f"{field} is {info.get(field)}, not the release's time")
    revision = info.get("Revision number (UUID)", "")
    expect(GUID.fullmatch(revision) and revision not in codes.values(), f"package code {revision}")

    # Another version: the same upgrade code, so that one replaces the other; other codes.
    other = repack(artifact, version_beside(MADE.version, -1) or version_beside(MADE.version, +1),
                   scratch)  # fmt: skip
    others = {r["Property"]: r["Value"] for r in table(other, "Property")}
    expect(
        others["UpgradeCode"] == codes["UpgradeCode"], "another version has another upgrade code"
    )
    expect(
        others["ProductCode"] != codes["ProductCode"], "another version has the same product code"
    )
    expect(
        summary(other)["Revision number (UUID)"] != revision, "two packages share a package code"
    )
    # Each of the release's other installers, for another platform: its own product and package.
    for another in installers():
        if another != artifact:
            path = MADE.dist / another.file
            theirs = {r["Property"]: r["Value"] for r in table(path, "Property")}
            expect(
                theirs["ProductCode"] != codes["ProductCode"],
                f"{another.file} has the same product code, {codes['ProductCode']}",
            )
            expect(
                summary(path)["Revision number (UUID)"] != revision,
                f"{another.file} has the same package code, {revision}",
            )


def rebuild(artifact, package, scratch):
    os.environ["TZ"] = "NZ-CHAT"  # UTC+12:45 or +13:45: a time zone that would show
    time.tzset()
    os.umask(0o077)
    again = repack(artifact, MADE.version, scratch / "again")
    streams = subprocess.run(["msiinfo", "streams", package], capture_output=True, text=True,
                             check=True).stdout  # fmt: skip
    if "DigitalSignature" in streams:  # the release's signature, put on the one made here
        signature, signed = scratch / "signature", scratch / "signed.msi"
        subprocess.run(["osslsigncode", "extract-signature", "-in", package, "-out", signature],
                       check=True, capture_output=True)  # fmt: skip
        subprocess.run(["osslsigncode", "attach-signature", "-sigin", signature, "-in", again,
                        "-out", signed], capture_output=True)  # fmt: skip
        again = signed if signed.exists() else again
    made, remade = Path(package).read_bytes(), Path(again).read_bytes()
    if made != remade:
        at = next(
            (i for i, (a, b) in enumerate(zip(made, remade)) if a != b),
            min(map(len, (made, remade))),
        )
        raise Failed(
            f"made again, {Path(package).name} differs from byte {at} on ({len(made)} and "
            f"{len(remade)} bytes); summaries:\n{summary(package)}\n{summary(again)}"
        )


def extract(artifact, package, scratch):
    into = MADE.root / "unpacked" / artifact.file  # as the release unpacked it with msi.unpack
    expect_files(tree_files(into / artifact.root, artifact.root), artifact, str(into))


def under_wine(artifact, package, scratch):
    """The rows that install under Wine, one after another in one prefix, each leaving it as it
    found it, but install: a prefix costs Wine seconds to make. install comes first, onto the
    PATH the prefix was made with: Wine's cmd ends its search at an empty element of PATH, which
    Wine's removal of the folder leaves behind (see elements()), and would no longer find p8; a
    PATH Windows' installer has written holds none."""
    global SHARED
    # Upgrading and downgrading are tried with the first installer alone: every other shares its
    # Upgrade and LaunchCondition tables, as tables checks, and under an emulated processor's Wine
    # each of their installations takes qemu most of a minute.
    rows = (install, remove, upgrade, downgrade)
    if artifact != installers()[0]:
        rows = (install, remove)
    SHARED = Wine(artifact, scratch / "wine").__enter__()
    try:
        before = SHARED.path()
        for row in rows:
            if row is remove:  # the release's, which install left, taken out first, as remove does
                expect(SHARED.msiexec("/x", package) == 0, "msiexec /x failed")
                expect_removed(SHARED, artifact, before)
            if row(artifact, package, scratch) == SKIPPED:
                return SKIPPED
            print(f"{row.__name__}: as expected")
    finally:
        wine, SHARED = SHARED, None
        wine.__exit__()


SHARED = None
ROWS = {f.__name__: f for f in (under_wine, tables, rebuild, extract)}
ROWS.update({f.__name__: f for f in (install, remove, upgrade, downgrade)})


def skip(reason):
    print(f"SKIP: {reason}")
    return SKIPPED


UNDER_WINE = ("under_wine", "install", "remove", "upgrade", "downgrade")


def run_row(name, artifact):
    """ROW over ARTIFACT's installer: 0 where it passes, SKIPPED, or what it found wrong."""
    needed = ["msiinfo", "msiextract", "wixl", "msibuild", "faketime"]
    platform = artifact.build.platform
    if name in UNDER_WINE:
        wine = wine_of(platform)
        if not wine:
            return skip(
                f"{artifact.file}: {platform.name}'s emulator, {' '.join(platform.emulator)!r}, "
                f"is no Wine this check knows how to install with ({', '.join(WINES)}): add it "
                "and its server to WINES in tests/release/check_msi.py"
            )
        needed += [wine[0][0], wine[1][0]]
    missing = [t for t in needed if not shutil.which(t)]
    if missing:
        return skip(f"{', '.join(missing)} missing here: tools/install-deps installs them")
    package = MADE.dist / artifact.file
    scratch = MADE.root / "msi-test" / name / artifact.build.name
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    try:
        if ROWS[name](artifact, package, scratch) == SKIPPED:
            return SKIPPED
    except Failed as failure:
        return f"{artifact.file}, {name}: {failure}"
    shutil.rmtree(scratch, ignore_errors=True)
    print(f"{artifact.file}: {name}, as expected")
    return 0


def main():
    global MADE
    if sys.argv[1:2] == ["--list"]:  # the rows under Wine run together, though each can alone
        print("\n".join(["under_wine", "tables", "rebuild", "extract"]))
        return 0
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in ROWS:
        sys.exit(__doc__)
    MADE, name = Made(Path(sys.argv[1]).resolve()), sys.argv[2]
    chosen = [a for a in installers() if a.file in (sys.argv[3:] or [a.file])]
    if sys.argv[3:] and not chosen:
        return f"the release has no installer {sys.argv[3]}"
    if not chosen:
        return skip("the description has no [format.msi]")
    # Every installer's row, one after another: a failure fails the run, else a skip skips it.
    outcomes = [run_row(name, artifact) for artifact in chosen]
    failures = [o for o in outcomes if o not in (0, SKIPPED)]
    return "\n".join(failures) if failures else max(outcomes)


if __name__ == "__main__":
    sys.exit(main())
