"""HTTPS peer for the contacts feed (and a ClientLogin answer, so a test can sign in against it).

Serves GET /m8/feeds/contacts/default/thin as Atom pages built from fixture entries, one page per
--page-size entries, each page but the last with a rel="next" link, each answer with a Set-Cookie
of its own. Every request is recorded, when it arrives, as one JSON line in WORKDIR/requests.jsonl:
{"method", "target", "headers": [[name, value], ...], "tls", "page"}.

Options:
  --fixture FILE        JSON list of entries {"title": text (absent: no title element),
                        "emails": [{"address": text, "primary": text (absent: no attribute)}]}
  --generate N          N more entries made up deterministically (names, one or two addresses)
  --page-size M         entries per page (default 2000)
  --fault PAGE:MODE     (repeatable; pages count from 1) MODE is 500, 401, silent (read the
                        request, never answer), empty (200 with no body), garbage (not XML),
                        notfeed (XML that is no Atom feed), truncated (the page cut in half) or
                        redirect (302 to the same target on localhost)
  --require-token T     feed requests without "Authorization: GoogleLogin auth=T" get 401
  --auth-token T        the token that POST /accounts/ClientLogin hands out (default test-token)
  --next-base URL       scheme://host:port of next links; "{port}" is replaced by our port
                        (default https://127.0.0.1:{port})
  --next-extra QUERY    more query text for next links, after start-index
  --odd-prefixes        bind the namespaces to unusual prefixes and add look-alike elements in
                        other namespaces, which a namespace-aware reader ignores
  --plain               also serve the same over plain HTTP ("plain_port" in the ready line)
  --dump DIR            also write every page's bytes, exactly as served, to DIR/page-NN.xml
                        before the ready line
"""
import argparse
import http.server
import json
import os
import random
import ssl
import sys
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape, quoteattr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testca  # noqa: E402

ATOM = "http://www.w3.org/2005/Atom"
GD = "http://schemas.google.com/g/2005"
FEED_PATH = "/m8/feeds/contacts/default/thin"

FIRST = ["Anna", "bert", "Chloé", "Dmitri", "Eve", "François", "greta", "Hiroshi", "Ines", "Jörg",
         "Kim", "lars", "Mia", "Noël", "Olga", "Pål", "Quinn", "Rosa", "Søren", "Tomás"]
LAST = ["Andersen", "Bäcker", "Chen", "Dubois", "Eriksson", "Fischer", "García", "Hernández",
        "Ivanova", "Jones", "Kowalski", "López", "Müller", "Nowak", "O'Brien", "Petrov", "Quist",
        "Rossi", "Schmidt", "Tanaka"]


def generated_entries(count):
    rng = random.Random(20110304)
    entries = []
    for i in range(count):
        first, last = rng.choice(FIRST), rng.choice(LAST)
        mailbox = f"{first}.{last}.{i}".lower().replace("'", "")
        mailbox = mailbox.encode("ascii", "ignore").decode() or f"contact{i}"
        emails = [{"address": f"{mailbox}@example.com", "primary": "true"}]
        roll = rng.random()
        if roll < 0.2:
            emails.insert(0, {"address": f"{mailbox}@work.example.com"})
        elif roll < 0.23:
            emails = [{"address": f"{mailbox}@example.com"}]  # none primary
        title = f"{first} {last} {i:05d}" if roll > 0.02 else ""
        entries.append({"title": title, "emails": emails})
    return entries


class Pages:
    def __init__(self, args, entries):
        self.args = args
        self.entries = entries
        self.size = max(1, args.page_size)
        self.count = max(1, (len(entries) + self.size - 1) // self.size)
        self.cache = {}
        self.lock = threading.Lock()
        self.port = 0

    def rows_per_page(self):
        """How many entries of each page have a primary address that is not empty."""
        def has_row(entry):
            primary = [e for e in entry.get("emails", []) if e.get("primary", "").lower() == "true"]
            return bool(primary) and bool(primary[0]["address"])
        return [sum(1 for e in self.entries[p * self.size:(p + 1) * self.size] if has_row(e))
                for p in range(self.count)]

    def next_link(self, page):
        base = self.args.next_base.replace("{port}", str(self.port))
        link = f"{base}{FEED_PATH}?max-results=2000&start-index={(page + 1) * self.size + 1}"
        if self.args.next_extra:
            link += "&" + self.args.next_extra
        return link

    def body(self, page):
        with self.lock:
            if page not in self.cache:
                self.cache[page] = self.build(page).encode("utf-8")
            return self.cache[page]

    def build(self, page):
        odd = self.args.odd_prefixes
        a = "a:" if odd else ""
        g = "x:" if odd else "gd:"
        host = f"https://127.0.0.1:{self.port}"
        if odd:
            # gd bound elsewhere: its look-alikes must be ignored.
            ns = (f"xmlns:a='{ATOM}' xmlns:x='{GD}' xmlns:gd='urn:example:not-gdata' "
                  f"xmlns:openSearch='http://a9.com/-/spec/opensearch/1.1/'")
        else:
            ns = (f"xmlns='{ATOM}' xmlns:gd='{GD}' "
                  f"xmlns:openSearch='http://a9.com/-/spec/opensearch/1.1/' "
                  f"xmlns:gContact='http://schemas.google.com/contact/2008' "
                  f"xmlns:batch='http://schemas.google.com/gdata/batch'")
        out = [f"<?xml version='1.0' encoding='UTF-8'?>\n<{a}feed {ns} {g}etag='W/\"CUMBRHo_fip7I2A9WhJT\"'>",
               f"<{a}id>test.user@example.com</{a}id>",
               f"<{a}updated>2011-03-04T05:06:07.890Z</{a}updated>",
               f"<{a}category scheme='{GD}#kind' term='http://schemas.google.com/contact/2008#contact'/>",
               f"<{a}title>Test User's Contacts</{a}title>",
               f"<{a}link rel='{GD}#feed' type='application/atom+xml' href='{host}{FEED_PATH}'/>",
               f"<{a}link rel='self' type='application/atom+xml' href='{host}{FEED_PATH}?max-results=2000'/>"]
        if page + 1 < self.count:
            out.append(f"<{a}link rel='next' type='application/atom+xml' href={quoteattr(self.next_link(page))}/>")
        out += [f"<{a}author><{a}name>Test User</{a}name><{a}email>test.user@example.com</{a}email></{a}author>",
                f"<{a}generator version='1.0' uri='http://www.google.com/m8/feeds'>Contacts</{a}generator>",
                f"<openSearch:totalResults>{len(self.entries)}</openSearch:totalResults>",
                f"<openSearch:startIndex>{page * self.size + 1}</openSearch:startIndex>",
                f"<openSearch:itemsPerPage>{self.size}</openSearch:itemsPerPage>"]
        for number, entry in enumerate(self.entries[page * self.size:(page + 1) * self.size]):
            ident = f"{page * self.size + number:x}a{page:03x}"
            out.append(f"<{a}entry {g}etag='\"Q3c6eTVSLit7I2A9XRdWFUgNQQA.\"'>")
            out.append(f"<{a}id>http://www.google.com/m8/feeds/contacts/test.user%40example.com/base/{ident}</{a}id>")
            out.append(f"<{a}updated>2011-03-04T05:06:07.890Z</{a}updated>")
            out.append("<app:edited xmlns:app='http://www.w3.org/2007/app'>2011-03-04T05:06:07.890Z</app:edited>")
            out.append(f"<{a}category scheme='{GD}#kind' term='http://schemas.google.com/contact/2008#contact'/>")
            if odd:
                out.append("<title>Look-alike title without namespace</title>")
            if "title" in entry:
                title = entry["title"]
                out.append(f"<{a}title>{escape(title)}</{a}title>" if title else f"<{a}title/>")
            out.append(f"<{a}link rel='http://schemas.google.com/contacts/2008/rel#photo' type='image/*' "
                       f"href='{host}/m8/feeds/photos/media/test.user%40example.com/{ident}'/>")
            out.append(f"<{a}link rel='self' type='application/atom+xml' "
                       f"href='{host}/m8/feeds/contacts/test.user%40example.com/thin/{ident}'/>")
            out.append(f"<{a}link rel='edit' type='application/atom+xml' "
                       f"href='{host}/m8/feeds/contacts/test.user%40example.com/thin/{ident}'/>")
            if odd:
                out.append("<gd:email primary='true' address='lookalike@example.invalid'/>")
            for email in entry.get("emails", []):
                attrs = f" rel='{GD}#other' address={quoteattr(email['address'])}"
                if "primary" in email:
                    attrs += f" primary={quoteattr(email['primary'])}"
                out.append(f"<{g}email{attrs}/>")
            out.append(f"<{g}phoneNumber rel='{GD}#mobile'>+1 555 01{number % 100:02d}</{g}phoneNumber>")
            out.append(f"</{a}entry>")
        out.append(f"</{a}feed>\n")
        return "\n".join(out)


def make_handler(args, pages, record):
    faults = {}
    for item in args.fault:
        page, mode = item.split(":", 1)
        faults[int(page) - 1] = mode

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def answer(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if body:
                self.wfile.write(body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            self.rfile.read(length)  # the form holds a password: never recorded
            record(self, None)
            if urllib.parse.urlsplit(self.path).path == "/accounts/ClientLogin":
                reply = f"SID=sid-value\nLSID=lsid-value\nAuth={args.auth_token}\n".encode()
                self.answer(200, reply, [("Content-Type", "text/plain")])
            else:
                self.answer(404)

        def do_GET(self):
            target = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(target.query)
            page = 0
            if "start-index" in query:
                page = max(0, (int(query["start-index"][0]) - 1) // pages.size)
            record(self, page)
            if target.path != FEED_PATH or page >= pages.count:
                self.answer(404)
                return
            if args.require_token is not None and \
                    self.headers.get("Authorization") != f"GoogleLogin auth={args.require_token}":
                self.answer(401, b"<HTML><BODY>Token invalid</BODY></HTML>",
                            [("Content-Type", "text/html")])
                return
            mode = faults.get(page)
            cookie = ("Set-Cookie", f"page{page}=visited-{page}; Path=/")
            atom = ("Content-Type", "application/atom+xml; charset=UTF-8")
            if mode == "silent":
                while True:
                    time.sleep(3600)
            elif mode in ("500", "401"):
                self.answer(int(mode), b"<HTML><BODY>Refused</BODY></HTML>", [cookie])
            elif mode == "empty":
                self.answer(200, b"", [cookie, atom])
            elif mode == "garbage":
                self.answer(200, b"this is <<< not XML at all", [cookie, atom])
            elif mode == "notfeed":
                self.answer(200, b"<?xml version='1.0'?><html><body>Not a feed</body></html>", [cookie, atom])
            elif mode == "truncated":
                body = pages.body(page)
                self.answer(200, body[:len(body) // 2], [cookie, atom])
            elif mode == "redirect":
                location = f"https://localhost:{pages.port}{self.path}"
                self.answer(302, b"", [cookie, ("Location", location)])
            else:
                self.answer(200, pages.body(page), [cookie, atom])

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--fixture")
    parser.add_argument("--generate", type=int, default=0)
    parser.add_argument("--page-size", type=int, default=2000)
    parser.add_argument("--fault", action="append", default=[])
    parser.add_argument("--require-token")
    parser.add_argument("--auth-token", default="test-token")
    parser.add_argument("--next-base", default="https://127.0.0.1:{port}")
    parser.add_argument("--next-extra", default="")
    parser.add_argument("--odd-prefixes", action="store_true")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--dump")
    args = parser.parse_args()

    entries = []
    if args.fixture:
        with open(args.fixture, encoding="utf-8") as f:
            entries += json.load(f)
    entries += generated_entries(args.generate)
    pages = Pages(args, entries)

    log_path = os.path.join(args.workdir, "requests.jsonl")
    log_lock = threading.Lock()
    log_file = open(log_path, "a", encoding="utf-8")

    def record(handler, page):
        line = {"method": handler.command, "target": handler.path,
                "headers": [[k, v] for k, v in handler.headers.items()],
                "tls": isinstance(handler.connection, ssl.SSLSocket), "page": page}
        with log_lock:
            log_file.write(json.dumps(line) + "\n")
            log_file.flush()

    ca, cert, key = testca.make_server_cert(os.path.join(args.workdir, "certs"))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)

    handler = make_handler(args, pages, record)
    http.server.ThreadingHTTPServer.daemon_threads = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    # The handshake happens in each connection's own thread, so one silent client blocks nobody.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    pages.port = server.server_address[1]
    if args.dump:
        os.makedirs(args.dump, exist_ok=True)
        for page in range(pages.count):
            with open(os.path.join(args.dump, f"page-{page + 1:02d}.xml"), "wb") as f:
                f.write(pages.body(page))
    ready = {"port": pages.port, "ca": ca, "requests": log_path, "pages": pages.count,
             "entries": len(entries),
             "rows_per_page": pages.rows_per_page()}
    if args.plain:
        plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=plain.serve_forever, daemon=True).start()
        ready["plain_port"] = plain.server_address[1]
    print(json.dumps(ready), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
