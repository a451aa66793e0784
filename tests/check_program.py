#!/usr/bin/env python3
"""Reads a built p8's headers with its platform's binutils and fails on what it should not be.

  loads     what it loads: nothing beyond the C library (and, on Windows, KERNEL32), or, with
            --linkage=static, no program interpreter and no shared library at all; with --build, the
            ELF class, machine and byte order of that build's platform in the release's description,
            and the build attributes it lists (readelf -A; "!" before what must not show)
  hardening what its build asks for. Linux: position-independent (ET_DYN, DF_1_PIE) and a stack
            that is not executable; dynamic: full RELRO, and unless --checked-calls=0, glibc's
            checked printf and fprintf, with no unchecked call that has a checked variant. musl has
            neither checked calls nor RELRO in a static program. --probe, a program built the same
            way with a buffer on its stack and a read into it, shows the canaries and checked calls
            p8 has no cause for. Windows: ASLR (with relocations to move it by), high-entropy ASLR,
            NX.

Usage: check_program.py loads|hardening --readelf=R --objdump=O --system=Linux|Windows
           [--linkage=static|dynamic] [--build=B] [--probe=P] [--checked-calls=0|1] PROGRAM
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from release.description import Release  # noqa: E402

WINDOWS_LIBRARIES = r"kernel32\.dll|msvcrt\.dll|ucrtbase\.dll|api-ms-win-crt-[a-z0-9-]+\.dll"
CHECKED = ["printf", "fprintf"]
UNCHECKED = "printf fprintf sprintf snprintf vprintf vfprintf memcpy memmove memset strcpy strncpy"
UNCHECKED += " strcat strncat read fgets"


def tool(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def loads(options, program):
    lost = []
    platform = options.build and Release("").build(options.build).platform
    if platform and platform.elf:
        header = tool(options.readelf, "--file-header", program)
        class_, machine, order = platform.elf.split(", ")
        if not (
            re.search(rf"\n +Class: +{class_}\n", header)
            and re.search(rf"\n +Machine: +.*{machine}\n", header)
            and re.search(rf"\n +Data: +.*{order}\n", header)
        ):
            lost.append(f"not an ELF program for {platform.elf}:\n{header}")
        attributes = tool(options.readelf, "--arch-specific", program)
        for expected in platform.attributes:
            present = re.search(rf"\n +{re.escape(expected.lstrip('!'))}[:\n]", attributes)
            if bool(present) == expected.startswith("!"):
                lost.append(
                    f"its build attributes {'have' if present else 'lack'} {expected.lstrip('!')}"
                )
    headers = tool(options.objdump, "-p", program)
    pattern = r"DLL Name: ([^\r\n]+)" if options.system == "Windows" else r"NEEDED +([^\r\n]+)"
    needed = [n.strip() for n in re.findall(pattern, headers)]
    if options.linkage == "static":
        if not re.search(r"Program Header:.*\n +LOAD ", headers, re.S):
            lost.append("objdump shows no program headers: cannot tell that it is static")
        if re.search(r"\n +INTERP ", headers):
            lost.append("it names a program interpreter: it needs a dynamic loader to start")
        if needed:
            lost.append(f"it needs shared libraries: {needed}")
        return lost
    allowed = WINDOWS_LIBRARIES if options.system == "Windows" else r"libc\.so\.[0-9]+"
    if not needed:
        lost.append("objdump names no shared library: cannot tell what it loads")
    extra = [n for n in needed if not re.fullmatch(allowed, n.lower())]
    if extra:
        lost.append(f"it loads {extra}, beyond the C library; every start pays for them")
    return lost


def hardening(options, program):
    if options.system == "Windows":
        headers = tool(options.objdump, "-p", program)
        lost = [
            f"not marked {f}"
            for f in ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT")
            if not re.search(rf"\n[ \t]+{f}\r?\n", headers)
        ]
        if not re.search(
            r"Entry 5 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Base Relocation Directory", headers
        ):
            lost.append(
                "no base relocations: the loader cannot move it, whatever DYNAMIC_BASE says"
            )
        return lost
    headers = tool(
        options.readelf,
        "-W",
        "--file-header",
        "--program-headers",
        "--dynamic",
        "--dyn-syms",
        program,
    )
    wanted = {
        "Type: +DYN ": "not position-independent: its ELF type is not DYN",
        r"\(FLAGS_1\)[^\n]* PIE": "not position-independent: no DF_1_PIE",
        "GNU_STACK[^\n]* RW ": "an executable stack, or no GNU_STACK header",
    }
    checked = options.checked_calls != "0"
    if options.linkage == "dynamic":
        wanted["GNU_RELRO"] = "no RELRO: relocated data stays writable"
        wanted[r"\(FLAGS\)[^\n]* BIND_NOW"] = "no BIND_NOW: only partial RELRO"
        if checked:
            wanted.update(
                {f" UND __{c}_chk@": f"calls {c}, not glibc's checked __{c}_chk" for c in CHECKED}
            )
    lost = [why for pattern, why in wanted.items() if not re.search(pattern, headers)]
    if options.linkage == "dynamic" and checked:
        lost += [
            f"calls {c}, not its checked variant"
            for c in UNCHECKED.split()
            if f" UND {c}@" in headers
        ]
    if options.probe:
        symbols = tool(options.readelf, "-W", "--syms", options.probe)
        if " __stack_chk_fail" not in symbols:
            lost.append(f"built without stack canaries (see {options.probe})")
        if options.linkage == "dynamic" and checked and " __read_chk@" not in symbols:
            lost.append(f"built without _FORTIFY_SOURCE (see {options.probe})")
    return lost


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("check", choices=("loads", "hardening"))
    parser.add_argument("program")
    for name in ("readelf", "objdump", "system", "build", "probe", "checked-calls"):
        parser.add_argument(f"--{name}")
    parser.add_argument("--linkage", choices=("static", "dynamic"), default="dynamic")
    options = parser.parse_args()
    lost = (loads if options.check == "loads" else hardening)(options, options.program)
    for why in lost:
        print(f"{options.program}: {why}")
    if not lost:
        print(f"{options.program}: as its build asks ({options.check})")
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
