"""orvessa-service-host over real TLS: both components, the reply stream and the test controls."""
import hashlib
import http.client
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import uuid

BINARY = os.environ["ORVESSA_SERVICE_HOST"]
SERVICE_ORIGIN = os.environ.get("ORVESSA_SERVICE_ORIGIN", "https://api.nerith.example")
AUTH_BASE_URL = os.environ.get("ORVESSA_AUTH_BASE_URL", "https://auth.nerith.example")
SERVICE = urllib.parse.urlsplit(SERVICE_ORIGIN).hostname
AUTH = urllib.parse.urlsplit(AUTH_BASE_URL).hostname
STREAM_SCHEMA = "nerith.orvessa-chat-stream.v1"


class PinnedConnection(http.client.HTTPSConnection):
    """Talks to 127.0.0.1:port while naming `host` in SNI, the certificate check and Host."""

    def __init__(self, host, port, context, timeout=30):
        super().__init__(host, port, context=context, timeout=timeout)
        self.real_port = port

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.real_port), self.timeout)
        self.sock = self._context.wrap_socket(sock, server_hostname=self.host)


class Reply:
    def __init__(self, response, body):
        self.status = response.status
        self.headers = response.headers
        self.body = body

    def json(self):
        return json.loads(self.body)


class ServiceHost:
    def __init__(self):
        self.state_dir = tempfile.mkdtemp(prefix="service-host-")
        self.process = subprocess.Popen([BINARY, "--state-dir", self.state_dir, "--listen", "127.0.0.1:0"],
                                        stdout=subprocess.PIPE, text=True)
        self.origin = self.process.stdout.readline().strip()
        self.ca_file = self.process.stdout.readline().strip()
        self.port = int(self.origin.rsplit(":", 1)[1])
        self.context = ssl.create_default_context(cafile=self.ca_file)
        with open(os.path.join(self.state_dir, "control.token")) as f:
            self.control_token = f.read().strip()
        self.key = self.request("GET", "/api/mobile/config").json()["supabase_publishable_key"]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stdout.close()
        shutil.rmtree(self.state_dir, ignore_errors=True)

    def connection(self, host, timeout=30):
        return PinnedConnection(host, self.port, self.context, timeout)

    def request(self, method, path, body=None, headers=None, host=None, conn=None):
        """One request; the component is chosen by the path unless `host` says otherwise."""
        host = host or (AUTH if path.startswith("/auth/") else SERVICE if path.startswith("/api/") else "localhost")
        own = conn is None
        conn = conn or self.connection(host)
        all_headers = {"Content-Type": "application/json"} if body is not None else {}
        all_headers.update(headers or {})
        data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
        try:
            conn.request(method, path, body=data, headers=all_headers)
            response = conn.getresponse()
            return Reply(response, response.read())
        finally:
            if own:
                conn.close()

    def auth(self, method, path, body=None, token=None):
        headers = {"apikey": self.key}
        if token:
            headers["Authorization"] = "Bearer " + token
        return self.request(method, path, body, headers)

    def control(self, body):
        reply = self.request("POST", "/__control", body, {"X-Control-Token": self.control_token})
        assert reply.status == 200, reply.body
        return reply.json()

    def counts(self):
        return self.request("GET", "/__counts", headers={"X-Control-Token": self.control_token}).json()

    def code_for(self, email):
        reply = self.request("GET", "/__codes?email=" + urllib.parse.quote(email),
                             headers={"X-Control-Token": self.control_token})
        return reply.json()["code"]

    def password_sign_in(self, email="ann@example.org", password="correct horse"):
        self.control({"account": {"email": email, "password": password, "confirmed": True}})
        reply = self.auth("POST", "/auth/v1/token?grant_type=password", {"email": email, "password": password})
        assert reply.status == 200, reply.body
        return reply.json()

    def chat(self, token, request_id, session_id, text, conn=None):
        headers = {"Authorization": "Bearer " + token, "Accept": "application/x-ndjson", "Origin": SERVICE_ORIGIN}
        body = {"request_id": request_id, "session_id": session_id, "text": text}
        return self.request("POST", "/api/orvessa/chat", body, headers, conn=conn)

    def history(self, token, session_id):
        return self.request("GET", "/api/orvessa/sessions?session_id=" + session_id,
                            headers={"Authorization": "Bearer " + token}).json()["session"]


def stream_lines(body):
    return [json.loads(line) for line in body.decode("utf-8").split("\r\n") if line]


def new_ref():
    return str(uuid.uuid4())


class ServiceHostTest(unittest.TestCase):
    def setUp(self):
        self.host = ServiceHost()

    def tearDown(self):
        self.host.stop()

    def test_config_document_and_routing_by_host(self):
        reply = self.host.request("GET", "/api/mobile/config")
        self.assertEqual(reply.status, 200)
        self.assertTrue(reply.headers["Content-Type"].startswith("application/json"))
        doc = reply.json()
        key = doc.pop("supabase_publishable_key")
        self.assertRegex(key, r"^sb_publishable_[A-Za-z0-9_-]{32}$")
        self.assertEqual(doc, {"schema_version": "nerith.mobile-config.v1", "site_url": SERVICE_ORIGIN,
                               "supabase_url": AUTH_BASE_URL, "api_base": "/api/mobile", "access": "account"})
        cases = [
            ("service path under the auth host name", "GET", "/api/mobile/config", AUTH, 421),
            ("auth path under the service host name", "GET", "/auth/v1/user", SERVICE, 421),
            ("unknown service path", "GET", "/api/nothing", SERVICE, 404),
            ("control route without its token", "GET", "/__counts", "localhost", 401),
        ]
        for name, method, path, host, status in cases:
            with self.subTest(name):
                self.assertEqual(self.host.request(method, path, host=host).status, status)

    def test_code_sign_in_round_trip(self):
        email = "Ann@Example.org"
        reply = self.host.auth("POST", "/auth/v1/otp", {"create_user": True, "email": email})
        self.assertEqual((reply.status, reply.json()), (200, {}))
        code = self.host.code_for(email)
        self.assertRegex(code, r"^[0-9]{6}$")
        with open(os.path.join(self.host.state_dir, "codes.json")) as f:
            self.assertEqual(json.load(f), {"ann@example.org": code})

        wrong = "000000" if code != "000000" else "111111"
        refused = self.host.auth("POST", "/auth/v1/verify", {"email": email, "token": wrong, "type": "email"})
        self.assertEqual((refused.status, refused.json()["error_code"]), (403, "otp_expired"))

        before = int(time.time())
        tokens = self.host.auth("POST", "/auth/v1/verify", {"email": email, "token": code, "type": "email"}).json()
        self.assertEqual(tokens["token_type"], "bearer")
        self.assertEqual(tokens["expires_in"], 3600)
        self.assertGreaterEqual(tokens["expires_at"], before + 3600)
        for name in ("access_token", "refresh_token"):
            self.assertRegex(tokens[name], r"^\S+$")

        user = self.host.auth("GET", "/auth/v1/user", token=tokens["access_token"])
        self.assertEqual(user.status, 200)
        record = user.json()
        self.assertRegex(record["id"], r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        self.assertEqual(record["id"], tokens["user"]["id"])
        self.assertEqual((record["email"], record["aud"], record["role"]),
                         ("ann@example.org", "authenticated", "authenticated"))
        self.assertIsInstance(record["email_confirmed_at"], str)

        used = self.host.auth("POST", "/auth/v1/verify", {"email": email, "token": code, "type": "email"})
        self.assertEqual((used.status, used.json()["error_code"]), (403, "otp_expired"))
        logout = self.host.auth("POST", "/auth/v1/logout?scope=local", {}, token=tokens["access_token"])
        self.assertEqual(logout.status, 204)
        after = self.host.auth("GET", "/auth/v1/user", token=tokens["access_token"])
        self.assertEqual((after.status, after.json()["error_code"]), (401, "bad_jwt"))

    def test_authentication_refusals(self):
        self.host.control({"account": {"email": "pat@example.org", "password": "secret-pass", "confirmed": False}})
        key = {"apikey": self.host.key}
        cases = [
            ("no api key", "/auth/v1/otp", {"email": "a@example.org"}, {}, 401, ("message", "No API key found in request")),
            ("wrong api key", "/auth/v1/otp", {"email": "a@example.org"}, {"apikey": "sb_publishable_x"}, 401,
             ("message", "Invalid API key")),
            ("code for an unknown address without sign-up", "/auth/v1/otp",
             {"create_user": False, "email": "nobody@example.org"}, key, 422, ("error_code", "otp_disabled")),
            ("short password", "/auth/v1/signup", {"email": "new@example.org", "password": "five5"}, key, 422,
             ("error_code", "weak_password")),
            ("wrong password", "/auth/v1/token?grant_type=password",
             {"email": "pat@example.org", "password": "other-pass"}, key, 400, ("error_code", "invalid_credentials")),
            ("unconfirmed address", "/auth/v1/token?grant_type=password",
             {"email": "pat@example.org", "password": "secret-pass"}, key, 400, ("error_code", "email_not_confirmed")),
            ("unknown refresh token", "/auth/v1/token?grant_type=refresh_token", {"refresh_token": "nope"}, key, 400,
             ("error_code", "refresh_token_not_found")),
        ]
        for name, path, body, headers, status, (member, value) in cases:
            with self.subTest(name):
                reply = self.host.request("POST", path, body, headers)
                self.assertEqual(reply.status, status, reply.body)
                self.assertEqual(reply.json()[member], value)
                if member == "error_code":
                    self.assertEqual(reply.json()["code"], status)
                    self.assertIsInstance(reply.json()["msg"], str)

    def test_sign_up_waits_for_confirmation_unless_auto_confirmed(self):
        pending = self.host.auth("POST", "/auth/v1/signup", {"email": "sam@example.org", "password": "long enough"})
        self.assertEqual(pending.status, 200)
        self.assertNotIn("access_token", pending.json())
        self.assertIsNone(pending.json()["email_confirmed_at"])
        self.assertIn("confirmation_sent_at", pending.json())
        self.host.control({"auto_confirm": True})
        done = self.host.auth("POST", "/auth/v1/signup", {"email": "kim@example.org", "password": "long enough"})
        self.assertEqual(done.status, 200)
        self.assertIsInstance(done.json()["user"]["email_confirmed_at"], str)
        self.assertEqual(self.host.auth("GET", "/auth/v1/user", token=done.json()["access_token"]).status, 200)

    def test_refresh_rotates_the_refresh_token(self):
        first = self.host.password_sign_in()
        grant = "/auth/v1/token?grant_type=refresh_token"
        second = self.host.auth("POST", grant, {"refresh_token": first["refresh_token"]}).json()
        self.assertNotEqual(second["refresh_token"], first["refresh_token"])
        self.assertNotEqual(second["access_token"], first["access_token"])
        self.assertEqual(second["user"]["id"], first["user"]["id"])
        self.assertEqual(self.host.auth("GET", "/auth/v1/user", token=second["access_token"]).status, 200)
        reused = self.host.auth("POST", grant, {"refresh_token": first["refresh_token"]})
        self.assertEqual((reused.status, reused.json()["error_code"]), (400, "refresh_token_already_used"))
        self.assertEqual(self.host.auth("POST", grant, {"refresh_token": second["refresh_token"]}).status, 200)

    def test_token_faults_and_lifetime(self):
        self.host.control({"token_lifetime": 90, "send_expires_at": False,
                           "token_fault": {"member": "refresh_token", "insert": " ", "foreign_user": True}})
        odd = self.host.password_sign_in()
        self.assertEqual(odd["expires_in"], 90)
        self.assertNotIn("expires_at", odd)
        self.assertIn(" ", odd["refresh_token"])
        looked_up = self.host.auth("GET", "/auth/v1/user", token=odd["access_token"]).json()
        self.assertNotEqual(odd["user"]["id"], looked_up["id"])
        plain = self.host.password_sign_in()
        self.assertNotIn(" ", plain["refresh_token"])
        self.assertEqual(plain["user"]["id"], looked_up["id"])

    def test_chat_stream_history_and_list(self):
        tokens = self.host.password_sign_in()
        access = tokens["access_token"]
        request_id, session_id = new_ref(), new_ref()
        text = "Grüße aus Zürich — " + "x" * 80
        reply = self.host.chat(access, request_id, session_id, text)
        self.assertEqual(reply.status, 200, reply.body)
        self.assertEqual(reply.headers["Content-Type"], "application/x-ndjson")
        self.assertTrue(reply.body.endswith(b"\r\n"))
        lines = stream_lines(reply.body)
        self.assertTrue(all(line["schema_version"] == STREAM_SCHEMA for line in lines))
        self.assertEqual([line["type"] for line in lines], ["delta"] * (len(lines) - 1) + ["completed"])
        self.assertGreaterEqual(len(lines), 3)
        shown = "".join(line["text"] for line in lines[:-1])
        result = lines[-1]["result"]
        self.assertEqual(result["text"], shown)
        self.assertEqual(result, {"outcome": "completed", "session_id": session_id, "request_id": request_id,
                                  "model_id": "reference-model", "text": shown,
                                  "response_digest": hashlib.sha256(shown.encode()).hexdigest()})
        self.assertTrue(any(ord(c) > 0xFFFF for c in shown), "an emoji")
        self.assertTrue(any(0x3000 <= ord(c) <= 0x9FFF for c in shown), "CJK")
        self.assertTrue(any(0x80 <= ord(c) <= 0x24F for c in shown), "an accented letter")

        history = self.host.history(access, session_id)
        self.assertEqual(history["schema_version"], "quenv4.workspace-session-snapshot.v1")
        self.assertEqual(history["messages"], [
            {"role": "user", "content": text, "request_id": request_id},
            {"role": "assistant", "content": shown, "request_id": request_id}])
        self.assertFalse(history["events_truncated"])
        self.assertEqual(self.host.history(access, new_ref())["messages"], [])

        # The same request again is answered alike, counted twice, and recorded once.
        again = self.host.chat(access, request_id, session_id, text)
        self.assertEqual(stream_lines(again.body)[-1]["result"]["text"], shown)
        self.assertEqual(self.host.counts()["chat_requests"][request_id], 2)
        self.assertEqual(len(self.host.history(access, session_id)["messages"]), 2)

        other = new_ref()
        self.host.chat(access, new_ref(), other, "Second conversation")
        listed = self.host.request("GET", "/api/orvessa/sessions", headers={"Authorization": "Bearer " + access})
        self.assertEqual(listed.json()["sessions"], [
            {"session_id": other, "title": "Second conversation", "message_count": 2},
            {"session_id": session_id, "title": text[:72], "message_count": 2}])

        stranger = self.host.password_sign_in("bob@example.org")["access_token"]
        self.assertEqual(self.host.request("GET", "/api/orvessa/sessions?session_id=" + session_id,
                                           headers={"Authorization": "Bearer " + stranger}).status, 403)
        self.assertEqual(self.host.request("GET", "/api/orvessa/sessions").status, 401)

    def test_stream_writes_cut_characters_and_line_ends(self):
        access = self.host.password_sign_in()["access_token"]
        body = json.dumps({"request_id": new_ref(), "session_id": new_ref(), "text": "Hello"}).encode()
        raw = socket.create_connection(("127.0.0.1", self.host.port), 30)
        with self.host.context.wrap_socket(raw, server_hostname=SERVICE) as tls:
            tls.sendall(b"POST /api/orvessa/chat HTTP/1.1\r\nHost: " + SERVICE.encode() +
                        b"\r\nAuthorization: Bearer " + access.encode() +
                        b"\r\nAccept: application/x-ndjson\r\nContent-Type: application/json\r\nConnection: close"
                        b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
            received = b""
            while chunk := tls.recv(65536):
                received += chunk
        head, _, rest = received.partition(b"\r\n\r\n")
        self.assertIn(b"Transfer-Encoding: chunked", head)
        writes = []
        while True:
            size_line, _, rest = rest.partition(b"\r\n")
            size = int(size_line, 16)
            if size == 0:
                break
            writes.append(rest[:size])
            rest = rest[size + 2:]
        self.assertTrue(any(w.endswith(b"\r") for w in writes), "a write ends between CR and LF")
        split = 0
        for w in writes:
            try:
                w.decode("utf-8")
            except UnicodeDecodeError:
                split += 1
        self.assertGreater(split, 0, "a write ends inside a character")
        self.assertEqual(stream_lines(b"".join(writes))[-1]["type"], "completed")

    def test_chat_scenarios(self):
        access = self.host.password_sign_in()["access_token"]
        # (scenario, what the stream shows, what the history keeps)
        cases = [
            ({"scenario": "end_early", "after": 2}, "deltas:2", ["user", "assistant"]),
            ({"scenario": "error", "error": "Model busy."}, "error:Model busy.", ["user"]),
            ({"scenario": "foreign_request"}, "foreign", ["user", "assistant"]),
            ({"scenario": "double_completed"}, "completed:2", ["user", "assistant"]),
            ({"scenario": "mismatch"}, "mismatch", ["user", "assistant"]),
            ({"scenario": "reset", "after": 1}, "broken", ["user", "assistant"]),
            ({"scenario": "end_early", "record_reply": False}, "deltas:2", ["user"]),
            ({"scenario": "normal", "line_end": "lf"}, "lf", ["user", "assistant"]),
        ]
        for scenario, shows, kept in cases:
            with self.subTest(scenario):
                self.host.control({"chat": scenario})
                request_id, session_id = new_ref(), new_ref()
                try:
                    reply = self.host.chat(access, request_id, session_id, "Tell me something")
                except (OSError, http.client.HTTPException):
                    reply = None
                if shows == "broken":
                    self.assertIsNone(reply)
                else:
                    self.assertEqual(reply.status, 200)
                    lines = [json.loads(x) for x in reply.body.decode().splitlines() if x]
                    types = [line["type"] for line in lines]
                    kind, _, value = shows.partition(":")
                    if kind == "deltas":
                        self.assertEqual(types, ["delta"] * int(value))
                    elif kind == "error":
                        self.assertEqual(lines[-1], {"schema_version": STREAM_SCHEMA, "type": "error", "error": value})
                    elif kind == "foreign":
                        self.assertNotEqual(lines[-1]["result"]["request_id"], request_id)
                    elif kind == "completed":
                        self.assertEqual(types.count("completed"), 2)
                    elif kind == "mismatch":
                        shown = "".join(line["text"] for line in lines if line["type"] == "delta")
                        self.assertNotEqual(lines[-1]["result"]["text"], shown)
                    elif kind == "lf":
                        self.assertNotIn(b"\r", reply.body)
                        self.assertEqual(types[-1], "completed")
                roles = [m["role"] for m in self.host.history(access, session_id)["messages"]]
                self.assertEqual(roles, kept)

    def test_refusal_records_nothing_and_carries_a_trace(self):
        access = self.host.password_sign_in()["access_token"]
        trace = "0123456789abcdef0123456789abcdef"
        self.host.control({"chat": {"scenario": "refuse", "status": 429, "code": "BRIDGE_BUSY", "trace": trace}})
        request_id, session_id = new_ref(), new_ref()
        reply = self.host.chat(access, request_id, session_id, "Hi")
        self.assertEqual(reply.status, 429)
        self.assertEqual(reply.headers["X-Nerith-Trace-Id"], trace)
        self.assertEqual(reply.json()["code"], "BRIDGE_BUSY")
        self.assertEqual(self.host.history(access, session_id)["messages"], [])
        self.assertEqual(self.host.counts()["chat_requests"], {request_id: 1})

    def test_unanswered_message_is_settled_by_a_history_control(self):
        access = self.host.password_sign_in()["access_token"]
        self.host.control({"chat": {"scenario": "record_only", "stall_ms": 30000}})
        request_id, session_id = new_ref(), new_ref()
        conn = self.host.connection(SERVICE, timeout=1)
        with self.assertRaises((OSError, http.client.HTTPException)):
            self.host.chat(access, request_id, session_id, "Are you there?", conn=conn).body
        conn.close()
        self.assertEqual([m["role"] for m in self.host.history(access, session_id)["messages"]], ["user"])
        self.host.control({"history": {"session_id": session_id, "request_id": request_id, "content": "Late reply",
                                       "events_truncated": True}})
        history = self.host.history(access, session_id)
        self.assertEqual(history["messages"][-1], {"role": "assistant", "content": "Late reply",
                                                   "request_id": request_id})
        self.assertTrue(history["events_truncated"])

    def test_canned_status_with_trace_header_then_the_normal_answer(self):
        trace = "01234567-89ab-cdef-0123-456789abcdef"
        self.host.control({"route": "GET /api/orvessa/sessions", "status": 500, "body": {"code": "BRIDGE_DOWN"},
                           "headers": {"X-Nerith-Trace-Id": trace}, "times": 1})
        canned = self.host.request("GET", "/api/orvessa/sessions")
        self.assertEqual((canned.status, canned.headers["X-Nerith-Trace-Id"]), (500, trace))
        self.assertEqual(canned.json(), {"code": "BRIDGE_DOWN"})
        self.assertEqual(self.host.request("GET", "/api/orvessa/sessions").status, 401)

    def test_padding_reaches_the_exact_size(self):
        for size in (4194304, 4194305):
            with self.subTest(size):
                self.host.control({"route": "GET /api/mobile/config", "pad_to": size, "times": 1})
                reply = self.host.request("GET", "/api/mobile/config")
                self.assertEqual(len(reply.body), size)
                self.assertEqual(reply.json()["schema_version"], "nerith.mobile-config.v1")

    def test_counts_by_route_without_query(self):
        access = self.host.password_sign_in()["access_token"]
        self.host.control({"reset_counts": True})
        for _ in range(2):
            self.host.request("GET", "/api/orvessa/sessions?session_id=" + new_ref(),
                              headers={"Authorization": "Bearer " + access})
        self.host.auth("POST", "/auth/v1/otp", {"email": "x@example.org"})
        self.assertEqual(self.host.counts(), {"routes": {"GET /api/orvessa/sessions": 2, "POST /auth/v1/otp": 1},
                                              "chat_requests": {}})
        log = self.host.request("GET", "/__requests", headers={"X-Control-Token": self.host.control_token})
        last = log.json()["requests"][-1]
        self.assertEqual((last["method"], last["target"]), ("POST", "/auth/v1/otp"))
        self.assertEqual(last["headers"]["apikey"], self.host.key)
        self.assertEqual(json.loads(last["body"]), {"email": "x@example.org"})

    def test_list_and_history_limits(self):
        access = self.host.password_sign_in()["access_token"]
        self.host.control({"conversations": {"email": "ann@example.org", "count": 130, "messages": 2}})
        listed = lambda: self.host.request("GET", "/api/orvessa/sessions",
                                           headers={"Authorization": "Bearer " + access}).json()["sessions"]
        sessions = listed()
        self.assertEqual(len(sessions), 128)
        self.assertEqual(sessions[0]["title"], "Conversation 130")
        self.assertEqual(sessions[0]["message_count"], 2)
        self.host.control({"list_limit": 129})
        self.assertEqual(len(listed()), 129)

        session_id = new_ref()
        self.host.control({"history": {"session_id": session_id, "email": "ann@example.org", "fill": 3},
                           "history_limit": 4})
        history = self.host.history(access, session_id)
        self.assertEqual([m["content"] for m in history["messages"]],
                         ["Earlier message 2", "Earlier reply 2", "Earlier message 3", "Earlier reply 3"])
        self.assertTrue(history["events_truncated"])
        self.assertEqual(history["messages"][0]["request_id"], history["messages"][1]["request_id"])

    def test_drop_reused_post(self):
        self.host.control({"drop_reused_post": True})
        body = {"create_user": True, "email": "drop@example.org"}
        headers = {"apikey": self.host.key}
        first = self.host.connection(AUTH)
        # A fresh connection's first POST is not dropped.
        self.assertEqual(self.host.request("POST", "/auth/v1/otp", body, headers, conn=first).status, 200)
        with self.assertRaises((OSError, http.client.HTTPException)):
            self.host.request("POST", "/auth/v1/otp", body, headers, conn=first)
        first.close()
        self.assertEqual(self.host.counts()["routes"]["POST /auth/v1/otp"], 2)
        # It happens once: the next reused POST is answered.
        second = self.host.connection(AUTH)
        for _ in range(2):
            self.assertEqual(self.host.request("POST", "/auth/v1/otp", body, headers, conn=second).status, 200)
        second.close()
        self.assertEqual(self.host.counts()["routes"]["POST /auth/v1/otp"], 4)


if __name__ == "__main__":
    unittest.main()
