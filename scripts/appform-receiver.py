#!/usr/bin/env python3
"""A minimal receiver for the web page's application files (python3's standard library only).

The page posts each application file to the address its appform.json names: a POST of the file's
bytes (application/octet-stream) with its name in Content-Disposition (filename*=UTF-8''...). From
a page on another origin the browser first asks with an OPTIONS preflight. This answers both, for
the page origins it is told, and keeps each file in a spool directory under a name of its own:

  scripts/appform-receiver.py --origin https://apply.example.org --spool /srv/applications

and the page's appform.json: {"submit": "https://apply.example.org:8443/submit"}. Browsers send
only to https (or to http on the applicant's own machine): give it --cert and --key, or put it
behind a web server that speaks TLS and passes the requests on. Each file is stored as
UTC-TIME-RANDOM-NAME (the name as the applicant typed it, with anything a path could take for
its own made harmless), written whole under a temporary name first, so that readers of the spool
never see half a file. One line on standard error for each request.
"""

import argparse
import datetime
import http.server
import os
import secrets
import socket
import ssl
import sys
import urllib.parse

# The largest file taken: an application file is a few kilobytes.
DEFAULT_MAX_BYTES = 64 * 1024


def parse_args(argv):
    p = argparse.ArgumentParser(description="Receives the web page's application files.")
    p.add_argument("--origin", action="append", required=True,
                   help="a page origin allowed to send (scheme://host[:port]); repeat for more")
    p.add_argument("--spool", required=True, help="the directory the files are kept in")
    p.add_argument("--bind", default="127.0.0.1", help="the address to listen on (127.0.0.1)")
    p.add_argument("--port", type=int, default=8081, help="the port to listen on (8081; 0: any)")
    p.add_argument("--path", default="/submit", help="the path the page posts to (/submit)")
    p.add_argument("--max-bytes", type=int, default=DEFAULT_MAX_BYTES,
                   help="the largest file taken (%d)" % DEFAULT_MAX_BYTES)
    p.add_argument("--cert", help="a TLS certificate chain (PEM), to answer https itself")
    p.add_argument("--key", help="the certificate's private key (PEM)")
    args = p.parse_args(argv)
    if bool(args.cert) != bool(args.key):
        p.error("--cert and --key go together")
    args.origin = [o.rstrip("/") for o in args.origin]
    return args


def file_name_of(disposition):
    """The name in a Content-Disposition header's filename*=UTF-8''..., or None."""
    for part in disposition.split(";"):
        key, _, value = part.strip().partition("=")
        if key.strip().lower() != "filename*":
            continue
        charset, _, rest = value.strip().partition("'")
        _language, _, encoded = rest.partition("'")
        if charset.lower() != "utf-8":
            return None
        try:
            return urllib.parse.unquote(encoded, encoding="utf-8", errors="strict")
        except UnicodeDecodeError:
            return None
    return None


def safe_name(name):
    """The applicant's name as one harmless path component: no separators, no control codes, no
    leading dot, at most 100 characters."""
    out = "".join("_" if c in "/\\" or ord(c) < 32 or ord(c) == 127 else c for c in name)
    out = out.lstrip(".")[:100]
    return out or "application"


class Receiver(http.server.BaseHTTPRequestHandler):
    server_version = "appform-receiver"
    protocol_version = "HTTP/1.1"
    timeout = 30  # a client that stops sending holds a thread no longer than this

    def allowed_origin(self):
        origin = self.headers.get("Origin", "")
        return origin if origin in self.server.args.origin else None

    def answer(self, code, origin, extra=None, body=b""):
        self.send_response(code)
        if origin:
            self.send_header("Access-Control-Allow-Origin", origin)
            self.send_header("Vary", "Origin")
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def do_OPTIONS(self):
        origin = self.allowed_origin()
        if urllib.parse.urlsplit(self.path).path != self.server.args.path or not origin:
            self.answer(403, None)
            return
        self.answer(204, origin, {
            "Access-Control-Allow-Methods": "POST",
            "Access-Control-Allow-Headers": "Content-Type, Content-Disposition",
            "Access-Control-Max-Age": "86400",
        })

    def refuse(self, code, origin, body=b""):
        # What is left of the request is never read: the connection ends with the answer.
        self.close_connection = True
        self.answer(code, origin, body=body)

    def do_POST(self):
        origin = self.allowed_origin()
        if urllib.parse.urlsplit(self.path).path != self.server.args.path:
            self.refuse(404, origin)
            return
        if not origin:
            self.refuse(403, None)
            return
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            self.refuse(411, origin)
            return
        if length < 0 or length > self.server.args.max_bytes:
            self.refuse(413, origin)
            return
        name = file_name_of(self.headers.get("Content-Disposition", ""))
        if name is None:
            self.refuse(400, origin, b"no filename*=UTF-8'' in Content-Disposition\n")
            return
        body = self.rfile.read(length)
        if len(body) != length:
            self.close_connection = True
            return
        stored = self.server.store(name, body)
        self.log_message("stored %s (%d bytes) from %s", stored, length, origin)
        self.answer(201, origin)

    def log_message(self, fmt, *args):
        sys.stderr.write("appform-receiver: %s %s\n" % (self.address_string(), fmt % args))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, args, tls=None):
        self.args = args
        self.tls = tls
        host = args.bind.strip("[]")
        if ":" in host:
            self.address_family = socket.AF_INET6
        super().__init__((host, args.port), Receiver)

    def finish_request(self, request, client_address):
        # TLS is taken up in the connection's own thread, so that a client that never finishes
        # its handshake holds up no other.
        if self.tls:
            request.settimeout(Receiver.timeout)
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (OSError, ssl.SSLError) as err:
                sys.stderr.write("appform-receiver: %s no TLS (%s)\n" % (client_address[0], err))
                return
        super().finish_request(request, client_address)

    def store(self, name, body):
        stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
        final = "%s-%s-%s" % (stamp, secrets.token_hex(4), safe_name(name))
        temporary = os.path.join(self.args.spool, ".incoming-" + secrets.token_hex(8))
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o640)
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(body)
                f.flush()
                os.fsync(f.fileno())
            os.rename(temporary, os.path.join(self.args.spool, final))
        except BaseException:
            try:
                os.unlink(temporary)
            except OSError:
                pass
            raise
        return final


def main(argv):
    args = parse_args(argv)
    if not os.path.isdir(args.spool):
        sys.stderr.write("appform-receiver: no directory %s\n" % args.spool)
        return 2
    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
    server = Server(args, tls)
    scheme = "https" if tls else "http"
    host, port = server.server_address[:2]
    shown = "[%s]" % host if ":" in host else host
    print("appform-receiver: listening on %s://%s:%d%s" % (scheme, shown, port, args.path), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
