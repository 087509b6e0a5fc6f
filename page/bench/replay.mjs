// Page benchmark, run after `vite build` (PAGE_DIST may name another build):
//   node bench/replay.mjs [replay] [long] [floods]      (no names: all of them)
//
//   replay  20 000 task events through the reducer alone (in Node, and in Chromium's engine) and
//           through the whole page in headless Chromium, then 40 000 to show what each further
//           event costs, and the time to show a task whose output is 16 MiB.
//   long    a long task: 250 turns of ~300 events each, delivered in batches of 20 the way the
//           desktop shell does (one call per batch that invokes the listener once per payload).
//           Reports the time per delivery at turn 10 and at turn 250 (the goal: the same) and
//           the JS heap growth per 1 000 events after warm-up (the goal: only the task's data).
//   floods  what a hostile or broken host can send: 100 000 one-character tokens, 100 000
//           tokens of 1 KB, a task list of 115 000 tasks, a task title of 15 million characters.
//           Reports the longest single main-thread block and when the last of it is shown.
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { build } from 'vite';
import { addStub, launch, serve } from '../test-browser/harness.mjs';

const here = new URL('..', import.meta.url).pathname;
const dist = process.env.PAGE_DIST ?? join(here, 'dist');
const TASK = '0f8fad5b-d9cb-469f-a165-70867728950e';
const TURN = '6dba4b95-1cf4-4a4a-8a64-335ef3085573';
const wanted = new Set(process.argv.slice(2));
const REPLAYED = 20000;
const REPLAYED_MORE = 40000;
const runs = (name) => wanted.size === 0 || wanted.has(name);

// The same events for both replay runs: mostly token deltas, every 500th a tool result with 64 KiB.
function events(epoch, count = REPLAYED) {
  const out = [];
  const push = (kind, data) =>
    out.push({ session_id: TASK, epoch, event: { seq: out.length + 1, at: 't', kind, data } });
  push('session', { turn_id: TURN, prompt: 'benchmark' });
  const big = 'x'.repeat(64 * 1024);
  while (out.length < count) {
    if (out.length % 500 === 0) {
      push('tool_result', { id: `c${out.length}`, name: 'read_file', ok: true, summary: 's', content: big, elapsedMs: 1 });
    } else {
      push('token', { delta: ' word' });
    }
  }
  return out;
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// What each 1 000 events more cost: the median of the runs' differences, each run's two sizes
// taken one after the other.
function perThousandMore(fewer, more) {
  return (median(more.map((t, i) => t - fewer[i])) * 1000) / (REPLAYED_MORE - REPLAYED);
}

// Applies `list` with the reducer alone and returns the time it took: one by one, in batches of
// 20, or as one batch as the page applies a replay handed over at once (the two batch ways need
// the reducer's batch action: NaN without it). It runs in Node, and from its source in Chromium,
// so it uses nothing from outside itself.
function timeOnce(reduceTask, initialTask, list, task, way) {
  let s = reduceTask(initialTask, { type: 'open', snapshot: { session: { id: task, title: 't' }, turns: [], epoch: 1, after_seq: 0 } });
  const t0 = performance.now();
  if (way === 'one by one') {
    for (const envelope of list) s = reduceTask(s, { type: 'event', envelope });
  } else {
    const size = way === 'all at once' ? list.length : 20;
    for (let i = 0; i < list.length && s; i += size) s = reduceTask(s, { type: 'events', envelopes: list.slice(i, i + size) });
  }
  const took = performance.now() - t0;
  if (s?.lastSeq === list.length) return took;
  if (way === 'one by one') throw new Error('reducer did not apply every event');
  return NaN;
}

// Per count: each way's median (null when the reducer cannot do it) and its runs.
function reducerFigures(times) {
  return Object.fromEntries(Object.entries(times).map(([count, ways]) => [count, Object.fromEntries(
    Object.entries(ways).map(([way, runs]) => [way, { median: runs.some(Number.isNaN) ? null : median(runs), runs }]),
  )]));
}

// The reducer alone, bundled on its own (it reads the shared names) as the page's bundle would have
// it. In Node: seven runs in one engine, warm after the first. In Chromium, whose engine runs the
// page: five runs, each in a fresh page, as each of the page's replays is, so its code is about as
// cold as the page's is then (the page has run it only to open the task before its replay). The
// sizes take turns, so that a slower stretch weighs on both.
async function reducerAlone(counts, browser) {
  const out = mkdtempSync(join(tmpdir(), 'orvessa-bench-'));
  await build({
    configFile: false,
    root: here,
    logLevel: 'warn',
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(here, 'src/reducer.ts'), formats: ['es', 'iife'], name: 'OrvessaReducer', fileName: 'reducer' },
    },
  });
  const lists = Object.fromEntries(counts.map((c) => [c, events(1, c)]));
  const { reduceTask, initialTask } = await import(pathToFileURL(join(out, 'reducer.js')).href);
  const node = Object.fromEntries(counts.map((c) => [c, { 'one by one': [], 'batches of 20': [] }]));
  for (let run = 0; run < 7; run++) {
    for (const count of counts) {
      for (const way of Object.keys(node[count])) node[count][way].push(timeOnce(reduceTask, initialTask, lists[count], TASK, way));
    }
  }
  const bundle = readFileSync(join(out, 'reducer.iife.js'), 'utf8');
  const chromium = Object.fromEntries(counts.map((c) => [c, { 'one by one': [], 'all at once': [] }]));
  for (let run = 0; run < 5; run++) {
    for (const count of counts) {
      for (const way of Object.keys(chromium[count])) {
        const context = await browser.newContext();
        try {
          const page = await context.newPage();
          await page.addScriptTag({ content: bundle });
          chromium[count][way].push(await page.evaluate(([source, list, task, way]) => {
            const { reduceTask, initialTask } = window.OrvessaReducer;
            return (0, eval)(`(${source})`)(reduceTask, initialTask, list, task, way);
          }, [timeOnce.toString(), lists[count], TASK, way]));
        } finally {
          await context.close();
        }
      }
    }
  }
  return { node: reducerFigures(node), chromium: reducerFigures(chromium) };
}

// ---- in the page ---------------------------------------------------------------------------

// Installed before the page's own script: long-frame and long-task observers, and the helpers
// the scenarios use to deliver batches as separate tasks and to wait for a text on screen.
const PROBE = `(() => {
  const probe = { maxBlock: 0, since: 0, observers: [] };
  const note = (entries) => {
    for (const e of entries) if (e.startTime >= probe.since) probe.maxBlock = Math.max(probe.maxBlock, e.duration);
  };
  for (const type of ['long-animation-frame', 'longtask']) {
    try {
      const o = new PerformanceObserver((list) => note(list.getEntries()));
      o.observe({ type, buffered: true });
      probe.observers.push(o);
    } catch {}
  }
  probe.reset = () => { probe.maxBlock = 0; probe.since = performance.now(); };
  probe.longest = () => {
    for (const o of probe.observers) note(o.takeRecords());
    return probe.maxBlock;
  };
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => waiting.shift()();
  // Resolves in a later task, after every microtask of this one (the page's render included).
  probe.nextTask = () => new Promise((r) => { waiting.push(r); channel.port2.postMessage(0); });
  probe.frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  // Waits, task by task, until test() holds; gives up after the deadline.
  probe.until = async (test, deadlineMs = 180000) => {
    const t0 = performance.now();
    for (;;) {
      if (test()) return performance.now();
      if (performance.now() - t0 > deadlineMs) return NaN;
      await probe.nextTask();
    }
  };
  window.__probe = probe;
})();`;

async function newPage(browser, server, initScripts = []) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript({ content: PROBE });
  for (const content of initScripts) await context.addInitScript({ content });
  await addStub(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return { context, page, errors };
}

async function openSavedTask(page) {
  await page.getByText('Local host ready').waitFor({ timeout: 180000 });
  await page.getByLabel('Current task', { exact: true }).selectOption(TASK);
  await page.waitForFunction(() => window.__stub.calls.some((c) => c.command === 'local_request'));
  await page.evaluate(() => {
    const s = window.__stub;
    s.emit('orvessa://work-stream', { session_id: s.TASK, epoch: s.epoch(), status: 'connected', message: '' });
  });
}

async function replayInChromium(browser, server, counts) {
  const results = { replay: Object.fromEntries(counts.map((c) => [c, []])), bigOutput: [] };
  for (let run = 0; run < 5; run++) {
    // The sizes take turns within each run, so that a slower stretch of the machine weighs on both.
    for (const count of counts) {
      const { context, page } = await newPage(browser, server);
      await page.goto(`${server.origin}/index.html`);
      await page.getByText('Local host ready').waitFor();
      await page.getByLabel('Current task', { exact: true }).selectOption({ label: 'Fix the parser' });
      await page.waitForFunction(() => window.__stub.calls.some((c) => c.command === 'local_request'));
      results.replay[count].push(await page.evaluate(async (list) => {
        const s = window.__stub;
        const epoch = s.epoch();
        for (const e of list) e.epoch = epoch;
        const last = `Event ${list.length}`;
        // The frames that took over 50 ms, with the scripts in them: the drawing is the frame
        // callback's script (its forced style and layout included) and the frame's own style and layout.
        const frames = [];
        const watch = new PerformanceObserver((l) => frames.push(...l.getEntries()));
        watch.observe({ type: 'long-animation-frame' });
        const t0 = performance.now();
        for (const e of list) s.emit('orvessa://work-event', e);
        const handed = performance.now() - t0;
        // The page draws in a frame callback, the status bar with the rest of the turn; the frame's
        // style, layout and paint follow the callback before any task. So the first task that
        // sees the last event in the status bar runs once the frame that shows it is rendered.
        const total = (await window.__probe.until(() => document.querySelector('.status-right').textContent === last, 10000)) - t0;
        if (Number.isNaN(total)) throw new Error('not applied');
        // A frame is reported a little after it ends.
        await new Promise((r) => setTimeout(r, 100));
        frames.push(...watch.takeRecords());
        watch.disconnect();
        let drawing = 0;
        let layout = 0;
        for (const f of frames) {
          if (f.startTime + f.duration < t0) continue;
          const callbacks = f.scripts.filter((x) => x.invoker === 'FrameRequestCallback');
          if (callbacks.length === 0) continue;
          const own = f.startTime + f.duration - f.styleAndLayoutStart;
          drawing += own + callbacks.reduce((sum, x) => sum + x.duration, 0);
          layout += own + callbacks.reduce((sum, x) => sum + x.forcedStyleAndLayoutDuration, 0);
        }
        return { total, handed, drawing, layout };
      }, events(0, count)));

      // A saved task whose output is 16 MiB: the output block shows its first 12 000 characters.
      if (count === counts[0]) {
        results.bigOutput.push(await page.evaluate(async (seq) => {
          const s = window.__stub;
          const output = 'y'.repeat(16 * 1024 * 1024);
          // The replay before it was a flood: the page draws again only 100 ms after it.
          await new Promise((r) => setTimeout(r, 150));
          const t0 = performance.now();
          s.emit('orvessa://work-event', {
            session_id: s.TASK, epoch: s.epoch(), event: { seq, at: 't', kind: 'token', data: { delta: output } },
          });
          await window.__probe.until(() => document.querySelector('.status-right').textContent === `Event ${seq}`, 10000);
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const shown = document.querySelector('[aria-label="Orvessa response"] pre').textContent.length;
          if (shown !== 12000) throw new Error(`output block shows ${shown} characters`);
          return performance.now() - t0;
        }, count + 1));
      }
      await context.close();
    }
  }
  const part = (count, name) => median(results.replay[count].map((r) => r[name]));
  return {
    replay: Object.fromEntries(counts.map((c) => [c, {
      total: part(c, 'total'), handed: part(c, 'handed'), drawing: part(c, 'drawing'), layout: part(c, 'layout'),
      runs: results.replay[c].map((r) => r.total),
      // A run whose drawing no frame reported was drawn by the page's fallback timer, outside a
      // frame, and its figure leaves out that drawing's style and layout.
      unframed: results.replay[c].filter((r) => r.drawing === 0).length,
    }])),
    bigOutput: median(results.bigOutput),
  };
}

// 250 turns of ~300 events: a prompt, thinking, two tool calls with results, 290 token deltas,
// usage and the end. Delivered in batches of 20, each batch its own task, back to back.
async function longTask(browser, server) {
  const { context, page, errors } = await newPage(browser, server);
  await page.goto(`${server.origin}/index.html`);
  await openSavedTask(page);
  const result = await page.evaluate(async ({ turns, batchSize, measured, warmTurn }) => {
    const s = window.__stub;
    const probe = window.__probe;
    const epoch = s.epoch();
    let seq = 0;
    const words = ['parse', ' the', ' input', ',', ' then', ' check', ' each', ' token', '.', '\n', ' ok'];
    const envelope = (kind, data) => ({ session_id: s.TASK, epoch, event: { seq: ++seq, at: `t${seq}`, kind, data } });
    const turnEvents = (n) => {
      const id = `turn-${n}`;
      const out = [envelope('session', { turn_id: id, prompt: `Step ${n}: refactor the parser module and run the tests again` })];
      out.push(envelope('phase', { phase: 'thinking' }));
      for (const c of [0, 1]) {
        const callId = `${id}-call-${c}`;
        const name = c ? 'run_command' : 'read_file';
        out.push(envelope('tool_request', { id: callId, name, args: { path: `src/file${n}.c` } }));
        out.push(envelope('tool_result', {
          id: callId, name, ok: true, summary: `${name} on src/file${n}.c`, elapsedMs: 12,
          content: `line ${n}\n`.repeat(20),
          ...(c ? {} : { diff: { path: `src/file${n}.c`, added: 2, removed: 1, patch: `+a${n}\n+b${n}\n-c${n}` } }),
        }));
      }
      out.push(envelope('phase', { phase: 'writing' }));
      for (let i = 0; i < 290; i++) out.push(envelope('token', { delta: words[(n + i) % words.length] }));
      out.push(envelope('usage', { totalTokens: 300 * n, elapsedS: 1.5 }));
      out.push(envelope('phase', { phase: 'done', terminal: true, usage: { totalTokens: 300 * n, elapsedS: 1.5 } }));
      return out;
    };
    const status = document.querySelector('.status-right');
    const report = { perTurn: {}, heap: {}, nodes: {} };
    for (let n = 1; n <= turns; n++) {
      const list = turnEvents(n);
      const handler = [];
      const turnStart = performance.now();
      for (let i = 0; i < list.length; i += batchSize) {
        const batch = list.slice(i, i + batchSize);
        const t0 = performance.now();
        for (const payload of batch) s.emit('orvessa://work-event', payload);
        await probe.nextTask();
        handler.push(performance.now() - t0);
      }
      const wall = (performance.now() - turnStart) / handler.length;
      if (measured.includes(n)) {
        handler.sort((a, b) => a - b);
        report.perTurn[n] = { median: handler[Math.floor(handler.length / 2)], max: handler[handler.length - 1], wall };
      }
      if (n === warmTurn || n === turns) {
        // Delivered back to back, the turns are a flood: the page draws them every 100 ms.
        await probe.until(() => status.textContent === `Event ${seq}`, 10000);
        await probe.frame();
        await probe.nextTask();
        window.gc?.();
        const key = n === turns ? 'end' : 'warm';
        report.heap[key] = { bytes: performance.memory?.usedJSHeapSize ?? NaN, seq };
        report.nodes[key] = document.getElementsByTagName('*').length;
      }
    }
    if (status.textContent !== `Event ${seq}`) throw new Error(`status bar shows ${status.textContent}, not Event ${seq}`);
    return report;
  }, { turns: 250, batchSize: 20, measured: [10, 250], warmTurn: 20 });
  if (errors.length) throw new Error(errors.join('\n'));
  await context.close();
  return result;
}

// A running turn flooded with `count` token deltas of `size` characters, `batchSize` per delivery.
async function tokenFlood(browser, server, { count, size, batchSize }) {
  const { context, page, errors } = await newPage(browser, server);
  await page.goto(`${server.origin}/index.html`);
  await openSavedTask(page);
  const result = await page.evaluate(async ({ count, size, batchSize }) => {
    const s = window.__stub;
    const probe = window.__probe;
    const epoch = s.epoch();
    const delta = 'abcdefghij'.repeat(Math.ceil(size / 10)).slice(0, size);
    let seq = 0;
    const envelope = (kind, data) => ({ session_id: s.TASK, epoch, event: { seq: ++seq, at: 't', kind, data } });
    s.emit('orvessa://work-event', envelope('session', { turn_id: 'flood', prompt: 'flood' }));
    await probe.frame();
    await probe.nextTask();
    window.gc?.();
    const heapBefore = performance.memory?.usedJSHeapSize ?? NaN;
    probe.reset();
    const status = document.querySelector('.status-right');
    const t0 = performance.now();
    let maxDelivery = 0;
    for (let i = 0; i < count; i += batchSize) {
      const batch = [];
      for (let j = i; j < Math.min(count, i + batchSize); j++) batch.push(envelope('token', { delta }));
      const d0 = performance.now();
      for (const payload of batch) s.emit('orvessa://work-event', payload);
      await probe.nextTask();
      maxDelivery = Math.max(maxDelivery, performance.now() - d0);
    }
    const committed = await probe.until(() => status.textContent === `Event ${seq}`);
    await probe.frame();
    await probe.nextTask();
    const shown = performance.now();
    const more = document.querySelector('[aria-label="Orvessa response"] .show-more')?.textContent ?? '';
    const expected = `Show more (${count * size - 12000} characters remaining)`;
    if (more !== expected) throw new Error(`the response shows "${more}", not "${expected}"`);
    const block = Math.max(probe.longest(), maxDelivery);
    await probe.nextTask();
    window.gc?.();
    // What the page keeps per event, beyond the text itself.
    const kept = ((performance.memory?.usedJSHeapSize ?? NaN) - heapBefore - count * size) / count;
    return { block, shown: (Number.isNaN(committed) ? NaN : shown) - t0, kept };
  }, { count, size, batchSize });
  if (errors.length) throw new Error(errors.join('\n'));
  await context.close();
  return result;
}

// Bootstrap with a host-made task list, then the task history dialog and a search in it.
async function hostileList(browser, server, { sessionsScript, search, expectRow, openFirst }) {
  // The moment the host status turns ready, which is when the task list has been drawn.
  const watch = `new MutationObserver((_, o) => {
    if (document.querySelector('.host-text')?.textContent === 'Local host ready') {
      o.disconnect();
      // Drawn: after the next frame's rendering.
      requestAnimationFrame(() => window.__probe.nextTask().then(() => (window.__readyAt = performance.now())));
    }
  }).observe(document, { childList: true, subtree: true, characterData: true });`;
  const { context, page, errors } = await newPage(browser, server, [`window.__stubSessions = ${sessionsScript};`, watch]);
  await page.goto(`${server.origin}/index.html`, { timeout: 300000 });
  await page.waitForFunction(() => window.__readyAt !== undefined, null, { timeout: 300000 });
  const result = await page.evaluate(async ({ search, expectRow, openFirst, TASK }) => {
    const probe = window.__probe;
    // Each step starts in a task of its own, so long-task observers see it; its own block is
    // the time until the next task could run.
    const step = async (action, done) => {
      await probe.nextTask();
      probe.reset();
      const t0 = performance.now();
      action();
      await probe.nextTask();
      const own = performance.now() - t0;
      // Shown: in the document, and through the rendering of the frame after it.
      const found = await probe.until(done);
      await probe.frame();
      await probe.nextTask();
      const shown = Number.isNaN(found) ? NaN : performance.now() - t0;
      return { shown, block: Math.max(own, probe.longest()) };
    };
    const listShown = window.__readyAt;  // since the page began to load
    const loadBlock = probe.longest();
    const opened = await step(
      () => document.querySelector('button[aria-label="Task history"]').click(),
      () => document.querySelector('dialog.history li button') !== null,
    );
    const input = document.querySelector('input[aria-label="Search task history"]');
    const found = await step(() => {
      input.value = search;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }, () => [...document.querySelectorAll('dialog.history li button span')].some((e) => e.textContent.startsWith(expectRow)));
    let openTask = null;
    if (openFirst) {
      document.querySelector('button[aria-label="Close task history"]').click();
      openTask = await step(() => {
        const select = document.querySelector('select[aria-label="Current task"]');
        select.value = TASK;
        select.dispatchEvent(new Event('change', { bubbles: true }));
      }, () => document.querySelector('.thread .empty h2')?.textContent.startsWith(expectRow));
    }
    return { listShown, loadBlock, opened, found, openTask };
  }, { search, expectRow, openFirst, TASK });
  if (errors.length) throw new Error(errors.join('\n'));
  await context.close();
  return result;
}

const MANY_TASKS = `(first) => {
  const out = [...first];
  for (let i = 0; i < 115000; i++) {
    const n = String(i).padStart(6, '0');
    out.push({
      id: \`\${n}aa-d9cb-469f-a165-70867728\${n}\`, title: \`Task \${n}: fix the parser and run the whole test suite again\`,
      createdAt: '2026-12-15T10:00:00Z', lastActiveAt: '2026-12-15T10:00:00Z', standingGrants: [],
    });
  }
  return out;
}`;

const LONG_TITLE = `(first) => {
  const title = 'Very long title ' + 'with words and more words, '.repeat(Math.ceil(15e6 / 27));
  return [{ ...first[0], title: title.slice(0, 15e6) }];
}`;

const fmt = (ms) => (ms == null || Number.isNaN(ms) ? 'timed out' : `${ms.toFixed(1)} ms`);

const server = await serve(dist);
const browser = await launch(['--enable-precise-memory-info', '--js-flags=--expose-gc']);
const lines = { push: (line) => console.log(line) };
try {
  if (runs('replay')) {
    const counts = [REPLAYED, REPLAYED_MORE];
    const reducer = await reducerAlone(counts, browser);
    const page = await replayInChromium(browser, server, counts);
    const [one, more] = counts.map((c) => page.replay[c]);
    lines.push('replay');
    const row = (label, ms, how) => lines.push(`  ${label.padEnd(70)}${fmt(ms)}${how ? ` (${how})` : ''}`);
    const ways = (engine, figures, how) => {
      for (const [way, f] of Object.entries(figures[REPLAYED])) {
        if (f.median !== null) row(`${REPLAYED} events, reducer alone (${engine}), ${way}`, f.median, how);
      }
    };
    ways('Node', reducer.node, 'median of 7');
    ways('Chromium, a fresh page', reducer.chromium, 'median of 5');
    row(`${REPLAYED} events, reducer and drawing (Chromium, a fresh page)`, one.total, 'median of 5');
    // Against the reducer alone one by one (the page applies a replay handed over at once as one
    // batch, which in the same fresh engine is the "all at once" row): in Node, whose engine is not
    // the page's and whose figure swings the most between runs; and in the page's own engine.
    lines.push(`    that is ${(one.total / reducer.node[REPLAYED]['one by one'].median).toFixed(2)}x the reducer alone one by one in Node,` +
      ` ${(one.total / reducer.chromium[REPLAYED]['one by one'].median).toFixed(2)}x in Chromium`);
    for (const [count, r] of [[REPLAYED, one], [REPLAYED_MORE, more]]) {
      if (r.unframed) lines.push(`    ${count} events: no frame reported the drawing in ${r.unframed} of 5 runs (drawn by the timer)`);
    }
    // Where that time goes. The calls only queue the events; the microtasks after them apply them
    // (the reducer), all at once here, since the stub hands them over in one go; the next frame
    // draws what changed, and the figure ends once that frame is rendered.
    lines.push(`    ${'the calls, queuing the events'.padEnd(68)}${fmt(one.handed)}`);
    lines.push(`    ${"the drawing frame's script and layout".padEnd(68)}${fmt(one.drawing)} (style and layout ${fmt(one.layout)})`);
    // Twice the events: what each further event costs, without what a replay costs once however
    // long it is (the calls' set-up, on average the wait for the next frame). The page's further
    // events also bring twice the tool results, and so twice the tool cards to draw.
    lines.push(`  per 1000 events more (${REPLAYED_MORE} events against ${REPLAYED}):`);
    for (const [engine, figures] of [['Node', reducer.node], ['Chromium', reducer.chromium]]) {
      const parts = Object.entries(figures[REPLAYED])
        .filter(([way, f]) => f.median !== null && figures[REPLAYED_MORE][way].median !== null)
        .map(([way, f]) => `${fmt(perThousandMore(f.runs, figures[REPLAYED_MORE][way].runs))} ${way}`);
      lines.push(`    reducer alone (${engine}): ${parts.join(', ')}`);
    }
    lines.push(`    reducer and drawing (Chromium): ${fmt(perThousandMore(one.runs, more.runs))}` +
      ` (${REPLAYED_MORE} events: ${fmt(more.total)}, median of 5)`);
    row('a 16 MiB output (first 12000 characters shown)', page.bigOutput, 'median of 5, Chromium');
  }
  if (runs('long')) {
    const r = await longTask(browser, server);
    const mib = (b) => (b / 1048576).toFixed(1);
    const growth = ((r.heap.end.bytes - r.heap.warm.bytes) / 1048576) / ((r.heap.end.seq - r.heap.warm.seq) / 1000);
    lines.push('long task: 250 turns x 300 events, batches of 20 (Chromium)');
    lines.push('  delivery at turn    median (listener to drawn)   slowest     main thread per delivery');
    for (const [turn, t] of Object.entries(r.perTurn)) {
      lines.push(`  ${turn.padStart(4)}                ${fmt(t.median).padStart(10)}                  ${fmt(t.max).padStart(10)}  ${fmt(t.wall).padStart(10)}`);
    }
    lines.push(`  JS heap after turn 20: ${mib(r.heap.warm.bytes)} MiB, after turn 250: ${mib(r.heap.end.bytes)} MiB` +
      ` = ${growth.toFixed(3)} MiB per 1000 events; DOM elements ${r.nodes.warm} -> ${r.nodes.end}`);
  }
  if (runs('floods')) {
    lines.push('floods (Chromium)                          longest block    last of it shown');
    for (const [label, size] of [['100000 tokens of 1 character, 1000 a delivery', 1], ['100000 tokens of 1 KB, 1000 a delivery', 1024]]) {
      const r = await tokenFlood(browser, server, { count: 100000, size, batchSize: 1000 });
      lines.push(`  ${label.padEnd(45)}${fmt(r.block).padStart(12)}    ${fmt(r.shown)}` +
        `  (JS heap kept per event beyond its text: ${r.kept.toFixed(1)} bytes)`);
    }
    const many = await hostileList(browser, server, {
      sessionsScript: MANY_TASKS, search: '114990', expectRow: 'Task 114990', openFirst: false,
    });
    lines.push(`  ${'bootstrap with 115000 tasks (16 MB)'.padEnd(45)}${fmt(many.loadBlock).padStart(12)}    ${fmt(many.listShown)} after load start`);
    lines.push(`  ${'  opening the history dialog'.padEnd(45)}${fmt(many.opened.block).padStart(12)}    ${fmt(many.opened.shown)}`);
    lines.push(`  ${'  searching for a task near the end'.padEnd(45)}${fmt(many.found.block).padStart(12)}    ${fmt(many.found.shown)}`);
    const long = await hostileList(browser, server, {
      sessionsScript: LONG_TITLE, search: 'very long', expectRow: 'Very long title', openFirst: true,
    });
    lines.push(`  ${'a title of 15 million characters'.padEnd(45)}${fmt(long.loadBlock).padStart(12)}    ${fmt(long.listShown)} after load start`);
    lines.push(`  ${'  opening the history dialog'.padEnd(45)}${fmt(long.opened.block).padStart(12)}    ${fmt(long.opened.shown)}`);
    lines.push(`  ${'  searching in it'.padEnd(45)}${fmt(long.found.block).padStart(12)}    ${fmt(long.found.shown)}`);
    lines.push(`  ${'  opening that task'.padEnd(45)}${fmt(long.openTask.block).padStart(12)}    ${fmt(long.openTask.shown)}`);
  }
} finally {
  await browser.close();
  server.close();
}
