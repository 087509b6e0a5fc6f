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
    for (let i = 0; i < 1000; i++) {
      const atEnd = await page.locator('.thread').evaluate((el) => {
        el.scrollTop += el.clientHeight;
        return el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
      });
      await frames(page, 4);
      if (atEnd) break;
    }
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
});
