// Layout, dialogs, focus and accessibility of the built page in headless Chromium.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, axeSource, openPage, pageSession, runningTurnWithApproval } from './harness.mjs';

const session = pageSession();

async function axe(page, name) {
  await page.screenshot({ path: join(artifacts, `${name}.png`) });
  await page.addScriptTag({ content: axeSource });
  const result = await page.evaluate(async () => window.axe.run(document, { resultTypes: ['violations'] }));
  const found = result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  assert.deepEqual(found, [], `${name}: ${found.join('\n')}`);
}

describe('layout', () => {
  it('hides the host status text below 1100 pixels', async () => {
    const { page, errors, context } = await openPage(session.browser, session.server.origin, 1180, 780);
    assert.ok(await page.locator('.host-text').isVisible());
    await page.setViewportSize({ width: 1000, height: 780 });
    assert.equal(await page.locator('.host-text').isVisible(), false);
    assert.ok(await page.locator('.host-status').isVisible(), 'the dot stays');
    await page.setViewportSize({ width: 700, height: 780 });
    assert.equal(await page.locator('.host-status').isVisible(), false);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('below 760 pixels the inspector replaces the task area', async () => {
    const { page, context } = await openPage(session.browser, session.server.origin, 1180, 780);
    await page.getByRole('button', { name: 'Open inspector' }).click();
    const task = page.getByRole('main', { name: 'Task thread and composer' });
    const inspector = page.getByRole('complementary', { name: 'Task inspector' });
    assert.ok(await task.isVisible());
    const wide = await inspector.boundingBox();
    assert.ok(wide.width >= 330 && wide.width >= 0.38 * 1180 - 1, `inspector ${wide.width}px`);
    assert.ok((await task.boundingBox()).width >= 320);
    await page.setViewportSize({ width: 700, height: 780 });
    assert.equal(await task.isVisible(), false);
    assert.equal(Math.round((await inspector.boundingBox()).width), 700);
    await page.screenshot({ path: join(artifacts, 'inspector-narrow.png') });
    await page.getByRole('button', { name: 'Close inspector' }).first().click();
    assert.ok(await task.isVisible());
    await context.close();
  });

  it('the top bar keeps its height and the thread its width limit', async () => {
    const { page, context } = await openPage(session.browser, session.server.origin, 1400, 800);
    assert.ok((await page.locator('.top-bar').boundingBox()).height >= 58);
    const column = await page.locator('.thread .column').boundingBox();
    assert.ok(column.width <= 860);
    await context.close();
  });
});

describe('dialogs, focus and keys', () => {
  it('the history dialog is modal, docked left and closes with Escape', async () => {
    const { page, context } = await openPage(session.browser, session.server.origin);
    await page.getByRole('button', { name: 'Task history' }).click();
    const dialog = page.getByRole('dialog', { name: 'Tasks' });
    await dialog.waitFor();
    const box = await dialog.boundingBox();
    assert.equal(Math.round(box.x), 0);
    assert.ok(box.width <= 350);
    assert.equal(Math.round(box.height), 800);
    assert.ok(await page.evaluate(() => document.querySelector('dialog.history').contains(document.activeElement)));
    await axe(page, 'history-dialog');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    await page.getByRole('button', { name: 'Task history' }).click();
    await page.getByRole('button', { name: 'Close task history' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await context.close();
  });

  it('the settings dialog is at most 560 pixels wide', async () => {
    const { page, context } = await openPage(session.browser, session.server.origin);
    await page.getByRole('button', { name: 'Task settings' }).click();
    const dialog = page.getByRole('dialog', { name: 'Task settings' });
    await dialog.waitFor();
    assert.ok((await dialog.boundingBox()).width <= 560);
    await axe(page, 'settings-dialog');
    await page.getByRole('button', { name: 'Close settings' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await context.close();
  });

  it('inspector tabs move with the arrow, Home and End keys', async () => {
    const { page, context } = await openPage(session.browser, session.server.origin);
    await page.getByRole('button', { name: 'Open inspector' }).click();
    await page.getByRole('tab', { name: 'Files / Changes' }).focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Terminal');
    assert.equal(await page.getByRole('tab', { name: 'Terminal' }).getAttribute('aria-selected'), 'true');
    await page.keyboard.press('End');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Context');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Files / Changes');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Context');
    await context.close();
  });
});

describe('accessibility', () => {
  it('the empty page', async () => {
    const { page, context } = await openPage(session.browser, session.server.origin);
    await axe(page, 'empty');
    await context.close();
  });

  it('a running turn with the approval panel, then the inspector', async () => {
    const { page, context } = await openPage(session.browser, session.server.origin);
    await runningTurnWithApproval(page);
    await axe(page, 'approval');
    await page.getByRole('button', { name: 'Open inspector' }).click();
    await page.getByText('Direct file browsing and undo endpoints are unavailable.').waitFor();
    await axe(page, 'inspector-files');
    await page.getByRole('tab', { name: 'Context' }).click();
    await axe(page, 'inspector-context');
    await context.close();
  });
});
