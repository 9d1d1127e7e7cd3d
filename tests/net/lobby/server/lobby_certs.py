"""Test certificates for the lobby server, made with the openssl command.

`make(folder, kind)` leaves in the folder "ca.pem" (the test CA clients are
told to trust), and "<kind>.pem" / "<kind>.key", the server's certificate
and key:
  good       for 127.0.0.1 and localhost, signed by the test CA, valid now;
  other_ca   the same names, signed by a second CA nobody trusts;
  expired    the same names and CA, valid only in 2020;
  wrong_host signed by the test CA for a name that is not this host.
The CA is made once per folder and reused; each kind is made once.
"""

import datetime
import fcntl
import os
import subprocess
import sys
import tempfile

KINDS = ("good", "other_ca", "expired", "wrong_host")
OPENSSL = "/usr/bin/openssl"

_CA_CONFIG = """[ca]
default_ca = test_ca
[test_ca]
database = {dir}/index.txt
new_certs_dir = {dir}
serial = {dir}/serial
certificate = {dir}/{ca}.pem
private_key = {dir}/{ca}.key
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
[any_name]
commonName = supplied
[server_ext]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = {names}
"""


def _run(args, cwd):
    r = subprocess.run([OPENSSL] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        raise RuntimeError("openssl " + " ".join(args[:2]) + " failed: " + r.stdout.decode(errors="replace"))


def _make_ca(work, name):
    _run(["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
          "-keyout", name + ".key", "-out", name + ".pem", "-days", "3650",
          "-subj", "/CN=Lobby " + name,
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"], work)


def _stamp(t):
    return t.strftime("%Y%m%d%H%M%SZ")


def _sign(work, ca, kind):
    names = "DNS:wrong-host.invalid" if kind == "wrong_host" else "IP:127.0.0.1,DNS:localhost"
    cn = "wrong-host.invalid" if kind == "wrong_host" else "localhost"
    cadir = os.path.join(work, "db-" + kind)
    os.mkdir(cadir)
    open(os.path.join(cadir, "index.txt"), "w").close()
    with open(os.path.join(cadir, "serial"), "w") as f:
        f.write("%016X\n" % int.from_bytes(os.urandom(8), "big"))
    config = os.path.join(cadir, "ca.cnf")
    with open(config, "w") as f:
        f.write(_CA_CONFIG.format(dir=cadir, ca="../" + ca, names=names))
    _run(["req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
          "-keyout", kind + ".key", "-out", kind + ".csr", "-subj", "/CN=" + cn], work)
    now = datetime.datetime.now(datetime.timezone.utc)
    if kind == "expired":
        start, end = datetime.datetime(2020, 1, 1), datetime.datetime(2020, 2, 1)
    else:  # a day back, so a clock a little behind still accepts it
        start, end = now - datetime.timedelta(days=1), now + datetime.timedelta(days=30)
    _run(["ca", "-batch", "-config", config, "-extensions", "server_ext", "-notext",
          "-startdate", _stamp(start), "-enddate", _stamp(end),
          "-in", kind + ".csr", "-out", kind + ".pem"], work)


def make(folder, kind="good"):
    """Paths (ca, cert, key) for one kind, making what is missing."""
    if kind not in KINDS:
        raise ValueError("unknown certificate kind " + kind)
    os.makedirs(folder, exist_ok=True)
    paths = (os.path.join(folder, "ca.pem"), os.path.join(folder, kind + ".pem"),
             os.path.join(folder, kind + ".key"))
    if all(os.path.exists(p) for p in paths):
        return paths
    # Made aside and moved in under a lock, so two servers sharing a folder never
    # see half a set, nor a certificate of one CA beside the other's ca.pem.
    with open(os.path.join(folder, ".lock"), "w") as lock, tempfile.TemporaryDirectory(dir=folder) as work:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if all(os.path.exists(p) for p in paths):
            return paths
        for name in ("ca", "other-ca"):
            src = os.path.join(folder, name + ".pem")
            if os.path.exists(src) and os.path.exists(os.path.join(folder, name + ".key")):
                for ext in (".pem", ".key"):
                    with open(os.path.join(folder, name + ext), "rb") as a, \
                            open(os.path.join(work, name + ext), "wb") as b:
                        b.write(a.read())
            else:
                _make_ca(work, name)
        _sign(work, "other-ca" if kind == "other_ca" else "ca", kind)
        for name in ("ca.pem", "ca.key", "other-ca.pem", "other-ca.key", kind + ".pem", kind + ".key"):
            os.replace(os.path.join(work, name), os.path.join(folder, name))
    return paths


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: lobby_certs.py FOLDER KIND")
    print("\n".join(make(sys.argv[1], sys.argv[2])))
