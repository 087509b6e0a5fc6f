"""The program on a desktop: one running copy per application data folder, and a chat window that
explains a page it could not reach."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from driver import Program, wait_until  # noqa: E402

APP = os.environ["ORVESSA_APP"]
ARTIFACTS = os.environ.get("ORVESSA_ARTIFACTS", tempfile.mkdtemp())


def program_env(appdata):
    # No Work host and no direct endpoint: nothing here needs them; the chat window falls back to
    # the maker's page, which cannot be reached from a test machine.
    return {"LOCALAPPDATA": appdata, "ORVESSA_WORK_URL": "http://127.0.0.1:9", "ASAN_OPTIONS": "detect_leaks=0:handle_abort=1"}


class OneCopyPerFolder(unittest.TestCase):
    def test_a_second_start_brings_the_first_forward_and_another_folder_runs_beside_it(self):
        folder = tempfile.mkdtemp(prefix="orvessa-appdata-")
        first = Program([APP], env=program_env(folder))
        beside = None
        try:
            first.wait_for("return document.readyState === 'complete' && !!window.__ORVESSA_BRIDGE__")
            first.close_window("main")
            wait_until(lambda: not first.state("main")["visible"], what="main hidden")
            # A second start on the same folder ends at once, successfully, and the first copy's
            # main window comes forward.
            env = dict(os.environ, **program_env(folder))
            env.pop("SHELL_TEST_CONTROL", None)
            second = subprocess.run([APP], env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(second.returncode, 0, second.stderr)
            wait_until(lambda: first.state("main")["visible"], what="the first copy's main window shown")
            self.assertIsNone(first.proc.poll())
            # Another folder is another copy, running side by side.
            beside = Program([APP], env=program_env(tempfile.mkdtemp(prefix="orvessa-appdata-")))
            beside.wait_for("return document.readyState === 'complete' && !!window.__ORVESSA_BRIDGE__")
            self.assertIsNone(first.proc.poll())
            self.assertIsNone(beside.proc.poll())
        finally:
            if beside:
                beside.stop()
            first.stop()


class ChatFailurePage(unittest.TestCase):
    def test_an_unreachable_page_is_explained(self):
        app = Program([APP], env=program_env(tempfile.mkdtemp(prefix="orvessa-appdata-")))
        try:
            text = app.wait_for("return document.body && document.body.innerText.includes('could not be reached') "
                                "&& document.body.innerText", window="chat", timeout=60)
            self.assertIn("This page could not be reached", text)
            self.assertIn("https://nerith.example/", text)
            self.assertIn("Reconnect (direct / Nerith)", text)
            self.assertEqual(app.state("chat")["title"], "Orvessa — Nerith")
            # Still no access to the program from that window.
            refused = app.eval("""try { await window.__ORVESSA_BRIDGE__.invoke('local_bootstrap', {}); return null; }
                                  catch (e) { return e; }""", window="chat")
            self.assertEqual(refused, "Command local_bootstrap not allowed here.")
            app.eval("return true", window="chat")
            time.sleep(0.3)
            app.snapshot(os.path.join(ARTIFACTS, "chat-unreachable.png"), window="chat")
        except Exception:
            if app.proc.poll() is not None:
                print("program ended early (status %s):\n%s" % (app.proc.returncode, app.read_stderr()[-6000:]),
                      file=sys.stderr)
            raise
        finally:
            app.stop()

    def test_a_window_uncovered_on_a_bare_x_server_is_drawn_whole(self):
        """Xvfb has no compositing manager: when the chat window comes back over the Work window, the
        program must draw all of it again (its web view once left a strip at the top undrawn)."""
        app = Program([APP], env=program_env(tempfile.mkdtemp(prefix="orvessa-appdata-")))
        try:
            app.wait_for("return document.body && document.body.innerText.includes('could not be reached')",
                         window="chat", timeout=60)
            app.wait_for("return document.readyState === 'complete' && !!window.__ORVESSA_BRIDGE__")
            search = lambda name: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                                                 capture_output=True, text=True).stdout.split()
            work = wait_until(lambda: search("Orvessa — Work"), what="the Work window")[0]
            chat = wait_until(lambda: search("Orvessa — Nerith"), what="the chat window")[0]
            # The Work window over the chat window, a click in it, then the chat window back on top.
            subprocess.run(["xdotool", "windowraise", work], check=True)
            subprocess.run(["xdotool", "windowfocus", "--sync", work], check=True)
            subprocess.run(["xdotool", "mousemove", "--sync", "590", "670", "click", "1"], check=True)
            time.sleep(0.5)
            subprocess.run(["xdotool", "windowraise", chat], check=True)
            time.sleep(1)
            shot = os.path.join(ARTIFACTS, "chat-uncovered.png")
            subprocess.run(["import", "-window", chat, shot], check=True)
            column = subprocess.run(["convert", shot, "-crop", "1x40+300+0", "txt:-"], capture_output=True,
                                    text=True, check=True).stdout.splitlines()[1:]
            colours = {line.split()[2] for line in column}
            self.assertEqual(len(colours), 1, "the top rows of the chat window differ: %s" % sorted(colours))
        finally:
            app.stop()


if __name__ == "__main__":
    unittest.main()
