"""The accounts host for tests: HTTPS on 127.0.0.1, path /accounts/ClientLogin.

Usage: accounts_server.py --workdir DIR

Prints {"port": N, "ca": "DIR/tls/ca.pem"} when ready and serves until terminated.

Every request is appended to DIR/requests.jsonl as one JSON object: method, path, headers (a list
of [name, value] in the order received), body (the raw bytes as latin-1 text) and form (the
decoded form fields as a list of [name, value] in order, values decoded as UTF-8).

The reply is chosen by DIR/mode.json, read at every request (default {"mode": "ok"}):
  {"mode": "ok"}                       200, lines SID=, LSID=, Auth= (each ending in "\n");
                                       "body" (latin-1 text) replaces those lines
  {"mode": "error", "code": "X"}       403, lines Url=, Error=X, (CaptchaToken= for CaptchaRequired)
  {"mode": "status", "status": 500}    that status with a short body
  {"mode": "gone"}                     404 with a short text/plain body pointing at OAuth 2.0, as
                                       Google's accounts host answers ClientLogin since 2015
  {"mode": "empty"}                    200 with an empty body
  {"mode": "silent"}                   reads the request and never answers
  {"mode": "garbage"}                  bytes that are not HTTP, then closes
  {"mode": "redirect-loop"}            302 back to the same path, every time
  {"mode": "redirect", "status": 307, "location": URL}
                                       that redirect, once per request
  {"mode": "accounts", "accounts": {"user@domain": "password", ...}}
                                       200 when Email and Passwd match an entry, else 403
                                       BadAuthentication
Any mode may add "delay": seconds to wait before answering.
"""
import argparse
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testca  # noqa: E402

WORKDIR = None
LOCK = threading.Lock()


def read_mode():
    try:
        with open(os.path.join(WORKDIR, "mode.json")) as f:
            return json.load(f)
    except FileNotFoundError:
        return {"mode": "ok"}


def parse_form(body):
    fields = []
    for piece in body.split(b"&"):
        if not piece:
            continue
        name, _, value = piece.partition(b"=")
        fields.append([urllib.parse.unquote_to_bytes(name.replace(b"+", b" ")).decode("utf-8", "replace"),
                       urllib.parse.unquote_to_bytes(value.replace(b"+", b" ")).decode("utf-8", "replace")])
    return fields


def record(entry):
    with LOCK:
        with open(os.path.join(WORKDIR, "requests.jsonl"), "a") as f:
            f.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep the test output quiet
        pass

    def _answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        form = parse_form(body)
        record({"method": self.command, "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"), "form": form, "time": time.time()})

        mode = read_mode()
        if mode.get("delay"):
            time.sleep(float(mode["delay"]))
        kind = mode.get("mode", "ok")
        fields = dict(form)
        if kind == "accounts":
            accounts = mode.get("accounts", {})
            email = fields.get("Email")
            if email in accounts and accounts[email] == fields.get("Passwd"):
                kind = "ok"
            else:
                kind, mode = "error", {"code": "BadAuthentication"}

        if kind == "ok":
            body = mode.get("body")
            self._answer(200, body.encode("latin-1") if body is not None
                         else b"SID=sid-value\nLSID=lsid-value\nAuth=auth-token-value\n")
        elif kind == "error":
            code = mode.get("code", "BadAuthentication")
            lines = ["Url=/accounts/ErrorMsg", "Error=" + code]
            if code == "CaptchaRequired":
                lines.append("CaptchaToken=captcha-token")
                lines.append("CaptchaUrl=Captcha?ctoken=captcha-token")
            self._answer(403, ("\n".join(lines) + "\n").encode("ascii"))
        elif kind == "status":
            self._answer(int(mode.get("status", 500)), b"Error=ServiceUnavailable\n")
        elif kind == "gone":
            self._answer(404, b"ClientLogin is no longer available. Please use OAuth 2.0: "
                              b"https://developers.google.com/identity/protocols/oauth2\n")
        elif kind == "empty":
            self._answer(200, b"")
        elif kind == "silent":
            # Hold the connection open without a word until the client gives up.
            self.close_connection = True
            try:
                self.connection.settimeout(120)
                while self.connection.recv(1024):
                    pass
            except (OSError, ssl.SSLError):
                pass
        elif kind == "redirect-loop":
            self.send_response(302)
            self.send_header("Location", "/accounts/ClientLogin")
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
        elif kind == "redirect":
            self.send_response(int(mode.get("status", 307)))
            self.send_header("Location", mode["location"])
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
        elif kind == "garbage":
            self.wfile.write(b"\x00\x01 this is not HTTP \xff\r\n\r\n")
            self.wfile.flush()
            self.close_connection = True
        else:
            self._answer(500, b"unknown test mode\n")

    def do_POST(self):
        self._handle()

    def do_GET(self):
        self._handle()


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context):
        self.context = context
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The handshake runs in the request's own thread, so a client that never completes it
        # cannot stall the others.
        try:
            request.settimeout(30)
            tls = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        try:
            tls.settimeout(None)
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass


def main():
    global WORKDIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--workdir", required=True)
    args = parser.parse_args()
    WORKDIR = args.workdir
    ca, cert, key = testca.make_server_cert(os.path.join(WORKDIR, "tls"))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = TlsServer(("127.0.0.1", 0), context)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print(json.dumps({"port": server.server_address[1], "ca": ca}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
