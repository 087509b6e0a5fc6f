// Texts from the Work host are drawn isolated, with their invisible and direction-changing
// characters shown as code points, while the DOM still holds (and copies) the original text.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../src/app';
import { OutputBlock } from '../src/components';
import { plainText } from '../src/hosttext';
import { healthRecord, onlineBridge, onlineRecord, snapshot, StubBridge, TASK_ID, TURN_ID } from './stub-bridge';

afterEach(cleanup);

const RLO = '\u202E';
const ZWSP = '\u200B';
// Characters that must never reach the screen unmarked (the isolate marks of option texts aside).
const HIDDEN = /[\u00AD\u061C\u200B-\u200F\u202A-\u202E\u2060\u2066-\u2069\uFEFF]/u;

const event = (bridge: StubBridge, epoch: number, seq: number, kind: string, data: Record<string, unknown>) =>
  bridge.emit('orvessa://work-event', { session_id: TASK_ID, epoch, event: { seq, at: `t${seq}`, kind, data } });

function textNodes(root: Node): Text[] {
  const out: Text[] = [];
  const walk = (n: Node) => {
    if (n.nodeType === 3) out.push(n as Text);
    n.childNodes.forEach(walk);
  };
  walk(root);
  return out;
}

const isolated = (el: Element | null) => !!el?.closest('bdi, [dir="auto"]');

// A host whose every text carries a hidden character.
function spoofingBridge(): StubBridge {
  const health = {
    ...healthRecord(),
    service: `svc${RLO}x`,
    engine: { alias: `eng${ZWSP}ine` },
    presets: [{ id: 'p', label: `Pre${RLO}set`, profile: { temperature: 0.1 } }],
    policy: { note: `po${RLO}licy` },
  };
  const record = {
    ...onlineRecord([{ id: TASK_ID, title: `Ti${RLO}tle`, lastActiveAt: `2026${ZWSP}` }]),
    health,
    host: { endpoint: `http://h${RLO}ost/`, state_dir: `/st${RLO}ate` },
    workspace: {
      roots: [{ label: `de${RLO}mo`, path: `/work/\u2066demo`, writable: false }],
      tools: [{ name: `read${ZWSP}file`, risk: `ri${RLO}sk`, description: `Re${RLO}ads` }],
    },
  };
  const saved = {
    id: 'saved-turn', sessionId: TASK_ID, prompt: `old${RLO}prompt`, phase: `odd${RLO}phase`, startedAt: 's',
    output: `old${RLO}output`, toolCalls: [], error: `bro${RLO}ken`,
  };
  return onlineBridge()
    .on('local_bootstrap', () => record)
    .on('local_open_session', () => ({ ...snapshot(1, [saved], `Ti${RLO}tle`), turns: [saved] }));
}

describe('host texts', () => {
  it('no hidden character is drawn unmarked, and every marked one sits in an isolated host text', async () => {
    const bridge = spoofingBridge();
    render(<App bridge={bridge} />);
    await screen.findByText('Local host ready');
    fireEvent.change(screen.getByLabelText('Current task'), { target: { value: TASK_ID } });
    await waitFor(() => expect(bridge.commands()).toContain('local_request'));
    bridge.emit('orvessa://work-stream', { session_id: TASK_ID, epoch: 1, status: `conn${RLO}ected`, message: `no${RLO}tice` });
    event(bridge, 1, 1, 'session', { turn_id: TURN_ID, prompt: `new${RLO}prompt` });
    event(bridge, 1, 2, 'tool_result', {
      id: 'c1', name: `write${RLO}file`, ok: false, summary: `sum${RLO}mary`, error: `er${RLO}ror`,
      content: `\u202Egnp.exe`, diff: { path: `NO${RLO}TES.md`, added: 1, removed: 0, patch: `+a${RLO}b` },
    });
    event(bridge, 1, 3, 'token', { delta: `out${ZWSP}put` });
    event(bridge, 1, 4, 'tool_request', { id: 'c2', name: `pen${RLO}ding` });
    event(bridge, 1, 5, 'consent_request', { id: 'r', tool: `to${RLO}ol`, risk: `wr${RLO}ite`, summary: `Ed${RLO}it`, detail: `de${RLO}tail` });
    await screen.findByText('Approval required');
    for (const details of document.querySelectorAll('details')) details.setAttribute('open', '');
    fireEvent.click(screen.getByRole('button', { name: 'Open inspector' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Context' }));
    fireEvent.click(screen.getByRole('button', { name: 'Task history' }));
    fireEvent.click(screen.getByRole('button', { name: 'Task settings' }));
    await screen.findByText('Local Connection');
    for (const details of document.querySelectorAll('details')) details.setAttribute('open', '');

    const marked = [...document.querySelectorAll('.cp')];
    // One of each spoofed text at least: host titles, prompts, outputs, tools, approval, roots,
    // service, engine, endpoint, state directory, phase, errors, notice, connection, policy.
    expect(marked.length).toBeGreaterThanOrEqual(30);
    for (const node of textNodes(document.body)) {
      const parent = node.parentElement!;
      if (parent.tagName === 'OPTION') continue;
      if (!HIDDEN.test(node.data)) continue;
      expect(parent.classList.contains('cp'), JSON.stringify(node.data)).toBe(true);
      expect([...node.data]).toHaveLength(1);
      expect(parent.getAttribute('data-cp')).toBe(`U+${node.data.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}`);
      expect(parent.getAttribute('dir')).toBe('ltr');
      expect(isolated(parent), parent.parentElement!.outerHTML).toBe(true);
    }
    // Texts without markup: options are isolated and show the code point instead of the character.
    const options = [...document.querySelectorAll('option')].map((o) => o.textContent);
    expect(options).toEqual(expect.arrayContaining([
      '\u2068de[U+202E]mo\u2069 (read only)',
      '\u2068Ti[U+202E]tle\u2069',
      '\u2068Pre[U+202E]set\u2069',
    ]));
    for (const el of document.querySelectorAll('[title], [aria-label]')) {
      for (const name of ['title', 'aria-label']) {
        const value = el.getAttribute(name) ?? '';
        expect(/[\u202E\u200B\u2066]/u.test(value), `${name}=${JSON.stringify(value)}`).toBe(false);
      }
    }
    expect(screen.getByTitle('Allow \u2068to[U+202E]ol\u2069 for this session')).toBeTruthy();
    expect(screen.getAllByRole('group', { name: 'Output from \u2068write[U+202E]file\u2069' }).length).toBeGreaterThan(0);
  });

  // Only a tool card has a copy button.
  it.each([
    ['thread', () => screen.getByRole('group', { name: 'Orvessa response' }), false],
    ['tool card', () => document.querySelector('.tool-card .output')!, true],
  ])('the %s holds the original text and marks the override (copying the original: %s)', async (_, find, copies) => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const bridge = onlineBridge();
    render(<App bridge={bridge} />);
    await screen.findByText('Local host ready');
    fireEvent.change(screen.getByLabelText('Current task'), { target: { value: TASK_ID } });
    await waitFor(() => expect(bridge.commands()).toContain('local_request'));
    event(bridge, 1, 1, 'session', { turn_id: TURN_ID, prompt: 'p' });
    event(bridge, 1, 2, 'tool_result', { id: 'c', name: 'read_file', ok: true, summary: 's', content: `${RLO}gnp.exe` });
    event(bridge, 1, 3, 'token', { delta: `${RLO}gnp.exe` });
    await screen.findByRole('group', { name: 'Orvessa response' });
    fireEvent.click(document.querySelector('.tool-card summary')!);
    const block = find();
    const pre = block.querySelector('pre')!;
    expect(pre.textContent).toBe(`${RLO}gnp.exe`);
    expect(pre.getAttribute('dir')).toBe('auto');
    const mark = pre.querySelector('.cp')!;
    expect(mark.outerHTML).toBe(`<span class="cp" dir="ltr" data-cp="U+202E">${RLO}</span>`);
    expect(mark.nextSibling!.textContent).toBe('gnp.exe');
    if (copies) {
      fireEvent.click(screen.getByRole('button', { name: 'Copy output' }));
      await screen.findByRole('button', { name: 'Copied' });
      expect(writeText).toHaveBeenCalledWith(`${RLO}gnp.exe`);
    }
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
  });

  // A joiner where it joins two characters that take it is part of the writing; anywhere else it
  // is marked as any hidden character is.
  it.each([
    ['a woman technologist', '\u{1F469}\u200D\u{1F4BB}', 0],
    ['a family', '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}', 0],
    ['a skin tone before the joiner', '\u{1F469}\u{1F3FD}\u200D\u{1F680}', 0],
    ['a Persian word with a non-joiner', '\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645', 0],
    ['a Devanagari half form', '\u0915\u094D\u200D\u0937', 0],
    ['a joiner inside a Latin name', 'pay\u200Dpal', 1],
    ['a non-joiner inside a Latin name', 'ad\u200Cmin', 1],
    ['a joiner after an emoji at the end', '\u{1F469}\u200D', 1],
    ['a joiner between a letter and an emoji', 'a\u200D\u{1F4BB}', 1],
    ['a joiner inside a Han name', '\u6587\u4EF6\u200D\u540D', 1],
    ['a joiner between two digits', '\u0661\u200D\u0662', 1],
    ['a joiner between two scripts', '\u0645\u200D\u0915', 1],
    ['a joiner between two symbols drawn as text', '\u2194\u200D\u2195', 1],
    ['a rainbow flag', '\u{1F3F3}\uFE0F\u200D\u{1F308}', 0],
  ])('%s is drawn with the marks it needs, and its label the same way', (what, text, marks) => {
    render(<OutputBlock name={what} text={`Done ${text}`} />);
    const pre = screen.getByRole('group', { name: what }).querySelector('pre')!;
    expect(pre.textContent).toBe(`Done ${text}`);
    expect(pre.querySelectorAll('.cp')).toHaveLength(marks);
    expect(plainText(text).includes('[U+')).toBe(marks > 0);
  });

  it('show more counts the characters of the original text', async () => {
    const bridge = onlineBridge();
    render(<App bridge={bridge} />);
    await screen.findByText('Local host ready');
    fireEvent.change(screen.getByLabelText('Current task'), { target: { value: TASK_ID } });
    await waitFor(() => expect(bridge.commands()).toContain('local_request'));
    event(bridge, 1, 1, 'session', { turn_id: TURN_ID, prompt: 'p' });
    // 40 000 characters, one in a hundred marked: each mark counts as the one character it stands for.
    const text = `${'a'.repeat(99)}${ZWSP}`.repeat(400);
    event(bridge, 1, 2, 'token', { delta: text });
    const block = await screen.findByRole('group', { name: 'Orvessa response' });
    const pre = block.querySelector('pre')!;
    expect(pre.textContent).toBe(text.slice(0, 12000));
    expect(pre.querySelectorAll('.cp')).toHaveLength(120);
    fireEvent.click(within(block).getByRole('button', { name: 'Show more (28000 characters remaining)' }));
    await within(block).findByRole('button', { name: 'Show more (4000 characters remaining)' });
    expect(block.querySelector('pre')!.textContent).toBe(text.slice(0, 36000));
  });
});
