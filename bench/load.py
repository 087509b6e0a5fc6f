"""Floods from a hostile Work host against the real window, one fresh program per row.

  tests/e2e/run-gui /usr/bin/python3 bench/load.py BUILD_DIR [ROW...]

Each row waits until the fresh program has settled (see live.settle) before its flood. For each
row: the longest wait of a page call during the row (in brackets: the longest the page
itself waited for an answer, without getting the call into the page and its result out), and the
time from the end of the burst until the page shows its last event (or the list). Under each row,
the longest call's parts, as in the soak.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import live  # noqa: E402

ROWS = {
    "tokens-100k": "100 000 one-character token events",
    "tokens-300k": "300 000 one-character token events",
    "tokens-1m": "1 000 000 one-character token events",
    "tokens-100k-1kb": "100 000 token events of 1 KB",
    "tasks-16mb": "a task list of 16 MB (97 000 tasks), then 3 000 tokens",
    "title-15m": "one task title of 15 million characters",
}
CATCH_UP_LIMIT = 300  # seconds


def wait_shown(app, seq, limit=CATCH_UP_LIMIT):
    """Seconds since the epoch when the page showed `seq`, or None when it did not within `limit`."""
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            state = app.eval("return { seq: window.__bench.shownSeq, shown: window.__bench.shown }")
            if state["seq"] >= seq:
                return state["shown"] / 1000
        except RuntimeError:
            pass
        time.sleep(0.1)
    return None


def burst(app, host, task, tokens, size):
    """Plays one burst; returns (burst end, last seq)."""
    live.play(host, task, turns=1, tokens=tokens, size=size, rate=0)
    while True:
        status = live.play_status(host)
        if not status["running"]:
            return live.iso_seconds(status["finished_at"]), status["last_seq"]
        time.sleep(0.05)


def run_row(build, name):
    host, app = live.start_program(build)
    processes = live.Processes(app.proc.pid)
    probes = None
    result = {"row": ROWS[name]}
    try:
        if name.startswith("tokens"):
            task = live.open_task(app, host)
            settled = live.settle(app)
            probes = live.Probes(app.control)
            count = {"tokens-100k": 100000, "tokens-300k": 300000, "tokens-1m": 1000000,
                     "tokens-100k-1kb": 100000}[name]
            size = 1024 if name.endswith("1kb") else 1
            roles = processes.roles()
            before = processes.cpu_seconds()
            threads = {role: live.main_thread(roles[role]) for role in ("ui", "main web") if role in roles}
            started = time.time()
            end, last = burst(app, host, task, count, size)
            result["burst"] = "%d events" % last
            shown = wait_shown(app, last)
            # Where the work went: processor time per thousand events, by process; and what the two
            # main threads did from the start of the burst until the page caught up.
            after = processes.cpu_seconds()
            seconds = time.time() - started
            result["cpu"] = ", ".join(
                "%s %.0f ms" % (role, 1000 * (after[role] - before.get(role, 0)) * 1000 / count)
                for role in ("ui", "main web") if role in after)
            result["threads"] = "; ".join(
                "%s %s" % (role, live.main_thread_rates(then, live.main_thread(roles[role]), seconds))
                for role, then in threads.items())
        else:
            task = live.open_task(app, host)
            settled = live.settle(app)
            if name == "tasks-16mb":
                # As many tasks as fit the host's 16 MiB answer with room to spare (16.1 MB).
                host.control({"tasks": {"count": 97000}})
            else:
                host.control({"tasks": {"count": 1, "title_size": 15000000}})
            probes = live.Probes(app.control)
            end = time.time()
            live.reconnect(app, timeout=CATCH_UP_LIMIT)
            shown = time.time()
            result["list shown"] = "%.1f s" % (shown - end)
            app.wait_for("return (document.querySelector('.composer-status') || {}).textContent === "
                         "'connected / local'", timeout=CATCH_UP_LIMIT)
            app.eval(live.INSTRUMENT)
            if name == "tasks-16mb":
                end, last = burst(app, host, task, 3000, 5)
                shown = wait_shown(app, last)
        if settled is None:
            result["note"] = "the program had not settled before the flood"
        result["caught up"] = "not within %d s" % CATCH_UP_LIMIT if shown is None else "%.2f s" % (shown - end)
        waits, page_waits = probes.take() if probes else ([], [])
        result["longest page call"] = "%.0f ms (%.0f)" % (1000 * max(waits, default=0), 1000 * max(page_waits, default=0))
        if probes and probes.longest:
            result["longest parts"] = live.longest_parts(probes.longest)
        memory = processes.memory_mib()
        result["main web PSS"] = "%.0f MiB" % memory.get("main web", 0)
        result["ui PSS"] = "%.0f MiB" % memory.get("ui", 0)
    finally:
        if probes:
            probes.stop()
        app.stop()
        host.stop()
    return result


def main():
    build = sys.argv[1]
    names = sys.argv[2:] or list(ROWS)
    for name in names:
        if name not in ROWS:
            sys.exit("unknown row %s (rows: %s)" % (name, ", ".join(ROWS)))
    print("%-52s | %-18s | %-16s | %s" % ("row", "longest page call", "caught up", "memory after"))
    for name in names:
        try:
            r = run_row(build, name)
        except (AssertionError, RuntimeError) as e:
            print("%-52s | did not finish: %s" % (ROWS[name], str(e).splitlines()[0][:120]), flush=True)
            continue
        print("%-52s | %-18s | %-16s | main web %s, ui %s%s" % (
            r["row"], r["longest page call"], r["caught up"], r["main web PSS"], r["ui PSS"],
            ", list shown after " + r["list shown"] if "list shown" in r else ""), flush=True)
        if "note" in r:
            print("%-52s   %s" % ("", r["note"]), flush=True)
        if "longest parts" in r:
            print("%-52s   the longest answered, %s" % ("", r["longest parts"]), flush=True)
        if "cpu" in r:
            print("%-52s   processor time per 1 000 events: %s" % ("", r["cpu"]), flush=True)
        if "threads" in r:
            print("%-52s   main threads until caught up: %s" % ("", r["threads"]), flush=True)


if __name__ == "__main__":
    main()
