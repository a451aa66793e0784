"""What configure presets need of Debian beyond a fresh minimal system, for tools/install-deps.
Each preset of CMakePresets.json says what it needs in its vendor field "p8/needs", and has what
the presets it inherits need too: "packages", Debian packages of the build machine; "checks", those
that only check what the others make, which the build record leaves out; "platforms",
names of the description's platforms, "*" for every one, whose cross compilers, C libraries and
emulators it needs; "npm", folders of the source holding an npm project whose lock file pins what
it needs; "roots", packages to install in a minimal system of each Debian release the description
names, beside apt, for the tests that install the release as a user would; "fetched", "<package>
<suite>" of a package from another suite of Debian; "release", true where
the preset makes the release, which needs what each format's and file's module says it does
(NEEDS). Each need is a line:
  package <name>             a package of the build machine's own architecture
  check <name>               the same, used only to check the release, as the emulators are
  architecture <arch>        a foreign architecture for dpkg to add, after the packages above
  foreign <name>:<arch>      a package of a foreign architecture, once the architectures are added
  fetch <name> <dir> <suite>
                             a package of the build machine's architecture from that suite of
                             Debian (a release's backports, or another release whose package runs
                             on this one), kept in <dir> and installed (tools/fetch-deb)
  fetch-check <name> <dir> <suite>
                             the same, used only to check or publish the release
  download <arch> <dir> [<release>]
                             libc6:<arch>, kept in <dir>: from the system's sources, or from the
                             Debian release named (tools/fetch-deb)
  build-musl <arch> <dir>    musl for <arch>, built from Debian's source package (tools/build-musl)
  build-mingw <triplet> <dir>
                             MinGW-w64's runtime for <triplet>, built with clang from Debian's
                             source packages (tools/build-mingw-aarch64, the one triplet it builds)
  wine-arm64 <dir> <release> <package>,...
                             Debian's arm64 Wine of that release, which runs arm64 Windows programs
                             here under qemu (tools/wine-arm64): those arm64 packages, kept in <dir>
                             and unpacked into <dir>/root (tools/fetch-deb)
  npm <project> <dir>        the npm packages the lock file of <project> pins, installed in <dir>
  root <code name> <dir> <packages>
                             a minimal Debian system of that release with those packages, made with
                             mmdebstrap and kept as <dir>/<code name>.tar"""

import json

from .description import (
    CACHE,
    LIBC6_CACHE,
    MINGW_CACHE,
    MUSL_CACHE,
    ROOTS,
    SOURCE,
    WINE_ARM64,
    module,
)
from .process import Refusal

# The triplets tools/build-mingw-aarch64 builds MinGW-w64's runtime for.
MINGW_BUILT = ("aarch64-w64-mingw32",)

# What tools/wine-arm64 runs of Debian's arm64 Wine: the loader, the server, their C library; none
# of the libraries Wine merely opens where they are there (FreeType, X11, sound, ...), which a
# console program does not need.
WINE_ARM64_PACKAGES = ("libwine", "wine64", "libc6", "libgcc-s1")
KINDS = ("packages", "checks", "platforms", "npm", "roots", "fetched", "fetched_checks")


def release_needs(release):
    """What the release's formats and files need, by kind, as their modules say, and what
    publishing its image needs."""
    found = {kind: [] for kind in (*KINDS, "fetched_checks")}
    for name in [*release.modules, "publish_image"]:
        for kind, values in getattr(module(name), "NEEDS", {}).items():
            found.setdefault(kind, []).extend(values)
    return found


def preset_needs(presets, name):
    preset = presets[name]
    needs = preset.get("vendor", {}).get("p8/needs", {})
    found = {kind: list(needs.get(kind, [])) for kind in KINDS}
    found["release"] = [True] * bool(needs.get("release"))
    parents = preset.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        for kind, values in preset_needs(presets, parent).items():
            found[kind] += values
    return found


def needs(release, names=()):
    """The needs of the presets NAMES (every preset where none), as lines."""
    presets = json.loads((SOURCE / "CMakePresets.json").read_text())["configurePresets"]
    presets = {p["name"]: p for p in presets}
    shown = [n for n, p in presets.items() if not p.get("hidden")]
    for name in names:
        if name not in shown:
            raise SystemExit(f"no preset '{name}': the presets are {', '.join(shown)}")
    found = {kind: [] for kind in (*KINDS, "release")}
    for name in names or shown:
        for kind, values in preset_needs(presets, name).items():
            found[kind] += values
    if found["release"]:
        for kind, values in release_needs(release).items():
            if kind in KINDS:
                found[kind] += values
    platforms = release.platforms
    if "*" not in found["platforms"]:
        platforms = [p for p in platforms if p.name in found["platforms"]]
    lines = [f"package {p}" for p in found["packages"]] + [f"check {p}" for p in found["checks"]]
    later = []
    for platform in platforms:
        compiler = "g++-" + platform.triplet.replace("_", "-")
        if platform.emulator[:1] == ("wine",):
            # wine64 alone: its recommended wine32 would come from a foreign architecture.
            lines += ["check wine", "check wine64"]
            compiler = (
                compiler.removesuffix("-w64-mingw32").replace("g++-", "g++-mingw-w64-") + "-posix"
            )
        elif platform.emulator:
            lines.append("check qemu-user")
        if platform.emulator[:1] == (WINE_ARM64,):
            packages = ",".join(WINE_ARM64_PACKAGES)
            later.append(f"wine-arm64 {CACHE / 'wine-arm64'} {platform.sources['wine']} {packages}")
        if platform.native:
            lines.append("package musl-tools")
            continue
        if "mingw" in platform.links and platform.sources.get("mingw") == "source":
            # No Debian package has MinGW-w64 for it: clang and lld build its runtime from
            # Debian's source packages, against the build machine's MinGW-w64 headers, and link.
            if platform.triplet not in MINGW_BUILT:
                raise Refusal(
                    f"release/p8.toml's [[platform]] {platform.name} has sources = {{ mingw = "
                    f'"source" }}, which is built for {", ".join(MINGW_BUILT)} only: correct it'
                )
            lines += [f"package {p}" for p in ("clang-14", "lld-14", "lld", "llvm-14", "make")]
            lines += ["package mingw-w64-common", "package dpkg-dev"]
            later.append(f"build-mingw {platform.triplet} {MINGW_CACHE}")
            continue
        lines.append(f"package {compiler}")
        if "musl" in platform.links and platform.sources.get("musl") == "source":
            lines += ["package build-essential", "package debhelper"]
            later.append(f"build-musl {platform.debian} {MUSL_CACHE}")
        elif "musl" in platform.links:
            lines.append(f"architecture {platform.debian}")
            later.append(f"foreign musl-dev:{platform.debian}")
        if "glibc" in platform.links:
            release_ = platform.sources.get("libc6")
            if not release_:
                lines.append(f"architecture {platform.debian}")
            later.append(f"download {platform.debian} {LIBC6_CACHE} {release_ or ''}".rstrip())
    for kind, fetched in (("fetch", "fetched"), ("fetch-check", "fetched_checks")):
        later += [f"{kind} {e.split()[0]} {CACHE / 'debs'} {e.split()[1]}" for e in found[fetched]]
    later += [f"npm {project} {CACHE / project.rsplit('/', 1)[-1]}" for project in found["npm"]]
    if found["roots"]:
        lines.append("check mmdebstrap")
        packages = ",".join(dict.fromkeys(found["roots"]))
        later += [f"root {codename} {ROOTS} {packages}" for codename in release.debian_releases]
    return list(dict.fromkeys(lines + later))
