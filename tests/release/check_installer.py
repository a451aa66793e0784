#!/usr/bin/env python3
"""Checks the installer as users receive it: dist/ served by a plain static web server at the
download address (its host name mapped to the loopback; for an https address over HTTPS, with a
certificate from a throwaway authority the system trusts), p8-installer.sh piped to sh, or saved
and run, in a fresh minimal Debian 12. A row a launch condition; each checks the exit status,
what the installer said, and what it changed in the whole system: the two files and the folders
above them, the folders it made 755, p8 755 and byte for byte the tarball's program, p8.1 644 and
the tarball's; or nothing at all, not even in the temporary folder, and an earlier installation
as it was, byte for byte; or, installed and removed with --uninstall, the system as it was
before; and where the release's .deb or RPM was installed first, dpkg -V or rpm -V clean. The
shell is dash, Debian's sh, but in the busybox and uninstall_user rows.

  root_curl        as root, with curl: /usr/local; p8 then prints the roots
  user_wget        as the user, with wget alone: ~/.local, and how to put it on the PATH
  busybox          BusyBox's sh, wget and sha256sum alone, and no minisign
  shasum, openssl  no sha256sum: the next tool that checks the download
  prefix           as root, --prefix /opt/p8
  umask_077        as root under umask 077, --prefix /opt/p8: "user" runs p8 and reads p8.1
  head             its output piped to head -n 1, which leaves before the installer ends
  odd_tmpdir       a TMPDIR holding a backslash, $, ', ", ; and spaces
  upgrade          over an earlier installation: replaced
  armv6l           uname -m says armv6l: the armv5te program, which prints the roots on an ARM1176
  neither          no curl and no wget: refused
  damaged          a byte of the tarball changed: refused
  another_key      SHA256SUMS.minisig made by another key: refused (a signed release only)
  server_gone      nothing at the download address: refused
  full_disk        room for p8 and not for p8.1: refused
  not_writable     as the user, --prefix /usr/local: refused
  unknown          uname -m says sparc64: refused, naming it
  big_endian_mips  uname -m says mips64, and /bin/sh is a big-endian program: refused
  folder           as the user, ~/.local/bin/p8 a folder: refused
  folder_link      /usr/local/share/man/man1/p8.1 a symbolic link to a folder: refused
  failed_rename    mv fails to rename p8 into place, after p8.1: refused
  failed_upgrade   the same over an earlier installation: refused, which is left as it was
  uninstall        as root, installed, then --uninstall: /usr/local as it was; mandb not run
  uninstall_opt    /opt empty, --prefix /opt/p8, then --uninstall --prefix /opt/p8: /opt empty
  uninstall_user   as the user, in BusyBox's sh, ~/.local/share holding a file: installed and
                   removed, and the file stays
  not_installed    --prefix /opt/p8 --uninstall, nothing installed, no curl, wget nor server: said
  uninstall_folder /usr/local/bin/p8 a folder: --uninstall refused, p8.1 left
  uninstall_half   as the user, --uninstall --prefix /usr/local, whose bin alone the user may
                   write in: refused, both left
  deb_uninstall_usr   the release's .deb installed by dpkg, then --uninstall --prefix /usr:
                      refused, naming the package and apt remove p8; dpkg -V p8 clean
  deb_uninstall_root  the same with --prefix /, whose bin is /usr/bin
  deb_install_usr     the .deb installed, then the installer with --prefix /usr: refused, dpkg's
                      p8 left as it was
  rpm_uninstall_usr   the release's x86-64 RPM installed by rpm (this machine's, copied in), then
                      --uninstall --prefix /usr: refused, naming dnf remove p8; rpm -V p8 clean
  shellcheck       the installer as made, clean under shellcheck -s sh

Usage: check_installer.py --list | BUILD_DIR ROW
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
from dataclasses import dataclass
from pathlib import Path
from urllib.parse import urlsplit

from made import SOURCE, Made
from roots import PATH, SKIPPED, Root, isolated, serve, trusted

sys.path.insert(0, str(SOURCE / "tests"))
from root_oracle import accepted_outputs  # noqa: E402

MADE, URL = None, None
# The installer piped from the server, as its own lines say, or saved beforehand and run.
CURL, WGET, SAVED = "curl -fsSL {url} | sh", "wget -qO- {url} | sh", "sh p8-installer.sh"


@dataclass
class Row:
    line: str = CURL  # how the installer is run, {url} its address
    user: bool = False
    prepare: str = ""  # run as root before, in the system
    machine: str = ""  # what uname -m says, where not this machine's processor
    busybox: bool = False  # BusyBox's sh, wget and sha256sum first on the PATH
    platform: str = "x86_64-linux"  # whose program is installed
    prefix: str = "/usr/local"  # where it is installed, or removed from; empty: refused
    says: tuple = ()  # what the installer says; {names} as check() fills them in
    fault: str = ""  # planted in what is served, or in the system
    runs_on: str = ""  # the processor the installed program is started on; "here": natively;
    # "user": natively, by "user", who also reads p8.1, where root installed them
    previous: bool = False  # an earlier installation in /usr/local before the installer runs
    gone: bool = False  # --uninstall last: the system in the end as it was before, exit status 0
    packaged: str = ""  # "deb" or "rpm": the release's package installed by dpkg or rpm before,
    # and found unchanged by dpkg -V or rpm -V after


# An earlier installation's p8 and p8.1, unlike the release's: {path: (data, mode)}.
PREVIOUS = {
    "usr/local/bin/p8": (b"#!/bin/sh\necho 'an earlier p8'\n", 0o755),
    "usr/local/share/man/man1/p8.1": (b'.TH P8 1 "an earlier p8"\n', 0o644),
}
# A temporary folder whose name holds what shells and tools read apart: sha256sum, given a file
# name with a backslash, escapes it and starts its line with one; GNU tar reads one in the folder
# of -C as an escape.
ODD_TMPDIR = "/tmp/p8 a\\b $HOME 'c\" d;e"


INSTALLED = (
    "Installed p8 {version} for {platform}: {prefix}/bin/p8 and {prefix}/share/man/man1/p8.1"
)
REMOVED = "Removed p8: {prefix}/bin/p8 and {prefix}/share/man/man1/p8.1"
PACKAGED = "belongs to the package p8, which dpkg installed"
# How each package manager installs the release's package, copied into the system as /root/p8.*,
# and checks it unchanged. Debian's rpm installs a package only when told --force-debian.
PACKAGERS = {
    "deb": ("dpkg -i /root/p8.deb", "dpkg -V p8"),
    "rpm": ("rpm -i --nodeps --force-debian /root/p8.rpm", "rpm -V p8"),
}
# A stand-in for man-db's mandb, which leaves a mark in the system where it is run.
MANDB = "printf '#!/bin/sh\\ntouch /mandb-ran\\n' >/usr/bin/mandb && chmod 755 /usr/bin/mandb"
ROWS = {
    "root_curl": Row(
        says=("with curl from {url}", INSTALLED, "{checked}", "Run it: p8"), runs_on="here"
    ),
    "user_wget": Row(
        WGET,
        user=True,
        prepare="rm /usr/bin/curl",
        prefix="/home/user/.local",
        says=(
            "with wget from {url}",
            INSTALLED,
            "{checked}",
            "/home/user/.local/bin is not on the PATH: run it as /home/user/.local/bin/p8. "
            "Debian's ~/.profile puts ~/.local/bin on the PATH at your next login",
        ),
    ),
    "busybox": Row(
        WGET,
        prepare="rm /usr/bin/curl /usr/bin/wget /usr/bin/minisign",
        busybox=True,
        says=("with wget from {url}", INSTALLED, "{unchecked}"),
    ),
    "shasum": Row(prepare="rm /usr/bin/sha256sum", says=(INSTALLED,)),
    "openssl": Row(prepare="rm /usr/bin/sha256sum /usr/bin/shasum", says=(INSTALLED,)),
    "prefix": Row(
        CURL + " -s -- --prefix /opt/p8",
        prefix="/opt/p8",
        says=(
            INSTALLED,
            "/opt/p8/bin is not on the PATH: run it as /opt/p8/bin/p8, or put it there",
        ),
    ),
    "umask_077": Row(
        "umask 077 && " + CURL + " -s -- --prefix /opt/p8",
        prefix="/opt/p8",
        says=(INSTALLED,),
        runs_on="user",
    ),
    "head": Row(CURL + " | head -n 1", says=("with curl from {url}",)),
    "odd_tmpdir": Row(
        f"curl -fsSL {{url}} | TMPDIR={shlex.quote(ODD_TMPDIR)} sh",
        prepare=f"mkdir {shlex.quote(ODD_TMPDIR)}",
        says=(INSTALLED,),
    ),
    "upgrade": Row(previous=True, says=(INSTALLED,), runs_on="here"),
    "armv6l": Row(machine="armv6l", platform="armv5te-linux", says=(INSTALLED,), runs_on="arm1176"),
    "neither": Row(
        SAVED, prepare="rm /usr/bin/curl /usr/bin/wget", prefix="", says=("needs curl or wget",)
    ),
    "damaged": Row(prefix="", fault="damaged", says=("is not the one SHA256SUMS lists",)),
    "another_key": Row(prefix="", fault="another_key", says=("signature does not verify",)),
    "server_gone": Row(
        SAVED, prefix="", fault="server_gone", says=("could not download {url}SHA256SUMS",)
    ),
    "full_disk": Row(
        prefix="",
        fault="full_disk",
        says=("No space left on device", "could not write /usr/local/share/man/man1/.p8.1."),
    ),
    "not_writable": Row(
        SAVED + " --prefix /usr/local",
        user=True,
        prefix="",
        says=("Permission denied", "could not make the folders under /usr/local"),
    ),
    "unknown": Row(
        machine="sparc64",
        prefix="",
        says=("no program for this processor, sparc64 (uname -m): the README's install section",),
    ),
    "big_endian_mips": Row(
        # A big-endian program is the system's /bin/sh; the installer runs in dash.
        "ln -sf /opt/big-endian /bin/sh && dash p8-installer.sh",
        machine="mips64",
        prefix="",
        fault="big_endian",
        says=("this mips64 system runs big-endian programs",),
    ),
    "folder": Row(
        user=True,
        prepare="mkdir -p /home/user/.local/bin/p8 && chown -R user:user /home/user/.local",
        prefix="",
        says=("/home/user/.local/bin/p8 is a folder",),
    ),
    "folder_link": Row(
        prepare="mkdir -p /usr/local/share/man/man1 /opt/manuals && "
        "ln -s /opt/manuals /usr/local/share/man/man1/p8.1",
        prefix="",
        says=("/usr/local/share/man/man1/p8.1 is a folder",),
    ),
    "failed_rename": Row(prefix="", fault="rename", says=("could not rename /usr/local/bin/.p8.",)),
    "failed_upgrade": Row(
        previous=True, prefix="", fault="rename", says=("could not rename /usr/local/bin/.p8.",)
    ),
    "uninstall": Row(
        CURL + " && " + CURL + " -s -- --uninstall",
        prepare=MANDB,
        says=(INSTALLED, "again with --uninstall\n", REMOVED, "mandb --quiet, as root"),
        gone=True,
    ),
    "uninstall_opt": Row(
        CURL + " -s -- --prefix /opt/p8 && " + CURL + " -s -- --uninstall --prefix /opt/p8",
        prepare='[ -d /opt ] && [ -z "$(ls -A /opt)" ]',
        prefix="/opt/p8",
        says=(INSTALLED, "again with --uninstall --prefix /opt/p8", REMOVED),
        gone=True,
    ),
    "uninstall_user": Row(
        WGET + " && " + WGET + " -s -- --uninstall",
        user=True,
        busybox=True,
        prepare="mkdir -p /home/user/.local/share && echo notes >/home/user/.local/share/notes && "
        "chown -R user:user /home/user/.local",
        prefix="/home/user/.local",
        says=(INSTALLED, REMOVED),
        gone=True,
    ),
    "not_installed": Row(
        SAVED + " --prefix /opt/p8 --uninstall",
        prepare="rm /usr/bin/curl /usr/bin/wget",
        fault="server_gone",
        prefix="/opt/p8",
        says=("p8 is not installed under /opt/p8: nothing removed",),
        gone=True,
    ),
    "uninstall_folder": Row(
        SAVED + " --uninstall",
        prepare="mkdir -p /usr/local/bin/p8 /usr/local/share/man/man1 && "
        "echo '.TH P8 1' >/usr/local/share/man/man1/p8.1",
        prefix="",
        says=("/usr/local/bin/p8 is a folder",),
    ),
    "deb_uninstall_usr": Row(
        SAVED + " --uninstall --prefix /usr",
        packaged="deb",
        prefix="",
        says=(f"/usr/bin/p8 {PACKAGED}: remove it with apt remove p8",),
    ),
    "deb_uninstall_root": Row(
        SAVED + " --uninstall --prefix /",
        packaged="deb",
        prefix="",
        says=(f"/bin/p8 {PACKAGED}: remove it with apt remove p8",),
    ),
    "deb_install_usr": Row(
        CURL + " -s -- --prefix /usr",
        packaged="deb",
        prefix="",
        says=(f"/usr/bin/p8 {PACKAGED}: remove that with apt remove p8 first, or install",),
    ),
    "rpm_uninstall_usr": Row(
        SAVED + " --uninstall --prefix /usr",
        packaged="rpm",
        prefix="",
        says=(
            "/usr/bin/p8 belongs to the package p8, which rpm installed: remove it with dnf "
            "remove p8",
        ),
    ),
    "uninstall_half": Row(
        SAVED + " --uninstall --prefix /usr/local",
        user=True,
        previous=True,
        prepare="chown user /usr/local/bin",
        prefix="",
        says=("could not remove /usr/local/share/man/man1/p8.1",),
    ),
}


def package_of(format_):
    """The release's x86-64 package of FORMAT_, deb or rpm."""
    (artifact,) = [
        a for a in MADE.release.artifacts_of(format_) if a.build.platform.name == "x86_64-linux"
    ]
    return artifact


def copy_rpm(root):
    """This machine's rpm, the libraries it loads that the system lacks and its configuration,
    copied into the system, which has no rpm: both are Debian 12."""
    rpm = Path(shutil.which("rpm")).resolve()
    loads = subprocess.run(["ldd", rpm], capture_output=True, text=True, check=True).stdout
    for path in [rpm, *(Path(p) for p in re.findall(r"=> (/\S+)", loads))]:
        if not (root.path / path.relative_to("/")).exists():
            put(root, path.relative_to("/"), path.read_bytes())
    shutil.copytree("/usr/lib/rpm", root.path / "usr/lib/rpm", symlinks=True, dirs_exist_ok=True)


def tarball_of(platform):
    (artifact,) = [
        a for a in MADE.release.artifacts_of("tarball") if a.build.platform.name == platform
    ]
    return artifact


def shipped(platform, name):
    """The file NAME as the tarball of PLATFORM holds it."""
    artifact = tarball_of(platform)
    with tarfile.open(MADE.dist / artifact.file) as archive:
        return archive.extractfile(artifact.path_of(name)).read()


def serve_release(scratch, fault):
    """dist/ at the download address, with FAULT planted."""
    url = urlsplit(URL)
    served = scratch / "served" / url.path.strip("/")
    served.mkdir(parents=True)
    for file in MADE.dist.iterdir():
        (served / file.name).symlink_to(file)
    if fault == "damaged":
        tarball = served / tarball_of("x86_64-linux").file
        data = bytearray(tarball.read_bytes())
        data[len(data) // 2] ^= 1
        tarball.unlink()
        tarball.write_bytes(data)
    if fault == "another_key":
        key, signature = scratch / "another.key", served / MADE.release.file("signature")
        minisign = ["minisign", "-G", "-W", "-p", scratch / "another.pub", "-s", key]
        subprocess.run(minisign, check=True, capture_output=True)
        signature.unlink()
        checksums = served / MADE.release.file("checksums")
        minisign = ["minisign", "-S", "-s", key, "-m", checksums, "-x", signature]
        subprocess.run(minisign, check=True, capture_output=True)
    if fault != "server_gone":
        serve(scratch / "served", URL)


def put(root, path, data):
    """A program at PATH in the system."""
    (root.path / path).parent.mkdir(parents=True, exist_ok=True)
    (root.path / path).write_bytes(data)
    (root.path / path).chmod(0o755)


def prepare(root, row):
    """The system as the row has it; returns the PATH the installer is run with."""
    with open(root.path / "etc/hosts", "a") as hosts:
        hosts.write(f"127.0.0.1 {urlsplit(URL).hostname}\n")
    trusted(root.path / "etc/ssl/certs/ca-certificates.crt", URL)
    path = PATH
    if row.packaged == "rpm":
        copy_rpm(root)
    if row.packaged:
        install, verify = PACKAGERS[row.packaged]
        package = root.path / f"root/p8.{row.packaged}"
        shutil.copyfile(MADE.dist / package_of(row.packaged).file, package)
        root.run(f"{install} && {verify}")
        package.unlink()
    if row.machine:
        uname = f'#!/bin/dash\n[ "$1" = -m ] && echo {row.machine} && exit\nexec /bin/uname "$@"\n'
        put(root, "opt/fake/uname", uname.encode())
        path = f"/opt/fake:{path}"
    if row.fault == "rename":
        # mv fails to rename anything onto /usr/local/bin/p8, as where the folder changes meanwhile.
        mv = (
            '#!/bin/dash\nfor last; do :; done\n[ "$last" = /usr/local/bin/p8 ] && '
            'echo "mv: cannot move to $last: planted" >&2 && exit 1\nexec /bin/mv "$@"\n'
        )
        put(root, "opt/fake/mv", mv.encode())
        path = f"/opt/fake:{path}"
    if row.previous:
        for file, (data, mode) in PREVIOUS.items():
            (root.path / file).parent.mkdir(parents=True, exist_ok=True)
            (root.path / file).write_bytes(data)
            (root.path / file).chmod(mode)
    if row.busybox:
        put(root, "opt/busybox/busybox", Path(shutil.which("busybox")).read_bytes())
        for applet in ("sh", "wget", "sha256sum"):
            (root.path / "opt/busybox" / applet).symlink_to("busybox")
        path = f"/opt/busybox:{path}"
    if "{url}" not in row.line:
        home = root.path / ("home/user" if row.user else "root")
        shutil.copyfile(MADE.dist / MADE.release.file("installer"), home / "p8-installer.sh")
    if row.fault == "big_endian":
        big_endian = next(p for p in MADE.release.platforms if p.elf.endswith("big endian"))
        put(root, "opt/big-endian", shipped(big_endian.name, "p8"))
    if row.fault == "full_disk":
        # A file system of its own at /usr/local, with room for p8 alone.
        size = -(-len(shipped(row.platform, "p8")) // 4096) * 4096
        tmpfs = ["mount", "-t", "tmpfs", "-o", f"size={size}", "p8", root.path / "usr/local"]
        subprocess.run(tmpfs, check=True)
    if row.prepare:
        root.run(row.prepare)
    return path


def tree(root):
    """Every path in the system but under /proc."""
    found = set()
    for folder, folders, files in os.walk(root.path):
        if Path(folder) == root.path:
            folders.remove("proc")
        found.update(str(Path(folder, n).relative_to(root.path)) for n in folders + files)
    return found


def check(row, root, before, done):
    said = done.stdout + done.stderr
    names = dict(version=MADE.version, url=URL, platform=row.platform, prefix=row.prefix)
    # What it says of the signature where minisign is installed, and where it is not.
    unsigned = "The release is not signed"
    names["checked"] = "signature verified with the release's key" if MADE.signed else unsigned
    names["unchecked"] = "as minisign is not installed" if MADE.signed else unsigned
    for words in row.says:
        if words.format(**names) not in said:
            raise AssertionError(f"the installer did not say {words.format(**names)!r}")
    after = tree(root)
    added, removed = after - before, before - after
    if removed:
        raise AssertionError(f"the installer removed {sorted(removed)}")
    if row.packaged:
        verify = PACKAGERS[row.packaged][1]
        verified = root.run(verify, check=False)
        if verified.returncode != 0 or verified.stdout or verified.stderr:
            raise AssertionError(
                f"{verify} found the package changed:\n{verified.stdout}{verified.stderr}"
            )
    if not row.prefix:
        nothing = "removed nothing" if "--uninstall" in row.line else "installed nothing"
        if done.returncode != 1 or not done.stderr.endswith(f"; {nothing}\n"):
            raise AssertionError("not refused with exit status 1 and the reason")
        if added:
            raise AssertionError(f"the installer refused, but left {sorted(added)}")
        if row.previous:
            for path, (data, mode) in PREVIOUS.items():
                kept = root.path / path
                if kept.read_bytes() != data or kept.stat().st_mode & 0o7777 != mode:
                    raise AssertionError(f"/{path} is no longer the earlier installation's")
        return
    if done.returncode != 0:
        raise AssertionError(f"the installer failed ({done.returncode})")
    if row.gone:
        if added:
            raise AssertionError(f"the installer left {sorted(added)}")
        return
    files = {"bin/p8": ("p8", 0o755), "share/man/man1/p8.1": ("p8.1", 0o644)}
    files = {str(Path(row.prefix[1:], path)): what for path, what in files.items()}
    above = {str(folder) for path in files for folder in Path(path).parents} - {"."}
    expected = (set(files) | above) - before
    if added != expected:
        raise AssertionError(f"the installer added {sorted(added)}, not {sorted(expected)}")
    for folder in sorted(above - before):
        mode = (root.path / folder).stat().st_mode & 0o7777
        if mode != 0o755:
            raise AssertionError(f"the installer made /{folder} with the mode {mode:o}, not 755")
    for path, (name, mode) in files.items():
        installed = root.path / path
        if installed.stat().st_mode & 0o7777 != mode:
            raise AssertionError(f"/{path} has the mode {installed.stat().st_mode:o}, not {mode:o}")
        if installed.read_bytes() != shipped(row.platform, name):
            raise AssertionError(f"/{path} is not the {row.platform} tarball's {name}")


def run_installed(row, root):
    """The installed program, started as the row says, prints the roots."""
    if row.runs_on == "here":
        started = root.run("p8", user=row.user)
    elif row.runs_on == "user":
        # Another user than root, who installed them: each fails where a folder shuts them out.
        root.run(f"cat {row.prefix}/share/man/man1/p8.1 >/dev/null", user=True)
        started = root.run(f"{row.prefix}/bin/p8", user=True)
    else:
        # As the description starts programs on that processor, whichever program it is.
        starts = {n: c for p in MADE.release.platforms for n, c in p.also_on.items()}
        command = [*starts[row.runs_on], root.path / row.prefix[1:] / "bin/p8"]
        started = subprocess.run(command, capture_output=True, text=True)
    if started.stdout.encode() not in accepted_outputs("\n"):
        raise AssertionError(f"the installed p8 printed {started.stdout!r}{started.stderr}")


def shellcheck():
    if not shutil.which("shellcheck"):
        print("SKIP: no shellcheck here: apt install shellcheck")
        return SKIPPED
    installer = MADE.dist / MADE.release.file("installer")
    checked = subprocess.run(["shellcheck", "-s", "sh", installer], capture_output=True, text=True)
    print(checked.stdout, checked.stderr, sep="", end="")
    if checked.returncode != 0:
        return f"shellcheck -s sh {installer} failed ({checked.returncode})"
    print(f"{installer}: clean under shellcheck -s sh")
    return 0


def main():
    global MADE, URL
    if sys.argv[1:2] == ["--list"]:
        print("\n".join([*ROWS, "shellcheck"]))
        return 0
    if len(sys.argv) != 3 or sys.argv[2] not in [*ROWS, "shellcheck"]:
        sys.exit(__doc__)
    MADE, name = Made(sys.argv[1]), sys.argv[2]
    if name == "shellcheck":
        return shellcheck()
    row, URL = ROWS[name], MADE.download_url.rstrip("/") + "/"  # as the installer takes it
    if name == "another_key" and not MADE.signed:
        print("SKIP: the release is not signed: make one with -DP8_SIGNING_KEY=<minisign key>")
        return SKIPPED
    if os.uname().machine != "x86_64":
        print(
            "SKIP: the rows expect the x86_64 program where uname -m is not faked: run them on "
            "an x86-64 machine, as the release is built"
        )
        return SKIPPED
    if row.packaged == "rpm" and not (shutil.which("rpm") and shutil.which("ldd")):
        print("SKIP: no rpm here to copy into the system: apt install rpm")
        return SKIPPED
    if row.busybox and not shutil.which("busybox"):
        print("SKIP: no busybox here to copy into the system: apt install busybox")
        return SKIPPED
    isolated()
    scratch = MADE.root / "installer-test" / name
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    root = None
    try:
        serve_release(scratch, row.fault)
        root = Root("bookworm", scratch / "root")
        path = prepare(root, row)
        before = tree(root)
        line = row.line.format(url=URL + MADE.release.file("installer"))
        done = root.run(line, user=row.user, env={"PATH": path}, check=False)
        print(f"{line}: exit status {done.returncode}\n{done.stdout}{done.stderr}", end="")
        check(row, root, before, done)
        if row.runs_on:
            run_installed(row, root)
    finally:
        if root:
            root.unmount()
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{name}: as expected")
    return 0


if __name__ == "__main__":
    os.umask(0o022)
    sys.exit(main())
