// The thread of a long task while the reader moves through it: scrolling up moves the view by
// what was scrolled, whatever groups of turns are drawn again on the way, and a selection dragged
// across many turns holds all of them.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { addStub, openPage, pageSession, streamFinishedTurns } from './harness.mjs';

const session = pageSession();

const frames = (page, n) => page.evaluate((n) => new Promise((resolve) => {
  const next = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => next(left - 1)));
  next(n);
}), n);

async function longTask(page, count) {
  await streamFinishedTurns(page, count);
  await frames(page, 6);
}

// Scrolls the thread down a view at a time until its end, with `perStep` frames after each step.
async function scrollToEnd(page, perStep) {
  for (let i = 0; i < 1000; i++) {
    const atEnd = await page.locator('.thread').evaluate((el) => {
      el.scrollTop += el.clientHeight;
      return el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
    });
    await frames(page, perStep);
    if (atEnd) return;
  }
}

describe('the thread of a long task', () => {
  it('opened with 250 saved turns, keeps its height while the reader moves through it', async () => {
    const context = await session.browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript({
      content: `window.__stubTurns = () => Array.from({ length: 250 }, (_, n) => ({
        id: 'saved-' + n, sessionId: '0f8fad5b-d9cb-469f-a165-70867728950e', prompt: 'step ' + n, phase: 'done',
        startedAt: 't', output: ('answer ' + n + '\\n').repeat(4), toolCalls: [] }));`,
    });
    await addStub(context);
    const page = await context.newPage();
    await page.goto(`${session.server.origin}/index.html`);
    await page.getByText('Local host ready').waitFor();
    await page.getByLabel('Current task', { exact: true }).selectOption({ label: 'Fix the parser' });
    await page.getByText('step 249', { exact: true }).waitFor();
    await frames(page, 6);
    const height = () => page.locator('.thread').evaluate((el) => el.scrollHeight);
    const opened = await height();
    // From the top to the end, a view at a time: every group is drawn once on the way.
    await page.locator('.thread').evaluate((el) => { el.scrollTop = 0; });
    await frames(page, 4);
    await scrollToEnd(page, 4);
    assert.equal(await height(), opened);
    await context.close();
  });

  it('scrolled up step by step, moves by each step and reaches the first turn', async () => {
    const { page, errors, context } = await openPage(session.browser, session.server.origin);
    await longTask(page, 400);
    const STEP = 300;
    const moves = [];
    for (let i = 0; i < 1000; i++) {
      // The turn at the top of the view is watched; the view is scrolled up by STEP.
      const before = await page.evaluate((step) => {
        const thread = document.querySelector('.thread');
        const top = thread.getBoundingClientRect().top;
        const turn = [...document.querySelectorAll('article.turn')].find((t) => t.getBoundingClientRect().bottom > top + 1);
        turn.dataset.watched = '';
        const at = turn.getBoundingClientRect().top - top;
        const scrolled = Math.min(step, thread.scrollTop);
        thread.scrollTop -= scrolled;
        return { at, scrolled, prompt: turn.querySelector('[aria-label="Submitted task"] pre').textContent };
      }, STEP);
      await frames(page, 4);
      const after = await page.evaluate(() => {
        const thread = document.querySelector('.thread');
        const turn = document.querySelector('[data-watched]');
        if (turn) delete turn.dataset.watched;
        return { at: turn ? turn.getBoundingClientRect().top - thread.getBoundingClientRect().top : null, scrollTop: thread.scrollTop };
      });
      if (after.at === null || Math.abs(after.at - (before.at + before.scrolled)) > 2) {
        moves.push(`${before.prompt}: from ${before.at} to ${after.at} for a scroll of ${before.scrolled}`);
      }
      if (after.scrollTop === 0 || moves.length === 3) break;
    }
    assert.deepEqual(moves, []);
    assert.ok(await page.getByText('step 0', { exact: true }).isVisible());
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('a selection dragged from the first turn to the last holds every turn between them', async () => {
    const { page, errors, context } = await openPage(session.browser, session.server.origin);
    await longTask(page, 200);
    await page.locator('.thread').evaluate((el) => { el.scrollTop = 0; });
    await page.getByText('step 0', { exact: true }).waitFor();
    // As a drag does: the selection starts in the first prompt, and while the view scrolls down
    // its end follows the last turn in view.
    await page.evaluate(() => {
      const pre = document.querySelector('[aria-label="Submitted task"] pre');
      getSelection().setBaseAndExtent(pre.firstChild, 0, pre.firstChild, 1);
    });
    for (let i = 0; i < 1000; i++) {
      const atEnd = await page.evaluate(() => {
        const thread = document.querySelector('.thread');
        thread.scrollTop += 400;
        const bottom = thread.getBoundingClientRect().bottom;
        const last = [...document.querySelectorAll('article.turn')].filter((t) => t.getBoundingClientRect().top < bottom).at(-1);
        getSelection().extend(last.querySelector('[aria-label="Orvessa response"] pre').firstChild, 1);
        return thread.scrollTop + thread.clientHeight >= thread.scrollHeight - 1;
      });
      await frames(page, 3);
      if (atEnd) break;
    }
    const selected = await page.evaluate(() => [...String(getSelection()).matchAll(/step (\d+)/g)].map((m) => Number(m[1])));
    assert.equal(selected.at(-1), 199);
    assert.deepEqual(selected, Array.from({ length: 200 }, (_, n) => n));
    assert.deepEqual(errors, []);
    await context.close();
  });
  it('a turn above the view that grows moves neither the view nor keeps its old height', async () => {
    const { page, errors, context } = await openPage(session.browser, session.server.origin);
    await streamFinishedTurns(page, 120, { 5: { running: true } });
    await frames(page, 6);
    // The reader looks at turn 25, in the same group as turn 5; turn 5, out of view above, starts
    // again and writes 300 lines.
    const anchor = () => page.evaluate(() => {
      const thread = document.querySelector('.thread');
      const pre = [...document.querySelectorAll('[aria-label="Submitted task"] pre')].find((p) => p.textContent === 'step 25');
      return { top: pre.closest('article').getBoundingClientRect().top - thread.getBoundingClientRect().top,
        height: thread.scrollHeight };
    });
    await page.locator('.thread').evaluate((el) => { el.scrollTop = 0; });
    await page.getByText('step 25', { exact: true }).waitFor();
    await page.evaluate(() => {
      const pre = [...document.querySelectorAll('[aria-label="Submitted task"] pre')].find((p) => p.textContent === 'step 25');
      pre.closest('article').scrollIntoView();
    });
    await frames(page, 6);
    const before = await anchor();
    await page.evaluate(() => {
      const s = window.__stub;
      const payload = (kind, data) => ({ session_id: s.TASK, epoch: s.epoch(), event: { seq: window.__seq(), at: 't', kind, data } });
      s.emit('orvessa://work-event', payload('session', { turn_id: 'turn-5', prompt: 'step 5' }));
      s.emit('orvessa://work-event', payload('token', { delta: 'written again\n'.repeat(300) }));
    });
    await page.waitForFunction((last) => document.querySelector('.status-right')?.textContent === `Event ${last}`,
      await page.evaluate(() => window.__stub.lastSeq));
    await frames(page, 6);
    const after = await anchor();
    assert.ok(Math.abs(after.top - before.top) < 2, `turn 25 moved from ${before.top} to ${after.top}`);
    assert.ok(after.height - before.height > 3000, `the thread grew by ${after.height - before.height}px`);
    assert.deepEqual(errors, []);
    await context.close();
  });
  it('a selection that kept far groups drawn lets them go once it is cleared', async () => {
    const { page, errors, context } = await openPage(session.browser, session.server.origin);
    await longTask(page, 400);
    const inDocument = () => page.evaluate(() => document.querySelectorAll('article.turn').length);
    await page.evaluate(() => {
      const range = document.createRange();
      range.selectNodeContents(document.querySelector('.thread .column'));
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    });
    // Up to the first turn and back to the end: every group on the way is drawn, and kept.
    await page.locator('.thread').evaluate((el) => { el.scrollTop = 0; });
    await page.getByText('step 0', { exact: true }).waitFor();
    await scrollToEnd(page, 3);
    assert.ok((await inDocument()) > 6 * 32, `${await inDocument()} turns kept for the selection`);
    await page.evaluate(() => getSelection().removeAllRanges());
    await frames(page, 6);
    assert.ok((await inDocument()) <= 6 * 32, `${await inDocument()} turns in the document`);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
