"""Minimal Debian systems for the tests that install the release as a user would: one of each
Debian release the description names, made once by tools/install-deps with mmdebstrap (apt and
what Debian requires, curl, wget, minisign, a user "user"; Debian's own sources removed) and kept
as /var/cache/p8/roots/<code name>.tar. Each test unpacks a fresh one into its build tree.

A test that uses them runs isolated(): in mount and network namespaces of its own, entered as
root, so that its servers on fixed ports meet no other test's, its mounts go when it ends however
it ends, and nothing it does reaches the machine's network."""

import atexit
import functools
import http.server
import ipaddress
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
from pathlib import Path
from urllib.parse import urlsplit

from made import ROOTS

SKIPPED = 77
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def isolated():
    """Runs the calling script again in namespaces of its own, with the loopback up; or skips."""
    if os.environ.get("P8_ISOLATED") == str(os.getppid()):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if os.geteuid() != 0:
        print(f"SKIP: {sys.argv[0]} enters Debian systems with chroot, which needs root")
        sys.exit(SKIPPED)
    command = ["unshare", "--mount", "--net", "--propagation=private", sys.executable, *sys.argv]
    with subprocess.Popen(command, env={**os.environ, "P8_ISOLATED": str(os.getpid())}) as child:
        sys.exit(child.wait())


class Root:
    """A fresh copy of the minimal Debian system CODENAME, unpacked into FOLDER."""

    def __init__(self, codename, folder):
        tarball = ROOTS / f"{codename}.tar"
        if not tarball.exists():
            print(f"SKIP: no Debian {codename} system in {ROOTS}: tools/install-deps (as root)")
            sys.exit(SKIPPED)
        self.codename, self.path = codename, Path(folder)
        shutil.rmtree(self.path, ignore_errors=True)
        self.path.mkdir(parents=True)
        subprocess.run(["tar", "-xf", tarball, "-C", self.path], check=True)
        subprocess.run(["mount", "-t", "proc", "proc", self.path / "proc"], check=True)

    def run(self, script, user=False, env=None, check=True):
        """Runs the shell SCRIPT in the system, as root or as "user" in their home, as a login
        shell would set them up; returns what it did."""
        home = "/home/user" if user else "/root"
        environment = {"PATH": PATH, "HOME": home, "LC_ALL": "C.UTF-8", **(env or {})}
        as_user = ["--userspec=user:user"] if user else []
        command = ["chroot", *as_user, self.path, "/bin/sh", "-c", f'cd "$HOME" && {script}']
        done = subprocess.run(command, env=environment, capture_output=True, text=True)
        if check and done.returncode != 0:
            raise AssertionError(
                f"{script!r} in {self.codename} exited with {done.returncode}:\n"
                f"{done.stdout}{done.stderr}"
            )
        return done

    def unmount(self):
        """Unmounts what is mounted in the system, its /proc and any a test added, deepest first;
        umount --recursive takes only a mount point, which the system's folder is not."""
        mounts = [line.split()[4] for line in Path("/proc/self/mountinfo").read_text().splitlines()]
        for target in sorted((m for m in mounts if m.startswith(f"{self.path}/")), reverse=True):
            subprocess.run(["umount", "--lazy", target], check=True)


@functools.cache
def authority():
    """A throwaway certificate authority, for this test alone: (its certificate, its key), PEM
    files in a scratch folder removed when the test ends."""
    folder = Path(tempfile.mkdtemp(prefix="p8-authority."))
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    certificate, key = folder / "authority.pem", folder / "authority.key"
    openssl(
        "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
        "-days", "2", "-subj", "/CN=p8's tests' throwaway authority",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign",
    )  # fmt: skip
    return certificate, key


def openssl(*arguments):
    done = subprocess.run(["openssl", *arguments], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"openssl {arguments[0]} failed:\n{done.stderr}")


def certificate_for(host):
    """A server certificate for HOST, a host name or an IP address, from authority(): (its
    certificate, its key)."""
    folder = authority()[0].parent
    try:
        subject = f"IP:{ipaddress.ip_address(host)}"
    except ValueError:
        subject = f"DNS:{host}"
    certificate, key = folder / f"{host}.pem", folder / f"{host}.key"
    openssl(
        "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
        "-days", "2", "-subj", f"/CN={host}", "-CA", authority()[0], "-CAkey", authority()[1],
        "-addext", f"subjectAltName={subject}", "-addext", "basicConstraints=critical,CA:FALSE",
        "-addext", "keyUsage=critical,digitalSignature,keyEncipherment",
        "-addext", "extendedKeyUsage=serverAuth",
    )  # fmt: skip
    return certificate, key


def trusted(bundle, url):
    """Where URL is https, the CA bundle BUNDLE (a system's ca-certificates.crt, which curl,
    wget, apt and dnf read on Debian) trusting authority() too, made where absent."""
    if urlsplit(url).scheme != "https":
        return
    bundle = Path(bundle)
    bundle.parent.mkdir(parents=True, exist_ok=True)
    held = bundle.read_bytes() if bundle.exists() else b""
    bundle.write_bytes(held + (b"\n" if held and not held.endswith(b"\n") else b"") +
                       authority()[0].read_bytes())  # fmt: skip
    bundle.chmod(0o644)


class Server(http.server.ThreadingHTTPServer):
    def shutdown_request(self, request):
        """Over HTTPS, ends each connection with TLS's close_notify, as a web server does, before
        closing it: OpenSSL 3 clients, as Debian 13's apt, refuse a response whose end, which an
        HTTP/1.0 server marks by closing, comes without it."""
        if isinstance(request, ssl.SSLSocket):
            try:
                request = request.unwrap()
            except (OSError, ValueError):
                pass  # a client that left first: the socket is closed below all the same
        super().shutdown_request(request)


@functools.cache
def serve(folder, url):
    """Serves FOLDER on 127.0.0.1 at the port of the address URL, as a plain static web server,
    until the test ends: over HTTP, or for an https address over HTTPS, with a certificate for
    its host name from authority(). What it logs goes to standard error."""
    address = urlsplit(url)
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(folder))
    default = {"http": 80, "https": 443}[address.scheme]
    server = Server(("127.0.0.1", address.port or default), handler)
    if address.scheme == "https":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*certificate_for(address.hostname))
        # Each connection's handshake in its own thread, as it reads the request.
        server.socket = context.wrap_socket(
            server.socket, server_side=True, do_handshake_on_connect=False
        )
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server
