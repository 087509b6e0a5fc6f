"""The direct service side through orvessa-invoke, against the reference service and authentication host.

Runs inside tests/support/run-keyring: every orvessa-invoke process of a test shares that Secret Service
and one application data folder, so a later process sees what an earlier one saved.
"""
import json
import os
import queue
import re
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

INVOKE = os.environ["ORVESSA_INVOKE"]
SERVICE_HOST = os.environ["ORVESSA_SERVICE_HOST"]

SERVICE_NAME = urllib.parse.urlsplit(os.environ.get("ORVESSA_SERVICE_ORIGIN") or "https://api.nerith.example").hostname
AUTH_NAME = urllib.parse.urlsplit(os.environ.get("ORVESSA_AUTH_BASE_URL") or "https://auth.nerith.example").hostname

SNAPSHOT_KEYS = ["configured", "signed_in", "email", "email_draft", "code_sent", "access_denied", "notice",
                 "session_id", "pending_request", "messages", "conversations"]
REFERENCE = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")

# The direct commands with arguments that would pass their own checks.
DIRECT_COMMANDS = [
    ("bootstrap", {}),
    ("send_code", {"email": "reader@example.test"}),
    ("create_account", {"email": "reader@example.test"}),
    ("create_with_password", {"email": "reader@example.test", "password": "long enough password"}),
    ("sign_in", {"email": "reader@example.test", "secret": "123456", "password": False}),
    ("refresh", {}),
    ("open_conversation", {"id": "0b0e3c1a-7f7e-4c55-9d1e-1f2a3b4c5d6e"}),
    ("new_conversation", {}),
    ("send", {"text": "hello"}),
    ("sign_out", {}),
]
ALL_GRANTS = [arg for name, _ in DIRECT_COMMANDS for arg in ("--grant", "allow-" + name.replace("_", "-"))]

SIGN_IN_FIRST = "Sign in with your Nerith account."
CONNECTED = "Connected. Start a conversation with Orvessa."
UP_TO_DATE = "Conversation is up to date."
REPLY_RECEIVED = "Reply received."
UNCONFIRMED = " Your message is unconfirmed. Check the reply; it will not be sent again automatically."
SAVED_HERE = "Conversation saved on this computer"


class ServiceHost:
    """orvessa-service-host on a free loopback port, with its own test authority, for one test."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="orvessa-service-")
        self.proc = subprocess.Popen([SERVICE_HOST, "--state-dir", self.dir, "--listen", "127.0.0.1:0"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.origin = self.proc.stdout.readline().decode().strip()
        self.ca = self.proc.stdout.readline().decode().strip()
        if not self.origin.startswith("https://127.0.0.1:"):
            raise RuntimeError("service host did not start")
        self.port = int(self.origin.rsplit(":", 1)[1])
        with open(os.path.join(self.dir, "control.token")) as f:
            self.token = f.read().strip()
        self.opener = urllib.request.build_opener(
            urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=self.ca)))

    def connect_to(self):
        return ",".join("%s:443:127.0.0.1:%d" % (name, self.port) for name in (SERVICE_NAME, AUTH_NAME))

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data, method=method)
        req.add_header("X-Control-Token", self.token)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        with self.opener.open(req, timeout=30) as r:
            return json.loads(r.read() or b"null")

    def control(self, body):
        return self.call("POST", "/__control", body)

    def code(self, email):
        return self.call("GET", "/__codes?email=" + urllib.parse.quote(email))["code"]

    def counts(self):
        return self.call("GET", "/__counts")

    def chat_requests(self):
        return self.counts()["chat_requests"]

    def secrets(self):
        """What the host was sent that must stay secret, by kind: bearer tokens, refresh tokens,
        public keys and passwords."""
        found = {"bearer": set(), "refresh_token": set(), "apikey": set(), "password": set()}
        for r in self.call("GET", "/__requests")["requests"]:
            headers = r["headers"]
            auth = headers.get("authorization", "")
            if auth.lower().startswith("bearer ") and auth[7:]:
                found["bearer"].add(auth[7:])
            if headers.get("apikey"):
                found["apikey"].add(headers["apikey"])
            try:
                body = json.loads(r["body"])
            except ValueError:
                continue
            if isinstance(body, dict):
                for member in ("refresh_token", "password"):
                    if isinstance(body.get(member), str) and body[member]:
                        found[member].add(body[member])
        return found

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=30)
        self.proc.stdout.close()


class Answer:
    def __init__(self, raw, events):
        self.raw = raw
        self.value = json.loads(raw)
        self.events = events

    @property
    def snapshot(self):
        return self.value["result"]


class Invoke:
    """One orvessa-invoke process, driven a line at a time."""

    def __init__(self, env, args, pause=None):
        env = dict(env)
        if pause:
            env["ORVESSA_TEST_PAUSE"] = pause
        fd, self.stderr_path = tempfile.mkstemp(prefix="orvessa-invoke-", suffix=".stderr")
        with os.fdopen(fd, "wb") as stderr:
            self.proc = subprocess.Popen([INVOKE, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=stderr, env=env)
        self.lines = queue.Queue()
        self.transcript = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("utf-8").rstrip("\n"))
        self.lines.put(None)

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def output(self):
        return "\n".join(self.transcript) + "\n" + self.stderr()

    def write(self, command, args=None):
        line = {"invoke": command} if args is None else {"invoke": command, "args": args}
        self.proc.stdin.write((json.dumps(line) + "\n").encode())
        self.proc.stdin.flush()

    def next_line(self, timeout=120):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("orvessa-invoke gave no answer; stderr:\n" + self.stderr())
        if line is None:
            raise AssertionError("orvessa-invoke ended; stderr:\n" + self.stderr())
        self.transcript.append(line)
        return line

    def answer(self):
        """The next result or error line, with the events printed before it."""
        events = []
        while True:
            line = self.next_line()
            value = json.loads(line)
            if "event" in value:
                events.append(value)
                continue
            return Answer(line, events)

    def call(self, command, args=None):
        self.write(command, args)
        return self.answer()

    def wait_stderr(self, text, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.stderr():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError("no %r on standard error:\n%s" % (text, self.stderr()))

    def wait_event(self, name, timeout=60):
        deadline = time.time() + timeout
        while True:
            value = json.loads(self.next_line(timeout=max(0.1, deadline - time.time())))
            if value.get("event") == name:
                return value

    def kill(self):
        os.kill(self.proc.pid, signal.SIGKILL)
        return self._ended(30)

    def close(self):
        self.proc.stdin.close()
        return self._ended(120)

    def _ended(self, timeout):
        code = self.proc.wait(timeout=timeout)
        self.reader.join(timeout=30)
        while not self.lines.empty():
            line = self.lines.get()
            if line is not None:
                self.transcript.append(line)
        for pipe in (self.proc.stdin, self.proc.stdout):
            try:
                pipe.close()
            except OSError:
                pass
        return code


def ordered(raw):
    return json.loads(raw, object_pairs_hook=lambda pairs: pairs)


class DirectTestCase(unittest.TestCase):
    def setUp(self):
        self.processes = []
        self.fresh_host_and_folder()

    def fresh_host_and_folder(self):
        """A new service host and an empty application data folder (the keyring stays)."""
        self.host = ServiceHost()
        self.addCleanup(shutil.rmtree, self.host.dir, True)
        self.addCleanup(self.host.stop)
        self.data = tempfile.mkdtemp(prefix="orvessa-data-")
        self.addCleanup(shutil.rmtree, self.data, True)
        self.folder = os.path.join(self.data, "Nerith", "Orvessa")
        self.env = dict(os.environ, LOCALAPPDATA=self.data, ORVESSA_TEST_CA=self.host.ca,
                        ORVESSA_TEST_CONNECT_TO=self.host.connect_to(), ASAN_OPTIONS="detect_leaks=0")
        self.env.pop("ORVESSA_TEST_PAUSE", None)

    def tearDown(self):
        for p in self.processes:
            if p.proc.poll() is None:
                p.kill()

    def start(self, args=None, pause=None):
        p = Invoke(self.env, ALL_GRANTS if args is None else args, pause=pause)
        self.addCleanup(os.unlink, p.stderr_path)
        self.processes.append(p)
        return p

    def finish(self, p):
        self.assertEqual(p.close(), 0, p.stderr())

    def snapshot(self, answer, **expected):
        """The answer is a complete snapshot with its members in their fixed order; returns it."""
        self.assertTrue(answer.raw.startswith('{"result":{"configured":'), answer.raw)
        pairs = ordered(answer.raw)
        self.assertEqual([k for k, _ in pairs], ["result"])
        members = pairs[0][1]
        self.assertEqual([k for k, _ in members], SNAPSHOT_KEYS, answer.raw)
        for _, messages in (m for m in members if m[0] == "messages"):
            for message in messages:
                self.assertEqual([k for k, _ in message], ["role", "content", "request_id"])
        for _, conversations in (m for m in members if m[0] == "conversations"):
            for conversation in conversations:
                self.assertEqual([k for k, _ in conversation], ["id", "title"])
        snap = answer.snapshot
        self.assertRegex(snap["session_id"], REFERENCE)
        for key, value in expected.items():
            self.assertEqual(snap[key], value, "%s in %s" % (key, answer.raw))
        return snap

    def sign_in_with_code(self, p, email):
        """A new account: create_account, the code from the host, sign_in with it."""
        created = self.snapshot(p.call("create_account", {"email": email}), code_sent=True, email_draft=email,
                                signed_in=False)
        self.assertEqual(created["notice"],
                         "Check your email to verify your account. Enter the numeric code here if one is included.")
        signed_in = p.call("sign_in", {"email": email, "secret": self.host.code(email), "password": False})
        self.snapshot(signed_in, signed_in=True, email=email, access_denied=False)
        return signed_in


class DirectFlowTest(DirectTestCase):
    def test_sign_in_send_restore_and_sign_out(self):
        email, other, password = "reader@example.test", "writer@example.test", "Orvessa-test-passw0rd"
        p1 = self.start()
        self.snapshot(p1.call("bootstrap"), configured=True, signed_in=False, email="", email_draft="",
                      code_sent=False, access_denied=False, notice=SIGN_IN_FIRST, pending_request="", messages=[],
                      conversations=[])
        self.snapshot(self.sign_in_with_code(p1, email), notice=CONNECTED, conversations=[], messages=[])
        fresh = self.snapshot(p1.call("new_conversation"), messages=[], pending_request="",
                              notice="A fresh conversation. Any unconfirmed replies remain available in history.")
        conversation = fresh["session_id"]

        sent = p1.call("send", {"text": "  Hello there, Orvessa  "})
        # Every fragment comes as its own event, in order, before the answer.
        self.assertGreater(len(sent.events), 1)
        for e in sent.events:
            self.assertEqual(e["event"], "orvessa://turn-delta")
            self.assertIsInstance(e["payload"], str)
        self.assertTrue(p1.transcript[-1].startswith('{"result":'))
        self.assertTrue(all(line.startswith('{"event":"orvessa://turn-delta"')
                            for line in p1.transcript[-1 - len(sent.events):-1]))
        reply = "".join(e["payload"] for e in sent.events).strip()
        snap = self.snapshot(sent, notice=REPLY_RECEIVED, session_id=conversation, pending_request="",
                             conversations=[{"id": conversation, "title": "Hello there, Orvessa"}])
        request = snap["messages"][0]["request_id"]
        self.assertRegex(request, REFERENCE)
        self.assertEqual(snap["messages"], [{"role": "user", "content": "Hello there, Orvessa", "request_id": request},
                                            {"role": "assistant", "content": reply, "request_id": request}])
        self.assertEqual(self.host.chat_requests(), {request: 1})

        self.snapshot(p1.call("open_conversation", {"id": conversation}), notice=UP_TO_DATE,
                      session_id=conversation, pending_request="", messages=snap["messages"])
        self.snapshot(p1.call("refresh"), notice=UP_TO_DATE, session_id=conversation, messages=snap["messages"],
                      conversations=[{"id": conversation, "title": "Hello there, Orvessa"}])
        self.finish(p1)

        # A second process on the same folder and keyring restores the sign-in and the conversation.
        p2 = self.start()
        self.snapshot(p2.call("bootstrap"), configured=True, signed_in=True, email=email, code_sent=False,
                      notice=UP_TO_DATE, session_id=conversation, pending_request="", messages=snap["messages"],
                      conversations=[{"id": conversation, "title": "Hello there, Orvessa"}])
        out = self.snapshot(p2.call("sign_out"), signed_in=False, email="", email_draft="", code_sent=False,
                            access_denied=False, pending_request="", messages=[], conversations=[],
                            notice="Signed out. Saved credentials and conversation references were removed "
                                   "from this computer.")
        self.assertNotEqual(out["session_id"], conversation)
        self.assertEqual([n for n in os.listdir(self.folder) if n.endswith(".bin")], [])

        # Back with a code for the existing account: the service's list brings the conversation back.
        sent_code = self.snapshot(p2.call("send_code", {"email": email}), code_sent=True, email_draft=email)
        self.assertEqual(sent_code["notice"], "Check your email. Enter the numeric code if one is included. "
                                              "If you received only a link, use your password below.")
        self.snapshot(p2.call("sign_in", {"email": email, "secret": self.host.code(email), "password": False}),
                      signed_in=True, email=email, notice=UP_TO_DATE, session_id=conversation,
                      messages=snap["messages"],
                      conversations=[{"id": conversation, "title": "Hello there, Orvessa"}])
        self.snapshot(p2.call("sign_out"), signed_in=False)
        self.finish(p2)

        # Nothing is restored after a sign-out; a password account signs in once confirmed.
        p3 = self.start()
        self.snapshot(p3.call("bootstrap"), signed_in=False, email="", notice=SIGN_IN_FIRST, messages=[],
                      conversations=[])
        pending = self.snapshot(p3.call("create_with_password", {"email": other, "password": password}),
                                signed_in=False, code_sent=True, email_draft=other)
        self.assertEqual(pending["notice"], "Check your email and confirm your account. Then return here and sign "
                                            "in with your password.")
        self.host.control({"account": {"email": other, "password": password, "confirmed": True}})
        self.snapshot(p3.call("sign_in", {"email": other, "secret": password, "password": True}), signed_in=True,
                      email=other, notice=CONNECTED, messages=[], conversations=[])
        self.finish(p3)

        # No secret in anything the processes printed or left in the folder.
        items = sorted(os.listdir(self.folder))
        self.assertIn("auth.bin", items)
        self.assertTrue(any(n.startswith("refs_") and n.endswith(".bin") for n in items), items)
        by_kind = self.host.secrets()
        self.assertEqual(by_kind["password"], {password})
        for kind, values in by_kind.items():
            self.assertTrue(values, "the host saw no " + kind)
        secrets = set().union(*by_kind.values())
        outputs = {"process %d" % (i + 1): p.output() for i, p in enumerate(self.processes)}
        for root, _, names in os.walk(self.data):
            for name in names:
                with open(os.path.join(root, name), "rb") as f:
                    outputs[os.path.join(root, name)] = f.read().decode("latin-1")
        for where, text in outputs.items():
            for secret in secrets:
                self.assertNotIn(secret, text, "a secret appears in " + where)


class DirectAccessTest(DirectTestCase):
    def test_every_direct_command_is_refused_without_its_grant(self):
        p = self.start(["--window", "main"])
        for name, args in DIRECT_COMMANDS:
            with self.subTest(command=name):
                self.assertEqual(p.call(name, args).raw, json.dumps({"error": "Command %s not allowed here." % name}, separators=(",", ":")))
        self.finish(p)
        # One grant opens one command only.
        p = self.start(["--window", "main", "--grant", "allow-bootstrap"])
        self.snapshot(p.call("bootstrap"), configured=True, notice=SIGN_IN_FIRST)
        for name, args in DIRECT_COMMANDS[1:]:
            with self.subTest(command=name, granted="allow-bootstrap"):
                self.assertEqual(p.call(name, args).value, {"error": "Command %s not allowed here." % name})
        self.finish(p)
        self.assertEqual(set(self.host.counts()["routes"]), {"GET /api/mobile/config"})


    def test_one_process_at_a_time_on_a_folder(self):
        """A second process on the folder refuses it: it would write the items over what the first
        recorded (or put them back after the first signed out)."""
        p1 = self.start()
        self.snapshot(p1.call("bootstrap"), notice=SIGN_IN_FIRST)
        p2 = self.start()
        self.assertEqual(p2.proc.wait(timeout=60), 3)
        self.assertEqual(p2.stderr().strip(),
                         "Another Orvessa process is using this application data folder. Quit it first, then try again.")
        self.snapshot(p1.call("bootstrap"), notice=SIGN_IN_FIRST)
        self.finish(p1)
        # Once the first has ended, the folder is free again.
        p3 = self.start()
        self.snapshot(p3.call("bootstrap"), notice=SIGN_IN_FIRST)
        self.finish(p3)
        self.assertEqual(self.host.counts()["routes"], {"GET /api/mobile/config": 3})


KEYRING_UNAVAILABLE = ("Orvessa could not open your system keyring. Unlock it, then restart Orvessa. "
                       "Nothing was removed.")


class Keyring:
    """The test session's Secret Service (GNOME Keyring): locked and unlocked over D-Bus, frozen with SIGSTOP."""

    PASSWORD = b"orvessa-test-keyring"  # what tests/support/run-keyring unlocked it with

    def __init__(self):
        import dbus
        self.dbus = dbus
        self.bus = dbus.SessionBus()
        self.service = self.bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
        self.collection = self.service.ReadAlias("default", dbus_interface="org.freedesktop.Secret.Service")

    def pid(self):
        daemon = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        return int(daemon.GetConnectionUnixProcessID("org.freedesktop.secrets", dbus_interface="org.freedesktop.DBus"))

    def delete_key(self):
        """Removes the program's item key (made in the keyring at its first save)."""
        unlocked, locked = self.service.SearchItems({"application": "orvessa-desktop", "purpose": "item-key"},
                                                    dbus_interface="org.freedesktop.Secret.Service")
        for path in list(unlocked) + list(locked):
            self.bus.get_object("org.freedesktop.secrets", path).Delete(dbus_interface="org.freedesktop.Secret.Item")

    def lock(self):
        self.service.Lock([self.collection], dbus_interface="org.freedesktop.Secret.Service")

    def unlock(self):
        dbus = self.dbus
        _, session = self.service.OpenSession("plain", dbus.String("", variant_level=1),
                                              dbus_interface="org.freedesktop.Secret.Service")
        secret = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(self.PASSWORD), "text/plain"))
        self.service.UnlockWithMasterPassword(
            self.collection, secret, dbus_interface="org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface")


class DirectKeyringTest(DirectTestCase):
    """A key store that is locked, stopped or out of reach is not damage: it is said so, and nothing is touched."""

    def folder_state(self):
        state = {}
        for name in sorted(os.listdir(self.folder)):
            with open(os.path.join(self.folder, name), "rb") as f:
                state[name] = (f.read(), os.stat(os.path.join(self.folder, name)).st_mtime_ns)
        return state

    def test_a_key_store_out_of_reach_touches_nothing_and_loses_nothing(self):
        keyring = Keyring()
        email = "keyring@example.test"
        p1 = self.start()
        self.snapshot(p1.call("bootstrap"), notice=SIGN_IN_FIRST)
        self.sign_in_with_code(p1, email)
        self.host.control({"chat": {"scenario": "refuse", "status": 500}})
        sent = self.snapshot(p1.call("send", {"text": "Remember me"}))
        request, conversation = sent["pending_request"], sent["session_id"]
        self.assertRegex(request, REFERENCE)
        self.finish(p1)
        before = self.folder_state()

        def unavailable(how, env=None):
            saved = self.env
            self.env = dict(self.env, **(env or {}))
            try:
                p = self.start()
                started = time.monotonic()
                answer = p.call("bootstrap")
                elapsed = time.monotonic() - started
                self.snapshot(answer, signed_in=False, notice=KEYRING_UNAVAILABLE, pending_request="")
                # Each call to the key store is bounded: far less than D-Bus's own 25 seconds a call.
                self.assertLess(elapsed, 25, how)
                # Sending is refused before anything leaves; nothing in the folder changed.
                self.snapshot(p.call("send", {"text": "not now"}), signed_in=False)
                self.finish(p)
            finally:
                self.env = saved
            self.assertEqual(self.folder_state(), before, how)
            print("%s: bootstrap answered in %.1f s" % (how, elapsed))

        unavailable("no D-Bus session", {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/orvessa-bus"})
        keyring.lock()
        try:
            unavailable("a locked keyring")
        finally:
            keyring.unlock()
        daemon = keyring.pid()
        os.kill(daemon, signal.SIGSTOP)
        try:
            unavailable("a key store that does not answer")
        finally:
            os.kill(daemon, signal.SIGCONT)
        self.assertEqual(self.host.chat_requests(), {request: 1})

        # Back: a restart restores the sign-in and the unconfirmed request.
        p = self.start()
        self.snapshot(p.call("bootstrap"), signed_in=True, email=email, session_id=conversation,
                      pending_request=request)
        self.finish(p)

        # A key store that answers but holds no key of ours can never open these items: damaged.
        keyring.delete_key()
        p = self.start()
        self.snapshot(p.call("bootstrap"), signed_in=False,
                      notice="Your saved session is damaged. Sign out and reconnect.")
        self.finish(p)


STREAMING = "while the reply streams"
# case, when the second process is killed, whether the request was on disk then, how the third settles it.
CRASH_CASES = [
    ("a", "before-references-write", False, None),
    ("b", "after-references-write", True, "refresh"),
    ("c", STREAMING, True, "open_conversation"),
    ("d", "after-reply", True, "refresh"),
]


class DirectCrashTest(DirectTestCase):
    """An unconfirmed message is never sent twice, even when the program is killed while sending it."""

    def test_a_message_killed_while_sending_is_never_sent_again(self):
        table = []
        try:
            for case, moment, recorded, settle in CRASH_CASES:
                with self.subTest(case=case, moment=moment):
                    table.append(self.crash_case(case, moment, recorded, settle))
                if case != CRASH_CASES[-1][0]:
                    self.host.stop()
                    self.fresh_host_and_folder()
        finally:
            print("\ncase  killed at                recorded  chat requests for it  after settling")
            for row in table:
                print("%-5s %-24s %-9s %-21s %s" % row)

    def crash_case(self, case, moment, recorded, settle):
        email = "crash-%s@example.test" % case
        text = "Send this once only (%s)" % case
        p1 = self.start()
        self.snapshot(p1.call("bootstrap"), notice=SIGN_IN_FIRST)
        conversation = self.sign_in_with_code(p1, email).snapshot["session_id"]
        self.finish(p1)

        streaming = moment == STREAMING
        p2 = self.start(pause=None if streaming else moment)
        self.snapshot(p2.call("bootstrap"), signed_in=True, email=email, session_id=conversation, pending_request="")
        if streaming:
            self.host.control({"chat": {"scenario": "stall", "stall_ms": 120000}})
        p2.write("send", {"text": text})
        if streaming:
            # The service sends one fragment and then nothing more for two minutes.
            p2.wait_event("orvessa://turn-delta")
        else:
            p2.wait_stderr("paused: " + moment)
        p2.kill()
        self.assertFalse(any(line.startswith('{"result"') for line in p2.transcript[1:]), p2.transcript)

        # The third start cannot read the history at first: what it knows comes from this computer alone.
        self.host.control({"route": "GET /api/orvessa/sessions?session_id=" + conversation, "status": 503,
                           "content_type": "application/json", "body": {"error": "busy"}, "times": 1})
        p3 = self.start()
        restored = p3.call("bootstrap")
        snap = self.snapshot(restored, signed_in=True, email=email, session_id=conversation, messages=[])
        self.host.control({"clear": ""})
        chats = self.host.chat_requests()
        if not recorded:
            self.assertEqual(snap["pending_request"], "")
            self.assertEqual(snap["notice"], CONNECTED)
            self.assertEqual(chats, {})
            seen = 0
            settled = "nothing to settle"
        else:
            request = snap["pending_request"]
            self.assertRegex(request, REFERENCE)
            self.assertEqual(snap["notice"], "Orvessa is temporarily unavailable (HTTP 503)." + UNCONFIRMED)
            self.assertEqual([c["id"] for c in snap["conversations"]], [conversation])
            # Sending there changes nothing at all.
            again = p3.call("send", {"text": text})
            self.assertEqual(again.raw, restored.raw)
            self.assertEqual(again.events, [])
            chats = self.host.chat_requests()
            seen = chats.get(request, 0)
            if moment == "after-references-write":
                self.assertEqual(chats, {})
                self.host.control({"history": {"session_id": conversation, "email": email, "request_id": request,
                                               "role": "assistant", "content": "The reply, found later."}})
            else:
                self.assertEqual(chats, {request: 1})
            args = {"id": conversation} if settle == "open_conversation" else None
            done = self.snapshot(p3.call(settle, args), session_id=conversation, pending_request="",
                                 notice=UP_TO_DATE)
            self.assertIn(request, [m["request_id"] for m in done["messages"] if m["role"] == "assistant"])
            settled = settle + " -> pending \"\""
        # A new message goes out once.
        sent = self.snapshot(p3.call("send", {"text": "And a new one"}), notice=REPLY_RECEIVED, pending_request="",
                             session_id=conversation)
        new_request = sent["messages"][-1]["request_id"]
        after = self.host.chat_requests()
        self.assertEqual(after.pop(new_request), 1)
        self.assertEqual(after, chats)
        self.assertTrue(all(n == 1 for n in self.host.chat_requests().values()))
        self.finish(p3)
        return (case, moment, "yes" if snap["pending_request"] else "no", str(seen), settled)


if __name__ == "__main__":
    unittest.main()
