"""A loopback HTTPS server for the model download tests.

usage: serve.py CERT KEY SIZE   prints "PORT SHA256" of the body, then serves until killed:
  /whole  the body with its length        /nolen  the body, no length, closed at the end
  /404    not found                       /cut    the length, half the body, then closed
  /slow   the body in 64 KiB pieces, 20 ms apart
  /stall  the length, the first piece, then nothing for a minute
"""
import hashlib
import http.server
import socketserver
import ssl
import sys
import time

cert, key, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
body = bytes((i * 7 + 3) % 251 for i in range(size))


class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *a):
        pass

    def do_GET(self):
        p = self.path
        if p == "/404":
            self.send_response(404)
            self.send_header("Content-Length", "9")
            self.end_headers()
            self.wfile.write(b"not found")
            return
        self.send_response(200)
        if p != "/nolen":
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            if p == "/cut":
                self.wfile.write(body[: len(body) // 2])
            elif p == "/slow":
                for i in range(0, len(body), 65536):
                    self.wfile.write(body[i:i + 65536])
                    self.wfile.flush()
                    time.sleep(0.02)
            elif p == "/stall":
                self.wfile.write(body[:65536])
                self.wfile.flush()
                time.sleep(60)
            else:
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


srv = S(("127.0.0.1", 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], hashlib.sha256(body).hexdigest(), flush=True)
srv.serve_forever()
