// Page benchmark: a replay of 20 000 task events through the reducer alone (Node) and through the
// whole page in headless Chromium, and the time to show a task whose output is 16 MiB.
//   node bench/replay.mjs        (after `vite build`; PAGE_DIST may name another build)
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { build } from 'vite';
import { addStub, launch, serve } from '../test-browser/harness.mjs';

const here = new URL('..', import.meta.url).pathname;
const dist = process.env.PAGE_DIST ?? join(here, 'dist');
const TASK = '0f8fad5b-d9cb-469f-a165-70867728950e';
const TURN = '6dba4b95-1cf4-4a4a-8a64-335ef3085573';

// The same events for both runs: mostly token deltas, every 500th a tool result with 64 KiB.
function events(epoch) {
  const out = [];
  const push = (kind, data) =>
    out.push({ session_id: TASK, epoch, event: { seq: out.length + 1, at: 't', kind, data } });
  push('session', { turn_id: TURN, prompt: 'benchmark' });
  const big = 'x'.repeat(64 * 1024);
  while (out.length < 20000) {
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

async function reducerAlone() {
  // The reducer bundled on its own (it reads the shared names), as the page's bundle would have it.
  const out = mkdtempSync(join(tmpdir(), 'orvessa-bench-'));
  await build({
    configFile: false,
    root: here,
    logLevel: 'warn',
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(here, 'src/reducer.ts'), formats: ['es'], fileName: 'reducer' },
    },
  });
  const { reduceTask, initialTask } = await import(pathToFileURL(join(out, 'reducer.js')).href);
  const list = events(1);
  const times = [];
  for (let run = 0; run < 7; run++) {
    let s = reduceTask(initialTask, {
      type: 'open', snapshot: { session: { id: TASK, title: 't' }, turns: [], epoch: 1, after_seq: 0 },
    });
    const t0 = performance.now();
    for (const envelope of list) s = reduceTask(s, { type: 'event', envelope });
    times.push(performance.now() - t0);
    if (s.lastSeq !== 20000) throw new Error('reducer did not apply every event');
  }
  return median(times);
}

async function inChromium() {
  const server = await serve(dist);
  const browser = await launch();
  const results = { replay: [], bigOutput: [] };
  try {
    for (let run = 0; run < 5; run++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      await addStub(context);
      const page = await context.newPage();
      await page.goto(`${server.origin}/index.html`);
      await page.getByText('Local host ready').waitFor();
      await page.getByLabel('Current task', { exact: true }).selectOption({ label: 'Fix the parser' });
      await page.waitForFunction(() => window.__stub.calls.some((c) => c.command === 'local_request'));
      results.replay.push(await page.evaluate(async (list) => {
        const s = window.__stub;
        const epoch = s.epoch();
        for (const e of list) e.epoch = epoch;
        const t0 = performance.now();
        for (const e of list) s.emit('orvessa://work-event', e);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        if (document.querySelector('.status-right').textContent !== 'Event 20000') throw new Error('not applied');
        return performance.now() - t0;
      }, events(0)));

      // A saved task whose output is 16 MiB: the output block shows its first 12 000 characters.
      results.bigOutput.push(await page.evaluate(async (turnId) => {
        const s = window.__stub;
        const output = 'y'.repeat(16 * 1024 * 1024);
        const t0 = performance.now();
        s.emit('orvessa://work-event', {
          session_id: s.TASK, epoch: s.epoch(), event: { seq: 20001, at: 't', kind: 'token', data: { delta: output } },
        });
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const shown = document.querySelector('[aria-label="Orvessa response"] pre').textContent.length;
        if (shown !== 12000) throw new Error(`output block shows ${shown} characters`);
        return performance.now() - t0;
      }, TURN));
      await context.close();
    }
  } finally {
    await browser.close();
    server.close();
  }
  return { replay: median(results.replay), bigOutput: median(results.bigOutput) };
}

const reducer = await reducerAlone();
const page = await inChromium();
console.log(`replay of 20000 events, reducer alone:           ${reducer.toFixed(1)} ms (median of 7)`);
console.log(`replay of 20000 events, reducer and drawing:     ${page.replay.toFixed(1)} ms (median of 5, Chromium)`);
console.log(`show a 16 MiB output (first 12000 characters):   ${page.bigOutput.toFixed(1)} ms (median of 5, Chromium)`);
