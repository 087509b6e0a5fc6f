#!/usr/bin/env python3
"""The HTTP client of the Windows build, under Wine, against peers that run natively on 127.0.0.1:
the reference Work host (plain loopback HTTP), the reference service (HTTPS with the test
authority), a peer that answers with a garbled
head, and a port where nothing listens. The peers' own counts say what reached them.

  transport.py WINE HTTP_CHECK_EXE
Needs ORVESSA_WORK_HOST and ORVESSA_SERVICE_HOST (native builds of the reference peers).
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "chaos"))
from driver import WorkHost  # noqa: E402

WINE, CHECK = sys.argv[1], sys.argv[2]
PROBE = os.path.join(os.path.dirname(CHECK), "orvessa-probe-check.exe")
SERVICE_NAME, AUTH_NAME = "api.nerith.example", "auth.nerith.example"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class GarbledPeer:
    """Reads a request, answers with a head whose second status line never ends it, then closes."""

    HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nHTTP/1.1 100 Continue: x\r\n\r\nbody"

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(120)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        try:
            while True:
                conn, _ = self.sock.accept()
                with conn:
                    conn.settimeout(30)
                    data = b""
                    while b"\r\n\r\n" not in data:
                        more = conn.recv(4096)
                        if not more:
                            break
                        data += more
                    conn.sendall(self.HEAD)
        except OSError:
            pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WindowsTransportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import chaos
        cls.work = WorkHost(os.environ["ORVESSA_WORK_HOST"])
        cls.service_dir = tempfile.mkdtemp(prefix="orvessa-windows-service-")
        chaos.SERVICE_HOST = os.environ["ORVESSA_SERVICE_HOST"]
        cls.service = chaos.ServiceHost(cls.service_dir)
        cls.garbled = GarbledPeer()

    @classmethod
    def tearDownClass(cls):
        cls.work.stop()
        cls.service.stop()

    def run_cases(self, cases):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(cases, f)
        try:
            out = subprocess.run([WINE, CHECK, windows_path(f.name)], capture_output=True, timeout=600)
        finally:
            os.unlink(f.name)
        self.assertEqual(out.returncode, 0, out.stderr.decode(errors="replace")[-2000:])
        lines = [json.loads(line) for line in out.stdout.decode().splitlines() if line.startswith("{")]
        self.assertEqual(len(lines), len(cases), out.stdout.decode(errors="replace"))
        return lines

    def https(self, path, port, ca, method="GET", body=None):
        case = {"scheme": "https", "method": method, "url": "https://%s%s" % (SERVICE_NAME, path),
                "ca_file": windows_path(ca),
                "connect_to": ["%s:443:127.0.0.1:%d" % (SERVICE_NAME, port)]}
        if body is not None:
            case["body"] = body
            case["headers"] = {"Content-Type": "application/json"}
        return case

    def test_loopback_http_to_the_work_host(self):
        posts_before = len(self.work.call("GET", "/__posts")["posts"])
        self.work.control({"drop_post": {"times": 1, "when": "after_read"}})
        auth = {"Authorization": "Bearer " + self.work.token(), "Content-Type": "application/json"}
        got = self.run_cases([
            {"url": self.work.origin + "/health", "headers": {"Authorization": auth["Authorization"]}},
            {"method": "GET", "url": self.work.origin + "/sessions", "headers": auth},
            # Dropped by the host once it has read it: a failure, and the host saw it once.
            {"method": "POST", "url": self.work.origin + "/sessions", "headers": auth, "body": '{"title":"dropped"}'},
            {"method": "POST", "url": self.work.origin + "/sessions", "headers": auth, "body": '{"title":"kept"}'},
            {"url": "http://127.0.0.1:%d/health" % free_port()},
        ])
        self.assertEqual(got[0]["status"], 200)
        self.assertEqual(got[1]["status"], 200)
        self.assertIn("sessions", json.loads(got[1]["body"]))
        self.assertFalse(got[2]["ok"])
        self.assertEqual(got[2]["failure"], "ReadFailed")
        self.assertTrue(got[3]["ok"], got[3])
        self.assertEqual(got[4], {"ok": False, "failure": "ConnectFailed"})
        posts = self.work.call("GET", "/__posts")["posts"][posts_before:]
        self.assertEqual([json.loads(p["body"])["title"] for p in posts], ["dropped", "kept"])

    def test_https_trusts_only_the_given_roots(self):
        other_ca = os.path.join(self.service_dir, "other-ca.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", os.path.join(self.service_dir, "other-ca.key"), "-out", other_ca, "-days", "2",
                        "-subj", "/CN=Another authority"], check=True, capture_output=True)
        got = self.run_cases([
            self.https("/api/mobile/config", self.service.port, self.service.ca),
            self.https("/api/mobile/config", self.service.port, other_ca),
            self.https("/api/mobile/config", self.service.port, "/etc/ssl/certs/ca-certificates.crt"),
        ])
        self.assertEqual(got[0]["status"], 200, got[0])
        self.assertTrue(json.loads(got[0]["body"])["supabase_publishable_key"].startswith("sb_publishable_"))
        self.assertEqual(got[1], {"ok": False, "failure": "TlsFailed"})
        self.assertEqual(got[2], {"ok": False, "failure": "TlsFailed"})

    def test_the_library_speaks_http1_only_and_each_request_goes_out_once(self):
        # Built without an HTTP/2 library, libcurl cannot offer h2, so it can never resend a request
        # whose stream was refused; a POST the service answers with an error reached it once.
        self.service.control({"reset_counts": True})
        got = self.run_cases([
            {"library": True},
            self.https("/api/orvessa/chat", self.service.port, self.service.ca, "POST", '{"request_id":"w1"}'),
        ])
        self.assertEqual(got[0]["http2"], False, got[0])
        self.assertIn("Schannel", got[0]["ssl"])
        self.assertEqual(got[1].get("status"), 401, got[1])  # no bearer: refused, but it arrived
        routes = self.service.call("GET", "/__counts")["routes"]
        self.assertEqual(routes.get("POST /api/orvessa/chat"), 1)

    def test_a_garbled_head_is_no_answer(self):
        got = self.run_cases([{"url": "http://127.0.0.1:%d/x" % self.garbled.port}])
        self.assertEqual(got[0], {"ok": False, "failure": "MalformedResponse"})


class HealthPeer:
    """A direct endpoint on loopback: its health path answers 200."""

    def __init__(self):
        import http.server

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200 if self.path == "/api/direct/health" else 404)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class WindowsProbeTest(unittest.TestCase):
    def choose(self, direct_url):
        env = dict(os.environ, ORVESSA_DIRECT_URL=direct_url)
        out = subprocess.run([WINE, PROBE], capture_output=True, timeout=120, env=env)
        self.assertEqual(out.returncode, 0, out.stderr.decode(errors="replace")[-2000:])
        return json.loads(out.stdout.decode().strip().splitlines()[-1])

    def test_the_chat_page_is_a_direct_endpoint_that_answers_else_the_web_page(self):
        peer = HealthPeer()
        try:
            self.assertEqual(self.choose(peer.origin), {"url": peer.origin, "direct": True})
        finally:
            peer.stop()
        self.assertEqual(self.choose("http://127.0.0.1:%d" % free_port()),
                         {"url": "https://nerith.example/", "direct": False})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
