"""The program's shell in the real engine: content policy, bridge, access rule, events, windows, tray."""
import glob
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from driver import LoopbackSite, Program, WorkHost, comm, process_tree, tray_menu, wait_until  # noqa: E402

APP = os.environ["ORVESSA_APP"]
WORK_HOST = os.environ["ORVESSA_WORK_HOST"]
ARTIFACTS = os.environ.get("ORVESSA_ARTIFACTS", tempfile.mkdtemp())


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = WorkHost(WORK_HOST)
        cls.site = LoopbackSite()
        cls.appdata = tempfile.mkdtemp(prefix="orvessa-appdata-")
        cls.runtime = tempfile.mkdtemp(prefix="orvessa-runtime-")
        cls.app = Program([APP], env={
            "LOCALAPPDATA": cls.appdata,
            "XDG_RUNTIME_DIR": cls.runtime,
            "ORVESSA_WORK_URL": cls.host.origin,
            "ORVESSA_WORK_STATE_DIR": cls.host.state_dir,
            "ORVESSA_DIRECT_URL": cls.site.origin,
            "ASAN_OPTIONS": "detect_leaks=0",
        })
        cls.app.wait_for("return document.readyState === 'complete' && !!window.__ORVESSA_BRIDGE__")
        cls.app.wait_for("return document.readyState === 'complete' && location.href", window="chat")

    @classmethod
    def tearDownClass(cls):
        if cls.app.proc.poll() not in (None, 0):
            print("program ended early:\n" + cls.app.read_stderr()[-6000:], file=sys.stderr)
        cls.app.stop()
        cls.host.stop()
        cls.site.stop()

    def test_page_script_runs_and_the_policy_holds(self):
        app = self.app
        self.assertEqual(app.eval("return document.title"), "Orvessa")
        self.assertEqual(app.eval("return location.protocol"), "orvessa-app:")
        self.assertTrue(app.eval("return document.getElementById('root').childElementCount > 0"),
                        "the page's own module script rendered into the root")
        # An inline script does not run.
        app.eval("""const s = document.createElement('script');
                    s.textContent = 'window.inlineRan = true';
                    document.head.appendChild(s);""")
        self.assertFalse(app.eval("return window.inlineRan === true"))
        # Inline styles apply.
        self.assertEqual(app.eval("""const d = document.createElement('div');
                                     d.setAttribute('style', 'color: rgb(1, 2, 3)');
                                     document.body.appendChild(d);
                                     const c = getComputedStyle(d).color; d.remove(); return c;"""), "rgb(1, 2, 3)")
        # The page cannot reach a loopback server.
        before = len(self.site.requests)
        self.assertEqual(app.eval("""try { await fetch('%s/anything'); return 'fetched'; }
                                     catch (e) { return 'blocked'; }""" % self.site.origin), "blocked")
        self.assertEqual(app.eval("""return await new Promise((resolve) => {
                                       const s = document.createElement('script');
                                       s.src = '%s/x.js'; s.onload = () => resolve('loaded');
                                       s.onerror = () => resolve('blocked'); document.head.appendChild(s); });"""
                                  % self.site.origin), "blocked")
        self.assertEqual(self.site.requests[before:], [])

    def test_access_rule_for_main(self):
        record = self.app.eval("return await window.__ORVESSA_BRIDGE__.invoke('local_bootstrap', {})")
        self.assertTrue(record["online"])
        self.assertEqual(record["host"]["endpoint"], self.host.origin + "/")
        refused = self.app.eval("""try { await window.__ORVESSA_BRIDGE__.invoke('bootstrap', {}); return null; }
                                   catch (e) { return typeof e + ':' + e; }""")
        self.assertEqual(refused, "string:Command bootstrap not allowed here.")
        bad = self.app.eval("""try { await window.__ORVESSA_BRIDGE__.invoke('local_open_session', {}); return null; }
                               catch (e) { return e; }""")
        self.assertEqual(bad, "Invalid arguments for command local_open_session: sessionId is missing or has the wrong type.")

    def test_chat_shows_the_direct_page_and_has_no_access(self):
        state = self.app.state("chat")
        self.assertEqual(state["title"], "Orvessa — direct")
        self.assertEqual(state["uri"], self.site.origin + "/")
        self.assertEqual(self.app.eval("return document.getElementById('hello').textContent", window="chat"), "direct page")
        for command in ["local_bootstrap", "local_send", "bootstrap", "sign_out"]:
            answer = self.app.eval("""try { await window.__ORVESSA_BRIDGE__.invoke('%s', {}); return null; }
                                      catch (e) { return e; }""" % command, window="chat")
            self.assertEqual(answer, "Command %s not allowed here." % command)
        listen = self.app.eval("""try { await window.__ORVESSA_BRIDGE__.listen('orvessa://work-event', () => {}); return null; }
                                  catch (e) { return e; }""", window="chat")
        self.assertEqual(listen, "Command listen not allowed here.")
        # The outside page cannot post to the program at all, whatever it sends.
        self.assertEqual(self.app.eval("""const h = window.webkit && window.webkit.messageHandlers;
                                          return h ? String(typeof h.shell) : 'no handlers';""", window="chat"),
                         "no handlers")
        # Our assets are not served to an outside page.
        self.assertEqual(self.app.eval("""return await new Promise((resolve) => {
                                            const i = document.createElement('img');
                                            i.src = 'orvessa-app://localhost/index.html';
                                            i.onload = () => resolve('loaded'); i.onerror = () => resolve('refused');
                                            document.body.appendChild(i); });""", window="chat"), "refused")

    def test_oversized_and_malformed_messages_are_refused_before_they_are_read(self):
        answers = self.app.eval("""
            const post = (m) => window.webkit.messageHandlers.shell.postMessage(m).then((t) => JSON.parse(t));
            return [await post('x'.repeat(3 * 1024 * 1024)), await post(42), await post('{"kind":"invoke"}')];""")
        self.assertEqual(answers, [{"ok": False, "error": "The bridge message is too large."},
                                   {"ok": False, "error": "The bridge message is malformed."},
                                   {"ok": False, "error": "The bridge message is malformed."}])
        record = self.app.eval("return await window.__ORVESSA_BRIDGE__.invoke('local_bootstrap', {})")
        self.assertTrue(record["online"])

    def test_events_arrive_in_order(self):
        task = self.host.call("POST", "/sessions", {"title": "Events"})["session"]["id"]
        seqs = self.app.eval("""
            const b = window.__ORVESSA_BRIDGE__;
            const seen = [];
            const statuses = [];
            const off1 = await b.listen('orvessa://work-event', (p) => seen.push(p.event.seq));
            const off2 = await b.listen('orvessa://work-stream', (p) => statuses.push(p.status));
            const snap = await b.invoke('local_open_session', { sessionId: '%s' });
            await b.invoke('local_request', { request: { operation: 'subscribe', session_id: '%s', epoch: snap.epoch } });
            await b.invoke('local_send', { sessionId: '%s', options: { prompt: 'list and read', preset: null, sampling: null } });
            for (let i = 0; i < 600 && seen.length < 12; i++) await new Promise((r) => requestAnimationFrame(r));
            await b.invoke('local_request', { request: { operation: 'detach', epoch: snap.epoch } });
            await off1(); await off2();
            return { seen, statuses };
        """ % (task, task, task))
        seen = seqs["seen"]
        self.assertGreater(len(seen), 10)
        self.assertEqual(seen, list(range(1, len(seen) + 1)))
        self.assertEqual(seqs["statuses"][:2], ["connecting", "connected"])

    def test_large_batches_reach_the_listeners_whole_and_in_order(self):
        # The program's own delivery function, called as the program calls it: batches large
        # enough to be handed over in many slices, a listener that is slow for a while (so the
        # slice shrinks, then grows again), and a second batch given before the first has ended.
        got = self.app.eval("""
            const name = Object.getOwnPropertyNames(window).find((n) => n.startsWith('__shell_events_'));
            const b = window.__ORVESSA_BRIDGE__;
            const seen = [];
            const off = await b.listen('orvessa://test-batch', (n) => {
              seen.push(n);
              if (n >= 3000 && n < 3400) { const until = performance.now() + 0.2; while (performance.now() < until) {} }
            });
            // A listener that fails now and then stops neither the others nor the batch.
            const off2 = await b.listen('orvessa://test-batch', (n) => { if (n % 1000 === 7) throw new Error('boom'); });
            // A batch that cannot be read fails alone; the next one is handed over whole.
            const broken = await window[name]('[["orvessa://test-batch", 1]').then(() => 'settled', () => 'refused');
            const piece = (from, to) => JSON.stringify(
              Array.from({ length: to - from }, (_, i) => ['orvessa://test-batch', from + i]));
            // A batch is pieces on lines of their own, each read when its turn comes.
            const batch = (from, to, size) => {
              const pieces = [];
              for (let at = from; at < to; at += size) pieces.push(piece(at, Math.min(to, at + size)));
              return pieces.join('\\n');
            };
            const first = window[name](batch(0, 20000, 7000));
            const second = window[name](batch(20000, 25000, 5000));
            await Promise.all([first, second]);
            await off();
            await off2();
            let wrong = -1;
            for (let i = 0; i < seen.length; i++) if (seen[i] !== i) { wrong = i; break; }
            return { count: seen.length, wrong, broken };
        """)
        self.assertEqual(got, {"count": 25000, "wrong": -1, "broken": "refused"})

    def test_large_answers_arrive_whole_each_to_its_own_call(self):
        # A task whose title alone is more than 1 MiB: the task list and the task's snapshot are
        # large answers, whose texts travel apart from the calls' replies. Two of them and a small
        # one at once each get their own answer, whole.
        # The list alone is cut in pieces for the page to read a piece at a time (3 000 tasks of
        # 400 characters); with the long title as well, it holds an item larger than a piece.
        self.host.control({"tasks": {"count": 3000, "title_size": 400}})
        got = self.app.eval("""
            const b = window.__ORVESSA_BRIDGE__;
            const list = await b.invoke('local_bootstrap', {});
            const titles = list.sessions.filter((s) => s.title.length === 400).map((s) => s.title[0]);
            return { online: list.online, count: titles.length, ids: new Set(list.sessions.map((s) => s.id)).size === list.sessions.length,
                     letters: new Set(titles).size, size: JSON.stringify(list).length > 1024 * 1024 };
        """)
        self.assertEqual(got, {"online": True, "count": 3000, "ids": True, "letters": 26, "size": True})
        # A text larger than a call hands over goes in parts, none cut inside a character (GLib
        # would refuse such a part and the whole text would go as the reply instead).
        self.host.control({"tasks": {"count": 1, "title_size": 150000, "title_unit": "\u00e9\u20ac\U0001F600"}})
        got = self.app.eval("""
            const b = window.__ORVESSA_BRIDGE__;
            const list = await b.invoke('local_bootstrap', {});
            return list.sessions.filter((s) => s.title === '\\u00e9\\u20ac\\u{1F600}'.repeat(150000)).length;
        """)
        self.assertEqual(got, 1)
        self.assertNotIn("CRITICAL", self.app.read_stderr())
        self.host.control({"tasks": {"count": 1, "title_size": 1200000}})
        got = self.app.eval("""
            const b = window.__ORVESSA_BRIDGE__;
            const big = (await b.invoke('local_bootstrap', {})).sessions.find((s) => s.title.length === 1200000);
            const [list, refused, task] = await Promise.all([
              b.invoke('local_bootstrap', {}),
              b.invoke('no_such_command', {}).then(() => 'answered', (e) => e),
              b.invoke('local_open_session', { sessionId: big.id }),
            ]);
            return { list: list.sessions.length > 3000 && list.sessions.some((s) => s.id === big.id && s.title === big.title),
                     refused, task: task.session.id === big.id && task.session.title === big.title };
        """)
        self.assertEqual(got, {"list": True, "refused": "Command no_such_command not found.", "task": True})

    def test_a_reply_after_a_reload_is_dropped_harmlessly(self):
        self.host.control({"route": "GET /health", "delay_ms": 1500, "passthrough": True})
        try:
            self.app.eval("window.__ORVESSA_BRIDGE__.invoke('local_bootstrap', {}); return true")
            self.app.eval("location.reload(); return true")
            self.app.wait_for("return document.readyState === 'complete' && !!window.__ORVESSA_BRIDGE__")
            time.sleep(2)  # the first call's answer arrives for a page that is gone
        finally:
            self.host.control({"clear": ""})
        self.assertIsNone(self.app.proc.poll())
        record = self.app.eval("return await window.__ORVESSA_BRIDGE__.invoke('local_bootstrap', {})")
        self.assertTrue(record["online"])

    def test_zy_a_page_whose_process_died_is_loaded_again(self):
        webs = [pid for pid in process_tree(self.app.proc.pid) if comm(pid).startswith("WebKitWebProces")]
        self.assertTrue(webs)
        for pid in webs:
            os.kill(pid, signal.SIGKILL)
        self.app.wait_for("return document.readyState === 'complete' && !!window.__ORVESSA_BRIDGE__ && "
                          "document.body.innerText.includes('Local host ready')", timeout=60)
        record = self.app.eval("return await window.__ORVESSA_BRIDGE__.invoke('local_bootstrap', {})")
        self.assertTrue(record["online"])
        self.app.wait_for("return document.getElementById('hello').textContent === 'direct page'", window="chat",
                          timeout=60)

    def test_zz_close_hides_and_the_tray_brings_it_back_then_quit(self):
        app = self.app
        app.eval("window.keptState = 42; return true")
        menu = tray_menu(app.proc.pid)
        self.assertEqual([label for _, label in menu.labels()],
                         ["Chat", "Work lane", "Reconnect (direct / Nerith)", "Quit"])
        self.assertEqual(menu.tooltip(), "Orvessa — direct")
        app.close_window("main")
        wait_until(lambda: not app.state("main")["visible"], what="main hidden")
        app.close_window("chat")
        wait_until(lambda: not app.state("chat")["visible"], what="chat hidden")
        self.assertIsNone(app.proc.poll(), "closing windows does not end the program")
        menu.click("Work lane")
        wait_until(lambda: app.state("main")["visible"], what="main shown again")
        self.assertEqual(app.eval("return window.keptState"), 42)
        menu.click("Chat")
        wait_until(lambda: app.state("chat")["visible"], what="chat shown again")
        # Reconnect without a direct endpoint: the chat window switches, the tooltip does not.
        self.site.health_status = 404
        menu.click("Reconnect (direct / Nerith)")
        wait_until(lambda: app.state("chat")["title"] == "Orvessa — Nerith", what="chat retitled")
        self.assertEqual(menu.tooltip(), "Orvessa — direct")
        app.snapshot(os.path.join(ARTIFACTS, "shell-main.png"))
        app.close_window("main")
        app.close_window("chat")
        tray_files = lambda: glob.glob(os.path.join(self.runtime, "shell-tray-*"))
        self.assertEqual(len(tray_files()), 1)
        menu.click("Quit", ends_program=True)
        self.assertEqual(app.wait_exit(30), 0)
        self.assertEqual(tray_files(), [], "the tray's icon folder leaves with the program")


class SetupFailureTest(unittest.TestCase):
    def test_a_failed_setup_step_prints_exactly_its_message(self):
        # With nowhere to keep the tray icon (a file stands where the folders should be), the setup
        # step fails after `main` exists.
        nowhere = os.path.join(tempfile.mkdtemp(), "a-file")
        open(nowhere, "w").close()
        env = dict(os.environ, LOCALAPPDATA=tempfile.mkdtemp(), XDG_RUNTIME_DIR=nowhere, TMPDIR=nowhere,
                   ORVESSA_WORK_URL="http://127.0.0.1:9", ASAN_OPTIONS="detect_leaks=0")
        env.pop("SHELL_TEST_CONTROL", None)
        done = subprocess.run([APP], env=env, capture_output=True, text=True, timeout=120)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("Failed to setup app: The tray icon could not be stored.\n", done.stderr)
        self.assertNotIn("Orvessa could not open its window.", done.stderr)


if __name__ == "__main__":
    unittest.main()
