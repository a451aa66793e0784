"""Authenticode signatures, the form in which Windows checks who made a program or an installer:
p8.exe, once built (so that the zip and the MSI hold the same signed program), and the MSI. Made
by osslsigncode with the maintainers' key and certificate chain (P8_AUTHENTICODE_KEY and
P8_AUTHENTICODE_CERT, both PEM), SHA-256, dated with the release and with no timestamp server:
an RSA key signs deterministically, so the same commit, key and certificate give the same bytes.
A certificate the maintainers made themselves gives a signature Windows shows but does not trust;
one from a certificate authority Windows trusts is needed for that."""

import datetime
import re
import subprocess
import sys
from pathlib import Path

from .process import Refusal, run

NEEDS = {
    "tools": ["osslsigncode", "openssl"],
    "packages": ["openssl"],
    # Debian 12's 2.5 is older than the signing the release relies on (tools/fetch-deb).
    "fetched": ["osslsigncode bookworm-backports"],
    "checks": ["faketime", "msitools", "unzip"],  # faketime: CI dates its throwaway certificate
}
OPTIONS = ("authenticode_key", "authenticode_cert")


def openssl(*arguments):
    done = subprocess.run(["openssl", *map(str, arguments)], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)  # fmt: skip
    return done.stdout if done.returncode == 0 else None


def protected(key):
    return openssl("pkey", "-in", key, "-passin", "pass:", "-noout") is None and "ENCRYPTED" in (
        Path(key).read_text(errors="replace")
    )


def when(text):
    """The moment openssl -dates writes as TEXT ("Jan  1 00:00:00 2020 GMT")."""
    moment = datetime.datetime.strptime(text, "%b %d %H:%M:%S %Y %Z")
    return moment.replace(tzinfo=datetime.timezone.utc)


def rsa_bits(text):
    """The size of the RSA key a certificate's openssl -text describes in TEXT, or None where
    its key is not RSA."""
    found = re.search(r"Public Key Algorithm: (\S+)\s+Public-Key: \((\d+) bit", text)
    return int(found[2]) if found and found[1] == "rsaEncryption" else None


def check(authenticode_key, authenticode_cert, epoch):
    """Refuses, with the remedy, a key and certificate the release cannot sign with: one given
    without the other, missing, a key protected with no terminal to ask on, not RSA of 2048 bits
    or more, not for code signing, not valid at the commit's date, or not each other's. The
    certificate is checked whatever the key and the terminal; a key protected by a passphrase
    cannot be read here, so that its certificate stands for it (its size, its algorithm), and
    osslsigncode, given the passphrase, signs with it."""
    if not (authenticode_key or authenticode_cert):
        return
    both = "Authenticode signing needs both P8_AUTHENTICODE_KEY and P8_AUTHENTICODE_CERT, in PEM"
    for given, missing in (("KEY", "CERT"), ("CERT", "KEY")):
        if not (authenticode_key if missing == "KEY" else authenticode_cert):
            raise Refusal(
                f"P8_AUTHENTICODE_{given} is given without P8_AUTHENTICODE_{missing}: {both}: "
                f"give P8_AUTHENTICODE_{missing} too, or neither"
            )
    for option, path in (("KEY", authenticode_key), ("CERT", authenticode_cert)):
        if not Path(path).is_file():
            raise Refusal(
                f"P8_AUTHENTICODE_{option} {path!r} is no file this user can read: {both}"
            )
    named = f"the Authenticode key {authenticode_key} (P8_AUTHENTICODE_KEY)"
    cert = f"the certificate {authenticode_cert} (P8_AUTHENTICODE_CERT)"
    shown = openssl("x509", "-in", authenticode_cert, "-noout", "-dates", "-ext",
                    "extendedKeyUsage", "-text")  # fmt: skip
    if shown is None:
        raise Refusal(f"{cert} is not a certificate in PEM: give the certificate chain, PEM")
    if "Code Signing" not in shown:
        raise Refusal(
            f"{cert} is not for code signing (extendedKeyUsage codeSigning): give a code "
            "signing certificate"
        )
    # Windows takes no code signing key of RSA under 2048 bits (nor do certificate authorities
    # issue one), and no tool here says so of a key: the size is checked here.
    bits = rsa_bits(shown)
    if bits is None:
        raise Refusal(
            f"{cert} is not of an RSA key, whose signatures alone reproduce byte for byte: give "
            "the certificate of an RSA key of 3072 bits (openssl req -newkey rsa:3072)"
        )
    if bits < 2048:
        raise Refusal(
            f"{cert} is of an RSA key of {bits} bits, and Windows refuses code signed with RSA "
            "under 2048 bits: make a key of 3072 bits (openssl req -newkey rsa:3072) and have it "
            "certified"
        )
    dates = dict(line.split("=", 1) for line in shown.splitlines() if line.startswith("not"))
    moment = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    start, end = when(dates["notBefore"]), when(dates["notAfter"])
    if moment < start:
        raise Refusal(
            f"{cert} is not valid until {start:%Y-%m-%d %H:%M} UTC, after the commit's date "
            f"{moment:%Y-%m-%d %H:%M} UTC, which the signatures are dated with: release a commit "
            "made since, or give a certificate valid at the commit's date"
        )
    if moment > end:
        raise Refusal(
            f"{cert} expired on {end:%Y-%m-%d %H:%M} UTC, before the commit's date "
            f"{moment:%Y-%m-%d %H:%M} UTC, which the signatures are dated with: renew it"
        )
    if protected(authenticode_key):
        if not sys.stdin.isatty():
            raise Refusal(
                f"{named} is protected by a passphrase, and there is no terminal to ask for it "
                "on: build from a terminal, or sign with a copy without one, kept offline"
            )
        return
    public = openssl("pkey", "-in", authenticode_key, "-pubout")
    if public is None:
        raise Refusal(f"{named} is not a private key in PEM: give the key, as openssl writes it")
    if openssl("rsa", "-in", authenticode_key, "-noout", "-check") is None:
        raise Refusal(
            f"{named} is not an RSA key, whose signatures alone reproduce byte for byte: "
            "make one with openssl req -newkey rsa:3072"
        )
    if openssl("x509", "-in", authenticode_cert, "-noout", "-pubkey") != public:
        raise Refusal(f"{cert} is not {named}'s: give the certificate of that key")


def sign(path, authenticode_key, authenticode_cert, source, work):
    """Signs the program or installer PATH in place."""
    signed = Path(work) / f"signed-{Path(path).name}"
    asked = ["-askpass"] if protected(authenticode_key) else []
    run("osslsigncode", "sign", "-certs", authenticode_cert, "-key", authenticode_key, *asked,
        "-h", "sha256", "-time", source.epoch, "-in", path, "-out", signed,
        capture=not asked, stdin=None if asked else subprocess.DEVNULL)  # fmt: skip
    Path(signed).replace(path)


def tests(add, python, checks, root, authenticode_cert):
    if authenticode_cert:
        add("release/authenticode", python, checks / "check_authenticode.py", root,
            authenticode_cert)  # fmt: skip
