"""What the soak and load benchmarks share: the real program on the reference Work host, a task
opened in the window, instruments inside the page, page-call probes and process memory.

Run inside a display and a D-Bus session (tests/e2e/run-gui) with a build that has the test control
socket (ORVESSA_TEST_HOOKS=ON).
"""
import calendar
import json
import os
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from driver import Program, WorkHost, comm, cpu_ticks, process_tree, pss_kib, start_ticks, wait_until  # noqa: E402,F401

# Inside the page: when each event arrived (its host time stamp) and when the status bar first
# showed its sequence number, so that latency is host time stamp to shown.
INSTRUMENT = r"""
if (window.__bench) return true;
const b = window.__bench = { at: new Map(), shownSeq: 0, latencies: [], shown: 0 };
await window.__ORVESSA_BRIDGE__.listen('orvessa://work-event', (p) => {
  if (p && p.event) b.at.set(p.event.seq, Date.parse(p.event.at));
});
const status = () => document.querySelector('.status-right');
const look = () => {
  const m = /^Event (\d+)$/.exec((status() || {}).textContent || '');
  if (!m) return;
  const seq = Number(m[1]);
  if (seq <= b.shownSeq) return;
  const now = performance.timeOrigin + performance.now();
  for (let s = b.shownSeq + 1; s <= seq; s++) {
    const at = b.at.get(s);
    if (at !== undefined) { b.latencies.push(now - at); b.at.delete(s); }
  }
  b.shownSeq = seq;
  b.shown = now;
};
new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
return true;
"""

# Takes the latencies gathered since the last call, with the last shown sequence number.
HARVEST = r"""
const b = window.__bench;
const out = { seq: b.shownSeq, shown: b.shown, latencies: b.latencies };
b.latencies = [];
return out;
"""


class Processes:
    """The program's processes by role: ui, main web, chat web, network."""

    def __init__(self, app_pid):
        self.app_pid = app_pid

    def roles(self):
        webs, network = [], None
        for pid in process_tree(self.app_pid):
            name = comm(pid)
            if name.startswith("WebKitWebProces"):
                webs.append(pid)
            elif name.startswith("WebKitNetworkPr"):
                network = pid
        # The main window's page loads first and the chat page only after it, so the main window's
        # web process is the older one. (Which one has used more processor time so far says
        # nothing: right after start-up the chat window's first drawing can outweigh the main
        # page's work.)
        webs.sort(key=lambda pid: (start_ticks(pid) or float("inf"), pid))
        out = {"ui": self.app_pid}
        if webs:
            out["main web"] = webs[0]
        if len(webs) > 1:
            out["chat web"] = webs[1]
        if network:
            out["network"] = network
        return out

    def memory_mib(self):
        return {role: pss_kib(pid) / 1024 for role, pid in self.roles().items()}

    def cpu_seconds(self):
        """Processor time each role has used so far (user and system)."""
        hz = os.sysconf("SC_CLK_TCK")
        return {role: cpu_ticks(pid) / hz for role, pid in self.roles().items()}


def main_thread(pid):
    """A process's main thread so far: processor seconds, and how often it gave up the processor
    to wait (its wake-ups) and was made to (preempted)."""
    try:
        with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        with open("/proc/%d/task/%d/status" % (pid, pid)) as f:
            status = dict(line.split(":\t", 1) for line in f.read().splitlines() if ":\t" in line)
        return ((int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"),
                int(status["voluntary_ctxt_switches"]), int(status["nonvoluntary_ctxt_switches"]))
    except (OSError, IndexError, KeyError, ValueError):
        return None


def main_thread_rates(before, after, seconds):
    """What a main thread did between two main_thread() readings, per second of wall time:
    "15.5% of a core, 206 wake-ups/s, preempted 143/s"."""
    if not before or not after or seconds <= 0:
        return "not read"
    return "%.1f%% of a core, %.0f wake-ups/s, preempted %.0f/s" % (
        100 * (after[0] - before[0]) / seconds, (after[1] - before[1]) / seconds, (after[2] - before[2]) / seconds)


class Probes:
    """Page calls from a second control connection, every `interval` seconds, on a thread of
    their own: how long a call the page makes waits for its answer while the window is busy.
    Each is measured twice: from here, which includes getting the call into the page and its
    result back out (as long as the page is busy, the call cannot start), and inside the page,
    from the call to its answer. The page also says when the call started (by the same clock as
    here), which splits the wait from here into its way into the page, the call, and the way
    back out; and the program says when its window's thread took the call, which splits the way
    into the page at that thread."""

    CALL = ("const t = performance.now();"
            "try { await window.__ORVESSA_BRIDGE__.invoke('probe', {}); } catch (e) {}"
            "return [performance.timeOrigin + t, performance.now() - t];")

    def __init__(self, control_path, interval=0.2):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(control_path)
        self.reader = self.sock.makefile("r", encoding="utf-8")
        self.interval = interval
        # (seconds until answered here, seconds the page waited for the answer, seconds into the page,
        # seconds until the window's thread took the call)
        self.waits = []
        # The longest of the calls taken so far, as in `waits`.
        self.longest = None
        self.unanswered = 0
        self.outstanding = None  # when the call now waiting was sent
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            sent = time.time()
            with self.lock:
                self.outstanding = sent
            try:
                self.sock.sendall((json.dumps({"op": "eval", "window": "main", "js": self.CALL}) + "\n").encode())
                line = self.reader.readline()
            except (OSError, ValueError):
                return
            answered = time.time()
            with self.lock:
                self.outstanding = None
                answer = json.loads(line) if line else {}
                if answer.get("ok"):
                    started_ms, inside_ms = answer.get("value") or (sent * 1000, 0)
                    taken_ms = answer.get("taken_at") or sent * 1000
                    wait = answered - sent
                    self.waits.append((wait, inside_ms / 1000, max(0.0, started_ms / 1000 - sent),
                                       max(0.0, taken_ms / 1000 - sent)))
                else:
                    self.unanswered += 1
            time.sleep(self.interval)

    def take(self):
        """The waits since the last call (seconds), from here and inside the page; a call still
        waiting counts with its wait so far, from here."""
        with self.lock:
            out, self.waits = self.waits, []
            waiting = time.time() - self.outstanding if self.outstanding else None
        self.longest = max(out + ([self.longest] if self.longest else []), key=lambda w: w[0], default=None)
        waits = [w[0] for w in out]
        if waiting is not None:
            waits.append(waiting)
        return waits, [w[1] for w in out]

    def stop(self):
        self.running = False
        self.sock.close()
        self.thread.join(timeout=10)


def longest_parts(longest):
    """A call's wait (Probes.longest) in its parts, as the benchmarks print it."""
    wait, inside, into, to_window = longest
    return "%.0f ms: %.0f ms into the page (%.0f ms of it to the window's thread), %.0f ms inside it, %.0f ms back out" % (
        1000 * wait, 1000 * into, 1000 * min(to_window, into), 1000 * inside, 1000 * max(0.0, wait - into - inside))


def start_program(build, extra_env=None):
    """The reference Work host and the program started against it, once its page shows the host is
    ready: (host, app). When the program does not come up, neither is left running."""
    host = WorkHost(os.path.join(build, "tools/work-host/orvessa-work-host"))
    env = {"LOCALAPPDATA": tempfile.mkdtemp(prefix="orvessa-bench-"), "ORVESSA_WORK_URL": host.origin,
           "ORVESSA_WORK_STATE_DIR": host.state_dir, "ORVESSA_DIRECT_URL": "http://127.0.0.1:9/"}
    env.update(extra_env or {})
    app = None
    try:
        app = Program([os.path.join(build, "src/main/orvessa-desktop")], env=env)
        app.wait_for("return document.body.innerText.includes('Local host ready')", timeout=60)
    except BaseException:
        if app:
            app.stop()
        host.stop()
        raise
    return host, app


def settle(app, quiet_ticks=2, step=0.5, quiet_steps=3, limit=20):
    """Waits until the chat window has shown its page and the program's processes have then used
    at most `quiet_ticks` clock ticks of processor time in each of `quiet_steps` steps of `step`
    seconds in a row (with 100 ticks a second, 4 % of one core), or `limit` seconds have passed.
    Returns the seconds waited, or None when the limit came first. What a fresh program still does
    in its first seconds (the chat window's first drawing above all) would otherwise fall into
    what a row measures."""
    started = time.monotonic()
    try:
        # The maker's page, or the page that says it could not be reached (shown in place of
        # about:blank, with a title of its own).
        app.wait_for("return document.readyState === 'complete' && "
                     "(location.href !== 'about:blank' || document.title !== '')",
                     window="chat", timeout=limit, interval=0.1)
    except AssertionError:
        pass  # the quiet steps below still wait, up to what is left of the limit
    last = {pid: cpu_ticks(pid) for pid in process_tree(app.proc.pid)}
    quiet = 0
    while time.monotonic() - started < limit:
        time.sleep(step)
        now = {pid: cpu_ticks(pid) for pid in process_tree(app.proc.pid)}
        # A process that started meanwhile counts with all it used; one that ended, not at all.
        used = sum(ticks - last.get(pid, 0) for pid, ticks in now.items())
        last = now
        quiet = quiet + 1 if used <= quiet_ticks else 0
        if quiet >= quiet_steps:
            return time.monotonic() - started
    return None


def open_task(app, host, title="Bench task"):
    """Creates a task on the host, opens it in the window and waits for its stream."""
    task = host.call("POST", "/sessions", {"title": title})["session"]["id"]
    app.eval("return await window.__ORVESSA_BRIDGE__.invoke('local_bootstrap', {}) && true")
    reconnect(app)
    app.wait_for("""const s = document.querySelector('select[aria-label="Current task"]');
                    if (!s || s.disabled) return false;
                    if (![...s.options].some((o) => o.value === %s)) return false;
                    s.value = %s; s.dispatchEvent(new Event('change', {bubbles: true})); return true;"""
                 % (json.dumps(task), json.dumps(task)), timeout=120)
    app.wait_for("return (document.querySelector('.composer-status') || {}).textContent === 'connected / local'",
                 timeout=120)
    app.eval(INSTRUMENT)
    return task


def reconnect(app, timeout=600):
    """Presses "Reconnect and reload task" and waits until the bootstrap record is shown."""
    app.wait_for("const b = document.querySelector('button[aria-label=\"Reconnect and reload task\"]');"
                 "if (!b || b.disabled) return false; b.click(); return true;", timeout=timeout)
    app.wait_for("return !document.body.innerText.includes('Connecting')", timeout=timeout, interval=0.2)


def play(host, task, turns, tokens, size, rate):
    host.control({"play": {"session_id": task, "turns": turns, "tokens": tokens, "size": size, "rate": rate}})


def play_status(host):
    return host.call("GET", "/__play")


def iso_seconds(text):
    """Seconds since the epoch of the host's "YYYY-MM-DDTHH:MM:SS.mmmZ" time stamps."""
    if not text:
        return None
    return calendar.timegm(time.strptime(text[:19], "%Y-%m-%dT%H:%M:%S")) + int(text[20:23]) / 1000


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    k = min(len(values) - 1, max(0, int(round(p / 100 * (len(values) - 1)))))
    return values[k]


def slope_per_thousand(points):
    """Least-squares growth of memory (MiB) per 1 000 events over (events, MiB) points."""
    if len(points) < 2:
        return float("nan")
    xs = [p[0] / 1000 for p in points]
    ys = [p[1] for p in points]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    den = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else float("nan")
