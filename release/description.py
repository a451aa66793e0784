"""The release's description, release/p8.toml, read once: the package, its platforms and formats,
and the builds and artifacts they make. Everything else the release and its checks know of them
comes from here."""

import re
import shlex
import tomllib
from dataclasses import dataclass, field
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
# What tools/install-deps fetches or builds rather than installs, where every clone finds it.
CACHE = Path("/var/cache/p8")
LIBC6_CACHE, MUSL_CACHE, ROOTS = CACHE / "libc6", CACHE / "musl", CACHE / "roots"
SYSTEMS = {"linux": "Linux", "windows": "Windows"}  # as CMake names them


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

    @property
    def processor(self):
        return self.name.split("-", 1)[0]

    @property
    def system(self):
        return SYSTEMS[self.name.split("-", 1)[1]]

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
    """A file of the release made from one build (the image: from one build of each platform)."""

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


class Release:
    def __init__(self, version, path=SOURCE / "release/p8.toml"):
        with open(path, "rb") as file:
            self.data = tomllib.load(file)
        self.version = version
        self.package = self.data["package"]
        self.licences = self.data["licences"]
        self.debian_releases = self.data["debian"]
        self.platforms = [self._platform(row) for row in self.data["platform"]]
        self.builds = [Build(p, link) for p in self.platforms for link in p.links]
        self.artifacts = self._artifacts()

    def file(self, key):
        return self.data["files"][key].format(version=self.version)

    @staticmethod
    def _platform(row):
        values = {k.replace("-", "_"): v for k, v in row.items()}
        values["emulator"] = tuple(shlex.split(values.get("emulator", "")))
        values["also_on"] = {k: tuple(shlex.split(v)) for k, v in values.get("also_on", {}).items()}
        return Platform(
            **{**values, "links": tuple(row["links"]), **_tuples(values, "attributes", "uname")}
        )

    def _artifacts(self):
        artifacts, images = [], []
        for build in self.builds:
            platform = build.platform
            for format_, described in self.data["format"].items():
                needs = described.get("needs")
                if described["link"] != build.link or (needs and not getattr(platform, needs)):
                    continue
                names = dict(version=self.version, platform=platform.name)
                names.update(debian=platform.debian, rpm=platform.rpm)
                made = Artifact(
                    described["file"].format(**names),
                    format_,
                    (build,),
                    described["root"].format(**names),
                    described["ships"],
                )
                if format_ == "oci":
                    images.append(made)
                else:
                    artifacts.append(made)
        if images:
            first = images[0]
            artifacts.append(
                Artifact(first.file, "oci", tuple(i.build for i in images), first.root, first.ships)
            )
        return artifacts

    def of_format(self, format_):
        return [a for a in self.artifacts if a.format == format_]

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


def _tuples(values, *keys):
    return {k: tuple(values[k]) for k in keys if k in values}
