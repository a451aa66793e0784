"""The release's description, release/p8.toml, read and checked once: the package, its platforms,
the formats its artifacts are packed in and the release's own files, each format and file made by
the module of its name. Everything else the release and its checks know of them comes from here.
A description that is not as this module expects is refused with the field and the remedy."""

import importlib.util
import re
import shlex
import string
import tomllib
from dataclasses import dataclass, field
from pathlib import Path

from .process import Refusal

SOURCE = Path(__file__).resolve().parent.parent
DESCRIPTION = SOURCE / "release/p8.toml"
# What tools/install-deps fetches or builds rather than installs, where every clone finds it.
CACHE = Path("/var/cache/p8")
LIBC6_CACHE, MUSL_CACHE, ROOTS = CACHE / "libc6", CACHE / "musl", CACHE / "roots"
MINGW_CACHE = CACHE / "mingw"  # MinGW-w64's runtime built from source (tools/build-mingw-aarch64)
# The emulator that runs arm64 Windows programs here: Debian's arm64 Wine under qemu, of the
# Debian release the platform's sources name as its wine.
WINE_ARM64 = "tools/wine-arm64"
SYSTEMS = {"linux": "Linux", "windows": "Windows"}  # as CMake names them
# The ways a program can be linked, and the system each is for: musl, static (a static PIE);
# glibc, dynamic and hardened; mingw, MinGW-w64 with its runtime linked in.
LINKS = {"musl": "Linux", "glibc": "Linux", "mingw": "Windows"}
COLUMNS = ("debian", "rpm", "oci")  # a platform's optional names, which a format may need


@dataclass(frozen=True)
class Platform:
    name: str
    triplet: str
    links: tuple
    debian: str = ""
    rpm: str = ""
    oci: str = ""
    elf: str = ""
    attributes: tuple = ()
    uname: tuple = ()  # what uname -m says on its processors, where not the processor's name
    emulator: tuple = ()  # the command that starts its programs here; empty: natively
    also_on: dict = field(default_factory=dict)  # {processor: command} of further processors
    sources: dict = field(default_factory=dict)
    sign: str = ""  # the module that signs its programs, where the release has its keys

    def __hash__(self):
        return hash(self.name)

    @property
    def processor(self):
        return self.name.split("-", 1)[0]

    @property
    def system(self):
        return SYSTEMS[self.name.split("-", 1)[1]]

    @property
    def native(self):
        """Whether its programs run here as they are: those of every other platform run under its
        emulator, and its C libraries are another architecture's."""
        return not self.emulator

    @property
    def byte_order(self):
        """little or big, as its ELF programs have it; empty where they are not ELF."""
        return self.elf.rsplit(", ", 1)[1].removesuffix(" endian") if self.elf else ""

    @property
    def uname_names(self):
        """What uname -m says on the platform's processors."""
        return self.uname or (self.processor,)

    @property
    def program(self):
        return "p8.exe" if self.system == "Windows" else "p8"


@dataclass(frozen=True)
class Build:
    """A platform's programs linked one way: aarch64-linux-musl."""

    platform: Platform
    link: str

    @property
    def name(self):
        return f"{self.platform.name}-{self.link}"


@dataclass(frozen=True)
class Artifact:
    """A file of the release made from one build, or from one build of each platform."""

    file: str
    format: str
    builds: tuple
    root: str = ""  # the folder its files lie under
    ships: dict = field(default_factory=dict)  # {file: folder below the root}, the program as p8

    @property
    def build(self):
        return self.builds[0]

    def path_of(self, name, build=None):
        """Where the shipped file NAME lies in the artifact, the program by its own name."""
        build = build or self.build
        shown = build.platform.program if name == "p8" else name
        return str(Path(self.root, self.ships[name], shown))

    def files(self, build=None):
        """{path: mode} of every file the artifact holds."""
        return {self.path_of(n, build): 0o755 if n == "p8" else 0o644 for n in self.ships}


@dataclass(frozen=True)
class File:
    """One of the release's own files, made by the module of its step."""

    step: str
    name: str
    settings: dict


def module(name):
    """The module of a format or a file step, release/<name>.py."""
    return importlib.import_module(f"release.{name}")


class Release:
    def __init__(self, version, path=DESCRIPTION):
        self.version = version
        data = read(path)
        self.package = data["package"]
        self.name = self.package["name"]
        self.licences = data["licences"]
        self.debian_releases = data["debian"]
        self.formats = data["format"]
        self.platforms = [_platform(row) for row in data["platform"]]
        self.builds = [Build(p, link) for p in self.platforms for link in p.links]
        self.artifacts = self._artifacts()
        for build in self.builds:  # its tests start its program as a user unpacks it
            if not any(
                build in a.builds and hasattr(module(a.format), "unpack") for a in self.artifacts
            ):
                raise Refusal(
                    f"release/p8.toml packs the build {build.name} in no format whose module "
                    "unpacks it (has unpack()), which its tests start its program from: correct "
                    "it, giving it such a format, as the tarball or the zip"
                )
        names = {"name": self.name, "version": version}
        self.files = [File(step, s["name"].format(**names), s) for step, s in data["file"].items()]
        made = [a.file for a in self.artifacts] + [f.name for f in self.files]
        for name in made:
            if "/" in name or name in ("", ".", ".."):
                raise Refusal(
                    f"release/p8.toml gives an artifact or file the name {name!r}, which is no "
                    "file's name: correct it, with no '/' in its template or in what it names"
                )
        twice = sorted({n for n in made if made.count(n) > 1})
        if twice:
            raise Refusal(
                f"release/p8.toml gives two artifacts or files the name {twice[0]}: correct it, "
                "giving each its own, e.g. with {platform} or {debian} in a format's file"
            )

    def file(self, step):
        """The name of the release's file made by STEP."""
        for file in self.files:
            if file.step == step:
                return file.name
        raise Refusal(f"release/p8.toml has no [file.{step}], which the release names: add it")

    @property
    def modules(self):
        """The names of the modules that make the release: its formats', its files' and those that
        sign its platforms' programs."""
        signers = [p.sign for p in self.platforms if p.sign]
        return list(dict.fromkeys([*self.formats, *(f.step for f in self.files), *signers]))

    def artifacts_of(self, format_):
        return [a for a in self.artifacts if a.format == format_]

    def _artifacts(self):
        """Build by build, each format of it; then each whole format's one artifact."""
        single, whole = [], {}
        for build in self.builds:
            for format_, described in self.formats.items():
                column = described.get("only-with")
                if build.link == described["link"] and (
                    not column or getattr(build.platform, column)
                ):
                    if described.get("whole"):
                        whole.setdefault(format_, []).append(build)
                    else:
                        single.append(self._artifact(format_, (build,)))
        return single + [self._artifact(f, tuple(builds)) for f, builds in whole.items()]

    def _artifact(self, format_, builds):
        described, platform = self.formats[format_], builds[0].platform
        names = {k: v for k, v in described.items() if isinstance(v, str)}
        names.update(name=self.name, version=self.version, platform=platform.name)
        names.update({column: getattr(platform, column) for column in COLUMNS})
        file, root = (described[k].format(**names) for k in ("file", "root"))
        return Artifact(file, format_, builds, root, described["ships"])

    def build(self, name):
        for build in self.builds:
            if build.name == name:
                return build
        raise KeyError(f"no build {name}; the builds are {', '.join(b.name for b in self.builds)}")

    def licence_of(self, source_package):
        """The SPDX expression of what SOURCE_PACKAGE brings into a program, or None."""
        for pattern, licence in self.licences.items():
            if re.search(pattern, source_package):
                return licence
        return None


def _platform(row):
    values = {k.replace("-", "_"): v for k, v in row.items()}
    values["emulator"] = tuple(shlex.split(values.get("emulator", "")))
    values["also_on"] = {k: tuple(shlex.split(v)) for k, v in values.get("also_on", {}).items()}
    for key in ("links", "attributes", "uname"):
        if key in values:
            values[key] = tuple(values[key])
    return Platform(**values)


# What each table of the description holds: its fields, each a string unless its kind follows
# (":list", of strings; ":table"; ":strings", a table of strings; ":bool"; ":format", the name of
# a format of [format]), and required unless its name ends in "?". A format or a file step may
# hold further values of its module's own: those its module reads it names in its FIELDS, in the
# same form, and they are checked with the table's own.
FIELDS = {
    "package": "name summary description licence maintainer",
    "format": "link file root ships:strings only-with? whole?:bool",
    "file": "name",
    "platform": "name triplet links:list debian? rpm? oci? elf? attributes?:list uname?:list "
    "emulator? also-on?:strings sources?:strings sign?",
}
KINDS = {"": (str, "a string"), "list": (list, "a list of strings"), "table": (dict, "a table")}
KINDS |= {"strings": (dict, "a table of strings"), "bool": (bool, "true or false")}
KINDS["format"] = (str, "the name of a [format.<name>]")

# What the release is given, as python3 -m release takes them (--signing-key ...) and CMake
# (P8_SIGNING_KEY ...): a module's step functions may name each.
OPTIONS = ("signing_key", "openpgp_key", "provenance_key", "authenticode_key", "authenticode_cert",
           "repository_url", "download_url", "source_url")  # fmt: skip
# What a step's make() returns for later steps ({name: value}): checksums.py its text (sums), the
# files it lists (listed) and its own name (checksums); buildinfo.py the build record (record),
# its file's name (record_file) and the packages it names (recorded); oci.py its images (images).
RETURNED = "sums listed checksums record record_file recorded images"
_OPTIONS, _MADE = " ".join(OPTIONS), "release source root signer " + " ".join(OPTIONS)
# sign(platform, path, work): signs the file PATH with the module PLATFORM's sign names, where
# the release has what it signs with.
_BUILT, _TESTS = _MADE + " built outputs laid_out sign", "add python checks root dist " + _OPTIONS
# The contract of the modules that make the release: for each kind of module (a format's, a file
# step's, a signer's: release/<name>.py), the functions it may have and the names the pipeline
# gives each, by the names of its parameters; "!" after a function's name: every module of the
# kind has it; "=" before the names: it is called with exactly those, in that order. Written here
# once: the description is refused where a module lacks a function it must have or one of its
# functions names anything else, and pipeline.call gives a function nothing else.
CONTRACT = {
    "format": {
        "pack!": _BUILT + " artifact trees output work settings",
        "unpack": "=path into",
        "requires": "=artifact path release",
        "within": "=build",
        "tests": _TESTS + " artifacts",
        "check": _OPTIONS + " epoch release",
    },
    "file": {
        "make!": f"{_BUILT} {RETURNED} file settings into work",
        "tests": _TESTS + " file",
        "check": _OPTIONS + " epoch release",
    },
    "sign": {
        "sign!": _MADE + " path work",
        "tests": _TESTS,
        "check": _OPTIONS + " epoch release",
    },
}


def given(function_name):
    """The names the pipeline gives a step function of that name, of any kind of module."""
    names = set()
    for functions in CONTRACT.values():
        for name, described in functions.items():
            if name.rstrip("!") == function_name:
                names.update(described.lstrip("=").split())
    return names


def contract_problem(name, kind):
    """What release/NAME.py, a module of KIND, lacks of the contract or names beyond it; None
    where it holds to it."""
    import inspect

    if not re.fullmatch(r"[a-z][a-z0-9_]*", name) or not importlib.util.find_spec(
        f"release.{name}"
    ):
        return f"has no module release/{name}.py that makes it"
    made = module(name)
    for function_name, described in CONTRACT[kind].items():
        function_name, required = function_name.rstrip("!"), function_name.endswith("!")
        function = getattr(made, function_name, None)
        if function is None:
            if required:
                return f"has a module release/{name}.py with no {function_name}(), which it needs"
            continue
        parameters = list(inspect.signature(function).parameters)
        if described.startswith("="):
            if parameters != described[1:].split():
                return (
                    f"has a module release/{name}.py whose {function_name}() takes "
                    f"({', '.join(parameters)}), not ({', '.join(described[1:].split())})"
                )
            continue
        for parameter in parameters:
            if parameter not in described.split():
                return (
                    f"has a module release/{name}.py whose {function_name}() takes {parameter}, "
                    "which the release gives no step: name only what release/description.py's "
                    "CONTRACT gives it"
                )
    return None


def template_problem(template, names):
    """What of the file name TEMPLATE str.format cannot fill with NAMES; None where nothing."""
    try:
        parts = list(string.Formatter().parse(template))
    except ValueError as error:
        return f"{template!r} is no template ({error}): write {{{{ and }}}} for a brace"
    for _, name, format_spec, conversion in parts:
        if name is None:
            continue
        if name not in names:
            return f"names {name or '{}'}, unknown: it may name {', '.join(sorted(names))}"
        if format_spec or conversion:
            return f"gives {{{name}}} a conversion or format, which it may not"
    return None


def read(path):
    """The description at PATH, checked: every table and field it needs, of its type, and every
    name it gives known; or a refusal naming the field and the remedy."""
    shown = Path(path).relative_to(SOURCE) if Path(path).is_relative_to(SOURCE) else path
    try:
        with open(path, "rb") as file:
            data = tomllib.load(file)
    except (OSError, tomllib.TOMLDecodeError) as error:
        raise Refusal(f"cannot read the release's description {shown}: {error}: correct it")

    def refuse(where, problem):
        raise Refusal(f"{shown}: {where} {problem}: correct it, as its comments describe")

    def check(where, table, fields, extra=False):
        if not isinstance(table, dict):
            refuse(where, "is not a table")
        known = []
        for described in fields.split():
            key, _, kind = described.replace("?", "").partition(":")
            known.append(key)
            if key not in table and "?" not in described:
                refuse(where, f"has no {key}")
            value, (type_, named) = table.get(key), KINDS[kind]
            wrong = not isinstance(value, type_) or (
                kind in ("list", "strings")
                and not all(
                    isinstance(v, str) for v in (value.values() if kind == "strings" else value)
                )
            )
            if key in table and wrong:
                refuse(f"{where}'s {key}", f"is not {named}")
            if key in table and kind == "format" and value not in data["format"]:
                refuse(f"{where}'s {key}", f"names {value!r}, which is no [format.<name>]")
        unknown = sorted(set(table) - set(known))
        if unknown and not extra:
            refuse(where, f"has {unknown[0]}, which nothing reads")

    for key in ("package", "licences", "debian", "format", "file"):
        if not isinstance(data.get(key), dict) or not data[key]:
            refuse(f"[{key}]", "is missing or empty")
    if not isinstance(data.get("platform"), list) or not data["platform"]:
        refuse("[[platform]]", "is missing: describe at least one platform")
    check("[package]", data["package"], FIELDS["package"])
    for pattern, licence in data["licences"].items():
        try:
            re.compile(pattern)
        except re.error as error:
            refuse(f"[licences] '{pattern}'", f"is no regular expression ({error})")
        if not isinstance(licence, str):
            refuse(f"[licences] '{pattern}'", "is not an SPDX expression, a string")
    for kind in ("format", "file"):
        for name, table in data[kind].items():
            where = f"[{kind}.{name}]"
            if not isinstance(table, dict):
                refuse(where, "is not a table")
            problem = contract_problem(name, kind)
            if problem:
                refuse(where, problem)
            own = getattr(module(name), "FIELDS", "")
            check(where, table, f"{FIELDS[kind]} {own}", extra=True)
    steps = list(data["file"])
    for index, name in enumerate(steps):
        for earlier in getattr(module(name), "AFTER", ()):
            if earlier not in steps[:index]:
                refuse(f"[file.{name}]", f"is made from [file.{earlier}], which is not before it")
        problem = template_problem(data["file"][name]["name"], {"name", "version"})
        if problem:
            refuse(f"[file.{name}]'s name", problem)
    names, seen = {"version", "name", "platform", *COLUMNS}, set()
    for name, table in data["format"].items():
        where = f"[format.{name}]"
        if table["link"] not in LINKS:
            refuse(f"{where}'s link", f"{table['link']!r} is none of {', '.join(LINKS)}")
        if table.get("only-with", COLUMNS[0]) not in COLUMNS:
            refuse(f"{where}'s only-with", f"is none of {', '.join(COLUMNS)}")
        own = {k for k, v in table.items() if isinstance(v, str)}
        for key in ("file", "root"):
            problem = template_problem(table[key], names | own)
            if problem:
                refuse(f"{where}'s {key}", problem)
    for index, row in enumerate(data["platform"], 1):
        where = (
            f"[[platform]] {row.get('name', f'number {index}') if isinstance(row, dict) else index}"
        )
        check(where, row, FIELDS["platform"])
        match = re.fullmatch(r"([a-z0-9_]+)-([a-z]+)", row["name"])
        if not match or match[2] not in SYSTEMS:
            refuse(where, f"is not named <processor>-<{'|'.join(SYSTEMS)}>")
        if row["name"] in seen:
            refuse(where, "is described twice: give each platform one [[platform]]")
        seen.add(row["name"])
        for link in row["links"]:
            if LINKS.get(link) != SYSTEMS[match[2]]:
                refuse(f"{where}'s links", f"hold {link!r}, no link of {SYSTEMS[match[2]]}")
        if row.get("elf") and not re.fullmatch(
            r"ELF(32|64), [^,]+, (little|big) endian", row["elf"]
        ):
            refuse(f"{where}'s elf", "is not 'ELF<32|64>, <machine>, <little|big> endian'")
        commands = {"emulator": row.get("emulator", "")}
        commands |= {f"also-on {k}": v for k, v in row.get("also-on", {}).items()}
        for key, command in commands.items():
            try:
                shlex.split(command)
            except ValueError as error:
                refuse(f"{where}'s {key}", f"is not a command as a shell reads it ({error})")
        if row.get("sign"):
            problem = contract_problem(row["sign"], "sign")
            if problem:
                refuse(f"{where}'s sign {row['sign']!r}", problem.replace("makes it", "signs"))
        for key in ("libc6", "wine"):
            named = row.get("sources", {}).get(key)
            if named and named not in data["debian"]:
                refuse(f"{where}'s sources", f"name {named!r}, no Debian release of [debian]")
        if shlex.split(commands["emulator"])[:1] == [WINE_ARM64] and "wine" not in row.get(
            "sources", {}
        ):
            refuse(
                f"{where}'s sources",
                f"name no wine: give the Debian release whose arm64 Wine {WINE_ARM64} runs "
                '(wine = "trixie")',
            )
    return data
