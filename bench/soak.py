"""A long task in the real window: one task kept busy with streaming turns on the reference Work
host, sampled every 30 seconds.

  tests/e2e/run-gui /usr/bin/python3 bench/soak.py BUILD_DIR [MINUTES] [EVENTS_PER_SECOND]

Prints, per sample: events applied by the page, turns, the memory (PSS) of each process, event
latency (host time stamp to shown on the page, median and p95) and the longest page call; then
the growth of each process per 1 000 events after warm-up, and what the main threads of the UI
process and the main window's web process did per second (processor time, wake-ups, preemptions).
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import live  # noqa: E402

TOKENS_PER_TURN = 300
EVENTS_PER_TURN = TOKENS_PER_TURN + 4  # session, writing, tokens, usage, done
SAMPLE_SECONDS = 30
WARM_UP_EVENTS = 5000


def main():
    build = sys.argv[1]
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    rate = float(sys.argv[3]) if len(sys.argv) > 3 else 1000
    host, app = live.start_program(build)
    probes = None
    try:
        task = live.open_task(app, host)
        # As in the load rows: what a fresh program still does in its first seconds (the chat
        # window's first drawing above all) is not part of the long task.
        settled = live.settle(app)
        processes = live.Processes(app.proc.pid)
        probes = live.Probes(app.control)
        live.play(host, task, turns=1000000, tokens=TOKENS_PER_TURN, size=5, rate=rate)
        print("soak: %.0f minutes, %d token events per turn, host sends %.0f events/s" %
              (minutes, TOKENS_PER_TURN, rate))
        if settled is None:
            print("the program had not settled before the stream started")
        header = "%7s %8s %6s | %-44s | %9s %9s | %9s" % (
            "time s", "events", "turn", "PSS MiB: ui / main web / chat web / network", "lat p50", "lat p95",
            "call max")
        print(header)
        print("-" * len(header))
        roles = processes.roles()
        start = time.time()
        threads = {role: live.main_thread(roles[role]) for role in ("ui", "main web") if role in roles}
        series = []
        latencies_all, waits_all, page_waits_all = [], [], []
        while time.time() - start < minutes * 60:
            time.sleep(SAMPLE_SECONDS)
            harvest = app.eval(live.HARVEST)
            waits, page_waits = probes.take()
            memory = processes.memory_mib()
            latencies = harvest["latencies"]
            latencies_all.extend(latencies)
            waits_all.extend(waits)
            page_waits_all.extend(page_waits)
            seq = harvest["seq"]
            series.append((seq, memory))
            print("%7.0f %8d %6d | %9.1f %9.1f %9.1f %9.1f       | %7.0fms %7.0fms | %7.0fms" % (
                time.time() - start, seq, seq // EVENTS_PER_TURN, memory.get("ui", 0), memory.get("main web", 0),
                memory.get("chat web", 0), memory.get("network", 0), live.percentile(latencies, 50),
                live.percentile(latencies, 95), 1000 * max(waits, default=float("nan"))), flush=True)
        events = series[-1][0] if series else 0
        elapsed = time.time() - start
        print()
        print("events applied: %d in %.0f s (%.0f/s); turns: %d" % (events, elapsed, events / elapsed,
                                                                     events // EVENTS_PER_TURN))
        print("event latency over the whole run: median %.0f ms, p95 %.0f ms, max %.0f ms" % (
            live.percentile(latencies_all, 50), live.percentile(latencies_all, 95),
            max(latencies_all, default=float("nan"))))
        print("page calls: %d, p95 %.0f ms, longest %.0f ms" % (
            len(waits_all), 1000 * live.percentile(waits_all, 95), 1000 * max(waits_all, default=float("nan"))))
        print("  inside the page (the call to its answer): p95 %.0f ms, longest %.0f ms" % (
            1000 * live.percentile(page_waits_all, 95), 1000 * max(page_waits_all, default=float("nan"))))
        if probes.longest:
            print("  the longest answered, " + live.longest_parts(probes.longest))
        # The two threads that every event and every page call pass through (this benchmark's own
        # page calls, five a second, and its sampling every 30 s included).
        after = {role: live.main_thread(roles[role]) for role in threads}
        seconds = time.time() - start
        for role, before in threads.items():
            print("main thread of %-8s: %s" % (role, live.main_thread_rates(before, after[role], seconds)))
        warm = [(e, m) for e, m in series if e >= WARM_UP_EVENTS]
        for role in ("ui", "main web", "chat web", "network"):
            points = [(e, m[role]) for e, m in warm if role in m]
            print("growth after warm-up, %-8s: %+.3f MiB per 1 000 events" % (role, live.slope_per_thousand(points)))
        # The engine settles over the first few hundred turns; the run's second half shows whether
        # the growth goes on once it has.
        half = [(e, m) for e, m in series if e >= events / 2]
        for role in ("ui", "main web"):
            points = [(e, m[role]) for e, m in half if role in m]
            print("growth over the second half, %-8s: %+.3f MiB per 1 000 events" % (
                role, live.slope_per_thousand(points)))
    finally:
        if probes:
            probes.stop()
        app.stop()
        host.stop()


if __name__ == "__main__":
    main()
