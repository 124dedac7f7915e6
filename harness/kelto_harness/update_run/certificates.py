"""Throwaway certificates for HTTPS on loopback, made with the openssl command: a CA and server certificates it
signs. Used by the main job and by the HTTPS tests under Wine; the CA goes into the Wine prefix's trusted roots."""
import os
import subprocess
import time

# Every certificate lies within its CA's validity, an expired one too (a chain whose periods do not nest is
# refused for that alone).
CA_START, VALID_START = "20190101000000Z", "20200101000000Z"
VALID_DAYS = 30
LOOPBACK_NAMES = ("127.0.0.1", "localhost")


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def valid_end():
    return time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() + VALID_DAYS * 86400))


def _sign(directory, name, ca, extensions, start, end, selfsign=False):
    """Signs name.csr with "openssl ca", the one command that takes any validity period, including a past one."""
    db = os.path.join(directory, name + ".db")
    open(db, "w").close()
    with open(os.path.join(directory, name + ".cnf"), "w") as f:
        f.write("[ca]\ndefault_ca=d\n[d]\ndatabase=%s\nnew_certs_dir=%s\nserial=%s.srl\ndefault_md=sha256\n"
                "policy=p\ncopy_extensions=none\nunique_subject=no\n[p]\ncommonName=supplied\n" % (db, directory, name))
    with open(os.path.join(directory, name + ".srl"), "w") as f:
        f.write("%X\n" % (0x1000 + len(os.listdir(directory))))
    with open(os.path.join(directory, name + ".ext"), "w") as f:
        f.write(extensions)
    signer = ["-selfsign", "-keyfile", name + ".key"] if selfsign else ["-cert", ca + ".pem", "-keyfile", ca + ".key"]
    openssl("ca", "-batch", "-config", name + ".cnf", *signer, "-in", name + ".csr", "-startdate", start, "-enddate",
            end, "-extfile", name + ".ext", "-out", name + ".pem", cwd=directory)


def _request(directory, name, common_name):
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
            "/CN=" + common_name, "-keyout", name + ".key", "-out", name + ".csr", cwd=directory)


def make_ca(directory, name):
    """name.pem and name.key, and name.der for Windows' certificate stores."""
    _request(directory, name, "Kelto test CA " + name)
    _sign(directory, name, None, "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n",
          CA_START, valid_end(), selfsign=True)
    openssl("x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der", cwd=directory)


def make_certificate(directory, name, ca, names, end=None):
    """A server certificate name.pem (key name.key) signed by ca for names; with end, one that ran out then."""
    _request(directory, name, names[0])
    # An address goes in both as an address and as a name: Wine compares only the names.
    alt = ",".join(("IP:%s,DNS:%s" % (n, n)) if n[0].isdigit() else "DNS:" + n for n in names)
    _sign(directory, name, ca, "subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n" % alt,
          VALID_START, end or valid_end())


def _valid_for(path, seconds):
    return os.path.exists(path) and subprocess.run(
        ["openssl", "x509", "-checkend", str(seconds), "-noout", "-in", path],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class LoopbackCertificates:
    """A CA (ca.pem, ca.der) and a certificate it signed for 127.0.0.1 and localhost (server.pem, server.key) in
    one folder, made anew unless both are still valid for a day and the certificate is the CA's."""

    def __init__(self, directory):
        self.directory = os.path.abspath(directory)
        self.ca_pem = os.path.join(self.directory, "ca.pem")
        self.ca_der = os.path.join(self.directory, "ca.der")
        self.certificate = os.path.join(self.directory, "server.pem")
        self.key = os.path.join(self.directory, "server.key")

    def ensure(self):
        if not all(_valid_for(p, 86400) for p in (self.ca_pem, self.certificate)) or not os.path.exists(self.key) \
                or not os.path.exists(self.ca_der) or not self._verifies():
            self.make()
        return self

    def make(self):
        os.makedirs(self.directory, exist_ok=True)
        make_ca(self.directory, "ca")
        make_certificate(self.directory, "server", "ca", list(LOOPBACK_NAMES))
        return self

    def _verifies(self):
        return subprocess.run(["openssl", "verify", "-CAfile", self.ca_pem, self.certificate],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def trust_in_browser(home, ca_pem):
    """An NSS database in home/.pki/nssdb that trusts ca_pem for servers: Chromium started with HOME=home
    accepts the loopback certificate as it would one from a real CA."""
    nssdb = os.path.join(home, ".pki", "nssdb")
    os.makedirs(nssdb, exist_ok=True)
    for name in os.listdir(nssdb):
        os.remove(os.path.join(nssdb, name))
    database = "sql:" + nssdb
    subprocess.run(["certutil", "-N", "-d", database, "--empty-password"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["certutil", "-A", "-d", database, "-t", "C,,", "-n", "Kelto test CA", "-i", ca_pem],
                   check=True, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    # python3 -m kelto_harness.update_run.certificates DIR: the loopback CA and certificate in DIR, for programs that are not Python.
    import sys
    LoopbackCertificates(sys.argv[1]).ensure()
