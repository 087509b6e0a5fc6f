"""orvessa-invoke against the reference Work host: the command table from a terminal."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from driver import WorkHost  # noqa: E402

INVOKE = os.environ["ORVESSA_INVOKE"]
WORK_HOST = os.environ["ORVESSA_WORK_HOST"]


class InvokeTest(unittest.TestCase):
    def setUp(self):
        self.host = WorkHost(WORK_HOST, token_delay_ms=15, step_delay_ms=20)
        self.env = dict(os.environ, LOCALAPPDATA=tempfile.mkdtemp(), ORVESSA_WORK_URL=self.host.origin,
                        ORVESSA_WORK_STATE_DIR=self.host.state_dir)

    def tearDown(self):
        self.host.stop()

    def run_raw(self, lines, *args):
        text = "".join(json.dumps(line) + "\n" for line in lines)
        done = subprocess.run([INVOKE, *args], input=text, capture_output=True, text=True, env=self.env, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.splitlines()

    def run_lines(self, lines, *args):
        return [json.loads(line) for line in self.run_raw(lines, *args)]

    def test_bootstrap_answers_and_the_access_rule_holds(self):
        out = self.run_lines([{"invoke": "local_bootstrap"}, {"invoke": "bootstrap"}, {"invoke": "nope"}])
        self.assertTrue(out[0]["result"]["online"])
        self.assertEqual(out[1], {"error": "Command bootstrap not allowed here."})
        self.assertEqual(out[2], {"error": "Command nope not found."})
        remote = self.run_lines([{"invoke": "local_bootstrap"}], "--origin", "remote")
        self.assertEqual(remote, [{"error": "Command local_bootstrap not allowed here."}])
        # Granted, the direct side answers with its snapshot; its service cannot be reached from here.
        granted = self.run_lines([{"invoke": "bootstrap"}], "--grant", "allow-bootstrap")
        self.assertEqual(granted[0]["result"]["configured"], False)
        self.assertEqual(granted[0]["result"]["notice"],
                         "Unable to connect securely. Check your internet connection and retry.")

    def test_without_an_application_data_folder(self):
        for name in ("LOCALAPPDATA", "XDG_DATA_HOME", "HOME"):
            self.env.pop(name, None)
        self.env["ORVESSA_DESKTOP_CONFIG"] = "/tmp/does-not-matter.json"
        raw = self.run_raw([{"invoke": "bootstrap"}, {"invoke": "local_bootstrap"}], "--grant", "allow-bootstrap")
        # The snapshot keeps its fixed member order, exactly as the command answered.
        self.assertEqual(raw[0], '{"result":{"configured":false,"signed_in":false,"email":"","email_draft":"",'
                                 '"code_sent":false,"access_denied":false,'
                                 '"notice":"This computer has no local application data folder.",'
                                 '"session_id":"","pending_request":"","messages":[],"conversations":[]}}')
        out = [json.loads(line) for line in raw]
        self.assertEqual(out[0]["result"], {
            "configured": False, "signed_in": False, "email": "", "email_draft": "", "code_sent": False,
            "access_denied": False, "notice": "This computer has no local application data folder.",
            "session_id": "", "pending_request": "", "messages": [], "conversations": []})
        self.assertEqual(out[1]["result"]["notice"], "The local application data directory is unavailable.")
        self.assertFalse(out[1]["result"]["online"])
        self.assertIsNone(out[1]["result"]["host"])

    def stream_script(self, task, prompt, ends_with):
        return [
            {"invoke": "local_open_session", "args": {"sessionId": task}},
            {"invoke": "local_request", "args": {"request": {"operation": "subscribe", "session_id": task, "epoch": 1}}},
            {"wait_for": "orvessa://work-stream", "match": {"status": "connected"}, "timeout_ms": 10000},
            {"invoke": "local_send", "args": {"sessionId": task, "options": {"prompt": prompt}}},
            {"wait_for": "orvessa://work-stream" if ends_with == "gap" else "orvessa://work-event",
             "match": {"status": "gap"} if ends_with == "gap" else {}, "timeout_ms": 20000},
            {"wait_ms": 1500},
        ]

    def test_live_events_survive_a_dropped_connection(self):
        task = self.host.call("POST", "/sessions", {"title": "invoke"})["session"]["id"]
        self.host.control({"stream": {"drop_after": 5}})
        out = self.run_lines(self.stream_script(task, "list and read", "events"))
        seqs = [e["payload"]["event"]["seq"] for e in out if e.get("event") == "orvessa://work-event"]
        self.assertEqual(seqs, list(range(1, len(seqs) + 1)))
        statuses = [e["payload"]["status"] for e in out if e.get("event") == "orvessa://work-stream"]
        self.assertIn("reconnecting", statuses)
        recorded = self.host.call("GET", "/sessions/" + task)["turns"][-1]
        self.assertEqual(recorded["phase"], "done")
        self.assertEqual(len(seqs), len(self.host_events(task)))

    def host_events(self, task):
        import urllib.request
        req = urllib.request.Request(self.host.origin + "/sessions/%s/stream?after=0" % task)
        req.add_header("Authorization", "Bearer " + self.host.token())
        events = []
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(req, timeout=10) as r:
            for raw in r:
                line = raw.decode()
                if line.startswith("data: "):
                    events.append(json.loads(line[6:]))
                if line.startswith(": attached"):
                    break
        return events

    def test_a_skipped_number_reports_gap(self):
        task = self.host.call("POST", "/sessions", {"title": "gap"})["session"]["id"]
        self.host.control({"stream": {"skip_seq": 4}})
        out = self.run_lines(self.stream_script(task, "hello", "gap"))
        gap = [e["payload"] for e in out if e.get("event") == "orvessa://work-stream" and e["payload"]["status"] == "gap"]
        self.assertEqual(gap[0]["message"], "There is a gap in the host event history. Saved turns remain available; "
                                            "reload after the host restores replay.")
        seqs = [e["payload"]["event"]["seq"] for e in out if e.get("event") == "orvessa://work-event"]
        self.assertEqual(seqs, [1, 2, 3])


if __name__ == "__main__":
    unittest.main()
