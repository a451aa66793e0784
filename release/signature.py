"""The checksum file's signature, SHA256SUMS.minisig, made by minisign with the maintainers' key
(P8_SIGNING_KEY), its trusted comment naming p8 and the version."""

from . import sign
from .sign import check  # noqa: F401 (its key's refusals)

AFTER = ("checksums",)  # the steps whose files it is made from
NEEDS = {"tools": ["minisign"], "packages": ["minisign"], "checks": []}
OPTIONS = ("signing_key",)


def make(file, into, checksums, signing_key, source):
    sign.minisign(signing_key, into / checksums, into / file.name, source.version)


def tests(add, python, checks, root, signing_key):
    key = [signing_key] if signing_key else []
    add("release/signing", python, checks / "check_signing.py", root, *key, skip=True)
