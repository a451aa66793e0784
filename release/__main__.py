"""p8's release program: reads the release's description (release/p8.toml) and makes the release,
or any of its builds. Run from the source tree, with Python 3.11 or later:

  python3 -m release plan --version V --build-dir DIR [options]
      refuses, with the remedy, what cannot be released (a dirty tree, a mismatched tag, a
      malformed version, change log, description, key, address or path, a missing tool); else
      registers the release's tests in DIR (the package preset's configure step)
  python3 -m release make --version V --build-dir DIR [options]
      builds each platform once (its tests start the program the release ships), lays out and
      packs every artifact and makes every file of the release in DIR/dist, whole or not at all
      (the package preset's build step)
  python3 -m release guard --build-dir DIR --configuration ID
      checks that the release in DIR is whole and this commit's and configuration's, then holds
      DIR for the rest of the test run: the first of the release's tests
  python3 -m release promote --build-dir DIR --configuration ID
      puts the release made in DIR into dist/, whole or not at all: the last of the release's
      tests, which CTest runs only once every other one passed, and which refuses a run that
      did not select them all
  python3 -m release build [BUILD...] [--build-dir DIR]
      builds and tests the builds named (every one where none), each in DIR/<build>
  python3 -m release needs [PRESET...]
      what the presets need of Debian (tools/install-deps)
  python3 -m release publish-image [--insecure] [--replace] --provenance-key FILE REGISTRY/NAME
      checks dist/'s container image against its signed provenance, copies it to
      REGISTRY/NAME:<version>, signs it and each platform's image with the provenance key, and
      attaches the provenance (cosign, oras); --insecure: the registry is served over plain HTTP;
      --replace: replace another image already under that tag. Each registry operation is given
      five minutes at most

options: --dirty (a trial release, <version>+dirty); --signing-key FILE, minisign's secret key,
which signs the checksum file; --openpgp-key FILE, an OpenPGP secret key, which signs the RPMs and,
with --repository-url URL (where the repository will be served), the apt and dnf repositories;
--download-url URL, where dist/ will be served, for the installer; --provenance-key FILE, an
Ed25519 private key (PEM), which signs the provenance; --authenticode-key FILE and
--authenticode-cert FILE, an RSA key and its certificate chain (PEM), which sign the Windows program
and installer; --source-url URL, where the source is published.
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

from . import build, dist, guard, inputs, openpgp, pipeline, plan, publish_image, source
from .description import SOURCE, Release, module
from .needs import needs
from .process import (
    Refusal,
    end_children_and_scratch,
    hold,
    on_termination,
    watch_starters,
)

OPTIONS = ("signing_key", "openpgp_key", "provenance_key", "authenticode_key", "authenticode_cert",
           "repository_url", "download_url", "source_url")  # fmt: skip
TOOLS = ["cmake", "ninja", "git", "gpg"]  # beyond those of the formats and files


def preflight(release, root, options, epoch):
    """Refuses at the start, rather than after the builds, what the release cannot go on with:
    an option, a path or a tool it cannot take, or what a format or file step cannot be made
    with here."""
    inputs.check_paths(SOURCE, root)
    inputs.sweep()  # what a release stopped by SIGKILL left in TMPDIR
    inputs.check(options["source_url"])
    steps = [name for name in release.modules if pipeline.wanted(name, options)]
    wanted = TOOLS + [t for s in steps for t in getattr(module(s), "NEEDS", {}).get("tools", [])]
    missing = [tool for tool in dict.fromkeys(wanted) if not shutil.which(tool)]
    if missing:
        raise Refusal(
            f"the release needs {', '.join(missing)}: tools/install-deps package (as root)"
        )
    # Each module checks its options whenever one of them is given: one without another it needs
    # is refused there, rather than leaving the module out. (The OpenPGP key is checked as the
    # release's keyring takes it in, right after.)
    for step in release.modules:
        names, check = getattr(module(step), "OPTIONS", ()), getattr(module(step), "check", None)
        if check and (not names or any(options.get(name) for name in names)):
            pipeline.call(check, options, epoch=epoch, release=release)


def build_alone(names, build_dir):
    """Builds and tests the builds NAMES, as a contributor tries one platform."""
    release, failed = Release(""), []
    for name in names or [b.name for b in release.builds]:
        try:
            made, folder = release.build(name), Path(build_dir, name).resolve()
        except KeyError as unknown:
            raise Refusal(unknown.args[0])
        build.configure(made, folder)
        jobs = f"-j{len(os.sched_getaffinity(0))}"
        tested = subprocess.run(["ctest", "--test-dir", folder, "--output-on-failure", jobs])
        failed += [name] * (tested.returncode != 0)
    if failed:
        raise Refusal(f"the tests of {', '.join(failed)} failed")


def configuration(version, dirty, options):
    """What the release's tests were registered for and its files made from, as one value: the
    tests refuse a release made for another."""
    given = {"version": version, "dirty": dirty, **options}
    given["description"] = (SOURCE / "release/p8.toml").read_text(encoding="utf-8")
    return hashlib.sha256(json.dumps(given, sort_keys=True).encode()).hexdigest()


def promote(root, configured):
    """dist/, from the release made and tested in ROOT, in the test run the guard holds."""
    facts = guard.check_made(root, configured)
    tested, target = Path(facts["dist"]), SOURCE / "dist"
    dist.promote(tested, target, facts["made"], lambda: guard.check_whole_run(root))
    checksums = Release(facts["version"]).file("checksums")
    print(f"The release is in {target}:")
    print((target / checksums).read_text(), end="")


def main():
    parser = argparse.ArgumentParser(prog="python3 -m release", usage=__doc__)
    commands = ("plan", "make", "guard", "promote", "build", "needs", "publish-image")
    parser.add_argument("command", choices=commands)
    parser.add_argument("--insecure", action="store_true")
    parser.add_argument("--replace", action="store_true")
    parser.add_argument("names", nargs="*")
    parser.add_argument("--version")
    parser.add_argument("--build-dir", default=str(SOURCE / "build"))
    parser.add_argument("--dirty", action="store_true")
    parser.add_argument("--configuration", default="")
    for option in OPTIONS:
        parser.add_argument(f"--{option.replace('_', '-')}", default="")
    arguments = parser.parse_intermixed_args()  # options before or after the names
    on_termination()
    root = Path(arguments.build_dir).resolve()
    try:
        if arguments.command == "needs":
            print("\n".join(needs(Release(""), arguments.names)))
        elif arguments.command == "build":
            build_alone(arguments.names, arguments.build_dir)
        elif arguments.command == "publish-image":
            if len(arguments.names) != 1:
                raise Refusal(
                    "publish-image takes one REGISTRY/NAME, e.g. <registry host>/<owner>/p8"
                )
            publish_image.publish(SOURCE / "dist", Release(""), arguments.provenance_key,
                                  arguments.names[0], arguments.insecure,
                                  arguments.replace)  # fmt: skip
        elif arguments.command == "guard":
            guard.guard(root, arguments.configuration)
        elif arguments.command == "promote":
            watch_starters()
            promote(root, arguments.configuration)
        else:
            watch_starters()
            hold(root / guard.LOCK, f"{arguments.command} of the release")
            # Whatever was made here before is not this configuration's until made again.
            (root / "release.json").unlink(missing_ok=True)
            facts = source.read(arguments.version, arguments.dirty)
            release = Release(facts.version)
            options = {o: getattr(arguments, o) for o in OPTIONS}
            preflight(release, root, options, facts.epoch)
            signer = None
            if options["openpgp_key"]:
                signer = openpgp.Keyring(options["openpgp_key"], facts.epoch)
            configured = configuration(facts.version, arguments.dirty, options)
            if arguments.command == "plan":
                plan.plan(release, root, options, configured)
            else:
                pipeline.make(release, facts, root, options, signer, configured)
                print(f"The release is made in {root / 'dist'}; its tests put it into dist/")
    except (Refusal, OSError) as refusal:
        print(f"p8's release: {refusal}", file=sys.stderr)
        return 1
    except KeyboardInterrupt as interrupt:
        print(f"p8's release: stopped ({interrupt or 'SIGINT'})", file=sys.stderr)
        return 130
    finally:
        end_children_and_scratch()
    return 0


if __name__ == "__main__":
    sys.exit(main())
