#!/usr/bin/env python3
"""A fault campaign over both lanes: many short random schedules.

Each schedule drives the real command table through orvessa-invoke (several processes in turn on
one application data folder and one keyring) against the reference service and the reference Work
host, and injects faults at random moments: kills, refused, broken, garbled and dropped answers,
HTTP/2 refusals, a locked, frozen or absent keyring, failing writes, a second process on the folder,
dropped POSTs and event streams. After every schedule it checks invariants from the peers' own logs
and the folder's files, never from what the program said:

  1. no chat request id and no Work host POST arrived twice;
  2. every chat request that arrived is settled (its whole reply went out, the service refused it,
     or a history read showed its reply), or it is still recorded as unconfirmed in its account's
     references item, or its account was signed out here; and no conversation posted a message
     while an earlier one of its own was unsettled;
  3. every item in the folder opens with the keyring's key and its own name; no secret the service
     saw is in the clear in the folder, in the output or in the logs;
  4. the Work events the program handed on for a task are exactly the host's, in order, once each;
  5. no sanitizer report, no crash but the kills, every command answered within its deadline.

Usage (run inside tests/support/run-keyring; scripts/chaos does all of it):
  chaos.py [SCHEDULES] [SEED] [--minutes M] [--corpus FILE] [--report FILE]
SEED names the campaign: schedule i runs with the seed SEED:i, and `chaos.py 1 SEED:i` runs that one
schedule again. With --corpus, the seeds listed in FILE (one per line, '#' starts a comment) run.
Needs ORVESSA_INVOKE, ORVESSA_SERVICE_HOST and ORVESSA_WORK_HOST.
"""
import argparse
import base64
import collections
import json
import os
import random
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

INVOKE = os.environ.get("ORVESSA_INVOKE", "")
SERVICE_HOST = os.environ.get("ORVESSA_SERVICE_HOST", "")
WORK_HOST = os.environ.get("ORVESSA_WORK_HOST", "")
SERVICE_NAME = urllib.parse.urlsplit(os.environ.get("ORVESSA_SERVICE_ORIGIN") or "https://api.nerith.example").hostname
AUTH_NAME = urllib.parse.urlsplit(os.environ.get("ORVESSA_AUTH_BASE_URL") or "https://auth.nerith.example").hostname

# The sealed items: a 24-byte nonce, then XChaCha20-Poly1305 ciphertext and tag, with this tag, a
# colon and the item's name as associated data; the key is the keyring's item of these attributes.
ITEM_TAG = "com.nerith.orvessa.desktop.secure-item.v1"
KEY_ATTRIBUTES = {"application": "orvessa-desktop", "purpose": "item-key"}
KEYRING_PASSWORD = b"orvessa-test-keyring"  # tests/support/run-keyring unlocks its keyring with it

DIRECT_GRANTS = [a for name in ("bootstrap", "sign-in", "refresh", "open-conversation", "new-conversation",
                                "send", "sign-out", "send-code") for a in ("--grant", "allow-" + name)]
REFUSALS = (400, 401, 403, 404, 415, 429)
# How long an answer may take before the command counts as hung: each request has a 30-second
# deadline and a command makes a few; a reply stream has 300 seconds.
ANSWER_LIMIT = {"send": 330, "default": 150}
PAUSE_POINTS = ["before-references-write", "after-references-write", "after-reply", "before-rename"]
GARBLED_HEADS = [
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nHTTP/1.1 100 Continue: x\r\n\r\n",
    "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nbroken header line\r\n\r\n",
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Big: " + "a" * 200000 + "\r\n\r\n",
]


class Violation(Exception):
    pass


def end_with_parent():
    """In a child before it runs: it ends when the campaign does, however the campaign ends."""
    import ctypes
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def is_refusal(outcome):
    """The service refused the message cleanly: it was not taken, so it may leave the journal."""
    return outcome in ["refused:%d" % s for s in REFUSALS]


# ---- peers ---------------------------------------------------------------------------------------

class ServiceHost:
    def __init__(self, work_dir):
        self.dir = os.path.join(work_dir, "service")
        os.makedirs(self.dir)
        self.log_path = os.path.join(work_dir, "service.log")
        self.proc = subprocess.Popen([SERVICE_HOST, "--state-dir", self.dir, "--listen", "127.0.0.1:0",
                                      "--h2-listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                                     stderr=open(self.log_path, "wb"), preexec_fn=end_with_parent)
        self.origin = self.proc.stdout.readline().decode().strip()
        self.ca = self.proc.stdout.readline().decode().strip()
        self.h2_origin = self.proc.stdout.readline().decode().strip()
        if not self.origin.startswith("https://127.0.0.1:"):
            raise RuntimeError("the service host did not start")
        self.port = int(self.origin.rsplit(":", 1)[1])
        self.h2_port = int(self.h2_origin.rsplit(":", 1)[1])
        with open(os.path.join(self.dir, "control.token")) as f:
            self.token = f.read().strip()
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(
            context=ssl.create_default_context(cafile=self.ca)))

    def connect_to(self, h2=False):
        port = self.h2_port if h2 else self.port
        return ",".join("%s:443:127.0.0.1:%d" % (name, port) for name in (SERVICE_NAME, AUTH_NAME))

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data, method=method)
        req.add_header("X-Control-Token", self.token)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        with self.opener.open(req, timeout=60) as r:
            return json.loads(r.read() or b"null")

    def control(self, body):
        return self.call("POST", "/__control", body)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=60)


class WorkHost:
    def __init__(self, work_dir):
        self.state_dir = os.path.join(work_dir, "work-state")
        workspace = os.path.join(work_dir, "workspace")
        os.makedirs(self.state_dir)
        os.makedirs(workspace)
        with open(os.path.join(workspace, "README.md"), "w") as f:
            f.write("# Chaos workspace\n")
        self.log_path = os.path.join(work_dir, "work-host.log")
        self.proc = subprocess.Popen([WORK_HOST, "--state-dir", self.state_dir, "--workspace", workspace,
                                      "--listen", "127.0.0.1:0", "--token-delay-ms", "5", "--step-delay-ms", "10",
                                      "--heartbeat-ms", "1000"], stdout=subprocess.PIPE,
                                     stderr=open(self.log_path, "wb"), preexec_fn=end_with_parent)
        self.origin = self.proc.stdout.readline().decode().strip()
        if not self.origin.startswith("http://127.0.0.1:"):
            raise RuntimeError("the Work host did not start")
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def token(self):
        with open(os.path.join(self.state_dir, "work.token")) as f:
            return f.read().strip()

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data, method=method)
        req.add_header("Authorization", "Bearer " + self.token())
        if data is not None:
            req.add_header("Content-Type", "application/json")
        with self.opener.open(req, timeout=60) as r:
            return json.loads(r.read() or b"null")

    def control(self, body):
        return self.call("POST", "/__control", body)

    def events(self, task):
        """The task's whole event history, as its stream replays it."""
        req = urllib.request.Request(self.origin + "/sessions/%s/stream?after=0" % task)
        req.add_header("Authorization", "Bearer " + self.token())
        events = []
        with self.opener.open(req, timeout=60) as r:
            for raw in r:
                line = raw.decode()
                if line.startswith("data: "):
                    events.append(json.loads(line[6:]))
                if line.startswith(": attached"):
                    break
        return events

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=60)


class Keyring:
    """The session's Secret Service: its item key, and faults (locked, frozen)."""

    def __init__(self):
        import dbus
        self.dbus = dbus
        self.bus = dbus.SessionBus()
        self.service = self.bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
        self.collection = self.service.ReadAlias("default", dbus_interface="org.freedesktop.Secret.Service")
        self.frozen = None

    def _session(self):
        _, session = self.service.OpenSession("plain", self.dbus.String("", variant_level=1),
                                              dbus_interface="org.freedesktop.Secret.Service")
        return session

    def key(self):
        """The item key, or None while there is none."""
        unlocked, locked = self.service.SearchItems(KEY_ATTRIBUTES, dbus_interface="org.freedesktop.Secret.Service")
        items = list(unlocked) + list(locked)
        if not items:
            return None
        created = {}
        for path in items:
            item = self.bus.get_object("org.freedesktop.secrets", path)
            created[path] = int(item.Get("org.freedesktop.Secret.Item", "Created",
                                         dbus_interface="org.freedesktop.DBus.Properties"))
        oldest = min(items, key=lambda p: created[p])
        secrets = self.service.GetSecrets([oldest], self._session(), dbus_interface="org.freedesktop.Secret.Service")
        return bytes(secrets[oldest][2])

    def lock(self):
        self.service.Lock([self.collection], dbus_interface="org.freedesktop.Secret.Service")

    def unlock(self):
        secret = self.dbus.Struct((self._session(), self.dbus.ByteArray(b""), self.dbus.ByteArray(KEYRING_PASSWORD),
                                   "text/plain"))
        self.service.UnlockWithMasterPassword(
            self.collection, secret, dbus_interface="org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface")

    def freeze(self):
        daemon = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        self.frozen = int(daemon.GetConnectionUnixProcessID("org.freedesktop.secrets",
                                                            dbus_interface="org.freedesktop.DBus"))
        os.kill(self.frozen, signal.SIGSTOP)

    def thaw(self):
        if self.frozen:
            os.kill(self.frozen, signal.SIGCONT)
            self.frozen = None


def open_item(key, name, sealed):
    """The item's JSON, or None when it does not open with this key under this name."""
    from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt
    if key is None or len(sealed) < 24 + 16:
        return None
    try:
        plain = crypto_aead_xchacha20poly1305_ietf_decrypt(sealed[24:], (ITEM_TAG + ":" + name).encode(), sealed[:24],
                                                           key)
    except Exception:
        return None
    return json.loads(plain)


def item_name(file_name):
    """The item a file holds: "auth.bin" is "auth", "refs_<user id>.bin" is "refs:<user id>"."""
    stem = file_name[:-4]
    if stem.startswith("refs_"):
        return "refs:" + stem[5:]
    return stem


# ---- one orvessa-invoke process ------------------------------------------------------------------

class Process:
    def __init__(self, campaign, env, label):
        self.label = label
        self.stderr_path = os.path.join(campaign.run_dir, "%s.stderr" % label)
        self.proc = subprocess.Popen([INVOKE, *DIRECT_GRANTS], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(self.stderr_path, "wb"), env=env, preexec_fn=end_with_parent)
        self.lines = collections.deque()
        self.cond = threading.Condition()
        self.ended = False
        self.transcript = []
        self.killed = False
        self.kill_lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self.cond:
                self.lines.append(line)
                self.transcript.append(line)
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def call(self, command, args, limit):
        """The command's answer line (events before it are kept in the transcript); None when the
        process ended first; raises Violation when no answer came within `limit` seconds."""
        line = {"invoke": command}
        if args is not None:
            line["args"] = args
        try:
            self.proc.stdin.write((json.dumps(line) + "\n").encode())
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            return None
        deadline = time.monotonic() + limit
        with self.cond:
            while True:
                while self.lines:
                    value = json.loads(self.lines.popleft())
                    if "event" not in value:
                        return value
                if self.ended:
                    return None
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Violation("5: %s gave no answer to %s within %d s" % (self.label, command, limit))
                self.cond.wait(left)

    def wait_stderr(self, text, limit=60):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if text in self.stderr():
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def kill(self):
        # Timers, the pause watcher and the schedule itself may all kill the same process; the
        # lock keeps one of them from signalling a pid that another one has already reaped.
        with self.kill_lock:
            if self.proc.poll() is None:
                self.killed = True
                self.proc.send_signal(signal.SIGKILL)
        return self.finish()

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        return self.finish()

    def finish(self):
        try:
            code = self.proc.wait(timeout=ANSWER_LIMIT["send"])
        except subprocess.TimeoutExpired:
            with self.kill_lock:
                self.proc.kill()
            raise Violation("5: %s did not end after its input closed" % self.label)
        with self.cond:
            while not self.ended:
                self.cond.wait(1)
        return code


# ---- schedules -----------------------------------------------------------------------------------

def new_ref(rng):
    h = "%032x" % rng.getrandbits(128)
    return "%s-%s-4%s-%s%s-%s" % (h[:8], h[8:12], h[13:16], "89ab"[int(h[16], 16) % 4], h[17:20], h[20:32])


def make_schedule(seed):
    """A schedule: process runs in turn, each with its faults and commands. Pure data, so that a
    seed gives the same schedule again."""
    rng = random.Random(seed)
    runs = []
    for r in range(rng.randint(2, 5)):
        run = {"commands": [], "end": rng.choice(["close"] * 3 + ["kill"])}
        if rng.random() < 0.12:
            # A frozen keyring costs five seconds a call: it comes less often than the others.
            run["keyring"] = rng.choice(["locked", "locked", "gone", "gone", "frozen"])
        if rng.random() < 0.15:
            run["fail_writes"] = rng.randint(0, 3)
        if rng.random() < 0.15:
            run["h2"] = True
        if rng.random() < 0.15:
            run["pause"] = rng.choice(PAUSE_POINTS)
        if rng.random() < 0.1:
            # Another process on the folder: from the same login, or from another one (its own
            # runtime directory, where it keeps its locks).
            run["intruder"] = rng.choice(["same login", "other login"])
        commands = ["bootstrap"] + (["sign_in"] if r == 0 else [])
        for _ in range(rng.randint(1, 6)):
            commands.append(rng.choice(["send"] * 5 + ["refresh"] * 2 + ["sign_in"] * 2 + [
                "open_conversation", "new_conversation", "sign_out", "switch", "local"]))
        for c in commands:
            command = {"command": c}
            if c == "sign_in":
                command["account"] = rng.choice(["a", "a", "b"]) if len(run["commands"]) > 1 or r else "a"
            if c == "switch":
                command = {"command": "sign_in", "account": "b" if rng.random() < 0.5 else "a"}
            if c == "send":
                command["text"] = "message %s" % new_ref(rng)[:8]
                command["fault"] = rng.choice([None] * 4 + [
                    {"chat": {"scenario": "refuse", "status": rng.choice(REFUSALS + (500, 502, 503))}},
                    {"chat": {"scenario": rng.choice(["reset", "end_early", "error", "mismatch", "foreign_request",
                                                      "double_completed"])}},
                    {"chat": {"scenario": "stall", "stall_ms": rng.randint(200, 2000)}},
                    {"chat": {"scenario": "slow", "delay_ms": rng.randint(5, 40)}},
                    {"chat": {"scenario": "raw_head", "head": rng.choice(GARBLED_HEADS), "pad_to": 0}},
                    {"route": "POST /api/orvessa/chat", "drop": rng.choice(["before_read", "after_read"]),
                     "times": 1},
                    {"route": "POST /api/orvessa/chat", "status": 302, "redirect": "https://%s/x" % SERVICE_NAME,
                     "times": 1},
                ])
            if c in ("refresh", "bootstrap", "open_conversation") and rng.random() < 0.25:
                command["fault"] = rng.choice([
                    {"route": "GET /api/orvessa/sessions", "status": rng.choice([404, 429, 500]), "times": 1},
                    {"route": "GET /api/orvessa/sessions", "drop": "after_read", "times": 1},
                    {"route": "GET /api/orvessa/sessions", "raw_head": GARBLED_HEADS[0], "body": "{}", "times": 1},
                    {"route": "POST /auth/v1/token", "status": 500, "times": 1},
                    {"route": "GET /api/mobile/config", "drop": "before_read", "times": 1},
                ])
            if c == "local":
                command = {"command": "local", "prompt": rng.choice(["hello", "list", "long", "read README.md"]),
                           "stream_fault": rng.choice([None, {"drop_after": rng.randint(1, 8)},
                                                       {"replay_from": rng.randint(1, 4)},
                                                       {"drop_after": rng.randint(1, 8), "abort": True}]),
                           "drop_post": rng.choice([None, None, "before_read", "after_read"]),
                           "drop_streams_ms": rng.choice([None, rng.randint(50, 600)])}
            if rng.random() < 0.12:
                command["kill_after_ms"] = rng.randint(0, 900)
            run["commands"].append(command)
        runs.append(run)
    damage = rng.random() < 0.05
    return {"seed": seed, "runs": runs, "damage": damage}


class Schedule:
    def __init__(self, campaign, seed):
        self.campaign = campaign
        self.seed = seed
        self.plan = make_schedule(seed)
        self.rng = random.Random(seed + ":timing")
        self.tag = re.sub(r"[^0-9a-z]", "", seed.lower())[-12:] or "s"
        self.data = tempfile.mkdtemp(prefix="data-", dir=campaign.run_dir)
        self.folder = os.path.join(self.data, "Nerith", "Orvessa")
        self.accounts = {k: {"email": "%s-%s@chaos.test" % (k, self.tag), "password": "chaos-password-%s" % self.tag}
                         for k in ("a", "b")}
        self.signed_out_at = {}  # user id -> the service log's length when this schedule signed it out
        self.damaged = set()
        self.outputs = []
        self.work_checks = []  # (process, task) pairs to compare with the host
        self.counts = collections.Counter()
        self.last_conversations = []

    def env(self, run):
        env = dict(os.environ, LOCALAPPDATA=self.data, ORVESSA_TEST_CA=self.campaign.service.ca,
                   ORVESSA_TEST_CONNECT_TO=self.campaign.service.connect_to(h2=run.get("h2", False)),
                   ORVESSA_WORK_URL=self.campaign.work.origin, ORVESSA_WORK_STATE_DIR=self.campaign.work.state_dir,
                   ASAN_OPTIONS="detect_leaks=0:abort_on_error=1", UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        env.pop("ORVESSA_TEST_PAUSE", None)
        env.pop("ORVESSA_TEST_FAIL_WRITES", None)
        if run.get("pause"):
            env["ORVESSA_TEST_PAUSE"] = run["pause"]
        if "fail_writes" in run:
            env["ORVESSA_TEST_FAIL_WRITES"] = str(run["fail_writes"])
        if run.get("keyring") == "gone":
            env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/orvessa-chaos-bus"
        return env

    def run(self):
        service, work = self.campaign.service, self.campaign.work
        service.control({"reset_counts": True, "clear": "", "chat": {"scenario": "normal", "times": 0}})
        self.posts_before = len(work.call("GET", "/__posts")["posts"])
        for k, a in self.accounts.items():
            a["id"] = service.control({"account": {"email": a["email"], "password": a["password"],
                                                   "confirmed": True}})["account"]["id"]
        self.log_start = 0
        for i, run in enumerate(self.plan["runs"]):
            self.play(i, run)
            if self.plan["damage"] and i == 0 and os.path.isdir(self.folder):
                self.damage_one()
        self.check()

    def damage_one(self):
        names = sorted(n for n in os.listdir(self.folder) if n.endswith(".bin") and not n.startswith("~"))
        if names:
            name = self.rng.choice(names)
            with open(os.path.join(self.folder, name), "r+b") as f:
                f.truncate(max(0, os.path.getsize(f.name) // 2))
            self.damaged.add(name)
            self.counts["fault: item damaged"] += 1

    def play(self, index, run):
        keyring = self.campaign.keyring
        label = "p%d" % index
        for fault in ("keyring", "fail_writes", "h2", "pause", "intruder"):
            if fault in run:
                self.counts["fault: " + fault + ("" if run[fault] is True or fault in ("fail_writes",)
                                                  else " " + str(run[fault]))] += 1
        if run.get("keyring") == "locked":
            keyring.lock()
        if run.get("keyring") == "frozen":
            keyring.freeze()
        try:
            p = Process(self.campaign, self.env(run), label)
            self.outputs.append(p)
            if run.get("pause"):
                # Once the program stops at its pause point, it is killed there.
                threading.Thread(target=self.kill_when_paused, args=(p,), daemon=True).start()
            killed = False
            for i, command in enumerate(run["commands"]):
                if not self.command(p, command):
                    killed = True
                    break
                if i == 0 and run.get("intruder"):
                    self.intrude(run)
            if not killed and run.get("pause") and p.proc.poll() is None and "paused: " in p.stderr():
                killed = True
            code = p.kill() if killed or run["end"] == "kill" else p.close()
            if run["end"] == "kill" or killed:
                self.counts["fault: kill"] += 1
            self.check_ending(p, code)
        finally:
            if run.get("keyring") == "frozen":
                keyring.thaw()
            if run.get("keyring") == "locked":
                keyring.unlock()

    @staticmethod
    def kill_when_paused(p):
        while p.proc.poll() is None:
            if "paused: " in p.stderr():
                p.kill()
                return
            time.sleep(0.05)

    def intrude(self, run):
        """A second process on the folder while the first holds it: it must refuse."""
        env = self.env(run)
        if run["intruder"] == "other login":
            env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="runtime-", dir=self.campaign.run_dir)
        other = Process(self.campaign, env, "intruder")
        self.outputs.append(other)
        code = other.close()  # it has nothing to do: it ends at once, refused or not
        self.campaign.invariants["1b: a second process refused the folder"] += 1
        if code != 3 or "Another Orvessa process is using this application data folder." not in other.stderr():
            raise Violation("1: a second process ran on the folder (status %s): %s" % (code, other.stderr()[-500:]))

    def command(self, p, command):
        """Runs one command; False when the process was killed (on purpose) or paused and killed."""
        service = self.campaign.service
        name = command["command"]
        if command.get("fault"):
            service.control(command["fault"])
            self.counts["fault: " + fault_kind(command["fault"])] += 1
        if name == "local":
            return self.local(p, command)
        args = None
        if name == "sign_in":
            a = self.accounts[command["account"]]
            args = {"email": a["email"], "secret": a["password"], "password": True}
        elif name == "send":
            args = {"text": command["text"]}
        elif name == "open_conversation":
            known = self.last_conversations or [new_ref(self.rng)]
            args = {"id": self.rng.choice(known)}
        if name == "sign_out":
            # Signing out forgets everything this computer knew of the account, unconfirmed requests too.
            for a in self.accounts.values():
                self.signed_out_at[a["id"]] = len(service.call("GET", "/__log")["log"])
        self.counts["command: " + name] += 1
        started = time.monotonic()
        killer = None
        if "kill_after_ms" in command:
            killer = threading.Timer(command["kill_after_ms"] / 1000.0, p.kill)
            killer.start()
        try:
            answer = p.call(name, args, ANSWER_LIMIT.get(name, ANSWER_LIMIT["default"]))
        finally:
            if killer:
                killer.cancel()
            self.campaign.seconds[name] += time.monotonic() - started
        if answer is None:
            return False
        if "result" in answer and isinstance(answer["result"], dict):
            self.last_conversations = [c["id"] for c in answer["result"].get("conversations", [])]
        service.control({"clear": ""})
        return p.proc.poll() is None

    def local(self, p, command):
        """A Work task: created, opened and followed, a prompt sent, while its stream is bent."""
        work = self.campaign.work
        self.counts["command: local"] += 1
        started = time.monotonic()
        try:
            return self.local_task(p, command)
        finally:
            self.campaign.seconds["local"] += time.monotonic() - started

    def local_task(self, p, command):
        work = self.campaign.work
        if command.get("stream_fault"):
            work.control({"stream": command["stream_fault"]})
            self.counts["fault: stream " + ",".join(sorted(command["stream_fault"]))] += 1
        created = p.call("local_new_session", {"title": "chaos %s" % new_ref(self.rng)[:8]}, ANSWER_LIMIT["default"])
        if created is None:
            return False
        if "result" not in created:
            return True
        task, epoch = created["result"]["session"]["id"], created["result"]["epoch"]
        subscribed = p.call("local_request", {"request": {"operation": "subscribe", "session_id": task,
                                                          "epoch": epoch}}, ANSWER_LIMIT["default"])
        if subscribed is None:
            return False
        if command.get("drop_post"):
            work.control({"drop_post": {"times": 1, "when": command["drop_post"]}})
            self.counts["fault: work POST dropped " + command["drop_post"]] += 1
        prompt = "%s %s" % (command["prompt"], new_ref(self.rng)[:8])
        dropper = None
        if command.get("drop_streams_ms") is not None:
            dropper = threading.Timer(command["drop_streams_ms"] / 1000.0, lambda: work.control({"drop_streams": True}))
            dropper.start()
            self.counts["fault: work streams dropped"] += 1
        sent = p.call("local_send", {"sessionId": task, "options": {"prompt": prompt}}, ANSWER_LIMIT["default"])
        if sent is None:
            return False
        # Let the turn play out, and its last event reach the program, then look at what was handed on.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            turns = work.call("GET", "/sessions/" + task).get("turns", [])
            if not turns or turns[-1].get("phase") in ("done", "failed", "cancelled"):
                break
            time.sleep(0.1)
        last = len(work.events(task))
        while time.monotonic() < deadline and p.proc.poll() is None:
            with p.cond:
                lines = [line for line in p.transcript if '"orvessa://work-' in line and task in line]
            payloads = [json.loads(line)["payload"] for line in lines]
            if any(x.get("event", {}).get("seq") == last for x in payloads):
                break
            if payloads and payloads[-1].get("status") == "gap":
                break  # the stream stopped on purpose: nothing more comes
            time.sleep(0.1)
        if dropper:
            dropper.cancel()
        self.work_checks.append((p, task))
        return p.proc.poll() is None

    # ---- invariants ------------------------------------------------------------------------------

    def check_ending(self, p, code):
        text = p.stderr()
        for mark in ("AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"):
            if mark in text:
                raise Violation("5: a sanitizer report from %s:\n%s" % (p.label, text[-3000:]))
        allowed = {0, -signal.SIGKILL} if p.killed else {0}
        if code not in allowed:
            raise Violation("5: %s ended with status %s:\n%s" % (p.label, code, text[-3000:]))
        self.campaign.invariants["5: no crash or sanitizer report"] += 1

    def check(self):
        inv = self.campaign.invariants
        service, work = self.campaign.service, self.campaign.work
        counts = service.call("GET", "/__counts")
        # 1. Nothing arrived twice.
        for request, n in counts["chat_requests"].items():
            if n != 1:
                raise Violation("1: chat request %s arrived %d times" % (request, n))
        inv["1: no chat request twice"] += 1
        if counts["routes"].get("H2 stream"):
            raise Violation("1: the program spoke HTTP/2")
        posts = collections.Counter(
            (p["path"], p["body"]) for p in work.call("GET", "/__posts")["posts"][self.posts_before:])
        for (path, body), n in posts.items():
            if n != 1 and body != "{}":
                raise Violation("1: POST %s %s arrived %d times" % (path, body, n))
        inv["1: no Work POST twice"] += 1

        # 3. Items open; nothing secret in the clear.
        key = self.campaign.keyring.key()
        items = {}
        if os.path.isdir(self.folder):
            for name in sorted(os.listdir(self.folder)):
                path = os.path.join(self.folder, name)
                if not name.endswith(".bin") or name.startswith("~") or not os.path.isfile(path):
                    continue
                with open(path, "rb") as f:
                    value = open_item(key, item_name(name), f.read())
                if value is None and name not in self.damaged:
                    raise Violation("3: the item %s does not open" % name)
                items[name] = value
        inv["3: every item opens"] += 1
        secrets = set()
        for r in service.call("GET", "/__requests")["requests"]:
            auth = r["headers"].get("authorization", "")
            if auth.lower().startswith("bearer ") and len(auth) > 20:
                secrets.add(auth[7:])
            try:
                body = json.loads(r["body"])
            except ValueError:
                continue
            if isinstance(body, dict):
                for member in ("refresh_token", "password"):
                    if isinstance(body.get(member), str) and len(body[member]) >= 8:
                        secrets.add(body[member])
        texts = [p.stderr() + "\n".join(p.transcript) for p in self.outputs]
        if os.path.isdir(self.data):
            for root, _, names in os.walk(self.data):
                for name in names:
                    with open(os.path.join(root, name), "rb") as f:
                        texts.append(f.read().decode("latin-1"))
        for secret in secrets:
            if any(secret in t for t in texts):
                raise Violation("3: a secret is in the clear")
        inv["3: no secret in the clear"] += 1

        # 2. Every chat request that arrived is settled or still recorded; no second message
        # while one was unsettled.
        log = service.call("GET", "/__log")["log"]
        settled_at = {}
        for e in log:
            if e["kind"] == "chat_ended" and (e["outcome"] == "completed" or is_refusal(e["outcome"])):
                settled_at.setdefault(e["request_id"], e["seq"])
        for e in log:
            if e["kind"] == "history":
                for r in e["replies"]:
                    settled_at.setdefault(r, e["seq"])
        pending = {}
        for name, value in items.items():
            if name.startswith("refs_") and isinstance(value, dict):
                user = name[5:-4]
                for conversation, request in (value.get("pending_requests") or {}).items():
                    pending[(user, conversation)] = request
        chats = [e for e in log if e["kind"] == "chat" and e["user_id"]]
        for e in chats:
            r, user = e["request_id"], e["user_id"]
            if r in settled_at or self.signed_out_at.get(user, -1) > e["seq"]:
                continue
            if pending.get((user, e["session_id"])) == r:
                continue
            if "refs_%s.bin" % user in self.damaged:
                continue
            raise Violation("2: chat request %s (%s) of %s arrived and is neither settled nor recorded"
                            % (r, e["outcome"], user))
        inv["2: no unconfirmed request forgotten"] += 1
        for later in chats:
            for earlier in chats:
                if earlier["seq"] >= later["seq"] or earlier["session_id"] != later["session_id"]:
                    continue
                if earlier["user_id"] != later["user_id"]:
                    continue
                settled = settled_at.get(earlier["request_id"], 1 << 60) < later["seq"] or \
                    self.signed_out_at.get(earlier["user_id"], -1) > earlier["seq"]
                if not settled:
                    raise Violation("2: conversation %s posted %s while %s was unconfirmed"
                                    % (later["session_id"], later["request_id"], earlier["request_id"]))
        inv["2: no second message while one is unconfirmed"] += 1

        # 4. Work events handed on: the host's, in order, once each.
        for p, task in self.work_checks:
            host_events = {e["seq"]: e for e in work.events(task)}
            by_epoch = collections.defaultdict(list)
            for line in p.transcript:
                value = json.loads(line)
                if value.get("event") == "orvessa://work-event" and value["payload"]["session_id"] == task:
                    by_epoch[value["payload"]["epoch"]].append(value["payload"]["event"])
            statuses = [json.loads(line)["payload"]["status"] for line in p.transcript
                        if json.loads(line).get("event") == "orvessa://work-stream" and
                        json.loads(line)["payload"]["session_id"] == task]
            for epoch, events in by_epoch.items():
                seqs = [e["seq"] for e in events]
                # A new task: every event from the first, in order, once each.
                if seqs != list(range(1, 1 + len(seqs))):
                    raise Violation("4: task %s epoch %s events out of order, repeated or missing: %s"
                                    % (task, epoch, seqs))
                if not p.killed and statuses and statuses[-1] == "connected" and len(seqs) < len(host_events):
                    raise Violation("4: task %s: %d of the host's %d events arrived while connected"
                                    % (task, len(seqs), len(host_events)))
                for e in events:
                    if host_events.get(e["seq"]) != e:
                        raise Violation("4: task %s event %d differs from the host's" % (task, e["seq"]))
        inv["4: Work events exactly the host's"] += 1


def fault_kind(fault):
    if "chat" in fault:
        c = fault["chat"]
        return "chat " + c["scenario"] + (" %d" % c["status"] if "status" in c else "")
    what = fault.get("route", "")
    for k in ("drop", "raw_head", "redirect", "status"):
        if k in fault:
            return "%s %s%s" % (what, k, "" if k == "raw_head" else " " + str(fault[k]))
    return what


# ---- the campaign --------------------------------------------------------------------------------

class Campaign:
    def __init__(self):
        self.run_dir = tempfile.mkdtemp(prefix="orvessa-chaos-")
        self.service = ServiceHost(self.run_dir)
        self.work = WorkHost(self.run_dir)
        self.keyring = Keyring()
        self.invariants = collections.Counter()
        self.faults = collections.Counter()
        self.seconds = collections.Counter()  # time spent in each command

    def close(self):
        self.keyring.thaw()
        self.service.stop()
        self.work.stop()

    def run_one(self, seed):
        s = Schedule(self, seed)
        try:
            s.run()
        finally:
            self.faults.update(s.counts)
        shutil.rmtree(s.data, ignore_errors=True)
        for p in s.outputs:
            try:
                os.unlink(p.stderr_path)
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser(description="Orvessa fault campaign")
    parser.add_argument("schedules", nargs="?", type=int, default=20)
    parser.add_argument("seed", nargs="?", default=None)
    parser.add_argument("--minutes", type=float, default=None)
    parser.add_argument("--corpus", default=None)
    parser.add_argument("--report", default=None)
    options = parser.parse_args()
    if not (INVOKE and SERVICE_HOST and WORK_HOST):
        sys.exit("chaos: needs ORVESSA_INVOKE, ORVESSA_SERVICE_HOST and ORVESSA_WORK_HOST")

    if options.corpus:
        with open(options.corpus) as f:
            seeds = [line.split("#")[0].strip() for line in f if line.split("#")[0].strip()]
    elif options.seed and ":" in options.seed:
        seeds = [options.seed] * options.schedules
    else:
        base = options.seed or "%08x" % random.SystemRandom().getrandbits(32)
        seeds = ("%s:%d" % (base, i) for i in range(options.schedules if options.minutes is None else 1 << 30))
    campaign = Campaign()
    started = time.monotonic()
    done = failed = 0
    try:
        for seed in seeds:
            if options.minutes is not None and time.monotonic() - started > options.minutes * 60:
                break
            try:
                campaign.run_one(seed)
            except Violation as v:
                failed += 1
                print("chaos: INVARIANT FAILED in schedule %s: %s" % (seed, v), flush=True)
                print("chaos: replay with: scripts/chaos 1 %s" % seed, flush=True)
                print("chaos: schedule: " + json.dumps(make_schedule(seed)), flush=True)
            done += 1
            if done % 25 == 0:
                print("chaos: %d schedules, %d failed, %.0f s" % (done, failed, time.monotonic() - started), flush=True)
    finally:
        campaign.close()
    elapsed = time.monotonic() - started
    report = {"schedules": done, "failed": failed, "seconds": round(elapsed),
              "faults": dict(sorted(campaign.faults.items())), "invariants": dict(sorted(campaign.invariants.items())),
              "seconds_in_commands": {k: round(v) for k, v in campaign.seconds.items()}}
    print("chaos: %d schedules in %.0f s, %d failed" % (done, elapsed, failed))
    print("chaos: faults injected:")
    for k, v in sorted(campaign.faults.items()):
        print("  %6d  %s" % (v, k))
    print("chaos: invariants checked:")
    for k, v in sorted(campaign.invariants.items()):
        print("  %6d  %s" % (v, k))
    print("chaos: seconds spent in commands:")
    for k, v in sorted(campaign.seconds.items(), key=lambda kv: -kv[1]):
        print("  %6.0f  %s" % (v, k))
    if options.report:
        with open(options.report, "w") as f:
            json.dump(report, f, indent=1)
    shutil.rmtree(campaign.run_dir, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
