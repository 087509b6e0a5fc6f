"""The whole Work lane in the real program against the reference Work host, driven like a user."""
import json
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from driver import Desktop, WorkHost, program_on, stop_program, wait_until  # noqa: E402

APP = os.environ["ORVESSA_APP"]
WORK_HOST = os.environ["ORVESSA_WORK_HOST"]
ARTIFACTS = os.path.join(os.environ.get("ORVESSA_ARTIFACTS", tempfile.mkdtemp()), "workbench")
os.makedirs(ARTIFACTS, exist_ok=True)

BODY_TEXT = "return document.body.innerText"


def button(label):
    """A selector for the button whose accessible name or text is `label`."""
    return 'button[aria-label="%s"]' % label


class WorkbenchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = WorkHost(WORK_HOST, token_delay_ms=40, step_delay_ms=80)
        cls.app = program_on(APP, cls.host)
        cls.desk = Desktop(cls.app)
        cls.desk.focus()

    @classmethod
    def tearDownClass(cls):
        stop_program(cls.app, cls.host)

    def shot(self, name):
        self.app.snapshot(os.path.join(ARTIFACTS, name + ".png"))

    def text(self):
        return self.app.eval(BODY_TEXT)

    def send_prompt(self, prompt):
        self.desk.click('textarea[aria-label="Task prompt"]')
        self.desk.type(prompt)
        self.app.wait_for("return document.querySelector('textarea').value === %s" % json.dumps(prompt))
        self.desk.key("ctrl+Return")
        wait_until(lambda: self.app.eval("return document.querySelector('textarea').value === ''"), what="prompt sent")

    def last_turn(self):
        task_id = self.app.eval("return document.querySelector('select[aria-label=\"Current task\"]').value")
        return self.host.call("GET", "/sessions/" + task_id)["turns"][-1]

    def wait_connected(self):
        self.app.wait_for("return document.querySelector('.composer-status').textContent === 'connected / local'"
                          " || document.querySelector('.composer-status').textContent === 'Local task'")

    def test_1_a_task_with_approval_streams_into_the_turn(self):
        self.app.wait_for("return document.body.innerText.includes('Local host ready')")
        self.shot("01-ready")
        self.send_prompt("list the files, read README.md and write a note")
        self.app.wait_for("return document.querySelectorAll('.turn').length === 1")
        self.app.wait_for("return document.body.innerText.includes('Approval required')")
        self.assertIn("Approval needed", self.text())
        self.shot("02-approval")
        self.desk.click("button.primary")  # Allow once
        self.app.wait_for("return !document.body.innerText.includes('Approval required')")
        self.app.wait_for("return [...document.querySelectorAll('.phase')].at(-1).textContent === 'Completed'", timeout=60)
        # The tool card of the write carries its diff.
        self.desk.click(".turn details.tool-card:last-of-type summary")
        self.app.wait_for("return !!document.querySelector('[role=group][aria-label=\"Diff for NOTES.md\"]')")
        response = self.app.eval("return document.querySelector('[aria-label=\"Orvessa response\"] pre').textContent")
        self.assertEqual(response, self.last_turn()["output"])
        self.shot("03-completed-with-diff")

    def test_2_stop_cancels_a_running_turn(self):
        self.wait_connected()
        self.send_prompt("give a slow reply")
        self.app.wait_for("return document.querySelectorAll('.turn').length === 2 && "
                          "document.querySelector('[aria-label=\"Orvessa response\"]') !== null")
        self.desk.click(button("Stop current task"))
        self.app.wait_for("return document.body.innerText.includes('Cancellation requested. Waiting for the host result.')")
        self.app.wait_for("return [...document.querySelectorAll('.phase')].at(-1).textContent === 'Cancelled'")
        self.assertEqual(self.last_turn()["phase"], "cancelled")
        self.shot("04-cancelled")

    def test_3_a_dropped_stream_reconnects_without_duplicates(self):
        self.wait_connected()
        self.send_prompt("give a long reply")
        self.app.wait_for("return document.querySelectorAll('.turn').length === 3 && "
                          "[...document.querySelectorAll('[aria-label=\"Orvessa response\"] pre')].length >= 1")
        # Watch the notice for the reconnection while the host drops the stream mid-turn.
        self.app.eval("window.seen = []; const n = document.querySelector('.notice-region');"
                      "new MutationObserver(() => window.seen.push(n.textContent)).observe(n, {subtree: true, childList: true, characterData: true});"
                      "return true")
        time.sleep(0.5)
        self.host.control({"drop_streams": True})
        self.app.wait_for("return window.seen.some((t) => t.includes('Reconnecting without resending the task.'))")
        self.shot("05-reconnecting")
        self.app.wait_for("return document.querySelector('.notice-region').textContent === ''")
        self.app.wait_for("return [...document.querySelectorAll('.phase')].at(-1).textContent === 'Completed'", timeout=90)
        responses = self.app.eval("return [...document.querySelectorAll('[aria-label=\"Orvessa response\"] pre')].map((p) => p.textContent)")
        self.assertEqual(responses[-1], self.last_turn()["output"][:12000])
        self.shot("06-reconnected")

    def test_4_the_inspector_lists_file_and_terminal_results(self):
        self.wait_connected()
        self.send_prompt("search TODO and run the tests")
        self.app.wait_for("return document.body.innerText.includes('Approval required')")
        self.desk.click("button.primary")
        self.app.wait_for("return [...document.querySelectorAll('.phase')].at(-1).textContent === 'Completed'", timeout=60)
        self.desk.click(button("Open inspector"))
        self.app.wait_for("return !!document.querySelector('aside[aria-label=\"Task inspector\"]')")
        files = self.app.eval("return [...document.querySelectorAll('.tab-panel .tool-card strong')].map((e) => e.textContent)")
        self.assertIn("list_directory", files)
        self.assertIn("search_files", files)
        self.assertIn("write_file", files)
        self.shot("07-inspector-files")
        self.desk.click("#tab-terminal")
        terminal = self.app.eval("return [...document.querySelectorAll('.tab-panel .tool-card strong')].map((e) => e.textContent)")
        self.assertEqual(terminal, ["run_command"])
        self.shot("08-inspector-terminal")

    def test_5_a_flood_is_shown_to_its_last_event_while_page_calls_are_answered(self):
        self.wait_connected()
        self.desk.click(button("Close inspector"))
        task_id = self.app.eval("return document.querySelector('select[aria-label=\"Current task\"]').value")
        # Page calls keep going while the host floods the task with token events.
        self.app.eval("""window.probes = { sent: 0, answered: 0, running: true };
                         (async () => {
                           while (window.probes.running) {
                             window.probes.sent++;
                             try { await window.__ORVESSA_BRIDGE__.invoke('probe', {}); } catch (e) {}
                             window.probes.answered++;
                             await new Promise((r) => setTimeout(r, 20));
                           }
                           window.probes.done = true;
                         })();
                         return true;""")
        self.host.control({"play": {"session_id": task_id, "turns": 1, "tokens": 5000, "size": 1, "rate": 0}})
        status = wait_until(lambda: (lambda s: s if not s["running"] else None)(self.host.call("GET", "/__play")),
                            timeout=120, what="the flood sent")
        self.app.wait_for("return document.querySelector('.status-right').textContent === 'Event %d'"
                          % status["last_seq"], timeout=120)
        self.app.wait_for("return [...document.querySelectorAll('.phase')].at(-1).textContent === 'Completed'")
        self.app.eval("window.probes.running = false; return true")
        probes = self.app.wait_for("return window.probes.done && window.probes")
        self.assertGreater(probes["sent"], 0)
        self.assertEqual(probes["answered"], probes["sent"])
        answered = self.app.eval("return await window.__ORVESSA_BRIDGE__.invoke('probe', {}).catch((e) => e)")
        self.assertEqual(answered, "Command probe not found.")
        self.shot("09-after-a-flood")


if __name__ == "__main__":
    unittest.main()
