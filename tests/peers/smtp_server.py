"""SMTPS test peer: TLS from the first byte, on 127.0.0.1, with a throw-away CA.

Two servers behind one script:

  --mode aiosmtpd (default)  a real SMTP server (python3-aiosmtpd), AUTH LOGIN required. It
      accepts the account given by --user/--password and refuses any other. --size N announces
      SIZE N and refuses larger messages; --refuse-rcpt ADDR refuses that recipient;
      --refuse-data refuses every message after its upload; --no-login offers no LOGIN.
      --auth-refusal gmail-535 refuses a wrong login with Gmail's multi-line
      "535-5.7.8 Username and Password not accepted."; gmail-534 refuses every login, the right
      one too, with Gmail's "534-5.7.9 Application-specific password required.".
      --oauth-token T offers AUTH XOAUTH2 and takes it for --user with that access token alone;
      any other token is refused as Gmail does: a 334 with base64 JSON, then, after the client's
      empty line, the multi-line 535-5.7.8.
      --dot-delay S answers the message's final dot only after S seconds (a server that scans
      the message first); the message is kept all the same, also when the client has gone.
      --smtputf8 offers SMTPUTF8 (RFC 6531); without it, a command that is not ASCII is refused
      with "500 Error: strict ASCII mode", as aiosmtpd does.

  --mode scripted  a small hand-written server that misbehaves on purpose. Before each
      connection it reads <workdir>/script.json (if present), e.g.
        {"stage": "rcpt", "action": "reply", "reply": "550 5.1.1 No such user"}
      stage: greeting, ehlo, auth, user, pass, mail, rcpt, data, upload, dot, quit
      action: stall (go silent), close, 421, reply (the given reply instead of the usual one),
              long (a 600-byte reply line), runon (4000 bytes without a line end),
              malformed (a line that is no reply),
              endless (continuation lines "334-..." without end, until the client goes),
              throttle (upload only: pause "pause" seconds after every "every" bytes)
      Further keys: "size" (announce SIZE), "mechanisms" (the AUTH line, default "LOGIN PLAIN"),
      "upload_after" (bytes of message data before the upload stage acts, default 65536),
      "smtputf8" (true: offer SMTPUTF8).
      --plain speaks in the clear, to show that the client refuses to.

  Both: --cert-host NAME serves a certificate for that DNS name alone, which a client that
  reaches the peer on 127.0.0.1 must refuse.

Both record every connection in <workdir>/conn-<n>.jsonl, one JSON object a line:
  {"cmd": "MAIL FROM:<a@b> SIZE=12"}, {"auth": {"user": ..., "password": ...}},
  {"data_bytes": n}, {"message": "<path>"}, {"misbehave": stage}, {"eof": true} (the client
  closed first), {"closed": true} (the session is over)
and every accepted message as <workdir>/msg-<n>.eml (CRLF, dot-stuffing undone) with its
envelope and what Python's email package reads in it in <workdir>/msg-<n>.json.

Prints {"port": P, "ca": "<ca.pem>", "workdir": "<dir>"} when ready; serves until terminated.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import hashlib
import itertools
import json
import os
import signal
import socket
import ssl
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testca  # noqa: E402

WORKDIR = "."
_conn_counter = itertools.count(1)
_msg_counter = itertools.count(1)
_lock = threading.Lock()


class ConnLog:
    def __init__(self):
        with _lock:
            self.n = next(_conn_counter)
        self.path = os.path.join(WORKDIR, "conn-%d.jsonl" % self.n)
        open(self.path, "w").close()

    def __call__(self, **entry):
        with open(self.path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def analyse(raw):
    """What a reader of the message sees, through Python's email package."""
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    header_block = raw.split(b"\r\n\r\n", 1)[0]
    stripped = raw.replace(b"\r\n", b"")
    parts = []
    defects = [str(d) for d in msg.defects]
    if msg.is_multipart():
        for part in msg.iter_parts():
            defects += [str(d) for d in part.defects]
            payload = part.get_payload(decode=True) or b""
            info = {
                "content_type": part.get_content_type(),
                "charset": part.get_param("charset"),
                "format": part.get_param("format"),
                "cte": part.get("Content-Transfer-Encoding"),
                "disposition": part.get_content_disposition(),
                "filename": part.get_filename(),
                "name": part["Content-Type"].params.get("name") if part["Content-Type"] else None,
                "size": len(payload),
                "sha256": hashlib.sha256(payload).hexdigest(),
            }
            if part.get_content_maintype() == "text":
                info["text"] = part.get_content()
            parts.append(info)
    return {
        "headers": [[k, str(v)] for k, v in msg.items()],
        "raw_headers": header_block.decode("ascii", "replace"),
        "content_type": msg.get_content_type(),
        "boundary": msg.get_boundary(),
        "cte": msg.get("Content-Transfer-Encoding"),
        "defects": defects,
        "parts": parts,
        "bare_line_ends": b"\n" in stripped or b"\r" in stripped,
        "ends_with_crlf": raw.endswith(b"\r\n"),
        "size": len(raw),
    }


def save_message(log, mail_from, rcpt_tos, mail_options, raw):
    with _lock:
        n = next(_msg_counter)
    eml = os.path.join(WORKDIR, "msg-%d.eml" % n)
    with open(eml, "wb") as f:
        f.write(raw)
    info = {"conn": log.n, "mail_from": mail_from, "rcpt_tos": rcpt_tos,
            "mail_options": mail_options, "analysis": analyse(raw)}
    tmp = os.path.join(WORKDIR, "msg-%d.json.tmp" % n)
    with open(tmp, "w") as f:
        json.dump(info, f)
    os.rename(tmp, os.path.join(WORKDIR, "msg-%d.json" % n))
    log(message=eml)


# What Gmail answers today to a normal password, and to an account that needs an app password.
GMAIL_REFUSALS = {
    "gmail-535": "535-5.7.8 Username and Password not accepted. For more information, go to\r\n"
                 "535 5.7.8  https://support.google.com/mail/?p=BadCredentials x1-2.3 - gsmtp",
    "gmail-534": "534-5.7.9 Application-specific password required. For more information, go to\r\n"
                 "534 5.7.9  https://support.google.com/mail/?p=InvalidSecondFactor x1-2.3 - gsmtp",
}


# Gmail's answer to an access token it does not take, before its 535.
GMAIL_XOAUTH2_ERROR = json.dumps({"status": "400", "schemes": "Bearer",
                                  "scope": "https://mail.google.com/"})


def server_ssl_context(folder, host=None):
    ca, cert, key = testca.make_server_cert(os.path.join(folder, "certs"), host)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    return ctx, ca


def ready(port, ca):
    print(json.dumps({"port": port, "ca": ca, "workdir": WORKDIR}), flush=True)


# --- aiosmtpd ---------------------------------------------------------------------------------

def run_aiosmtpd(args):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

    ctx, ca = server_ssl_context(WORKDIR, args.cert_host)

    class RecordingSMTP(SMTP):
        def connection_made(self, transport):
            self.conn_log = ConnLog()
            super().connection_made(transport)

        def connection_lost(self, error):
            self.conn_log(closed=True)
            super().connection_lost(error)

    def recorded(name):
        original = getattr(SMTP, "smtp_" + name)

        async def wrapper(self, arg):
            self.conn_log(cmd=name if arg is None else "%s %s" % (name, arg))
            return await original(self, arg)
        return wrapper

    for name in ("HELO", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT", "RSET", "NOOP"):
        setattr(RecordingSMTP, "smtp_" + name, recorded(name))

    async def auth_XOAUTH2(self, server, args):
        try:
            fields = base64.b64decode(args[1], validate=True).decode("utf-8").split("\x01")
            user = fields[0][len("user="):] if fields[0].startswith("user=") else None
            token = fields[1][len("auth=Bearer "):] if fields[1].startswith("auth=Bearer ") else None
            well_formed = user is not None and token is not None and fields[2:] == ["", ""]
        except (IndexError, ValueError):
            user, token, well_formed = None, None, False
        entry = {"mechanism": "XOAUTH2", "user": user, "token": token, "well_formed": well_formed}
        if well_formed and user == args_ns.user and token == args_ns.oauth_token:
            server.conn_log(auth=entry)
            return AuthResult(success=True, handled=False, auth_data=user)
        answer = await server.challenge_auth(GMAIL_XOAUTH2_ERROR)
        entry["answer_to_error"] = None if answer is MISSING else answer.decode("latin-1")
        server.conn_log(auth=entry)
        return AuthResult(success=False, handled=False, message=GMAIL_REFUSALS["gmail-535"])

    args_ns = args
    RecordingSMTP.auth_XOAUTH2 = auth_XOAUTH2

    def authenticator(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword):
            user = auth_data.login.decode("utf-8", "replace")
            password = auth_data.password.decode("utf-8", "replace")
            server.conn_log(auth={"mechanism": mechanism, "user": user, "password": password})
            ok = user == args.user and password == args.password
            if args.auth_refusal == "gmail-534":
                return AuthResult(success=False, handled=False,
                                  message=GMAIL_REFUSALS["gmail-534"])
            if not ok and args.auth_refusal == "gmail-535":
                return AuthResult(success=False, handled=False,
                                  message=GMAIL_REFUSALS["gmail-535"])
            return AuthResult(success=ok, handled=False, auth_data=auth_data)
        return AuthResult(success=False, handled=False)

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address in (args.refuse_rcpt or []):
                return "550 5.1.1 No such user"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            server.conn_log(data_bytes=len(envelope.original_content))
            if args.dot_delay:
                server.conn_log(dot_delay=args.dot_delay)
                await asyncio.sleep(args.dot_delay)
            if args.refuse_data:
                return "554 5.6.0 Message refused"
            save_message(server.conn_log, envelope.mail_from, envelope.rcpt_tos,
                         envelope.mail_options, envelope.original_content)
            return "250 2.0.0 OK queued"

    class RecordingController(Controller):
        def factory(self):
            return RecordingSMTP(self.handler, **self.SMTP_kwargs)

    excluded = ["LOGIN"] if args.no_login else []
    if not args.oauth_token:
        excluded.append("XOAUTH2")
    controller = None
    for _ in range(20):  # another process may take the port between look-up and bind
        port = testca.free_port()
        controller = RecordingController(
            Handler(), hostname="127.0.0.1", port=port, ssl_context=ctx,
            authenticator=authenticator, auth_required=True, auth_require_tls=False,
            auth_exclude_mechanism=excluded, enable_SMTPUTF8=args.smtputf8,
            data_size_limit=args.size if args.size else 64 * 1024 * 1024)
        try:
            controller.start()
            break
        except Exception:
            controller = None
    if controller is None:
        sys.exit("smtp_server: no free port")
    ready(port, ca)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    controller.stop()


# --- scripted ---------------------------------------------------------------------------------

def load_script():
    path = os.path.join(WORKDIR, "script.json")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return json.load(f)


async def scripted_session(reader, writer):
    log = ConnLog()
    script = load_script()
    stage = script.get("stage")
    action = script.get("action")

    async def send(text):
        writer.write(text.encode() + b"\r\n")
        await writer.drain()

    async def read_until_eof():
        try:
            while await reader.read(65536):
                pass
        except (ConnectionError, ssl.SSLError, OSError):
            pass

    async def misbehave(at):
        """True when the session is over (the caller returns)."""
        if stage != at:
            return False
        log(misbehave=at, action=action)
        if action == "stall":
            if at == "upload":
                await asyncio.sleep(3600)  # read nothing more: the client's writes back up
            else:
                await read_until_eof()
            return True
        if action == "close":
            writer.close()
            return True
        if action == "421":
            await send("421 4.7.0 Try again later, closing connection")
            writer.close()
            return True
        if action == "long":
            await send("250 " + "x" * 600)
        elif action == "runon":
            writer.write(b"2" * 4000)
            await writer.drain()
        elif action == "malformed":
            await send("hello, this is no reply")
        elif action == "endless":
            try:
                while not writer.is_closing():
                    await send("334-VXNlcm5hbWU6")
            except (ConnectionError, ssl.SSLError, OSError):
                return True
        elif action == "reply":
            await send(script["reply"])
            return "continue"
        await read_until_eof()
        return True

    async def reply_or_misbehave(at, normal):
        """False: the session is over; "replied": the script's reply went instead of normal."""
        outcome = await misbehave(at)
        if outcome is True:
            return False
        if outcome is False:
            for line in normal:
                await send(line)
            return True
        return "replied"

    async def read_line():
        line = await reader.readline()
        if not line:
            return None
        return line.rstrip(b"\r\n").decode("utf-8", "replace")

    try:
        if not await reply_or_misbehave("greeting", ["220 127.0.0.1 ESMTP scripted"]):
            return
        while True:
            line = await read_line()
            if line is None:
                log(eof=True)
                return
            log(cmd=line)
            verb = line.split(" ", 1)[0].upper()
            if verb in ("EHLO", "HELO"):
                lines = ["250-127.0.0.1", "250-AUTH " + script.get("mechanisms", "LOGIN PLAIN")]
                if "size" in script:
                    lines.append("250-SIZE %d" % script["size"])
                if script.get("smtputf8"):
                    lines.append("250-SMTPUTF8")
                lines.append("250 8BITMIME")
                if not await reply_or_misbehave("ehlo", lines):
                    return
            elif line.upper().startswith("AUTH LOGIN"):
                step = await reply_or_misbehave("auth", ["334 VXNlcm5hbWU6"])
                if step is not True:
                    if step:
                        continue
                    return
                user = await read_line()
                if user is None:
                    log(eof=True)
                    return
                step = await reply_or_misbehave("user", ["334 UGFzc3dvcmQ6"])
                if step is not True:
                    if step:
                        continue
                    return
                password = await read_line()
                if password is None:
                    log(eof=True)
                    return
                log(auth={"user": base64.b64decode(user).decode("utf-8", "replace"),
                          "password": base64.b64decode(password).decode("utf-8", "replace")})
                if not await reply_or_misbehave("pass", ["235 2.7.0 Accepted"]):
                    return
            elif verb == "MAIL":
                if not await reply_or_misbehave("mail", ["250 2.1.0 OK"]):
                    return
            elif verb == "RCPT":
                if not await reply_or_misbehave("rcpt", ["250 2.1.5 OK"]):
                    return
            elif verb == "DATA":
                step = await reply_or_misbehave("data", ["354 Go ahead"])
                if step is not True:
                    if step:
                        continue
                    return
                received = 0
                acted = stage != "upload"
                lines = []
                while True:
                    chunk = await reader.readline()
                    if not chunk:
                        log(data_bytes=received, eof=True)
                        return
                    if chunk == b".\r\n":
                        break
                    received += len(chunk)
                    lines.append(chunk[1:] if chunk.startswith(b".") else chunk)
                    if action == "throttle" and stage == "upload":
                        if received // script["every"] != (received - len(chunk)) // script["every"]:
                            await asyncio.sleep(script["pause"])
                        continue
                    if not acted and received >= script.get("upload_after", 65536):
                        acted = True
                        log(data_bytes=received)
                        if await misbehave("upload") is True:
                            return
                log(data_bytes=received, complete=True)
                if not await reply_or_misbehave("dot", ["250 2.0.0 OK"]):
                    return
            elif verb == "QUIT":
                if not await reply_or_misbehave("quit", ["221 2.0.0 Bye"]):
                    return
                writer.close()
                return
            elif verb in ("RSET", "NOOP"):
                await send("250 OK")
            else:
                await send("500 5.5.1 Unrecognised command")
    except (ConnectionError, ssl.SSLError, OSError) as error:
        log(error=str(error))
    finally:
        log(closed=True)
        if not writer.is_closing():
            writer.close()


def run_scripted(args):
    ctx, ca = server_ssl_context(WORKDIR, args.cert_host)
    use_tls = not args.plain

    async def main():
        server = None
        for _ in range(20):
            port = testca.free_port()
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            # A small receive buffer, so that a stalled reader backs the client's writes up soon.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            try:
                sock.bind(("127.0.0.1", port))
            except OSError:
                sock.close()
                continue
            server = await asyncio.start_server(scripted_session, sock=sock,
                                                ssl=ctx if use_tls else None)
            break
        if server is None:
            sys.exit("smtp_server: no free port")
        ready(port, ca)
        async with server:
            await server.serve_forever()

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    asyncio.run(main())


def main():
    global WORKDIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--mode", choices=["aiosmtpd", "scripted"], default="aiosmtpd")
    parser.add_argument("--user", default="tester@example.com")
    parser.add_argument("--password", default="app-password")
    parser.add_argument("--size", type=int, default=0)
    parser.add_argument("--refuse-rcpt", action="append")
    parser.add_argument("--refuse-data", action="store_true")
    parser.add_argument("--no-login", action="store_true")
    parser.add_argument("--auth-refusal", choices=sorted(GMAIL_REFUSALS))
    parser.add_argument("--oauth-token")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--dot-delay", type=float, default=0)
    parser.add_argument("--smtputf8", action="store_true")
    parser.add_argument("--cert-host")
    args = parser.parse_args()
    WORKDIR = os.path.abspath(args.workdir)
    os.makedirs(WORKDIR, exist_ok=True)
    if args.mode == "aiosmtpd":
        run_aiosmtpd(args)
    else:
        run_scripted(args)


if __name__ == "__main__":
    main()
