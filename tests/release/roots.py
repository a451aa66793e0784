"""Minimal Debian systems for the tests that install the release as a user would: one of each
Debian release the description names, made once by tools/install-deps with mmdebstrap (apt and
what Debian requires, curl, wget, minisign, a user "user"; Debian's own sources removed) and kept
as /var/cache/p8/roots/<code name>.tar. Each test unpacks a fresh one into its build tree.

A test that uses them runs isolated(): in mount and network namespaces of its own, entered as
root, so that its servers on fixed ports meet no other test's, its mounts go when it ends however
it ends, and nothing it does reaches the machine's network."""

import functools
import http.server
import os
import shutil
import subprocess
import sys
import threading
from pathlib import Path

from made import ROOTS

SKIPPED = 77
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def isolated():
    """Runs the calling script again in namespaces of its own, with the loopback up; or skips."""
    if os.environ.get("P8_ISOLATED") == str(os.getppid()):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if os.geteuid() != 0:
        print(f"SKIP: {sys.argv[0]} enters Debian systems with chroot, which needs root")
        sys.exit(SKIPPED)
    command = ["unshare", "--mount", "--net", "--propagation=private", sys.executable, *sys.argv]
    with subprocess.Popen(command, env={**os.environ, "P8_ISOLATED": str(os.getpid())}) as child:
        sys.exit(child.wait())


class Root:
    """A fresh copy of the minimal Debian system CODENAME, unpacked into FOLDER."""

    def __init__(self, codename, folder):
        tarball = ROOTS / f"{codename}.tar"
        if not tarball.exists():
            print(f"SKIP: no Debian {codename} system in {ROOTS}: tools/install-deps (as root)")
            sys.exit(SKIPPED)
        self.codename, self.path = codename, Path(folder)
        shutil.rmtree(self.path, ignore_errors=True)
        self.path.mkdir(parents=True)
        subprocess.run(["tar", "-xf", tarball, "-C", self.path], check=True)
        subprocess.run(["mount", "-t", "proc", "proc", self.path / "proc"], check=True)

    def run(self, script, user=False, env=None, check=True):
        """Runs the shell SCRIPT in the system, as root or as "user" in their home, as a login
        shell would set them up; returns what it did."""
        home = "/home/user" if user else "/root"
        environment = {"PATH": PATH, "HOME": home, "LC_ALL": "C.UTF-8", **(env or {})}
        as_user = ["--userspec=user:user"] if user else []
        command = ["chroot", *as_user, self.path, "/bin/sh", "-c", f'cd "$HOME" && {script}']
        done = subprocess.run(command, env=environment, capture_output=True, text=True)
        if check and done.returncode != 0:
            raise AssertionError(
                f"{script!r} in {self.codename} exited with {done.returncode}:\n"
                f"{done.stdout}{done.stderr}"
            )
        return done

    def unmount(self):
        """Unmounts what is mounted in the system, its /proc and any a test added, deepest first;
        umount --recursive takes only a mount point, which the system's folder is not."""
        mounts = [line.split()[4] for line in Path("/proc/self/mountinfo").read_text().splitlines()]
        for target in sorted((m for m in mounts if m.startswith(f"{self.path}/")), reverse=True):
            subprocess.run(["umount", "--lazy", target], check=True)


@functools.cache
def serve(folder, port):
    """Serves FOLDER over HTTP on 127.0.0.1:PORT, as a plain static web server, until the test
    ends; what it logs goes to standard error."""
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(folder))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server
