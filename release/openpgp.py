"""The maintainers' OpenPGP key, as the release uses it: imported from the armoured secret key file
P8_OPENPGP_KEY into a keyring of the release's own, in a scratch folder (never the user's), which
signs the RPMs (rpmsign) and the package repositories (gpg). Every signature is dated with the
release, so that the same commit and key give the same bytes: EdDSA and RSA signatures depend on
nothing else (an ECDSA key's would not reproduce)."""

from pathlib import Path

from .process import Refusal, at_end, run, scratch


class Keyring:
    def __init__(self, key_file, epoch):
        self.home = scratch("gnupg")
        self.home.chmod(0o700)
        self.epoch = epoch
        at_end(lambda: run("gpgconf", "--homedir", self.home, "--kill", "all"))
        try:
            armoured = Path(key_file).read_bytes()
        except OSError as error:
            raise Refusal(f"cannot read the OpenPGP key {key_file} (P8_OPENPGP_KEY): {error}")
        run("gpg", "--homedir", self.home, "--batch", "--quiet", "--import", stdin_data=armoured)
        listed = run(
            "gpg", "--homedir", self.home, "--with-colons", "--list-secret-keys", capture=True
        )
        fingerprints = [
            line.split(":")[9] for line in listed.splitlines() if line.startswith("fpr:")
        ]
        if not fingerprints:
            raise Refusal(
                f"{key_file} (P8_OPENPGP_KEY) holds no OpenPGP secret key: give the file "
                "gpg --export-secret-keys --armor <key> writes"
            )
        self.fingerprint = fingerprints[0]
        try:
            self.gpg("--clear-sign", stdin_data=b"p8")
        except Refusal as refusal:
            raise Refusal(
                f"the OpenPGP key {key_file} (P8_OPENPGP_KEY) cannot sign without a passphrase, "
                "or not at the release's time (a key made after the commit): export a key the "
                f"release can use unattended, e.g. with gpg --passwd <key> set to none ({refusal})"
            )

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
