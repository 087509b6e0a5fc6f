"""A long task in the real window: the reader scrolls back through it while groups of turns far
from the view come and go, and the view moves by exactly what was scrolled."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from driver import WorkHost, program_on, stop_program, wait_until  # noqa: E402

APP = os.environ["ORVESSA_APP"]
WORK_HOST = os.environ["ORVESSA_WORK_HOST"]

FRAMES = ("await new Promise((r) => { const next = (n) => n ? requestAnimationFrame(() => next(n - 1)) : r(); next(4); });"
          " return true")


class LongThreadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = WorkHost(WORK_HOST, token_delay_ms=1, step_delay_ms=1)
        cls.app = program_on(APP, cls.host)
        app = cls.app
        app.wait_for("return document.body.innerText.includes('Local host ready')")
        task = cls.host.call("POST", "/sessions", {"title": "A long task"})["session"]["id"]
        select = "document.querySelector('select[aria-label=\"Current task\"]')"
        app.eval("document.querySelector('button[aria-label=\"Reconnect and reload task\"]').click(); return true")
        app.wait_for("return [...%s.options].some((o) => o.value === %s)" % (select, json.dumps(task)))
        app.eval("const s = %s; s.value = %s; s.dispatchEvent(new Event('change', {bubbles: true})); return true"
                 % (select, json.dumps(task)))
        app.wait_for("return document.querySelector('.composer-status').textContent === 'connected / local'")
        # 400 short turns at once, as a flood.
        cls.host.control({"play": {"session_id": task, "turns": 400, "tokens": 5, "size": 12, "rate": 0}})
        played = wait_until(lambda: (lambda s: s if not s["running"] else None)(cls.host.call("GET", "/__play")),
                            timeout=120, what="the turns played")
        app.wait_for("return document.querySelector('.status-right').textContent === 'Event %d'" % played["last_seq"],
                     timeout=120)
        app.eval(FRAMES)

    @classmethod
    def tearDownClass(cls):
        stop_program(cls.app, cls.host)

    def test_scrolled_up_step_by_step_the_view_moves_by_each_step_and_reaches_the_first_turn(self):
        app = self.app
        app.eval("const t = document.querySelector('.thread'); t.scrollTop = t.scrollHeight; return true")
        app.eval(FRAMES)
        moves = []
        for _ in range(1000):
            # The turn at the top of the view is watched while the view goes up by 300 pixels.
            before = app.eval("""const thread = document.querySelector('.thread');
                const top = thread.getBoundingClientRect().top;
                const turn = [...document.querySelectorAll('article.turn')].find((t) => t.getBoundingClientRect().bottom > top + 1);
                turn.dataset.watched = '';
                const scrolled = Math.min(300, thread.scrollTop);
                const at = turn.getBoundingClientRect().top - top;
                thread.scrollTop -= scrolled;
                return {at, scrolled, prompt: turn.querySelector('[aria-label="Submitted task"] pre').textContent};""")
            app.eval(FRAMES)
            after = app.eval("""const thread = document.querySelector('.thread');
                const turn = document.querySelector('[data-watched]');
                if (turn) delete turn.dataset.watched;
                return {at: turn ? turn.getBoundingClientRect().top - thread.getBoundingClientRect().top : null,
                        scrollTop: thread.scrollTop};""")
            if after["at"] is None or abs(after["at"] - (before["at"] + before["scrolled"])) > 2:
                moves.append("%s: from %s to %s for a scroll of %s"
                             % (before["prompt"], before["at"], after["at"], before["scrolled"]))
            if after["scrollTop"] == 0 or len(moves) == 3:
                break
        self.assertEqual(moves, [])
        self.assertTrue(app.eval("return [...document.querySelectorAll('[aria-label=\"Submitted task\"] pre')]"
                                 ".some((p) => p.textContent === 'Scripted turn 1')"))

    def test_the_thread_keeps_its_height_while_the_reader_moves_through_it(self):
        app = self.app
        height = "return document.querySelector('.thread').scrollHeight"
        app.eval("document.querySelector('.thread').scrollTop = 0; return true")
        app.eval(FRAMES)
        start = app.eval(height)
        for _ in range(1000):
            at_end = app.eval("""const t = document.querySelector('.thread'); t.scrollTop += t.clientHeight;
                                 return t.scrollTop + t.clientHeight >= t.scrollHeight - 1""")
            app.eval(FRAMES)
            if at_end:
                break
        app.eval("document.querySelector('.thread').scrollTop = 0; return true")
        app.eval(FRAMES)
        self.assertEqual(app.eval(height), start)


if __name__ == "__main__":
    unittest.main()
