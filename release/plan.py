"""The release's tests, as CTest reads them (the package preset's configure step writes them into
the build folder): each build's own tests, run once, whose programs are those the release ships;
the root oracle's; the further processors' runs of the launch table; the checks of the release
made, which each format's and file's module registers; and last, the one that puts the release
in dist/, which CTest runs only once every other test passed.

Every test but the last sets up the fixture "release_tested", which the last requires: CTest runs
a test only after every setup of its fixtures, and not at all where one of them failed (a test
skipped is not failed). Every test requires "release_made", whose setup fails where the build step
did not make the release whole, so that an interrupted build tests nothing."""

import shutil
import sys

from . import build
from .description import SOURCE, module
from .archive import write
from .pipeline import call, tested_program
from .process import run

TESTED, MADE = build.TESTED, build.MADE


def cmake_list(*words):
    return " ".join(f"[==[{w}]==]" for w in words)


def plan(release, root, options, configuration):
    python, tests = sys.executable, SOURCE / "tests"
    lines = [f"subdirs({cmake_list(root / b.name)})" for b in release.builds]

    def add(name, *command, skip=False, cwd=SOURCE, setup=TESTED, requires=MADE):
        lines.append(f"add_test({cmake_list(name, *map(str, command))})")
        properties = f"WORKING_DIRECTORY {cmake_list(cwd)}" + " SKIP_RETURN_CODE 77" * skip
        properties += f" FIXTURES_SETUP {setup}" * bool(setup)
        properties += f" FIXTURES_REQUIRED {requires}" * bool(requires)
        lines.append(f"set_tests_properties({cmake_list(name)} PROPERTIES {properties})")

    # The first test checks that the release made is whole, and this commit's and configuration's,
    # and holds the build folder for the rest of the test run.
    add("release/made", python, "-m", "release", "guard", f"--build-dir={root}",
        f"--configuration={configuration}", setup=MADE, requires=None)  # fmt: skip
    cases = run(python, tests / "root_oracle.py", "--list", capture=True).split()
    for case in cases:
        add(f"root_oracle/{case.replace('.test_', '/')}", python, tests / "root_oracle.py", case)
    rows = run(python, tests / "launch_table.py", "--list", capture=True).split()
    for build_ in release.builds:
        for processor, command in build_.platform.also_on.items():
            start = [shutil.which(command[0]) or command[0], *command[1:]]
            if build_.link == "glibc":
                start += ["-L", root / f"libc6-{build_.platform.debian}"]
            locale = f"--locale-path={build.locale_folder(root / build_.name)}"
            for row in rows:
                add(f"{build_.name}/end_to_end_on_{processor}/{row}", python,
                    tests / "launch_table.py", locale, row, *start,
                    tested_program(release, root, build_), skip=True)  # fmt: skip
    checks, dist = tests / "release", root / "dist"
    values = {"add": add, "python": python, "checks": checks, "root": root, "dist": dist, **options}
    add("release/artifacts", python, checks / "check_artifacts.py", root)
    # What the release refuses to be given: a table of keys, addresses or paths a test.
    for table in run(python, checks / "check_inputs.py", "--list", capture=True).split():
        add(f"release/inputs/{table}", python, checks / "check_inputs.py", table, skip=True)
    # Faults planted in small releases of their own: the release never lies about one.
    for row in run(python, checks / "check_faults.py", "--list", capture=True).split():
        add(f"release/faults/{row}", python, checks / "check_faults.py", root, row, skip=True)
    for format_ in release.formats:
        tests_ = getattr(module(format_), "tests", None)
        if tests_:
            call(tests_, values, artifacts=release.artifacts_of(format_))
    for step in release.files:  # each registers what it can check of the release as made
        tests_ = getattr(module(step.step), "tests", None)
        if tests_:
            call(tests_, values, file=step)
    call(module("publish_image").tests, values)  # the image, as users take it from a registry
    for signer in {p.sign for p in release.platforms if p.sign}:
        call(module(signer).tests, values)
    add("release/dist", python, "-m", "release", "promote", f"--build-dir={root}",
        f"--configuration={configuration}", setup=None, requires=TESTED)  # fmt: skip
    write(root / "release-tests.cmake", "\n".join(lines) + "\n")
