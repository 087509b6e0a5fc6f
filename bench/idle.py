"""An idle program: both windows shown, a task open and its event stream attached, nothing
streaming. For each process of the program, the processor time it used and how often it woke up
(context switches) over a measured stretch.

Run inside a display and D-Bus session with a build that has the test control socket:
  tests/e2e/run-gui /usr/bin/python3 bench/idle.py BUILD_DIR [SECONDS]
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from driver import Program, WorkHost, comm, process_tree, wait_until  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def sample(pid):
    """(processor seconds, {thread: context switches}) of one process."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / TICKS
        switches = {}
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                    switches[task] = sum(int(line.split()[1]) for line in f if line.startswith(
                        ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
            except OSError:
                pass  # the thread ended meanwhile
        return cpu, switches
    except OSError:
        return None


def wake_ups(before, after):
    """Context switches over the stretch, counted for the threads there at both ends, plus the
    whole count of threads that started meanwhile."""
    return sum(n - before.get(t, 0) for t, n in after.items())


def label(pid, main_pid):
    if pid == main_pid:
        return "ui"
    return comm(pid) or str(pid)


def main():
    build = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    host = WorkHost(os.path.join(build, "tools/work-host/orvessa-work-host"))
    app = None
    try:
        task = host.call("POST", "/sessions", {"title": "Idle"})["session"]["id"]
        env = {"LOCALAPPDATA": tempfile.mkdtemp(), "ORVESSA_WORK_URL": host.origin,
               "ORVESSA_WORK_STATE_DIR": host.state_dir, "ORVESSA_DIRECT_URL": "http://127.0.0.1:9/"}
        app = Program([os.path.join(build, "src/main/orvessa-desktop")], env=env)
        app.wait_for("return document.body.innerText.includes('Local host ready')")
        # The task open and its stream attached, as a user leaves it.
        app.eval("const s = document.querySelector('select[aria-label=\"Current task\"]');"
                 "s.value = %r; s.dispatchEvent(new Event('change', {bubbles: true})); return true" % task)
        wait_until(lambda: any(r["session_id"] == task for r in host.call("GET", "/__streams")["streams"]),
                   what="the task's stream attached")
        time.sleep(5)  # settled
        pids = process_tree(app.proc.pid)
        before = {p: sample(p) for p in pids}
        time.sleep(seconds)
        after = {p: sample(p) for p in pids}
        print("idle for %.0f s: both windows shown, a task open with its stream attached, nothing streaming"
              % seconds)
        print("%-22s %12s %14s" % ("process", "cpu (ms/min)", "wake-ups/s"))
        for p in pids:
            if before.get(p) is None or after.get(p) is None:
                continue
            cpu = (after[p][0] - before[p][0]) * 1000 * 60 / seconds
            wakes = wake_ups(before[p][1], after[p][1]) / seconds
            print("%-22s %12.1f %14.2f" % (label(p, app.proc.pid), cpu, wakes))
    finally:
        if app:
            app.stop()
        host.stop()


if __name__ == "__main__":
    main()
