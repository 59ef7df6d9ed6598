"""A stand-in recognition server for tests where exact replies matter.

It listens on 127.0.0.1 at `port` (one the system chooses unless given), answers "/" with 200,
records every POST (path, headers, body) and answers it with `reply`, a pair
of status and body bytes that a test may change at any time.
"""
import http.server
import threading


class StubServer:
    def __init__(self, port=0):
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
            # A port just left by a server that shared it stays shareable.
            allow_reuse_port = True

        self._server = Server(("127.0.0.1", port), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), daemon=True)

    @property
    def port(self):
        return self._server.server_address[1]

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(30)
        assert not self._thread.is_alive(), "the stub server did not stop within 30 s"
