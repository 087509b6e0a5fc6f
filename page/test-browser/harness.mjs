// Serves the built page on 127.0.0.1 and opens it in Debian's Chromium with the stub bridge.
import { createServer } from 'node:http';
import { mkdirSync, readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { extname, join, normalize } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.ico': 'image/x-icon' };

export async function serve(dist) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^([/\\])+/, '');
    try {
      const body = await readFile(join(dist, path || 'index.html'));
      res.writeHead(200, { 'Content-Type': TYPES[extname(path || 'index.html')] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

export async function launch(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...extraArgs],
  });
}

// The names shared with the desktop program: the stub installs itself under the shared global.
const sharedNames = readFileSync(new URL('../../src/contract/names.json', import.meta.url), 'utf8');

export async function addStub(context) {
  await context.addInitScript({ content: `window.__sharedNames = ${sharedNames};` });
  await context.addInitScript({ path: new URL('./stub.js', import.meta.url).pathname });
}

export async function openPage(browser, origin, width = 1280, height = 800) {
  const context = await browser.newContext({ viewport: { width, height } });
  await addStub(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${origin}/index.html`);
  await page.getByText('Local host ready').waitFor();
  return { page, errors, context };
}

// Opens the saved task and streams `count` finished turns into it, 25 turns a delivery (a flood as
// the native side hands it over): turn n's prompt is "step n" and its response a few lines; `turns`
// may give a turn a response of its own (`response`) and a tool result (`tool`). Waits until the
// last event is drawn. A turn marked `running` is left without its end.
export async function streamFinishedTurns(page, count, turns = {}) {
  await page.getByLabel('Current task', { exact: true }).selectOption({ label: 'Fix the parser' });
  await page.waitForFunction(() => window.__stub.calls.some((c) => c.command === 'local_request'));
  await page.evaluate(async ([count, turns]) => {
    const s = window.__stub;
    const epoch = s.epoch();
    let seq = 0;
    const payload = (kind, data) => ({ session_id: s.TASK, epoch, event: { seq: ++seq, at: 't', kind, data } });
    s.emit('orvessa://work-stream', { session_id: s.TASK, epoch, status: 'connected', message: '' });
    for (let n = 0; n < count; n++) {
      s.emit('orvessa://work-event', payload('session', { turn_id: `turn-${n}`, prompt: `step ${n}` }));
      if (turns[n]?.tool) s.emit('orvessa://work-event', payload('tool_result', turns[n].tool));
      s.emit('orvessa://work-event', payload('token', { delta: turns[n]?.response ?? `answer ${n}\n`.repeat(3 + (n % 7)) }));
      if (!turns[n]?.running) s.emit('orvessa://work-event', payload('phase', { phase: 'done', terminal: true }));
      if (n % 25 === 24) await new Promise((r) => setTimeout(r, 0));
    }
    window.__seq = () => ++seq;
  }, [count, turns]);
  const extra = Object.values(turns);
  const last = count * 3 + extra.filter((t) => t.tool).length - extra.filter((t) => t.running).length;
  await page.waitForFunction((last) => document.querySelector('.status-right')?.textContent === `Event ${last}`,
    last, { timeout: 10000 });
}

// Opens the saved task and drives a turn up to its approval request.
export async function runningTurnWithApproval(page) {
  await page.getByLabel('Current task', { exact: true }).selectOption({ label: 'Fix the parser' });
  await page.waitForFunction(() => window.__stub.calls.some((c) => c.command === 'local_request'));
  await page.evaluate(() => {
    const s = window.__stub;
    const e = s.epoch();
    const send = (seq, kind, data) =>
      s.emit('orvessa://work-event', { session_id: s.TASK, epoch: e, event: { seq, at: `t${seq}`, kind, data } });
    s.emit('orvessa://work-stream', { session_id: s.TASK, epoch: e, status: 'connected', message: '' });
    send(1, 'session', { turn_id: '6dba4b95-1cf4-4a4a-8a64-335ef3085573', prompt: 'Fix the parser and run the tests' });
    send(2, 'phase', { phase: 'thinking' });
    send(3, 'tool_result', { id: 'c1', name: 'read_file', ok: true, summary: 'Read parser.c', content: 'int parse(void);', elapsedMs: 40 });
    send(4, 'tool_result', { id: 'c2', name: 'run_command', ok: true, summary: 'make check passed', content: '$ make check\nok', elapsedMs: 1200 });
    send(5, 'token', { delta: 'Working on the parser.' });
    send(6, 'consent_request', { id: 'b1b2c3d4-0000-4000-8000-000000000003', tool: 'write_file', risk: 'write', summary: 'Edit parser.c', detail: 'patch parser.c' });
  });
  await page.getByText('Approval required').waitFor();
}

// The built page, where screenshots go, and axe for the accessibility checks.
export const dist = process.env.PAGE_DIST ?? new URL('../dist', import.meta.url).pathname;
export const artifacts = process.env.ORVESSA_ARTIFACTS ? join(process.env.ORVESSA_ARTIFACTS, 'page') : '/tmp/orvessa-page-artifacts';
mkdirSync(artifacts, { recursive: true });
export const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Serves the built page and starts Chromium before a file's tests, and stops both after them.
export function pageSession() {
  const session = { server: undefined, browser: undefined };
  before(async () => {
    session.server = await serve(dist);
    session.browser = await launch();
  });
  after(async () => {
    await session.browser?.close();
    session.server?.close();
  });
  return session;
}
