"""Drives the real program (or any shell program) in end-to-end tests.

The program must be a test build: its control socket (SHELL_TEST_CONTROL) evaluates script in a
window, reports window state, closes windows, takes snapshots and activates tray entries.
Tests run inside dbus-run-session and xvfb-run; nothing here starts either.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time


class Program:
    def __init__(self, argv, env=None, cwd=None):
        self.dir = tempfile.mkdtemp(prefix="orvessa-e2e-")
        self.control = os.path.join(self.dir, "control.sock")
        full_env = dict(os.environ)
        full_env.update(env or {})
        full_env["SHELL_TEST_CONTROL"] = self.control
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(argv, env=full_env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.sock = None
        deadline = time.time() + 60
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("program ended at start: " + self.read_stderr())
            if os.path.exists(self.control):
                try:
                    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    s.connect(self.control)
                    self.sock = s
                    self.reader = s.makefile("r", encoding="utf-8")
                    return
                except OSError:
                    s.close()
            time.sleep(0.05)
        raise RuntimeError("the control socket never appeared")

    def read_stderr(self):
        if not self.stderr.closed:
            self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def request(self, **message):
        self.sock.sendall((json.dumps(message) + "\n").encode("utf-8"))
        line = self.reader.readline()
        if not line:
            raise RuntimeError("the program closed its control socket")
        return json.loads(line)

    def eval(self, js, window="main"):
        """Runs `js` as the body of an async function in the window; returns its JSON value."""
        answer = self.request(op="eval", window=window, js=js)
        if not answer.get("ok"):
            raise RuntimeError("eval failed: " + str(answer.get("error")))
        return answer.get("value")

    def wait_for(self, js, window="main", timeout=60, interval=0.05):
        """Evaluates `js` until it gives a truthy value; returns that value."""
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                last = self.eval(js, window)
            except RuntimeError as e:
                last, error = None, str(e)
            if last:
                return last
            time.sleep(interval)
        raise AssertionError("timed out waiting for: %s (last: %r)" % (js, last))

    def state(self, window="main"):
        return self.request(op="state", window=window)

    def close_window(self, window):
        return self.request(op="close", window=window)

    def snapshot(self, path, window="main"):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return self.request(op="snapshot", window=window, path=path)

    def menu(self, item):
        return self.request(op="menu", id=item)

    def wait_exit(self, timeout=30):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.sock:
            try:
                self.sock.close()
            except OSError:
                pass
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr.close()


def wait_until(predicate, timeout=60, interval=0.05, what="condition"):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


def program_on(binary, host):
    """The program on a fresh application data folder, with `host` as its Work host and no direct
    endpoint that answers."""
    return Program([binary], env={
        "LOCALAPPDATA": tempfile.mkdtemp(prefix="orvessa-appdata-"),
        "ORVESSA_WORK_URL": host.origin,
        "ORVESSA_WORK_STATE_DIR": host.state_dir,
        "ORVESSA_DIRECT_URL": "http://127.0.0.1:9/",
        "ASAN_OPTIONS": "detect_leaks=0",
    })


def stop_program(app, *peers):
    """Stops the program, saying what it wrote if it had ended early, then the peers."""
    if app.proc.poll() is not None:
        print("program ended early:\n" + app.read_stderr()[-6000:], file=sys.stderr)
    app.stop()
    for peer in peers:
        peer.stop()


class WorkHost:
    """The reference Work host on a free loopback port, for the life of a test."""

    def __init__(self, binary, token_delay_ms=5, step_delay_ms=20, workspace_files=None):
        self.root = tempfile.mkdtemp(prefix="orvessa-host-")
        self.state_dir = os.path.join(self.root, "state")
        self.workspace = os.path.join(self.root, "workspace")
        os.makedirs(self.workspace)
        for name, content in (workspace_files or {"README.md": "# Demo project\nTODO: write the parser\n"}).items():
            with open(os.path.join(self.workspace, name), "w") as f:
                f.write(content)
        self.proc = subprocess.Popen(
            [binary, "--state-dir", self.state_dir, "--workspace", self.workspace, "--listen", "127.0.0.1:0",
             "--token-delay-ms", str(token_delay_ms), "--step-delay-ms", str(step_delay_ms)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.origin = self.proc.stdout.readline().decode().strip()
        if not self.origin.startswith("http://127.0.0.1:"):
            raise RuntimeError("work host did not start")

    def token(self):
        with open(os.path.join(self.state_dir, "work.token")) as f:
            return f.read().strip()

    def call(self, method, path, body=None):
        import urllib.request
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data, method=method)
        req.add_header("Authorization", "Bearer " + self.token())
        if data is not None:
            req.add_header("Content-Type", "application/json")
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(req, timeout=30) as r:
            return json.loads(r.read() or b"null")

    def control(self, body):
        return self.call("POST", "/__control", body)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.proc.stdout.close()


def tray_menu(pid, item_id="orvessa_desktop"):
    """The tray menu of process `pid`, exported over D-Bus by the indicator."""
    import dbus
    bus = dbus.SessionBus()
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    for name in daemon.ListNames(dbus_interface="org.freedesktop.DBus"):
        if not name.startswith(":"):
            continue
        try:
            if daemon.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus") != pid:
                continue
            menu = bus.get_object(name, "/org/ayatana/NotificationItem/%s/Menu" % item_id)
            menu.GetLayout(0, -1, ["label"], dbus_interface="com.canonical.dbusmenu")
            return TrayMenu(bus, menu, name)
        except dbus.exceptions.DBusException:
            continue
    raise AssertionError("no tray menu found for process %d" % pid)


class TrayMenu:
    def __init__(self, bus, menu, name):
        self.bus, self.menu, self.name = bus, menu, name

    def labels(self):
        import dbus
        _, layout = self.menu.GetLayout(0, -1, ["label"], dbus_interface="com.canonical.dbusmenu")
        items = []
        for child in layout[2]:
            items.append((int(child[0]), str(child[1].get("label", ""))))
        return items

    def click(self, label, ends_program=False):
        """Activates an entry. An entry that ends the program may leave the call unanswered."""
        import dbus
        for item_id, text in self.labels():
            if text == label:
                try:
                    self.menu.Event(dbus.Int32(item_id), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                                    dbus_interface="com.canonical.dbusmenu")
                except dbus.exceptions.DBusException:
                    if not ends_program:
                        raise
                return
        raise AssertionError("no tray entry labelled " + label)

    def tooltip(self):
        item = self.bus.get_object(self.name, "/org/ayatana/NotificationItem/orvessa_desktop")
        return str(item.Get("org.kde.StatusNotifierItem", "Title", dbus_interface="org.freedesktop.DBus.Properties"))


class LoopbackSite:
    """A tiny web site on 127.0.0.1: a direct endpoint's health path and a page, counting requests."""

    def __init__(self, health_status=200):
        import http.server
        import threading
        site = self
        self.requests = []
        self.health_status = health_status

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.requests.append(self.path)
                if self.path == "/api/direct/health":
                    self.send_response(site.health_status)
                    self.end_headers()
                    return
                body = b"<!doctype html><title>Direct page</title><p id='hello'>direct page</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Desktop:
    """Keyboard and mouse input through the X server, the way a user drives the window."""

    def __init__(self, program, title="Orvessa — Work"):
        self.program = program
        self.window = wait_until(lambda: self._find(title), what="window " + title)
        # The chat window opens after the main one; wait for it so that raising main sticks.
        wait_until(lambda: self._find("Orvessa — (direct|Nerith)"), what="the chat window")

    @staticmethod
    def _find(title):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                             capture_output=True, text=True).stdout.split()
        return out[0] if out else None

    def focus(self):
        # Without a window manager the last window created sits on top: raise ours first.
        subprocess.run(["xdotool", "windowraise", self.window], check=False)
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=False)

    def origin(self):
        out = subprocess.run(["xdotool", "getwindowgeometry", self.window], capture_output=True, text=True).stdout
        x, y = out.split("Position:")[1].split()[0].split(",")
        return int(x), int(y)

    def click(self, selector, window="main"):
        """Clicks the middle of the first element matching the CSS selector."""
        rect = self.program.wait_for(
            "const e = document.querySelector(%s); if (!e || e.disabled) return null;"
            "e.scrollIntoView({block: 'nearest'}); const r = e.getBoundingClientRect();"
            "return {x: r.left + r.width / 2, y: r.top + r.height / 2};" % json.dumps(selector), window=window)
        self.focus()
        ox, oy = self.origin()
        subprocess.run(["xdotool", "mousemove", "--sync", str(int(ox + rect["x"])), str(int(oy + rect["y"])),
                        "click", "1"], check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "2", "--", text], check=True)

    def key(self, *keys):
        subprocess.run(["xdotool", "key", *keys], check=True)


# ---- processes, read from /proc ----------------------------------------------------------------

def process_tree(root):
    """The process `root` and all its descendants."""
    children = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(pid))
        except (OSError, IndexError, ValueError):
            pass
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def start_ticks(pid):
    """When the process started, in clock ticks since boot (0 when it is gone)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return 0


def cpu_ticks(pid):
    """Processor time used so far (user and system), in clock ticks."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return 0
