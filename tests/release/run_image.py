#!/usr/bin/env python3
"""Runs the release's container image as a user would: podman load reads the archive into a
storage of this script's own in the build tree, thrown away afterwards so the user's images are
untouched, and picks the image of this machine's platform; podman run --rm starts it. p8 must
print the roots as the launch table accepts them and exit with 0.

Exits with 77, and podman's own words, where podman cannot run a container here: not installed, no
user namespace, no cgroup it may use. A failure that names p8 is p8's or the image's, never skipped.

Usage: run_image.py BUILD_DIR
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

from made import SOURCE, Made

sys.path.insert(0, str(SOURCE / "tests"))
from root_oracle import accepted_outputs  # noqa: E402

SKIP = 77

# The options podman run needs on this kind of machine, each for its reason.
RUN_OPTIONS = [
    # p8 needs no network; none also spares the host the bridge and firewall rules podman would set
    # up, and works where no network plugin is installed.
    "--network=none",
    # podman raises the limits on open files and processes of the containers a root user starts past
    # the hard limits of a container or service without CAP_SYS_RESOURCE, and runc then cannot set
    # them. p8 needs three files and one process.
    "--ulimit=nofile=1024:1024",
    "--ulimit=nproc=1024:1024",
]

# What podman or its runtime say when this machine cannot run containers, rather than that the
# image is at fault: setting the container up failed before p8 was started.
ENVIRONMENT = re.compile(
    r"error during container init"  # runc could not set up limits, mounts or namespaces
    r"|cgroup"  # no cgroup the runtime may create or join
    r"|namespace"  # user or other namespaces forbidden
    r"|newuidmap|newgidmap|subuid|subgid",  # a user without subordinate ids
    re.IGNORECASE,
)


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def fail(reason):
    print(f"FAIL: {reason}")
    sys.exit(1)


def platforms_in(image):
    """The os/architecture pairs of the images the archive's index lists."""
    with tarfile.open(image) as archive:

        def blob(descriptor):
            name = "blobs/" + descriptor["digest"].replace(":", "/")
            return json.loads(archive.extractfile(name).read())

        index = json.loads(archive.extractfile("index.json").read())
        return {
            f"{entry['platform']['os']}/{entry['platform']['architecture']}"
            for top in index["manifests"]
            for entry in blob(top)["manifests"]
        }


def podman_in(scratch):
    """podman with storage, state and network settings of its own, on the vfs driver, which needs
    nothing of the file system it is on, and its environment: TMPDIR takes load's copies."""
    podman = [
        shutil.which("podman"),
        f"--root={scratch}/storage",
        f"--runroot={scratch}/run",
        "--storage-driver=vfs",
        f"--tmpdir={scratch}/libpod",
        f"--network-config-dir={scratch}/network",
    ]
    os.mkdir(f"{scratch}/tmp")
    return podman, {**os.environ, "TMPDIR": f"{scratch}/tmp", "LC_ALL": "C"}


def wait_for_podman(scratch):
    """podman run returns as the container exits, while conmon, then the podman it starts to clean
    up after the container, may still be at work in the scratch folder, and would make it anew
    after it was removed: wait until no process names it, for 30 seconds at most."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        busy = False
        for command_line in Path("/proc").glob("[0-9]*/cmdline"):
            try:
                busy = busy or scratch.encode() in command_line.read_bytes()
            except OSError:  # the process has ended
                pass
        if not busy:
            return
        time.sleep(0.05)


def load_and_run(image, scratch):
    """Loads IMAGE and runs this machine's image in it; returns what it ran, or skips or fails."""
    podman, environment = podman_in(scratch)

    def run(*arguments):
        return subprocess.run([*podman, *arguments], capture_output=True, env=environment)

    # Whether podman can open a storage here at all (not podman info, which asks rpm and dpkg for
    # its packages' versions, and rpm then makes itself a database in the home folder).
    listed = run("images", "--quiet")
    if listed.returncode != 0:
        skip(f"podman cannot run here: {listed.stderr.decode().strip()}")
    host = run("version", "--format", "{{.Client.OsArch}}").stdout.decode().strip()
    if host not in platforms_in(image):
        skip(f"the image has no image for this machine's platform, {host}")

    loaded = run("load", "--input", str(image))
    if loaded.returncode != 0:
        fail(f"podman load failed: {loaded.stderr.decode().strip()}")
    names = re.findall(r"^Loaded image(?:\(s\))?: (.+)$", loaded.stdout.decode(), re.MULTILINE)
    if len(names) != 1:
        fail(f"podman load named {names}, not one image:\n{loaded.stdout.decode()}")
    name = names[0]
    platform = run("image", "inspect", "--format", "{{.Os}}/{{.Architecture}}", name)
    if platform.stdout.decode().strip() != host:
        fail(f"podman loaded {name} for {platform.stdout.decode().strip()}, not {host}")

    started = run("run", "--rm", *RUN_OPTIONS, name)
    errors = started.stderr.decode(errors="replace").strip()
    if started.returncode != 0 and ENTRYPOINT not in errors and ENVIRONMENT.search(errors):
        skip(f"podman cannot run a container here: {errors} (in a chroot, mount /sys/fs/cgroup)")
    if started.returncode != 0:
        fail(f"podman run {name} exited with {started.returncode}: {errors}")
    if started.stdout not in accepted_outputs("\n"):
        fail(f"{name} printed {started.stdout!r}, not the roots")
    return f"{name} ({host})"


def main():
    global ENTRYPOINT
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    made = Made(sys.argv[1])
    (artifact,) = made.release.artifacts_of("oci")
    image, ENTRYPOINT = made.dist / artifact.file, f"/{artifact.path_of('p8')}"
    if not shutil.which("podman"):
        skip("podman is not installed (Debian: podman)")
    # In TMPDIR, as podman takes a run folder of 50 characters at the most; removed however the
    # run ends, but for SIGKILL.
    scratch = tempfile.mkdtemp(prefix="p8-run_image.")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
    try:
        ran = load_and_run(image, scratch)
    finally:
        wait_for_podman(scratch)
        shutil.rmtree(scratch, ignore_errors=True)  # the verdict stands whatever is left
    print(f"{ran} printed the roots and exited with 0")


if __name__ == "__main__":
    main()
