"""The installer, p8-installer.sh, made where the release has a download address:
release/installer.sh filled in with the version, the address, the tarball of each Linux platform by
the names uname -m gives its processors and the byte order of its programs, and, where the release
is signed, minisign's public key, which minisign recreates from the secret key (asking for its
password on the terminal, where it has one)."""

import re
import shlex
from pathlib import Path

from .archive import write
from .inputs import check_download_url
from .process import Refusal, run, scratch
from .sign import check_key

NEEDS = {
    "tools": [],
    "packages": [],
    "checks": ["shellcheck", "busybox", "curl", "iproute2"],
    "roots": ["curl", "wget", "minisign"],
}
OPTIONS = ("download_url",)
FIELDS = "installs:format"  # its own field of [file.installer]: the format it installs

TEMPLATE = Path(__file__).with_name("installer.sh")


def public_key(key):
    """The public key of the minisign secret key file KEY, as minisign -P takes it."""
    check_key(key)
    public = scratch("installer") / "public.key"
    run("minisign", "-R", "-s", key, "-p", public, stdin=None)
    return public.read_text().splitlines()[1]


def word(template):
    """A file name template of the description as a word of the script, its {version} and
    {platform} the script's variables: "p8-$version-$platform.tar.gz"."""
    text = template.format(version="$version", platform="$platform")
    if re.search(r'["\\`]', template) or "$" in template:
        raise Refusal(f"the installer cannot take the file name {template!r} of release/p8.toml")
    return f'"{text}"'


def cases(tarballs):
    """The arms of the script's case over uname -m: each Linux platform's names there, set in the
    description where they are not its processor's name, and the byte order of its programs. Each
    name and value is quoted, as the description takes any string for a name: a quoted pattern
    matches only itself, and nothing in it can end the arm or run as a command."""
    arms = []
    for artifact in tarballs:
        platform = artifact.build.platform
        if platform.system != "Linux":
            continue
        names = " | ".join(shlex.quote(name) for name in platform.uname_names)
        values = f"platform={shlex.quote(platform.name)} order={shlex.quote(platform.byte_order)}"
        arms.append(f"{names}) {values} ;;")
    return "\n        ".join(arms)


def check(download_url):
    """Refuses, before the build, an address the script cannot download from as it is."""
    check_download_url(download_url)


def make(file, into, release, settings, download_url, signing_key):
    """The installer, downloading from DOWNLOAD_URL the artifacts of the format SETTINGS name."""
    url = download_url.rstrip("/") + "/"
    tarballs = release.artifacts_of(settings["installs"])
    tarball = release.formats[settings["installs"]]
    inside = {n: str(Path(tarball["root"], tarball["ships"][n], n)) for n in ("p8", "p8.1")}
    values = {
        "version": shlex.quote(release.version),
        "url": shlex.quote(url),
        "installer_url": shlex.quote(url + file.name),
        "checksums": shlex.quote(release.file("checksums")),
        "signature": shlex.quote(release.file("signature")),
        "public_key": shlex.quote(public_key(signing_key) if signing_key else ""),
        "tarball": word(tarball["file"]),
        "program": word(inside["p8"]),
        "manual": word(inside["p8.1"]),
    }
    text = TEMPLATE.read_text().replace("# @platforms@", cases(tarballs))
    write(into / file.name, re.sub(r"@(\w+)@", lambda m: values[m[1]], text))


def tests(add, python, checks, root, download_url):
    if not download_url:
        return
    for row in run(python, checks / "check_installer.py", "--list", capture=True).split():
        add(f"release/installer/{row}", python, checks / "check_installer.py", root, row, skip=True)
