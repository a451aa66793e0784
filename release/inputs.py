"""What the release is given, checked before anything is built: the paths it works in and its
keys, each refused with the option it came from and the remedy."""

import os

from . import provenance
from .process import Refusal


def check_paths(source, build_dir):
    for what, path in (("the source", source), ("the build", build_dir)):
        for character, why in (("\n", "CMake"), (";", "CMake"), ("$", "gcc's specs in the link")):
            if character in str(path):
                said = f"{what}'s path {str(path)!r} holds {character!r}"
                raise Refusal(f"{said}, which {why} cannot take")
    temporary = os.environ.get("TMPDIR", "/tmp")
    if any(c.isspace() for c in temporary):
        raise Refusal(
            f"TMPDIR {temporary!r} holds a space, which rpmbuild cannot take: set another"
        )


def check(*, signing_key="", provenance_key="", epoch, **_):
    if signing_key and not os.access(signing_key, os.R_OK):
        raise Refusal(f"cannot read the signing key {signing_key} (P8_SIGNING_KEY)")
    if provenance_key:
        provenance.check_key(provenance_key)
