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
copies buildah makes. buildah 1.28 keeps one thing outside it when run as root: its cache of blob
digests, /var/lib/containers/cache, which only speeds up copies and never reaches an image."""

import shutil
from pathlib import Path

from .steps import pack_tar, run, write


def tag(version):
    """An image tag cannot hold semantic versioning's "+": 1.0.0+dirty is tagged 1.0.0-dirty."""
    return version.replace("+", "-")


def buildah(work):
    """The command that runs buildah in WORK, emptied first, and its environment."""
    shutil.rmtree(work, ignore_errors=True)
    (work / "tmp").mkdir(parents=True)
    storage = f'[storage]\ndriver = "vfs"\ngraphroot = "{work}/storage"\nrunroot = "{work}/run"\n'
    write(work / "storage.conf", storage)
    write(work / "containers.conf", f'[network]\nnetwork_config_dir = "{work}/network"\n')
    environment = {
        "CONTAINERS_STORAGE_CONF": f"{work}/storage.conf",
        "CONTAINERS_CONF": f"{work}/containers.conf",
        "XDG_DATA_HOME": f"{work}/data",
        "TMPDIR": f"{work}/tmp",
    }
    return lambda *arguments: run("buildah", *arguments, cwd=work, env=environment, capture=True)


def pack(context, artifact, output):
    release, source = context.release, context.source
    name = release.package["name"]
    work = context.root / "oci"  # no version in it: buildah would read its "+" as a separator
    buildah_ = buildah(work)
    annotations = {
        "title": name,
        "version": source.version,
        "licenses": release.package["licence"],
        "revision": source.commit,
        "source": context.source_url,
    }
    # buildah records an image's base, empty for scratch, unless told to drop it.
    options = ["--annotation=org.opencontainers.image.base.name-"]
    options += ["--annotation=org.opencontainers.image.base.digest-"]
    options += [
        f"--annotation=org.opencontainers.image.{k}={v}" for k, v in annotations.items() if v
    ]
    for build in artifact.builds:
        tree, container = context.tree(artifact, build), f"image-{build.name}"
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
