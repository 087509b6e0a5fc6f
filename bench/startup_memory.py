"""Start-up time to the page's first script and idle memory of the whole process tree.

Run inside a display and D-Bus session with a build that has the test control socket:
  tests/e2e/run-gui /usr/bin/python3 bench/startup_memory.py BUILD_DIR [RUNS]
"""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from driver import Program, WorkHost  # noqa: E402


def tree(root):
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


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def names(pids):
    out = []
    for pid in pids:
        try:
            with open("/proc/%d/comm" % pid) as f:
                out.append(f.read().strip())
        except OSError:
            pass
    return out


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    host = WorkHost(os.path.join(build, "tools/work-host/orvessa-work-host"))
    starts, memory = [], []
    try:
        for _ in range(runs):
            t0 = time.time() * 1000
            app = Program([os.path.join(build, "src/main/orvessa-desktop")], env={
                "LOCALAPPDATA": tempfile.mkdtemp(), "ORVESSA_WORK_URL": host.origin,
                "ORVESSA_WORK_STATE_DIR": host.state_dir, "ORVESSA_DIRECT_URL": "http://127.0.0.1:9/"})
            try:
                first = app.wait_for(
                    "const n = performance.getEntriesByType('navigation')[0];"
                    "return n && n.domContentLoadedEventStart > 0 && performance.timeOrigin + n.domContentLoadedEventStart")
                starts.append(first - t0)
                app.wait_for("return document.body.innerText.includes('Local host ready')")
                time.sleep(5)  # idle
                pids = tree(app.proc.pid)
                memory.append(sum(pss_kib(p) for p in pids) / 1024)
                processes = names(pids)
            finally:
                app.stop()
    finally:
        host.stop()
    print("start-up to the page's first script: median %.0f ms (runs: %s)" %
          (statistics.median(starts), ", ".join("%.0f" % s for s in starts)))
    print("idle memory, whole process tree (PSS): median %.1f MiB (runs: %s)" %
          (statistics.median(memory), ", ".join("%.1f" % m for m in memory)))
    print("processes: " + ", ".join(sorted(processes)))


if __name__ == "__main__":
    main()
