// Texts on screen read as written: no case changes by style, and host texts cannot rearrange
// what is drawn around or after them.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, axeSource, openPage, pageSession, runningTurnWithApproval } from './harness.mjs';

const session = pageSession();

// Elements whose computed style changes the letters of their text.
const transformed = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('*')]
      .filter((e) => getComputedStyle(e).textTransform !== 'none')
      .map((e) => `${e.tagName.toLowerCase()}.${e.getAttribute('class') ?? ''}`));

// The left edges of the characters of `word` inside `root`, in the order they are written.
const lefts = (page, selector, word) =>
  page.evaluate(([selector, word]) => {
    return [...document.querySelectorAll(selector)].map((root) => {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.data.indexOf(word);
        if (at < 0) continue;
        return [...word].map((_, i) => {
          const range = document.createRange();
          range.setStart(node, at + i);
          range.setEnd(node, at + i + 1);
          return range.getBoundingClientRect().left;
        });
      }
      return [];
    });
  }, [selector, word]);

describe('texts as written', () => {
  it('the turn heading and every other text keep their letters', async () => {
    const { page, errors, context } = await openPage(session.browser, session.server.origin);
    await runningTurnWithApproval(page);
    assert.equal(await page.locator('.turn-heading').first().innerText(), 'Task');
    assert.deepEqual(await transformed(page), []);
    await page.getByRole('button', { name: 'Open inspector' }).click();
    await page.getByRole('tab', { name: 'Context' }).click();
    await page.getByRole('button', { name: 'Task settings' }).click();
    await page.getByRole('dialog', { name: 'Task settings' }).waitFor();
    assert.deepEqual(await transformed(page), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('a right-to-left override in a file name changes nothing after it', async () => {
    const { page, errors, context } = await openPage(session.browser, session.server.origin);
    await page.getByLabel('Current task', { exact: true }).selectOption({ index: 1 });
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.command === 'local_request'));
    await page.evaluate(() => {
      const s = window.__stub;
      const e = s.epoch();
      const send = (seq, kind, data) =>
        s.emit('orvessa://work-event', { session_id: s.TASK, epoch: e, event: { seq, at: `t${seq}`, kind, data } });
      send(1, 'session', { turn_id: '6dba4b95-1cf4-4a4a-8a64-335ef3085573', prompt: 'list the pictures' });
      send(2, 'tool_result', {
        id: 'c1', name: 'list_directory', ok: true, summary: '\u202Egnp.exe found', content: 'pictures/\u202Egnp.exe\nnext line',
      });
      send(3, 'token', { delta: 'The file \u202Egnp.exe is there.' });
    });
    // A closed card holds only its summary. A click on it draws the details in the click's own
    // microtasks, before the toggle event and so before the frame that shows the card open.
    // The page draws events at its own pace, so the card is waited for first.
    await page.locator('.turn .tool-card summary').waitFor();
    const opening = await page.evaluate(async () => {
      const card = document.querySelector('.turn .tool-card');
      const before = card.querySelector('.tool-details') !== null;
      let toggled = false;
      card.addEventListener('toggle', () => (toggled = true), { once: true });
      card.querySelector('summary').click();
      for (let i = 0; i < 3; i++) await new Promise((r) => queueMicrotask(r));
      return { before, after: card.querySelector('.tool-details') !== null, open: card.open, toggled };
    });
    assert.deepEqual(opening, { before: false, after: true, open: true, toggled: false });
    await page.getByRole('button', { name: 'Open inspector' }).click();
    await page.locator('.inspector .tool-card summary').click();
    await page.screenshot({ path: join(artifacts, 'override-in-file-name.png') });

    const places = ['.turn .tool-card pre', '.inspector .tool-card pre', '.output.response pre', '.turn .tool-summary'];
    for (const selector of places) {
      const found = await lefts(page, selector, 'gnp.exe');
      assert.ok(found.length > 0, `nothing matches ${selector}`);
      for (const xs of found) {
        assert.equal(xs.length, 7, selector);
        for (let i = 1; i < xs.length; i++) assert.ok(xs[i] > xs[i - 1], `${selector}: ${xs.join(', ')}`);
      }
    }
    // The override is drawn as its code point; the text after it stays on its own line's order.
    const mark = page.locator('.output.response .cp').first();
    assert.equal(await mark.evaluate((e) => getComputedStyle(e, '::before').content), '"U+202E"');
    assert.ok((await mark.boundingBox()).width > 10);
    const response = await lefts(page, '.output.response pre', 'is there.');
    const file = await lefts(page, '.output.response pre', 'gnp.exe');
    assert.ok(response[0][0] > file[0][6], 'the sentence continues after the file name');
    // A mouse selection copies the original characters, not the drawn code point.
    const selected = await page.evaluate(() => {
      const pre = document.querySelector('.output.response pre');
      getSelection().selectAllChildren(pre);
      return getSelection().toString();
    });
    assert.equal(selected, 'The file \u202Egnp.exe is there.');
    await page.addScriptTag({ content: axeSource });
    const result = await page.evaluate(async () => window.axe.run(document, { resultTypes: ['violations'] }));
    assert.deepEqual(result.violations.map((v) => v.id), []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
