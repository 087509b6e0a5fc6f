// What a delivery of events, a long task list and long host texts cost to draw: one update per
// delivery, only the changed turn drawn again, a window of the task list, bounded titles.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { options, type VNode } from 'preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../src/app';
import { reduceTask } from '../src/reducer';
import { DRAWN_PIECE, drawnPieces, GROWING_PIECE, grownPieces } from '../src/components';
import { shortTitle } from '../src/hosttext';
import { onlineBridge, onlineRecord, snapshot, StubBridge, TASK_ID, TURN_ID } from './stub-bridge';

afterEach(cleanup);

// Every application of an action to the task, as the page makes it.
vi.mock('../src/reducer', async (original) => {
  const actual = await original<typeof import('../src/reducer')>();
  return { ...actual, reduceTask: vi.fn(actual.reduceTask) };
});
const applied = vi.mocked(reduceTask);

const envelope = (seq: number, kind: string, data: Record<string, unknown>, epoch = 1) =>
  ({ session_id: TASK_ID, epoch, event: { seq, at: `t${seq}`, kind, data } });
// One delivery: the listener is called once per payload, in one go.
const deliver = (bridge: StubBridge, payloads: unknown[]) => {
  for (const p of payloads) bridge.emit('orvessa://work-event', p);
};

// Counts how often each view function runs, through the hook Preact calls before each render.
function countRenders() {
  const hooks = options as unknown as { __r?: (vnode: VNode) => void };
  const previous = hooks.__r;
  const counts = new Map<string, number>();
  const turns = new Map<string, number>();
  hooks.__r = (vnode) => {
    previous?.(vnode);
    const name = typeof vnode.type === 'function' ? vnode.type.name : '';
    counts.set(name, (counts.get(name) ?? 0) + 1);
    const turn = (vnode.props as { turn?: { id: string } }).turn;
    if (name === 'TurnView' && turn) turns.set(turn.id, (turns.get(turn.id) ?? 0) + 1);
  };
  return {
    of: (name: string) => counts.get(name) ?? 0,
    turns,
    reset: () => {
      counts.clear();
      turns.clear();
    },
    stop: () => {
      hooks.__r = previous;
    },
  };
}

const saved = (n: number) => ({
  id: `saved-${n}`, sessionId: TASK_ID, prompt: `step ${n}`, phase: 'done', startedAt: 's', output: `answer ${n}`,
  toolCalls: [{ id: `call-${n}`, name: 'read_file', ok: true, summary: `read ${n}`, content: 'x' }],
});

async function openWith(bridge: StubBridge) {
  render(<App bridge={bridge} />);
  await screen.findByText('Local host ready');
  fireEvent.change(screen.getByLabelText('Current task'), { target: { value: TASK_ID } });
  await waitFor(() => expect(bridge.commands()).toContain('local_request'));
}

describe('deliveries', () => {
  it('every event of one delivery is applied in one update', async () => {
    const bridge = onlineBridge();
    await openWith(bridge);
    const renders = countRenders();
    try {
      deliver(bridge, [
        envelope(1, 'session', { turn_id: TURN_ID, prompt: 'p' }),
        ...Array.from({ length: 99 }, (_, i) => envelope(i + 2, 'token', { delta: `${i % 10}` })),
      ]);
      expect(await screen.findByText('Event 100')).toBeTruthy();
      expect(renders.of('App')).toBe(1);
      expect(screen.getByRole('group', { name: 'Orvessa response' }).textContent)
        .toBe('0123456789'.repeat(10).slice(0, 99));
    } finally {
      renders.stop();
    }
  });

  it('a delivery is applied in the microtasks after it, and only drawn at the next frame', async () => {
    const bridge = onlineBridge();
    await openWith(bridge);
    const renders = countRenders();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    try {
      applied.mockClear();
      deliver(bridge, [
        envelope(1, 'session', { turn_id: TURN_ID, prompt: 'p' }),
        ...Array.from({ length: 20004 }, (_, i) => envelope(i + 2, 'token', { delta: 'x' })),
      ]);
      // Only microtasks run here, no frame and no timer: every event is applied, none drawn.
      for (let i = 0; i < 5; i++) await new Promise<void>((resolve) => queueMicrotask(resolve));
      const appliedEvents = () => applied.mock.calls
        .map(([, action]) => (action.type === 'events' ? action.envelopes.length : 0))
        .reduce((a, b) => a + b, 0);
      expect(appliedEvents()).toBe(20005);
      expect(renders.of('App')).toBe(0);
      // The frame draws them, once, and applies nothing itself.
      applied.mockClear();
      await vi.advanceTimersByTimeAsync(17);
      expect(screen.getByText('Event 20005')).toBeTruthy();
      expect(renders.of('App')).toBe(1);
      expect(applied).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
      renders.stop();
    }
  });

  it('a stream is drawn at most every 50 ms, a flood at most every 100 ms, and every event still shows', async () => {
    const bridge = onlineBridge();
    await openWith(bridge);
    const renders = countRenders();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    try {
      const shows = (seq: number) => screen.queryByText(`Event ${seq}`) !== null;
      // Events after a pause are drawn at the next frame.
      deliver(bridge, [envelope(1, 'session', { turn_id: TURN_ID, prompt: 'p' })]);
      await vi.advanceTimersByTimeAsync(17);
      expect(shows(1)).toBe(true);
      // The next ones, at a stream's pace, wait until 50 ms after that drawing.
      renders.reset();
      // (Event 1 was drawn at the frame at 16 ms, and event 2 comes at 17 ms.)
      deliver(bridge, [envelope(2, 'token', { delta: 'a' })]);
      await vi.advanceTimersByTimeAsync(47);
      expect(shows(2)).toBe(false);
      expect(renders.of('App')).toBe(0);
      await vi.advanceTimersByTimeAsync(20);
      expect(shows(2)).toBe(true);
      expect(renders.of('App')).toBe(1);
      await vi.advanceTimersByTimeAsync(60);
      // 256 in one frame are a flood: the next drawing waits 100 ms from this one.
      deliver(bridge, Array.from({ length: 256 }, (_, i) => envelope(i + 3, 'token', { delta: 'x' })));
      await vi.advanceTimersByTimeAsync(17);
      expect(shows(258)).toBe(true);
      renders.reset();
      deliver(bridge, Array.from({ length: 10 }, (_, i) => envelope(259 + i, 'token', { delta: 'y' })));
      await vi.advanceTimersByTimeAsync(80);
      expect(shows(258)).toBe(true);
      expect(renders.of('App')).toBe(0);
      await vi.advanceTimersByTimeAsync(40);
      expect(shows(268)).toBe(true);
      expect(renders.of('App')).toBe(1);
      expect(screen.getByRole('group', { name: 'Orvessa response' }).textContent)
        .toBe(`a${'x'.repeat(256)}${'y'.repeat(10)}`);
      // Ten were a stream's pace again: the next drawing waits 50 ms, not 100.
      deliver(bridge, [envelope(269, 'token', { delta: 'z' })]);
      await vi.advanceTimersByTimeAsync(67);
      expect(shows(269)).toBe(true);
      // A flood applied early by a stream status: the frame it was waiting for does not draw the
      // event after the status before its time.
      deliver(bridge, Array.from({ length: 300 }, (_, i) => envelope(270 + i, 'token', { delta: 'w' })));
      bridge.emit('orvessa://work-stream', { session_id: TASK_ID, epoch: 1, status: 'connected', message: '' });
      deliver(bridge, [envelope(570, 'token', { delta: 'v' })]);
      await vi.advanceTimersByTimeAsync(80);
      expect(shows(569)).toBe(true);
      expect(shows(570)).toBe(false);
      await vi.advanceTimersByTimeAsync(40);
      expect(shows(570)).toBe(true);
    } finally {
      vi.useRealTimers();
      renders.stop();
    }
  });

  it('drawings wait for frames, never for a timer: without frames (a hidden window) events are applied and drawn at the next frame', async () => {
    const bridge = onlineBridge();
    await openWith(bridge);
    const frames: FrameRequestCallback[] = [];
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'performance'] });
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    try {
      applied.mockClear();
      deliver(bridge, [envelope(1, 'session', { turn_id: TURN_ID, prompt: 'p' }), envelope(2, 'token', { delta: 'x' })]);
      await vi.advanceTimersByTimeAsync(5000);
      expect(applied).toHaveBeenCalled();
      expect(screen.queryByText('Event 2')).toBeNull();
      // The window is shown: its first frame draws what arrived meanwhile.
      for (const frame of frames.splice(0)) frame(performance.now());
      await vi.advanceTimersByTimeAsync(0);
      expect(screen.getByText('Event 2')).toBeTruthy();
    } finally {
      vi.unstubAllGlobals();
      vi.useRealTimers();
    }
  });

  it('events waiting for a flood\'s next drawing apply before a later notice', async () => {
    const bridge = onlineBridge();
    await openWith(bridge);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    try {
      deliver(bridge, [
        envelope(1, 'session', { turn_id: TURN_ID, prompt: 'p' }),
        ...Array.from({ length: 299 }, (_, i) => envelope(i + 2, 'token', { delta: 'x' })),
      ]);
      await vi.advanceTimersByTimeAsync(17);
      // Event 301 never comes: 302 is a gap, waiting for the next drawing when Stop is pressed.
      deliver(bridge, [envelope(302, 'token', { delta: 'y' })]);
      fireEvent.click(screen.getByRole('button', { name: 'Stop current task' }));
      await vi.advanceTimersByTimeAsync(200);
      expect(screen.getByText('Cancellation requested. Waiting for the host result.')).toBeTruthy();
      expect(screen.queryByText('An event is missing. Reload the task to recover its history.')).toBeNull();
      expect(screen.getByText('Event 300')).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it('a stream status between events applies in its place', async () => {
    const bridge = onlineBridge();
    await openWith(bridge);
    bridge.emit('orvessa://work-event', envelope(1, 'session', { turn_id: TURN_ID }));
    bridge.emit('orvessa://work-stream', { session_id: TASK_ID, epoch: 1, status: 'connected', message: 'first' });
    bridge.emit('orvessa://work-event', envelope(3, 'token', { delta: 'gap' }));
    // The gap notice comes after the status message, so it is the one shown.
    expect(await screen.findByText('An event is missing. Reload the task to recover its history.')).toBeTruthy();
    expect(screen.getByText('Event 1')).toBeTruthy();
    expect(screen.queryByText('first')).toBeNull();
  });

  it('a payload that arrives while unmounting is dropped', async () => {
    const bridge = onlineBridge();
    await openWith(bridge);
    const listener = [...bridge.listeners.get('orvessa://work-event')!][0];
    cleanup();
    expect(() => listener(envelope(1, 'session', { turn_id: TURN_ID }))).not.toThrow();
  });

  it('a delivery draws again only the turn it changed, not the earlier turns or their tool cards', async () => {
    const turns = Array.from({ length: 40 }, (_, n) => saved(n));
    const bridge = onlineBridge().on('local_open_session', () => snapshot(1, turns));
    await openWith(bridge);
    await screen.findByText('answer 39');
    const firstTurn = document.querySelector('article.turn');
    const renders = countRenders();
    try {
      deliver(bridge, [envelope(1, 'session', { turn_id: 'live', prompt: 'now' }), envelope(2, 'token', { delta: 'Hel' })]);
      await screen.findByText('Hel');
      deliver(bridge, [
        envelope(3, 'tool_result', { id: 'c', name: 'read_file', ok: true, summary: 'live read', content: 'y' }),
        envelope(4, 'token', { delta: 'lo' }),
      ]);
      await screen.findByText('Hello');
      deliver(bridge, [envelope(5, 'token', { delta: '!' }), envelope(6, 'phase', { phase: 'writing' })]);
      await screen.findByText('Hello!');
      expect([...renders.turns.keys()]).toEqual(['live']);
      expect(renders.turns.get('live')).toBe(3);
      expect(renders.of('ToolCard')).toBe(1);  // the live result, once
      expect(document.querySelector('article.turn')).toBe(firstTurn);
      expect(document.querySelectorAll('article.turn')).toHaveLength(41);
      // The turns are drawn in their order across the groups they are drawn in.
      const prompts = [...document.querySelectorAll('[aria-label="Submitted task"] pre')].map((e) => e.textContent);
      expect(prompts).toEqual([...turns.map((t) => t.prompt), 'now']);
    } finally {
      renders.stop();
    }
  });

  it('events leave the closed dialogs, the top bar and the composer as they were drawn', async () => {
    const bridge = onlineBridge();
    await openWith(bridge);
    bridge.emit('orvessa://work-stream', { session_id: TASK_ID, epoch: 1, status: 'connected', message: '' });
    deliver(bridge, [envelope(1, 'session', { turn_id: TURN_ID })]);
    await screen.findByText('Event 1');
    const renders = countRenders();
    try {
      for (let seq = 2; seq < 6; seq++) {
        deliver(bridge, [envelope(seq, 'token', { delta: 'x' })]);
        await screen.findByText(`Event ${seq}`);
      }
      expect(renders.of('StatusBar')).toBe(4);
      for (const view of ['TopBar', 'Composer', 'HistoryDialog', 'SettingsDialog', 'NoticeBar']) expect(renders.of(view), view).toBe(0);
    } finally {
      renders.stop();
    }
  });
});

describe('response growth', () => {
  it('a growing response keeps its first 12 000 characters and counts the rest', async () => {
    const bridge = onlineBridge();
    await openWith(bridge);
    deliver(bridge, [envelope(1, 'session', { turn_id: TURN_ID }), envelope(2, 'token', { delta: 'a'.repeat(11990) })]);
    const block = await screen.findByRole('group', { name: 'Orvessa response' });
    deliver(bridge, [envelope(3, 'token', { delta: 'b'.repeat(20) })]);
    await within(block).findByRole('button', { name: 'Show more (10 characters remaining)' });
    deliver(bridge, [envelope(4, 'token', { delta: 'c'.repeat(5) }), envelope(5, 'token', { delta: 'd' })]);
    await within(block).findByRole('button', { name: 'Show more (16 characters remaining)' });
    expect(block.querySelector('pre')!.textContent).toBe('a'.repeat(11990) + 'b'.repeat(10));
    fireEvent.click(within(block).getByRole('button', { name: 'Show more (16 characters remaining)' }));
    await waitFor(() => expect(block.querySelector('pre')!.textContent).toBe(`${'a'.repeat(11990)}${'b'.repeat(20)}cccccd`));
    deliver(bridge, [envelope(6, 'token', { delta: 'e' })]);
    await waitFor(() => expect(block.querySelector('pre')!.textContent!.endsWith('de')).toBe(true));
  });

  it('a running turn started again draws its new output from the start', async () => {
    const running = { ...saved(0), id: TURN_ID, phase: 'writing', output: 'x'.repeat(20000) };
    const bridge = onlineBridge().on('local_open_session', () => snapshot(1, [running]));
    await openWith(bridge);
    await screen.findByRole('button', { name: 'Show more (8000 characters remaining)' });
    deliver(bridge, [envelope(1, 'token', { delta: 'y'.repeat(30000) })]);
    await screen.findByRole('button', { name: 'Show more (38000 characters remaining)' });
    deliver(bridge, [envelope(2, 'session', { turn_id: TURN_ID, prompt: 'again' }), envelope(3, 'token', { delta: 'z'.repeat(60000) })]);
    await screen.findByRole('button', { name: 'Show more (48000 characters remaining)' });
    expect(screen.getByRole('group', { name: 'Orvessa response' }).querySelector('pre')!.textContent).toBe('z'.repeat(12000));
  });
});

describe('long lists and long texts', () => {
  const MANY = 115000;
  const many = () => Array.from({ length: MANY }, (_, i) => ({
    id: `task-${i}`, title: `Task ${String(i).padStart(6, '0')}: fix the parser`, lastActiveAt: `day ${i}`,
  }));

  it('the history dialog draws a window of 115 000 tasks, and its search finds one near the end', async () => {
    const bridge = onlineBridge().on('local_bootstrap', () => onlineRecord(many()))
      .on('local_open_session', (a) => snapshot(1, [], 'Found', String(a.sessionId)));
    render(<App bridge={bridge} />);
    await screen.findByText('Local host ready');
    // The selector: "New task" and the first 200 tasks; the rest through the history search.
    expect(within(screen.getByLabelText('Current task')).getAllByRole('option')).toHaveLength(201);
    fireEvent.click(screen.getByRole('button', { name: 'Task history' }));
    const dialog = await screen.findByRole('dialog');
    const rows = () => within(dialog).queryAllByRole('listitem');
    expect(rows().length).toBeGreaterThan(10);
    expect(rows().length).toBeLessThan(40);
    expect(rows()[0].getAttribute('aria-setsize')).toBe(String(MANY));
    expect(rows()[0].getAttribute('aria-posinset')).toBe('1');
    // Scrolled far down, the rows there are drawn, and still only a window of them.
    const scroller = dialog.querySelector('.history-scroll')!;
    scroller.scrollTop = 52 * 100000;
    fireEvent.scroll(scroller);
    await waitFor(() => expect(rows().some((r) => r.getAttribute('aria-posinset') === '100001')).toBe(true));
    expect(rows().length).toBeLessThan(40);
    fireEvent.input(within(dialog).getByLabelText('Search task history'), { target: { value: '114990' } });
    await waitFor(() => expect(rows()).toHaveLength(1));
    const row = within(rows()[0]).getByRole('button');
    expect(row.textContent).toBe('Task 114990: fix the parserday 114990');
    fireEvent.click(row);
    await waitFor(() => expect(bridge.calls.some((c) => c.command === 'local_open_session' && c.args.sessionId === 'task-114990')).toBe(true));
  });

  it('the selector keeps the opened task when it is beyond the first 200', async () => {
    let list = many().slice(0, 300);
    const bridge = onlineBridge().on('local_bootstrap', () => onlineRecord(list))
      .on('local_open_session', (a) => snapshot(1, [], 'Task 000250: fix the parser', String(a.sessionId)));
    render(<App bridge={bridge} />);
    await screen.findByText('Local host ready');
    fireEvent.click(screen.getByRole('button', { name: 'Task history' }));
    fireEvent.input(screen.getByLabelText('Search task history'), { target: { value: '000250' } });
    fireEvent.click(await screen.findByRole('button', { name: /Task 000250/ }));
    await waitFor(() => expect(bridge.commands()).toContain('local_request'));
    // A refresh brings the host's order back: the opened task is far down the list again.
    list = [...list];
    fireEvent.click(screen.getByRole('button', { name: 'Task history' }));
    fireEvent.click(screen.getByRole('button', { name: 'Refresh history' }));
    const selector = screen.getByLabelText('Current task') as HTMLSelectElement;
    await waitFor(() => expect(within(selector).getAllByRole('option')).toHaveLength(202));
    expect(selector.value).toBe('task-250');
    expect(within(selector).getAllByRole('option').at(-1)!.textContent).toBe('Task 000250: fix the parser');
  });

  it('a title of 15 million characters is drawn bounded everywhere, with an ellipsis', async () => {
    const title = 'Long title '.repeat(Math.ceil(15e6 / 11));
    const bridge = onlineBridge()
      .on('local_bootstrap', () => onlineRecord([{ id: TASK_ID, title, lastActiveAt: 'now' }]))
      .on('local_open_session', () => snapshot(1, [], title));
    await openWith(bridge);
    const shown = `${title.slice(0, 300)}\u2026`;
    const heading = await screen.findByRole('heading', { level: 2 });
    expect(heading.textContent).toBe(shown);
    // The selector is narrow: its label ends at a whole word with an ellipsis; the tooltip has the rest.
    const option = within(screen.getByLabelText('Current task')).getAllByRole('option')[1] as HTMLOptionElement;
    expect(option.textContent).toBe('Long title Long title Long title\u2026');
    expect(option.title).toBe(shown);
    fireEvent.click(screen.getByRole('button', { name: 'Task history' }));
    expect(within(await screen.findByRole('dialog')).getAllByRole('listitem')[0].querySelector('span')!.textContent).toBe(shown);
    fireEvent.click(screen.getByRole('button', { name: 'Close task history' }));
    fireEvent.click(screen.getByRole('button', { name: 'Task settings' }));
    expect((await screen.findByLabelText('Task title') as HTMLInputElement).value).toBe(title.slice(0, 256));
  });

  it.each([
    ['Fix the parser', 'Fix the parser'],
    ['Refactor the event journal and its window of digests', 'Refactor the event journal and\u2026'],
    ['Supercalifragilisticexpialidociousandthenmoreletters here', 'Supercalifragilisticexpialidocio\u2026'],
  ])('the selector shortens %j at a word', (title, label) => {
    expect(shortTitle(title)).toBe(label);
  });

  it.each([
    ['a surrogate pair at the cut is kept whole', `${'a'.repeat(299)}\u{1F600}tail`, `${'a'.repeat(299)}\u2026`],
    ['a text of exactly 300 characters is drawn whole', 'b'.repeat(300), 'b'.repeat(300)],
  ])('titles: %s', async (_, title, shown) => {
    const bridge = onlineBridge().on('local_open_session', () => snapshot(1, [], title));
    await openWith(bridge);
    await waitFor(() => expect(screen.getByRole('heading', { level: 2 }).textContent).toBe(shown));
  });
});

describe('response pieces', () => {
  it('a growing response lengthens its last piece or adds pieces after it, never both', async () => {
    const bridge = onlineBridge();
    await openWith(bridge);
    deliver(bridge, [envelope(1, 'session', { turn_id: TURN_ID }), envelope(2, 'token', { delta: 'a'.repeat(DRAWN_PIECE * 2 + 10) })]);
    const pre = (await screen.findByRole('group', { name: 'Orvessa response' })).querySelector('pre')!;
    const texts = () => [...pre.childNodes].map((n) => n.textContent!);
    const first = [...pre.childNodes];
    expect(texts().map((t) => t.length)).toEqual([DRAWN_PIECE, DRAWN_PIECE, 10]);
    // A small addition goes into the last piece.
    deliver(bridge, [envelope(3, 'token', { delta: 'b'.repeat(20) })]);
    await waitFor(() => expect(texts().map((t) => t.length)).toEqual([DRAWN_PIECE, DRAWN_PIECE, 30]));
    // One that would take it past GROWING_PIECE goes into pieces of its own, the others untouched.
    deliver(bridge, [envelope(4, 'token', { delta: 'c'.repeat(DRAWN_PIECE + 1) })]);
    await waitFor(() => expect(texts().map((t) => t.length)).toEqual([DRAWN_PIECE, DRAWN_PIECE, 30, DRAWN_PIECE, 1]));
    expect(texts()[2]).toBe('a'.repeat(10) + 'b'.repeat(20));
    expect(pre.textContent).toBe('a'.repeat(DRAWN_PIECE * 2 + 10) + 'b'.repeat(20) + 'c'.repeat(DRAWN_PIECE + 1));
    first.forEach((node, i) => expect(pre.childNodes[i]).toBe(node));
    // What belongs with the last character stays with it, even when the rest goes on.
    deliver(bridge, [envelope(5, 'token', { delta: '\u0301' + 'd'.repeat(GROWING_PIECE) })]);
    await waitFor(() => expect(texts().slice(4)).toEqual(['c\u0301', 'd'.repeat(GROWING_PIECE)]));
  });

  it('grows pieces that join to the text, with each character whole', () => {
    const rows: [string, string[], string, string[]][] = [
      ['into the last piece', ['x'.repeat(10)], 'yy', ['x'.repeat(10) + 'yy']],
      ['pieces of its own', ['x'.repeat(GROWING_PIECE)], 'y', ['x'.repeat(GROWING_PIECE), 'y']],
      ['a low surrogate after a high one', ['x'.repeat(GROWING_PIECE - 1) + '\uD83D'], '\uDE00z', ['x'.repeat(GROWING_PIECE - 1) + '\u{1F600}', 'z']],
      ['after a joiner', ['x'.repeat(GROWING_PIECE) + '\u{1F469}\u200D'], '\u{1F4BB}z', ['x'.repeat(GROWING_PIECE) + '\u{1F469}\u200D\u{1F4BB}', 'z']],
      ['from nothing', [], 'x'.repeat(DRAWN_PIECE + 1), ['x'.repeat(DRAWN_PIECE), 'x']],
      ['nothing added', ['x'], '', ['x']],
    ];
    for (const [what, pieces, added, grown] of rows) {
      const before = [...pieces];
      expect(grownPieces(pieces, added), what).toEqual(grown);
      expect(pieces, what).toEqual(before);  // the drawn pieces are not changed in place
    }
  });

  it('cuts a text into pieces that keep each character whole', () => {
    const P = DRAWN_PIECE;
    const rows: [string, string, number[]][] = [
      ['plain', 'x'.repeat(P * 2 + 1), [P, P, 1]],
      ['a surrogate pair across the cut', 'x'.repeat(P - 1) + '\u{1F600}' + 'y', [P - 1, 3]],
      ['a combining mark after the cut', 'x'.repeat(P) + '\u0301' + 'y', [P - 1, 3]],
      ['a joined emoji across the cut', 'x'.repeat(P - 2) + '\u{1F469}\u200D\u{1F4BB}', [P - 2, 5]],
      ['a variation selector after the cut', 'x'.repeat(P) + '\uFE0F', [P - 1, 2]],
      ['a skin tone after the cut', 'x'.repeat(P - 2) + '\u{1F44D}\u{1F3FD}', [P - 2, 4]],
      ['a run of marks too long to keep whole', 'x' + '\u0301'.repeat(P + 100), [P, 101]],
      ['a run of astral marks: cut between two pairs', 'x' + '\u{1D167}'.repeat(1100), [P - 1, 2201 - (P - 1)]],
      ['empty', '', []],
    ];
    for (const [what, text, lengths] of rows) {
      const pieces = drawnPieces(text);
      expect(pieces.join(''), what).toBe(text);
      expect(pieces.map((p) => p.length), what).toEqual(lengths);
    }
  });
});
