"""The container image: each platform's static p8 in an image of its own, FROM scratch, the images
under one multi-platform OCI image index named <name>:<tag>, written as an OCI image layout packed
in a tar, which podman load, skopeo copy oci-archive:... and docker load read (Docker with its
containerd image store). Each image holds what the description ships and nothing else: no shell,
no C library, as the static p8 needs no file at all. The program lies where the Debian package
puts it, so a script that calls it works in both.

The images are made by buildah, with a storage and settings of its own beside the output, so that
the user's images and the system's container configuration are neither touched nor read: the vfs
driver, which works on any file system and without privileges; storage.conf and containers.conf
standing in for the system's and the user's, the latter moving the lock files of the network
configuration out of /etc/cni; XDG_DATA_HOME for a user's blob digest cache, and TMPDIR for the
copies buildah makes, and HOME, which buildah writes into as any user but root, and which may not
be writable. buildah 1.28 keeps one thing outside it when run as root: its cache of blob digests,
/var/lib/containers/cache, which only speeds up copies and never reaches an image. Checked as
skopeo and podman read it, and run by podman."""

import json
import os
import subprocess
from pathlib import Path

from .archive import pack_tar, write
from .process import Refusal, remove, run

NEEDS = {
    "tools": ["buildah"],
    "packages": ["buildah", "skopeo"],
    "checks": ["podman", "runc"],
}


def check():
    """Refuses where buildah cannot run: outside a mount point, as in a plain chroot, and as a
    user other than root who may not make a user namespace."""
    mounts = Path("/proc/self/mountinfo").read_text().splitlines()
    if not any(line.split()[4] == "/" for line in mounts):
        raise Refusal(
            "buildah, which makes the container image, needs the root folder to be a mount point, "
            "and this one is not (a plain chroot?): bind-mount the chroot's folder onto itself "
            "before entering it (mount --bind DIR DIR)"
        )
    if os.geteuid() != 0:
        probe = subprocess.run(["buildah", "unshare", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            raise Refusal(
                "the container image is made by buildah, which a user other than root runs in a "
                "user namespace of its own, and this user may not make one "
                f"({probe.stderr.strip()}): make the release as root, or let this user make user "
                "namespaces (sysctl user.max_user_namespaces above 0; on Debian "
                "kernel.unprivileged_userns_clone=1, on Ubuntu "
                "kernel.apparmor_restrict_unprivileged_userns=0)"
            )


def tag(version):
    """An image tag cannot hold semantic versioning's "+": 1.0.0+dirty is tagged 1.0.0-dirty."""
    return version.replace("+", "-")


def buildah(work):
    """The command that runs buildah in WORK, emptied first, and its environment."""
    remove(work)
    (work / "tmp").mkdir(parents=True)
    storage = f'[storage]\ndriver = "vfs"\ngraphroot = "{work}/storage"\nrunroot = "{work}/run"\n'
    write(work / "storage.conf", storage)
    write(work / "containers.conf", f'[network]\nnetwork_config_dir = "{work}/network"\n')
    environment = {
        "CONTAINERS_STORAGE_CONF": f"{work}/storage.conf",
        "CONTAINERS_CONF": f"{work}/containers.conf",
        "XDG_DATA_HOME": f"{work}/data",
        "TMPDIR": f"{work}/tmp",
        "HOME": f"{work}/home",
    }
    return lambda *arguments: run("buildah", *arguments, cwd=work, env=environment, capture=True)


def within(build):
    """Where the build's image lies in the artifact: its platform."""
    return f"{build.platform.oci}/"


def pack(artifact, trees, output, work, release, source, source_url):
    name = release.name
    buildah_ = buildah(work)  # WORK holds no version: buildah would read its "+" as a separator
    annotations = {
        "title": name,
        "version": source.version,
        "licenses": release.package["licence"],
        "revision": source.commit,
        "source": source_url,
    }
    # buildah records an image's base, empty for scratch, unless told to drop it.
    options = ["--annotation=org.opencontainers.image.base.name-"]
    options += ["--annotation=org.opencontainers.image.base.digest-"]
    options += [
        f"--annotation=org.opencontainers.image.{k}={v}" for k, v in annotations.items() if v
    ]
    for build in artifact.builds:
        tree, container = trees[build], f"image-{build.name}"
        buildah_("from", "--quiet", f"--name={container}", "scratch")
        # Owners and modes are given, not left to buildah, which makes the folders above 755.
        for path, mode in artifact.files(build).items():
            buildah_(
                "add",
                "--quiet",
                "--chown=0:0",
                f"--chmod={mode:o}",
                container,
                Path(tree, path),
                f"/{path}",
            )
        os_, arch, *variant = build.platform.oci.split("/")
        platform = [f"--os={os_}", f"--arch={arch}", *(f"--variant={v}" for v in variant)]
        program = artifact.path_of("p8", build)
        # Without --created-by the history's one entry would name /bin/sh, which the image lacks.
        shipped = ", ".join(artifact.ships)
        buildah_(
            "config",
            *platform,
            f'--entrypoint=["/{program}"]',
            *options,
            f"--created-by=python3 -m release: {shipped}",
            container,
        )
        # --timestamp dates the image, its history and every file in its layer;
        # --identity-label=false leaves out the label naming buildah's version.
        buildah_(
            "commit",
            "--quiet",
            "--rm",
            "--identity-label=false",
            f"--timestamp={source.epoch}",
            f"--manifest={name}",
            container,
        )
    # The list buildah keeps is Docker's kind; --format oci writes an OCI image index. The push
    # compresses each layer with gzip, which gives the same bytes for the same buildah.
    layout = f"oci:{work}/layout:{name}:{tag(source.version)}"
    buildah_("manifest", "push", "--quiet", "--all", "--format=oci", name, layout)
    # GNU tar rather than a push to oci-archive:, which records owners' names and the time.
    pack_tar(work / "layout", ["blobs", "index.json", "oci-layout"], output, source.epoch)
    # The index by its digest, which a registry keeps it under once pushed: the provenance names it.
    (index,) = json.loads((work / "layout/index.json").read_text())["manifests"]
    return {"images": [{"name": f"{name}:{tag(source.version)}", "digest": index["digest"]}]}


def tests(artifacts, add, python, checks, root):
    for artifact in artifacts:
        add(f"release/{artifact.file}/contents", python, checks / "check_image.py", root)
        add(f"release/{artifact.file}/run", python, checks / "run_image.py", root, skip=True)
