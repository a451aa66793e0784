"""The release as one ordered list of steps over the description's artifacts: each build made once
and laid out in the artifacts made from it; each artifact packed by its format's module; then the
release's own files, each by its step's module, in the description's order; the whole staged in
the build folder, where the release's tests find it. dist/ takes it only once every test passed
(promote).

A format's module (release/<format>.py) has NEEDS, what it needs of Debian, and pack(); it may
have unpack(path, into), how a user unpacks it, which the tests start programs from; tests(),
which registers its checks; requires(artifact, path), what its packages depend on without holding
it; and within(build), where a build's files lie in an artifact holding several. A file step's
module has NEEDS, OPTIONS (the release's options it is made with: without them it is not made),
make() and may have tests(). Each function receives, by the names of its parameters, what it uses
of what the pipeline holds: the description (release), the source's facts (source), the options,
the builds (built), the files made so far (outputs), and what earlier steps returned (a pack() or
make() may return {name: value} for later steps)."""

import functools
import inspect
import json
import os
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

from . import build, description, dist, layout
from .archive import write
from .description import module
from .process import Refusal, remove, scratch


@dataclass(frozen=True)
class Built:
    """A build, made and installed: {name: file} of what its artifacts take from it, and the
    Debian packages whose code its program holds."""

    build: object
    files: dict
    held: list


def call(function, values, **more):
    """FUNCTION, a step function of a module, called with the values its parameters name, of
    VALUES and MORE: each must be one the release gives a function of its name (description's
    CONTRACT), and one it gives only some releases (an earlier step's) takes its default here."""
    given, provided = {**values, **more}, description.given(function.__name__)
    arguments, owner = {}, function.__module__.rpartition(".")[2]
    named = f"release/{owner}.py's {function.__name__}()"
    for name, parameter in inspect.signature(function).parameters.items():
        if name not in provided:
            raise Refusal(f"{named} takes {name}, which the release gives no step: name only what "
                          "release/description.py's CONTRACT gives it")  # fmt: skip
        if name in given:
            arguments[name] = given[name]
        elif parameter.default is inspect.Parameter.empty:
            raise Refusal(f"{named} takes {name}, which no step before it gave: give it a default")
    return function(**arguments)


def sign(values, platform, path, work):
    """Signs the file PATH, a program or a package of PLATFORM's, with the module the description
    names in its sign, where the release has what that module signs with (its OPTIONS)."""
    if platform.sign and wanted(platform.sign, values):
        call(module(platform.sign).sign, values, path=path, work=work)


def wanted(name, options):
    """Whether the module NAME takes part, given the release's OPTIONS."""
    return all(options.get(o) for o in getattr(module(name), "OPTIONS", ()))


def unpacked(root, artifact):
    return root / "unpacked" / artifact.file


def tested_program(release, root, build_):
    """The program of the first artifact made from BUILD_ whose format a user unpacks, as
    unpacked from the staged release; the others' are checked to be that same program."""
    artifact = next(
        a for a in release.artifacts if build_ in a.builds and hasattr(module(a.format), "unpack")
    )
    return unpacked(root, artifact) / artifact.path_of("p8", build_)


def make(release, source, root, options, signer, configuration):
    """Makes the release in ROOT/dist, whole or not at all, and the programs its tests start in
    ROOT/unpacked; ROOT/release.json, written last, says it was made."""
    for stale in ("release.json", "dist", "dist.new", "unpacked"):
        remove(root / stale)
    jobs = len(os.sched_getaffinity(0))
    values = {"release": release, "source": source, "root": root, "signer": signer, **options}
    values["sign"] = functools.partial(sign, values)  # for a pack() that signs what it makes
    # {artifact's file: {build: the tree its files are laid out in}}
    laid_out = {
        a.file: {b: root / b.name / "trees" / a.format for b in a.builds} for a in release.artifacts
    }

    def make_build(made):
        folder = root / made.name
        tested = tested_program(release, root, made)
        build.configure(made, folder, tested, source.epoch, source.suffix)
        files, held = build.install(made, folder, source.epoch, release)
        sign(values, made.platform, files["p8"], folder)
        for artifact in release.artifacts:
            if made in artifact.builds:
                tree = laid_out[artifact.file][made]
                layout.lay_out(release, source, artifact, made, files, held, tree)
        return made.name, Built(made, files, held)

    with ThreadPoolExecutor(jobs) as pool:
        built = dict(pool.map(make_build, release.builds))
    stage = root / "dist.new"
    stage.mkdir()
    outputs = {a.file: stage / a.file for a in release.artifacts}
    values.update(built=built, outputs=outputs, laid_out=laid_out)

    def pack(artifact):
        trees = laid_out[artifact.file]
        work = root / "work" / f"{artifact.build.name}-{artifact.format}"
        remove(work)
        work.mkdir(parents=True)
        settings = release.formats[artifact.format]
        return call(module(artifact.format).pack, values, artifact=artifact, trees=trees,
                    output=outputs[artifact.file], work=work, settings=settings)  # fmt: skip

    with ThreadPoolExecutor(jobs) as pool:
        for made in pool.map(pack, release.artifacts):
            values.update(made or {})
    for step in release.files:
        if wanted(step.step, options):
            work, settings = scratch(step.step), step.settings
            made = call(module(step.step).make, values, file=step, settings=settings, into=stage,
                        work=work)  # fmt: skip
            values.update(made or {})
            outputs[step.name] = stage / step.name
    dist.flush(stage)
    os.rename(stage, root / "dist")
    for artifact in release.artifacts:
        unpack = getattr(module(artifact.format), "unpack", None)
        if unpack:
            into = unpacked(root, artifact)
            into.mkdir(parents=True)
            unpack(root / "dist" / artifact.file, into)
    facts = {
        "version": source.version,
        "commit": source.commit,
        "epoch": source.epoch,
        "configuration": configuration,
        "dist": str(root / "dist"),
        **{k: v for k, v in options.items() if not k.endswith("_key")},
        **{k: bool(v) for k, v in options.items() if k.endswith("_key")},
        "openpgp": signer.fingerprint if signer else "",
        "made": dist.contents(root / "dist"),  # what its last test may put into dist/, and no other
    }
    if signer:  # for the tests, which check the RPMs' signatures with it
        write(root / "openpgp.asc", signer.public_key())
    write(root / "release.json", json.dumps(facts, indent=2) + "\n")
    return Path(root / "dist")
