"""The maintainers' OpenPGP key, as the release uses it: imported from the armoured secret key file
P8_OPENPGP_KEY into a keyring of the release's own, in a scratch folder (never the user's), which
signs the RPMs (rpmsign) and the package repositories (gpg). Every signature is dated with the
release, so that the same commit and key give the same bytes: EdDSA and RSA signatures depend on
nothing else (an ECDSA key's would not reproduce). Which algorithms and sizes users' tools accept
is theirs to say: the key signs a scratch file as the release signs, and Debian's verifier sqv,
which apt uses from Debian 13 on, checks the signature under its policy."""

import shutil
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

from .process import Refusal, at_end, run, scratch

EXPORT = "give the file gpg --export-secret-keys --armor <fingerprint> writes"
MAKE = "make an ed25519 key, gpg --quick-gen-key 'p8 <address>' ed25519 sign"


@dataclass
class Key:
    """A key or subkey as gpg --with-colons lists it: its validity ("r": revoked, "e": expired),
    size in bits, algorithm, creation and expiry (seconds since 1970; 0: none), capabilities
    (lower case: its own), whether its secret is in the keyring ("+"; "#": a stub), its curve."""

    validity: str
    length: int
    algorithm: int
    created: int
    expires: int
    capabilities: str
    secret: bool
    curve: str
    fingerprint: str = ""
    subkeys: list = field(default_factory=list)

    @classmethod
    def listed(cls, fields):
        return cls(
            fields[1], int(fields[2] or 0), int(fields[3] or 0), int(fields[5] or 0),
            int(fields[6] or 0), fields[11], fields[14] == "+", fields[16],
        )  # fmt: skip


def listing(colons):
    """The primary keys, each with its subkeys, that gpg --with-colons --list-secret-keys printed:
    each sec or ssb record, then its fingerprint's fpr record."""
    keys, last = [], None
    for line in colons.splitlines():
        fields = line.split(":") + [""] * 20
        if fields[0] in ("sec", "ssb"):
            last = Key.listed(fields)
            if fields[0] == "sec":
                keys.append(last)
            elif keys:
                keys[-1].subkeys.append(last)
        elif fields[0] == "fpr" and last and not last.fingerprint:
            last.fingerprint = fields[9]
    return keys


def day(seconds):
    return time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(seconds))


def unusable(key, primary, epoch, now):
    """Why apt, dnf or gpg refuse the signatures of KEY, a key of PRIMARY (or PRIMARY itself),
    made at EPOCH and checked from NOW on, with the remedy; None where nothing stops them."""
    subkey = key is not primary
    which = f"its signing subkey {key.fingerprint}" if subkey else "it"
    if key.validity == "r":
        return (
            f"{which} is revoked, and apt and dnf refuse the signatures of a revoked key: sign "
            f"with another key (publishing its public key), or {MAKE}"
        )
    if key.created > epoch:
        return (
            f"{which} was created after the commit's date ({day(epoch)}), on "
            f"{day(key.created)}: the release's signatures are dated with the commit, and gpg "
            "signs nothing dated before its key was created: sign with a key created before "
            "the commit, or release a commit made since the key"
        )
    if key.validity == "e" or (key.expires and key.expires <= max(epoch, now)):
        extend = f"{primary.fingerprint} 2y" + (f" {key.fingerprint}" if subkey else "")
        return (
            f"{which} expired on {day(key.expires)}, and apt and dnf refuse the signatures of an "
            f"expired key: extend it, gpg --quick-set-expire {extend}, and export it again"
        )
    return None


class Keyring:
    """The release's keyring, holding the key of KEY_FILE, which it signs with, dated EPOCH.
    Refuses, with the remedy, a key it cannot sign with unattended, or whose signatures apt
    (Debian 12's or 13's) or dnf would refuse."""

    def __init__(self, key_file, epoch):
        self.home = scratch("gnupg")
        self.home.chmod(0o700)
        self.epoch = epoch
        self.key_file = key_file
        at_end(self.close)
        try:
            self.fingerprint = self.check()
        except BaseException:
            self.close()
            raise

    def close(self):
        """Stops the keyring's gpg-agent and removes the keyring; the release's end does it where
        nothing did before."""
        if self.home.exists():
            try:
                subprocess.run(
                    ["gpgconf", "--homedir", self.home, "--kill", "all"],
                    stdin=subprocess.DEVNULL,
                    capture_output=True,
                    check=False,
                )
            except OSError:
                pass  # no gpgconf: no agent was started either
            shutil.rmtree(self.home, ignore_errors=True)

    def _gpg(self, *arguments, stdin_data=b""):
        """gpg with the release's keyring, asking nothing: what it printed, and its status lines
        apart from its messages."""
        done = subprocess.run(
            ["gpg", "--homedir", self.home, "--batch", "--quiet", "--pinentry-mode=error",
             "--status-fd=2", *arguments],
            input=stdin_data,
            capture_output=True,
            check=False,
        )  # fmt: skip
        lines = done.stderr.decode(errors="replace").splitlines()
        status = [line.split()[1:] for line in lines if line.startswith("[GNUPG:] ")]
        said = [line.removeprefix("gpg: ") for line in lines if not line.startswith("[GNUPG:]")]
        return done.returncode, done.stdout.decode(errors="replace"), status, said

    def check(self):
        """Imports the key of the key file and returns its fingerprint, refusing the first thing
        that keeps the release from signing with it, or users' apt or dnf from accepting its
        signatures."""
        named = f"the OpenPGP key {self.key_file} (P8_OPENPGP_KEY)"
        try:
            armoured = Path(self.key_file).read_bytes()
        except OSError as error:
            raise Refusal(
                f"cannot read {named}: {error.strerror}: give the path of a file this user can read"
            )
        if not shutil.which("sqv"):
            raise Refusal(
                "P8_OPENPGP_KEY needs sqv, which checks the key's signatures as apt does, and is "
                "missing: tools/install-deps package (as root)"
            )
        # A key created after this moment is taken in all the same, to be refused for what it
        # is, below, rather than as a key gpg cannot read.
        failed, _, _, said = self._gpg("--ignore-time-conflict", "--import", stdin_data=armoured)
        if failed:
            raise Refusal(
                f"{named} is not an OpenPGP key gpg can read ({(said or ['nothing'])[-1]}): "
                f"{EXPORT}"
            )
        keys = listing(self._gpg("--with-colons", "--list-secret-keys")[1])
        if not keys:
            raise Refusal(f"{named} holds no secret key, which signs: {EXPORT}")
        if len(keys) > 1:
            fingerprints = ", ".join(key.fingerprint for key in keys)
            raise Refusal(
                f"{named} holds {len(keys)} secret keys ({fingerprints}), and the release signs "
                f"with one: {EXPORT} of the release's key alone"
            )
        primary, now = keys[0], int(time.time())
        problem = unusable(primary, primary, self.epoch, now)
        if problem:
            raise Refusal(f"{named}: {problem}")
        signers = [k for k in (primary, *primary.subkeys) if "s" in k.capabilities]
        with_secret = [k for k in signers if k.secret]
        if not signers:
            raise Refusal(
                f"{named} has no key that can sign, only keys that certify or encrypt: add a "
                f"signing subkey, gpg --quick-add-key {primary.fingerprint} ed25519 sign, and "
                "export it again"
            )
        if not with_secret:
            raise Refusal(
                f"{named} holds the secret of none of its signing keys: {EXPORT}, or the "
                f"signing subkey's alone, gpg --export-secret-subkeys --armor <subkey>!"
            )
        problems = [unusable(k, primary, self.epoch, now) for k in with_secret]
        if all(problems):
            raise Refusal(f"{named}: {problems[-1]}")
        signed, signature, public = (self.home / n for n in ("p8", "p8.sig", "p8.gpg"))
        signed.write_bytes(b"p8\n")
        failed, _, status, said = self._gpg(
            "--ignore-time-conflict", f"--faked-system-time={self.epoch}!",
            f"--local-user={primary.fingerprint}", "--detach-sign", f"--output={signature}",
            signed,
        )  # fmt: skip
        if failed:
            why = said[-1] if said else f"gpg failed ({failed})"
            # What gpg says, asking nothing (--pinentry-mode=error), of a key it needs a
            # passphrase for.
            if "No pinentry" in why:
                raise Refusal(
                    f"{named} is protected by a passphrase, which the release does not ask for: "
                    "export a copy the release can use unattended, kept offline (gpg --passwd "
                    "<fingerprint>, set to none, in a copy of the keyring)"
                )
            raise Refusal(f"{named} cannot sign at the release's time, {day(self.epoch)}: {why}")
        created = [s for s in status if s[:1] == ["SIG_CREATED"]]
        signing = created[0][-1] if created else primary.fingerprint
        signer = next((k for k in signers if k.fingerprint == signing), primary)
        problem = unusable(signer, primary, self.epoch, now)
        if problem:
            raise Refusal(f"{named}: {problem}")
        self._gpg("--export", f"--output={public}", primary.fingerprint)
        checked = subprocess.run(
            ["sqv", signature, signed, "--keyring", public],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
        )
        if checked.returncode != 0:
            why = " ".join(checked.stderr.split()) or f"sqv failed ({checked.returncode})"
            raise Refusal(
                f"{named}: sqv, which apt checks signatures with, refuses the signature it makes "
                f"({why}): {MAKE}, or an RSA one of 3072 bits"
            )
        return primary.fingerprint

    def gpg(self, *arguments, stdin_data=None, capture=True):
        """gpg with the release's keyring and key, dated with the release, asking nothing."""
        return run(
            "gpg", "--homedir", self.home, "--batch", "--quiet", "--pinentry-mode=error",
            f"--faked-system-time={self.epoch}!", f"--local-user={self.fingerprint}", *arguments,
            stdin_data=stdin_data, capture=capture,
        )  # fmt: skip

    def public_key(self):
        return self.gpg("--armor", "--export", self.fingerprint)

    def sign(self, path, clear=False, output=None):
        """Signs PATH: the clear signed text, returned, where CLEAR; else an armoured detached
        signature, written to OUTPUT."""
        if clear:
            return self.gpg("--clear-sign", "--output=-", path)
        self.gpg("--armor", "--detach-sign", f"--output={output}", path)

    def sign_rpm(self, package):
        """Signs the RPM PACKAGE in place, as rpmsign does, with this keyring's key and time."""
        extra = f"--batch --pinentry-mode=error --faked-system-time={self.epoch}!"
        defines = {"__gpg": "/usr/bin/gpg", "_gpg_name": self.fingerprint, "_gpg_path": self.home}
        defines["_gpg_sign_cmd_extra_args"] = extra
        options = [f"--define={name} {value}" for name, value in defines.items()]
        run("rpmsign", "--addsign", *options, package, capture=True)
