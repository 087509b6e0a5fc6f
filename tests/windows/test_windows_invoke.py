"""The command table of the Windows build (orvessa-invoke.exe under Wine, through
tests/windows/wine-invoke) against the reference peers running natively: what the Linux tests of
tests/e2e do not already cover there. scripts/test-windows runs this with test_invoke and
test_direct's main flow.

Needs ORVESSA_INVOKE (the wrapper), ORVESSA_WORK_HOST and ORVESSA_SERVICE_HOST.
"""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import test_direct as direct  # noqa: E402
from driver import WorkHost  # noqa: E402

FOLDER_BUSY = "Another Orvessa process is using this application data folder. Quit it first, then try again."


class WindowsDirectTest(direct.DirectTestCase):
    def test_a_refused_message_stays_unconfirmed_in_sealed_items_across_a_restart(self):
        email = "windows@example.test"
        p1 = self.start()
        self.snapshot(p1.call("bootstrap"), configured=True, signed_in=False, notice=direct.SIGN_IN_FIRST)
        self.sign_in_with_code(p1, email)
        self.host.control({"chat": {"scenario": "refuse", "status": 500}})
        sent = self.snapshot(p1.call("send", {"text": "Remember me on Windows"}), signed_in=True,
                             notice="Orvessa is temporarily unavailable (HTTP 500)." + direct.UNCONFIRMED)
        request, conversation = sent["pending_request"], sent["session_id"]
        self.assertRegex(request, direct.REFERENCE)
        self.finish(p1)

        # The items are sealed by the system's data protection: nothing of them in the clear.
        items = [n for n in os.listdir(self.folder) if n.endswith(".bin")]
        self.assertTrue(items)
        for name in items:
            with open(os.path.join(self.folder, name), "rb") as f:
                sealed = f.read()
            for clear in (email, request, conversation, "Remember me on Windows"):
                self.assertNotIn(clear.encode(), sealed, name)

        # A restart restores the sign-in and the unconfirmed request; nothing was sent again.
        p2 = self.start()
        self.snapshot(p2.call("bootstrap"), signed_in=True, email=email, session_id=conversation,
                      pending_request=request)
        self.finish(p2)
        self.assertEqual(self.host.chat_requests(), {request: 1})

    def test_one_process_at_a_time_on_a_folder(self):
        p1 = self.start()
        self.snapshot(p1.call("bootstrap"), signed_in=False)
        p2 = self.start()
        self.assertEqual(p2.close(), 3)
        self.assertIn(FOLDER_BUSY, p2.stderr())
        self.finish(p1)
        # Once the first has ended, the folder is free again.
        p3 = self.start()
        self.snapshot(p3.call("bootstrap"), signed_in=False)
        self.finish(p3)


class WindowsWorkLaneTest(unittest.TestCase):
    def setUp(self):
        self.host = WorkHost(os.environ["ORVESSA_WORK_HOST"], token_delay_ms=5, step_delay_ms=20)
        self.addCleanup(self.host.stop)
        self.env = dict(os.environ, LOCALAPPDATA=tempfile.mkdtemp(), ORVESSA_WORK_URL=self.host.origin,
                        ORVESSA_WORK_STATE_DIR=self.host.state_dir, ASAN_OPTIONS="detect_leaks=0")
        self.p = direct.Invoke(self.env, [])
        self.addCleanup(self.close)
        self.seen = []  # events that came before an answer, not yet looked at

    def call(self, command, args):
        answer = self.p.call(command, args)
        self.seen += [e for e in answer.events if e["event"] == "orvessa://work-event"]
        return answer

    def close(self):
        if self.p.proc.poll() is None:
            self.assertEqual(self.p.close(), 0, self.p.stderr())

    def posts(self, prefix):
        return [p for p in self.host.call("GET", "/__posts")["posts"] if p["path"].startswith(prefix)]

    def open(self, title):
        """A new task made through the command table, subscribed to."""
        created = self.call("local_new_session", {"title": title})
        self.assertIn("result", created.value, created.raw)
        task, epoch = created.value["result"]["session"]["id"], created.value["result"]["epoch"]
        self.assertEqual(self.host.call("GET", "/sessions/" + task)["session"]["title"], title)
        subscribed = self.call("local_request", {"request": {"operation": "subscribe", "session_id": task,
                                                             "epoch": epoch}})
        self.assertIn("result", subscribed.value, subscribed.raw)
        return task, epoch

    def events_until(self, kind):
        while True:
            value = self.seen.pop(0) if self.seen else self.p.wait_event("orvessa://work-event", timeout=60)
            if value["payload"]["event"]["kind"] == kind:
                return value["payload"]["event"]

    def test_a_dropped_post_reaches_the_host_once(self):
        task, _ = self.open("dropped")
        self.host.control({"drop_post": {"times": 1, "when": "after_read"}})
        sent = self.call("local_send", {"sessionId": task, "options": {"prompt": "list and read"}})
        self.assertEqual(sent.value, {"error": "The local Work host is offline or timed out. A submitted task may "
                                               "still be running; check history before sending again."})
        self.assertEqual(len(self.posts("/sessions/%s/turns" % task)), 1)

    def test_a_consent_is_answered_once(self):
        task, epoch = self.open("consent")
        sent = self.call("local_send", {"sessionId": task, "options": {"prompt": "write a note"}})
        self.assertIn("result", sent.value, sent.raw)
        asked = self.events_until("consent_request")
        answered = self.call("local_consent", {"sessionId": task, "epoch": epoch,
                                                 "requestId": asked["data"]["id"], "decision": "allow"})
        self.assertIn("result", answered.value, answered.raw)
        resolved = self.events_until("consent_resolved")
        self.assertEqual(resolved["data"]["decision"], "allow")
        self.assertEqual([json.loads(p["body"]) for p in self.posts("/consent/")], [{"decision": "allow"}])


if __name__ == "__main__":
    unittest.main(verbosity=2)
