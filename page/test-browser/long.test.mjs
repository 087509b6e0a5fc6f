// A long task and a long task list in a real layout: the thread still follows the end while the
// reader is there and stays put when they scrolled up; the history list keeps a window of rows.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { addStub, artifacts, axeSource, openPage, pageSession, streamFinishedTurns } from './harness.mjs';

const session = pageSession();

// The page draws a stream of events at its own pace (a drawing every 50 ms at most, 100 during a
// flood): first the last event emitted is drawn, then two more frames pass.
const settle = async (page) => {
  await page.waitForFunction(() => {
    const last = window.__stub.lastSeq;
    return !last || document.querySelector('.status-right')?.textContent === `Event ${last}`;
  }, null, { timeout: 10000 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
};
const fromBottom = (page) => page.evaluate(() => {
  const el = document.querySelector('.thread');
  return el.scrollHeight - el.scrollTop - el.clientHeight;
});

describe('a long task', () => {
  it('follows the end while the reader is near it, and stays put once they scrolled up', async () => {
    const { page, errors, context } = await openPage(session.browser, session.server.origin);
    await page.getByLabel('Current task', { exact: true }).selectOption({ label: 'Fix the parser' });
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.command === 'local_request'));
    // 150 finished turns of 30 lines each, one delivery per turn, then a running one.
    await page.evaluate(async () => {
      const s = window.__stub;
      const epoch = s.epoch();
      let seq = 0;
      const payload = (kind, data) => ({ session_id: s.TASK, epoch, event: { seq: ++seq, at: 't', kind, data } });
      s.emit('orvessa://work-stream', { session_id: s.TASK, epoch, status: 'connected', message: '' });
      for (let n = 0; n < 150; n++) {
        s.emit('orvessa://work-event', payload('session', { turn_id: `turn-${n}`, prompt: `step ${n}` }));
        s.emit('orvessa://work-event', payload('token', { delta: `line of turn ${n}\n`.repeat(30) }));
        s.emit('orvessa://work-event', payload('phase', { phase: 'done', terminal: true }));
        await new Promise((r) => setTimeout(r, 0));
      }
      s.emit('orvessa://work-event', payload('session', { turn_id: 'live', prompt: 'now' }));
      window.__seq = () => ++seq;
    });
    await settle(page);
    assert.ok((await fromBottom(page)) < 120, `thread end ${await fromBottom(page)}px away`);
    const token = (delta) => page.evaluate((delta) => {
      const s = window.__stub;
      s.emit('orvessa://work-event', {
        session_id: s.TASK, epoch: s.epoch(), event: { seq: window.__seq(), at: 't', kind: 'token', data: { delta } },
      });
    }, delta);
    for (let i = 0; i < 5; i++) {
      await token(`streamed line ${i}\n`.repeat(10));
      await settle(page);
      assert.ok((await fromBottom(page)) < 120, `after ${i}: thread end ${await fromBottom(page)}px away`);
    }
    assert.ok(await page.getByText('streamed line 4').first().isVisible());
    await page.screenshot({ path: join(artifacts, 'long-task-end.png') });

    // The reader scrolls up into an earlier turn: streaming no longer moves the thread.
    await page.locator('.thread').evaluate((el) => { el.scrollTop = el.scrollHeight / 2; });
    await settle(page);
    const top = await page.locator('.thread').evaluate((el) => el.scrollTop);
    const turnInView = await page.evaluate(() => {
      const thread = document.querySelector('.thread').getBoundingClientRect();
      return [...document.querySelectorAll('article.turn')].findIndex((t) => {
        const r = t.getBoundingClientRect();
        return r.bottom > thread.top && r.top < thread.bottom;
      });
    });
    assert.ok(turnInView > 0 && turnInView < 150, `turn in view ${turnInView}`);
    for (let i = 0; i < 3; i++) {
      await token(`more ${i}\n`.repeat(10));
      await settle(page);
    }
    assert.ok(Math.abs((await page.locator('.thread').evaluate((el) => el.scrollTop)) - top) < 2);
    assert.ok((await fromBottom(page)) > 120);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('a task opened with 250 saved turns shows its end, and its first turn when scrolled to the top', async () => {
    const context = await session.browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript({
      content: `window.__stubTurns = () => Array.from({ length: 250 }, (_, n) => ({
        id: 'saved-' + n, sessionId: '0f8fad5b-d9cb-469f-a165-70867728950e', prompt: 'step ' + n, phase: 'done',
        startedAt: 't', output: ('answer ' + n + '\\n').repeat(5 + (n % 40)), toolCalls: [] }));`,
    });
    await addStub(context);
    const page = await context.newPage();
    await page.goto(`${session.server.origin}/index.html`);
    await page.getByText('Local host ready').waitFor();
    await page.getByLabel('Current task', { exact: true }).selectOption({ label: 'Fix the parser' });
    await page.getByText('step 249').waitFor();
    await settle(page);
    assert.ok((await fromBottom(page)) < 120, `thread end ${await fromBottom(page)}px away`);
    assert.ok(await page.getByText('step 249').isVisible());
    await page.locator('.thread').evaluate((el) => { el.scrollTop = 0; });
    await settle(page);
    // The first turns are drawn again once the view reaches them, a frame or two after the scroll.
    await page.getByText('step 0', { exact: true }).waitFor({ state: 'visible', timeout: 10000 });
    await context.close();
  });
});

describe('a very long task', () => {
  it('keeps only the turns near the view in the document, and the view, selection, focus and reading order hold', async () => {
    const { page, errors, context } = await openPage(session.browser, session.server.origin);
    await page.getByLabel('Current task', { exact: true }).selectOption({ label: 'Fix the parser' });
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.command === 'local_request'));
    // 2 000 finished turns in deliveries of 25 turns; every hundredth one has an output long enough
    // for a "Show more" button.
    const turns = (from, to) => page.evaluate(async ([from, to]) => {
      const s = window.__stub;
      const epoch = s.epoch();
      window.__seq ??= 0;
      const payload = (kind, data) => ({ session_id: s.TASK, epoch, event: { seq: ++window.__seq, at: 't', kind, data } });
      if (from === 0) s.emit('orvessa://work-stream', { session_id: s.TASK, epoch, status: 'connected', message: '' });
      for (let n = from; n < to; n++) {
        s.emit('orvessa://work-event', payload('session', { turn_id: `turn-${n}`, prompt: `step ${n}` }));
        s.emit('orvessa://work-event', payload('token', { delta: n % 100 === 50 ? 'long '.repeat(3000) : `answer ${n}\n`.repeat(3) }));
        s.emit('orvessa://work-event', payload('phase', { phase: 'done', terminal: true }));
        if (n % 25 === 24) await new Promise((r) => setTimeout(r, 0));
      }
    }, [from, to]);
    await turns(0, 2000);
    await settle(page);
    await settle(page);
    const inDocument = () => page.evaluate(() => document.querySelectorAll('article.turn').length);
    assert.ok((await inDocument()) <= 6 * 32, `${await inDocument()} turns in the document`);
    assert.ok(await page.getByText('step 1999', { exact: true }).isVisible());
    assert.ok((await fromBottom(page)) < 120);

    // Scrolled back to the start, the first turn is there again.
    await page.locator('.thread').evaluate((el) => { el.scrollTop = 0; });
    await settle(page);
    await settle(page);
    assert.ok(await page.getByText('step 0', { exact: true }).isVisible());
    assert.ok((await inDocument()) <= 6 * 32, `${await inDocument()} turns in the document`);

    // In the middle: the turn in view stays where it is while turns arrive at the end; a selection
    // inside it stays selected.
    await page.locator('.thread').evaluate((el) => { el.scrollTop = el.scrollHeight / 2; });
    await settle(page);
    await settle(page);
    const anchor = await page.evaluate(() => {
      const thread = document.querySelector('.thread').getBoundingClientRect();
      const turn = [...document.querySelectorAll('article.turn')].find((t) => t.getBoundingClientRect().top > thread.top);
      const prompt = turn.querySelector('[aria-label="Submitted task"] pre');
      const range = document.createRange();
      range.selectNodeContents(prompt);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      return { text: prompt.textContent, top: turn.getBoundingClientRect().top };
    });
    await turns(2000, 2100);
    await settle(page);
    await settle(page);
    const after = await page.evaluate((text) => {
      const prompt = [...document.querySelectorAll('[aria-label="Submitted task"] pre')].find((p) => p.textContent === text);
      return { top: prompt.closest('article').getBoundingClientRect().top, selected: String(getSelection()) };
    }, anchor.text);
    assert.ok(Math.abs(after.top - anchor.top) < 2, `the turn moved from ${anchor.top} to ${after.top}`);
    assert.equal(after.selected, anchor.text);

    // Focus on a button of a turn stays there, the turn drawn, when the reader scrolls far away.
    await page.evaluate(() => document.querySelector('[data-group="32"]').scrollIntoView());
    await settle(page);
    await page.getByText('step 50', { exact: true }).waitFor();
    await page.evaluate(() => getSelection().removeAllRanges());
    const more = page.locator('article.turn', { hasText: 'step 50' }).getByRole('button', { name: /Show more/ });
    await more.focus();
    await page.locator('.thread').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await settle(page);
    await settle(page);
    assert.ok(await page.evaluate(() => document.activeElement?.isConnected && /Show more/.test(document.activeElement.textContent)));

    // What a screen reader reads: the turns that are drawn, in their order.
    const read = await page.evaluate(() => [...document.querySelectorAll('article.turn [aria-label="Submitted task"] pre')]
      .filter((e) => !e.closest('[aria-hidden="true"]')).map((e) => Number(e.textContent.slice(5))));
    assert.deepEqual(read, [...read].sort((a, b) => a - b));
    assert.ok(read.includes(50) && read.includes(2099));
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('a turn drawn again', () => {
  it('is as the reader left it: the characters shown and the tool cards opened', async () => {
    const { page, errors, context } = await openPage(session.browser, session.server.origin);
    // 300 finished turns; turn 5 has a response of 20 000 characters and a tool result.
    await streamFinishedTurns(page, 300, {
      5: {
        response: 'long '.repeat(4000),
        tool: { id: 'r5', name: 'read_file', ok: true, summary: 'Read notes', content: 'the notes of turn 5' },
      },
    });
    await settle(page);
    const turn5 = page.locator('article.turn', { hasText: 'step 5' }).filter({ has: page.getByText('step 5', { exact: true }) });
    await page.locator('.thread').evaluate((el) => { el.scrollTop = 0; });
    await settle(page);
    await turn5.getByRole('button', { name: 'Show more (8000 characters remaining)' }).click();
    await turn5.locator('summary', { hasText: 'read_file' }).click();
    await turn5.getByText('the notes of turn 5').waitFor();
    // Focus and selection elsewhere, so nothing keeps the first group drawn; then away and back.
    await page.getByLabel('Task prompt').focus();
    await page.evaluate(() => getSelection().removeAllRanges());
    await page.locator('.thread').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await settle(page);
    await page.waitForFunction(() => document.querySelector('[data-group="0"]')?.classList.contains('turn-placeholder'));
    await page.locator('.thread').evaluate((el) => { el.scrollTop = 0; });
    await settle(page);
    await page.getByText('step 5', { exact: true }).waitFor();
    assert.equal(await turn5.getByRole('button', { name: /Show more/ }).count(), 0);
    assert.equal((await turn5.locator('[aria-label="Orvessa response"] pre').textContent()).length, 20000);
    assert.equal(await turn5.locator('details.tool-card').evaluate((d) => d.open), true);
    assert.ok(await turn5.getByText('the notes of turn 5').isVisible());
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('a long task list', () => {
  it('the history dialog keeps a window of 115 000 rows, reaches the last, and passes axe', async () => {
    const context = await session.browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript({
      content: `window.__stubSessions = (first) => [...first, ...Array.from({ length: 115000 }, (_, i) => ({
        id: 'task-' + i, title: 'Task ' + i + ': fix the parser', lastActiveAt: '2026-12-15T10:00:00Z' }))];`,
    });
    await addStub(context);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(`${session.server.origin}/index.html`);
    await page.getByText('Local host ready').waitFor();
    await page.getByRole('button', { name: 'Task history' }).click();
    const dialog = page.getByRole('dialog', { name: 'Tasks' });
    await dialog.getByRole('button', { name: /Fix the parser/ }).waitFor();
    const rows = dialog.getByRole('listitem');
    assert.ok((await rows.count()) < 40, `${await rows.count()} rows`);
    await page.locator('.history-scroll').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    const last = dialog.getByRole('button', { name: /Task 114999: fix the parser/ });
    await last.waitFor();
    const box = await last.boundingBox();
    const list = await page.locator('.history-scroll').boundingBox();
    assert.ok(box.y >= list.y && box.y + box.height <= list.y + list.height + 1, 'the last row is in view');
    assert.ok((await rows.count()) < 40, `${await rows.count()} rows`);
    // The refresh button stays below the list, inside the dialog.
    const refresh = await dialog.getByRole('button', { name: 'Refresh history' }).boundingBox();
    assert.ok(refresh.y >= list.y + list.height && refresh.y + refresh.height <= 800);
    await page.screenshot({ path: join(artifacts, 'history-end-of-long-list.png') });
    await page.addScriptTag({ content: axeSource });
    const result = await page.evaluate(async () => window.axe.run(document.querySelector('dialog.history'), { resultTypes: ['violations'] }));
    assert.deepEqual(result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`), []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
