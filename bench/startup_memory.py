"""Start-up time to the page's first script and idle memory of the whole process tree, for the
program and for a bare window on the same page (bench/bare_window.cpp), in alternating runs.

Run inside a display and D-Bus session with a build that has the test control socket:
  tests/e2e/run-gui /usr/bin/python3 bench/startup_memory.py BUILD_DIR [RUNS]
"""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from driver import Program, WorkHost, comm, process_tree, pss_kib  # noqa: E402


def names(pids):
    return [name for name in map(comm, pids) if name]


FIRST_SCRIPT = ("const n = performance.getEntriesByType('navigation')[0];"
                "return n && n.domContentLoadedEventStart > 0 && performance.timeOrigin + n.domContentLoadedEventStart")


def measure(argv, env):
    t0 = time.time() * 1000
    app = Program(argv, env=env)
    try:
        first = app.wait_for(FIRST_SCRIPT)
        time.sleep(5)  # idle
        pids = process_tree(app.proc.pid)
        return first - t0, sum(pss_kib(p) for p in pids) / 1024, names(pids)
    finally:
        app.stop()


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    host = WorkHost(os.path.join(build, "tools/work-host/orvessa-work-host"))
    results = {"program": ([], []), "bare window": ([], [])}
    processes = {}
    try:
        for _ in range(runs):
            for name, argv in (("program", [os.path.join(build, "src/main/orvessa-desktop")]),
                               ("bare window", [os.path.join(build, "bench/orvessa_bare_window")])):
                env = {"LOCALAPPDATA": tempfile.mkdtemp(), "ORVESSA_WORK_URL": host.origin,
                       "ORVESSA_WORK_STATE_DIR": host.state_dir, "ORVESSA_DIRECT_URL": "http://127.0.0.1:9/"}
                start, memory, procs = measure(argv, env)
                results[name][0].append(start)
                results[name][1].append(memory)
                processes[name] = procs
    finally:
        host.stop()
    for name, (starts, memory) in results.items():
        print("%-12s start-up to the page's first script: median %4.0f ms (runs: %s)" %
              (name, statistics.median(starts), ", ".join("%.0f" % x for x in starts)))
        print("%-12s idle memory, whole process tree (PSS): median %5.1f MiB (runs: %s)" %
              (name, statistics.median(memory), ", ".join("%.1f" % m for m in memory)))
        print("%-12s processes: %s" % (name, ", ".join(sorted(processes[name]))))
    p, b = results["program"], results["bare window"]
    print("ratio program / bare window: start-up %.2f, memory %.2f" %
          (statistics.median(p[0]) / statistics.median(b[0]), statistics.median(p[1]) / statistics.median(b[1])))


if __name__ == "__main__":
    main()
