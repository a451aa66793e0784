"""Each build of the description, made once with CMake for its platform (cmake/toolchain.cmake,
its cross compiler, its C library and its emulator), tested with its own tests and installed once,
stripped, for the release to lay out in each artifact made from it."""

import glob
import os
import shutil
import subprocess
import sys
from pathlib import Path

from . import linked
from .description import LIBC6_CACHE, MINGW_CACHE, MUSL_CACHE, SOURCE
from .process import Refusal, run

REMEDY = "run tools/install-deps (as root)"
# The fixture every test of a release sets up, and its last test, which puts it into dist/, needs;
# and that of its first, which every other one needs.
TESTED, MADE = "release_tested", "release_made"


def cached(pattern, what):
    """The newest file tools/install-deps keeps that matches PATTERN, or a refusal."""
    found = sorted(glob.glob(str(pattern)))
    if not found:
        raise Refusal(f"no {what} in {Path(pattern).parent}: {REMEDY}")
    return Path(found[-1])


def musl_specs(platform):
    """gcc's specs file for the platform's musl: Debian's musl-dev, or built from its source."""
    if platform.sources.get("musl") == "source":
        pattern = MUSL_CACHE / f"musl-*-{platform.debian}/root/usr/lib/*-musl/musl-gcc.specs"
        return cached(pattern, f"musl for {platform.debian}, built from Debian's source package,")
    package = f"musl-dev:{platform.debian}"
    listed = subprocess.run(
        ["dpkg-query", "--listfiles", package], capture_output=True, text=True
    ).stdout.split()
    specs = [f for f in listed if f.endswith("/musl-gcc.specs")]
    if not specs:
        raise Refusal(f"{package} is not installed, whose musl the static build links: {REMEDY}")
    return Path(specs[0])


def mingw_runtime(platform):
    """The folder of MinGW-w64's runtime for the platform built by tools/build-mingw-aarch64."""
    pattern = MINGW_CACHE / "mingw-w64-*-aarch64/mingw-w64/DEBIAN/md5sums"
    md5sums = cached(pattern, f"MinGW-w64's runtime for {platform.triplet}, built from source,")
    return md5sums.parent.parent.parent


def libc6_root(platform, into):
    """Debian's libc6 of the platform, unpacked with its control files into INTO: the C library
    its dynamic programs run with under the emulator, rather than the cross compiler's copy (64-bit
    POWER's, 2.36-8cross1, aborts every program under qemu 7.2), and whose symbols file tells
    dpkg-shlibdeps which libc6 they need."""
    package = cached(LIBC6_CACHE / f"libc6_*_{platform.debian}.deb", f"libc6:{platform.debian}")
    root = Path(into) / f"libc6-{platform.debian}"
    if (root / "DEBIAN/symbols").exists() and package.stat().st_mtime <= root.stat().st_mtime:
        return root
    shutil.rmtree(root, ignore_errors=True)
    root.parent.mkdir(parents=True, exist_ok=True)
    run("dpkg-deb", "--raw-extract", package, root)
    # A merged-/usr libc6 (Debian 13's) keeps its loader in usr/lib, which programs name as /lib.
    if not (root / "lib").exists():
        (root / "lib").symlink_to("usr/lib")
    # The loader's links point into the system's root: point them into this one, the emulator's.
    for link in [p for p in root.rglob("*") if p.is_symlink()]:
        target = os.readlink(link)
        if target.startswith("/"):
            link.unlink()
            link.symlink_to(os.path.relpath(root / target.lstrip("/"), link.parent))
    return root


def emulator(build, into):
    """The command that starts the build's programs here, or an empty list."""
    command = list(build.platform.emulator)
    if not command:
        return []
    # A command of the source's own (tools/wine-arm64) is named by its path in the source.
    found = shutil.which(str(SOURCE / command[0]) if "/" in command[0] else command[0])
    if not found:
        raise Refusal(f"{command[0]} runs {build.name}'s programs here, and is missing: {REMEDY}")
    if build.link == "glibc":
        command += ["-L", str(libc6_root(build.platform, into))]
    return [found, *command[1:]]


def locale_folder(binary_dir):
    return Path(binary_dir).parent / "locale"


def configure(build, binary_dir, tested_program=None, epoch=None, suffix=""):
    """Configures BUILD in BINARY_DIR: Release, warnings as errors, with its tests; those start
    TESTED_PROGRAM where given (the program a release ships) rather than the one built."""
    platform = build.platform
    options = [
        f"-DP8_TRIPLET={platform.triplet}",
        f"-DP8_BUILD={build.name}",
        "-DCMAKE_BUILD_TYPE=Release",
        "-DBUILD_TESTING=ON",
        "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON",
        "-DP8_ROOT_ORACLE=OFF",
        "-DP8_LINK_MAP=ON",
        f"-DP8_TESTED_PROGRAM={tested_program or ''}",
        # In a release, the last test puts the release into dist/ once every other one passed.
        f"-DP8_TESTS_FIXTURE={TESTED if tested_program else ''}",
        f"-DP8_TESTS_REQUIRE={MADE if tested_program else ''}",
        f"-DP8_VERSION_SUFFIX={suffix}",
        # This interpreter, which the tests then start: the python3 first on the PATH may be a
        # version manager's shim (pyenv's), which runs shell scripts at every start.
        f"-DPython3_EXECUTABLE={sys.executable}",
        # One comma-decimal locale for the tests of every build beside this one, made once.
        f"-DP8_LOCALE_PATH={locale_folder(binary_dir)}",
    ]
    if not platform.native:
        options += [f"-DCMAKE_SYSTEM_NAME={platform.system}"]
        options += [f"-DCMAKE_SYSTEM_PROCESSOR={platform.processor}"]
    start = emulator(build, Path(binary_dir).parent)
    if start:
        options.append(f"-DCMAKE_CROSSCOMPILING_EMULATOR={';'.join(start)}")
    if build.link == "musl":
        options += ["-DP8_STATIC_MUSL=ON", f"-DP8_MUSL_SPECS={musl_specs(platform)}"]
    if build.link == "mingw" and platform.sources.get("mingw") == "source":
        options.append(f"-DP8_MINGW_RUNTIME={mingw_runtime(platform)}")
    env = {"SOURCE_DATE_EPOCH": str(epoch)} if epoch is not None else {}
    toolchain = SOURCE / "cmake/toolchain.cmake"
    run(
        "cmake",
        "-G",
        "Ninja",
        "-S",
        SOURCE,
        "-B",
        binary_dir,
        "--toolchain",
        toolchain,
        *options,
        env=env,
    )
    run("cmake", "--build", binary_dir)


def install(build, binary_dir, epoch, release):
    """Installs the build stripped into BINARY_DIR/staged (stripping dates p8.exe's header with
    SOURCE_DATE_EPOCH) and reads its link: {name: file} of what its artifacts take from the build,
    and the packages whose code the program holds."""
    staged = Path(binary_dir) / "staged"
    shutil.rmtree(staged, ignore_errors=True)
    env = {"SOURCE_DATE_EPOCH": str(epoch)}
    run("cmake", "--install", binary_dir, "--prefix", staged, "--strip", env=env)
    (held,) = linked.packages([Path(binary_dir) / "p8.map"], release)
    # What CMake installed, where it installed it: the program, by the name its artifacts give it.
    installed = (Path(binary_dir) / "install_manifest.txt").read_text().splitlines()
    files = {Path(p).name: Path(p) for p in installed}
    files["p8"] = files.pop(build.platform.program)
    return files, held
