"""Throw-away certificate authority for the test peers.

make_server_cert(folder) writes ca.pem, server.pem and server.key into folder (once) and returns
their paths. The server certificate is for 127.0.0.1 and localhost, signed by the CA, so clients
verify it with their checks on, trusting ca.pem through TESSARO_CA_FILE. With host, it is for that
DNS name alone (signed by the same kind of CA), so a client that reaches it on 127.0.0.1 finds
that the name does not match.
"""
import os
import subprocess


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_server_cert(folder, host=None):
    os.makedirs(folder, exist_ok=True)
    ca_key = os.path.join(folder, "ca.key")
    ca_pem = os.path.join(folder, "ca.pem")
    key = os.path.join(folder, "server.key")
    csr = os.path.join(folder, "server.csr")
    pem = os.path.join(folder, "server.pem")
    ext = os.path.join(folder, "server.ext")
    if all(os.path.exists(p) for p in (ca_pem, pem, key)):
        return ca_pem, pem, key
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_pem,
             "-days", "2", "-subj", "/CN=Tessaro Test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
             "-subj", "/CN=%s" % (host or "127.0.0.1"))
    names = "DNS:%s" % host if host else "IP:127.0.0.1,DNS:localhost"
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\n" % names +
                "basicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")
    _openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
             "-out", pem, "-days", "2", "-extfile", ext)
    return ca_pem, pem, key


def free_port():
    """A free TCP port on 127.0.0.1 (for servers that cannot bind port 0 themselves)."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
