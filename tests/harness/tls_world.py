"""HTTPS inside one test run: a test certificate authority and the certificates it issues
(made with the openssl command), the run's Wine prefix made to trust that authority, and
nginx server blocks that speak TLS.

Wine reads the host's /etc/ssl/certs/ca-certificates.crt the first time a Windows process
opens its Root store, so a run binds a bundle of its own authorities over that file inside
the run's private mount namespace (isolate.py makes one): the machine and the prefix are left
as they were, and the mount vanishes with the run. Wine matches a certificate's DNS names
only, never an IP address in it: the servers get names (hosts_file.BoundHosts).
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
import guide_config  # noqa: E402

# The certificate and key the guide's HTTPS lines name.
GUIDE_CERTIFICATE = "/etc/ssl/varnobee/fullchain.pem"
GUIDE_KEY = "/etc/ssl/varnobee/privkey.pem"

_CA_CONFIG = """[ca]
default_ca = test
[test]
dir = {dir}
database = {dir}/index.txt
new_certs_dir = {dir}
serial = {dir}/serial
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[any]
commonName = supplied
"""


def _openssl(*args):
    done = subprocess.run(["openssl", *args], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args)}: {done.stderr}")
    return done.stdout


class TestAuthority:
    """A certificate authority of the run's own, in `folder`."""

    def __init__(self, folder, name):
        self.dir = folder
        os.makedirs(folder, exist_ok=True)
        self.cert = os.path.join(folder, "authority.pem")
        self.key = os.path.join(folder, "authority.key")
        self.config = os.path.join(folder, "ca.cnf")
        with open(self.config, "w") as f:
            f.write(_CA_CONFIG.format(dir=folder))
        open(os.path.join(folder, "index.txt"), "w").close()
        with open(os.path.join(folder, "serial"), "w") as f:
            f.write("1000\n")
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", self.cert,
                 "-days", "3", "-subj", f"/CN={name}", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def issue(self, name, dns_names=None, expired=False):
        """A server certificate for `dns_names` (default: `name` alone), and its key: valid from
        yesterday for two days, or expired (all of January 2020)."""
        cert = os.path.join(self.dir, f"{name}.pem")
        key = os.path.join(self.dir, f"{name}.key")
        request = os.path.join(self.dir, f"{name}.csr")
        names = ",".join(f"DNS:{n}" for n in (dns_names or [name]))
        _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
                 "-subj", f"/CN={name}", "-addext", f"subjectAltName={names}",
                 "-addext", "extendedKeyUsage=serverAuth")
        dates = ["-startdate", "20200101000000Z", "-enddate", "20200201000000Z"] if expired else ["-days", "2"]
        _openssl("ca", "-batch", "-notext", "-config", self.config, "-cert", self.cert, "-keyfile", self.key,
                 "-in", request, "-out", cert, *dates)
        return cert, key


def _bind(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True)


def trust_in_this_run(work, authorities):
    """Every Windows process started from now on in this run trusts `authorities` (and no
    other root the machine holds)."""
    bundle = os.path.join(work, "ca-certificates.crt")
    with open(bundle, "w") as out:
        for authority in authorities:
            with open(authority.cert) as f:
                out.write(f.read())
    _bind(bundle, "/etc/ssl/certs/ca-certificates.crt")


def https_server(listen, cert, key, root, protocols=None, ciphers=None):
    """An nginx server block for http_extra, serving `root`, with the TLS lines of the
    deployment guide's HTTPS section (its nginx-tls block), so that what the guide shows is
    what the tests run: TLS on `listen` ("127.0.0.1:8443") with the certificate given (its key
    in the same file when `key` is None), and `protocols` and `ciphers` in place of the
    guide's when a test needs a server the launcher must refuse."""
    lines = guide_config.guide_block("nginx-tls")
    lines = lines.replace("listen 443 ssl;", f"listen {listen} ssl;")
    lines = lines.replace(GUIDE_CERTIFICATE, cert).replace(GUIDE_KEY, key or cert)
    if protocols:
        lines = re.sub(r"ssl_protocols [^;]*;", f"ssl_protocols {protocols};", lines)
    for needed in (f"listen {listen} ssl;", cert, "ssl_protocols"):
        if needed not in lines:
            raise RuntimeError(f"the guide's nginx-tls block has no {needed!r}")
    cipher_line = f"ssl_ciphers {ciphers};" if ciphers else ""
    return f"""
    server {{
{lines}
        {cipher_line}
        server_name _;
        root {root};
        location / {{ }}
    }}"""
