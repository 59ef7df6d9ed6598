"""A stand-in recognition server for tests where exact replies matter.

It listens on `host` (127.0.0.1 unless given; an IPv6 address makes it an
IPv6 socket, IPv6-only when `v6only` says so) at `port` (one the system
chooses unless given), answers "/" with 200, records every POST (path,
headers, body) and answers it with `reply`, a pair of status and body bytes
that a test may change at any time.
"""
import http.server
import socket
import socketserver
import threading


class StubServer:
    def __init__(self, port=0, host="127.0.0.1", v6only=None):
        self.requests = []
        self.reply = (200, b'{"text": "", "language": ""}')
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self._answer(200, b"ok")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                stub.requests.append((self.path, dict(self.headers), body))
                self._answer(*stub.reply)

            def _answer(self, status, body):
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6 if ":" in host else socket.AF_INET
            # A port just left by a server that shared it stays shareable.
            allow_reuse_port = True

            def server_bind(self):
                if v6only is not None:
                    self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, v6only)
                # The plain bind: no name look-up of the address.
                socketserver.TCPServer.server_bind(self)
                self.server_name, self.server_port = host, self.server_address[1]

        self._server = Server((host, port), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), daemon=True)

    @property
    def port(self):
        return self._server.server_address[1]

    def fileno(self):
        """The listening socket's descriptor."""
        return self._server.fileno()

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(30)
        assert not self._thread.is_alive(), "the stub server did not stop within 30 s"
