import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../src/app';
import { onlineBridge, onlineRecord, snapshot, StubBridge, TASK_ID, TURN_ID } from './stub-bridge';

afterEach(cleanup);

const event = (bridge: StubBridge, epoch: number, seq: number, kind: string, data: Record<string, unknown>) =>
  bridge.emit('orvessa://work-event', { session_id: TASK_ID, epoch, event: { seq, at: `t${seq}`, kind, data } });
const stream = (bridge: StubBridge, epoch: number, status: string, message = '') =>
  bridge.emit('orvessa://work-stream', { session_id: TASK_ID, epoch, status, message });

async function openTask(bridge: StubBridge) {
  render(<App bridge={bridge} />);
  await screen.findByText('Local host ready');
  fireEvent.change(screen.getByLabelText('Current task'), { target: { value: TASK_ID } });
  await waitFor(() => expect(bridge.commands()).toContain('local_request'));
}

describe('start', () => {
  it('without the bridge the page says so and stays offline', async () => {
    render(<App />);
    expect(await screen.findByText(
      'Native bridge unavailable. Open the Orvessa Desktop executable to connect to the local Work host.',
    )).toBeTruthy();
    expect(screen.getAllByText('Local host offline').length).toBeGreaterThan(0);
    expect((screen.getByRole('button', { name: 'Reconnect and reload task' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Waiting for the local Work host.')).toBeTruthy();
  });

  it('bootstraps, listens to both events and fills the status bar', async () => {
    const bridge = onlineBridge();
    render(<App bridge={bridge} />);
    expect(await screen.findByText('Local host ready')).toBeTruthy();
    expect([...bridge.listeners.keys()]).toEqual(['orvessa://work-event', 'orvessa://work-stream']);
    expect(screen.getByText('orvessa-work')).toBeTruthy();
    expect(screen.getByText('reference-scripted')).toBeTruthy();
    expect(screen.getByText('No task selected')).toBeTruthy();
    expect(screen.getByText('No turns yet.')).toBeTruthy();
    expect(screen.getByText('http://127.0.0.1:19130/')).toBeTruthy();
    // The bare address says what it is.
    expect(screen.getByText('http://127.0.0.1:19130/').closest('p')!.textContent).toBe('Work host http://127.0.0.1:19130/');
    const roots = screen.getByLabelText('Task workspace focus');
    expect(within(roots).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'All configured roots', 'demo', 'docs (read only)',
    ]);
  });

  it('a failed bootstrap becomes the notice of the offline record', async () => {
    const bridge = new StubBridge().on('local_bootstrap', () => Promise.reject('The host is gone.'));
    render(<App bridge={bridge} />);
    expect(await screen.findByText('The host is gone.')).toBeTruthy();
    expect(screen.getAllByText('Local host offline').length).toBeGreaterThan(0);
  });
});

describe('tasks', () => {
  it('opening subscribes with the snapshot epoch; events and status follow', async () => {
    const bridge = onlineBridge();
    await openTask(bridge);
    expect(bridge.calls.at(-1)).toEqual({
      command: 'local_request',
      args: { request: { operation: 'subscribe', session_id: TASK_ID, epoch: 1 } },
    });
    stream(bridge, 1, 'connected');
    await screen.findByText('connected / local');
    event(bridge, 1, 1, 'session', { turn_id: TURN_ID, prompt: 'hello there' });
    event(bridge, 1, 2, 'token', { delta: 'Hi' });
    event(bridge, 1, 3, 'token', { delta: ' you' });
    expect(await screen.findByText('Hi you')).toBeTruthy();
    expect(screen.getByText('Event 3')).toBeTruthy();
    event(bridge, 1, 5, 'token', { delta: '!' });
    expect(await screen.findByText('An event is missing. Reload the task to recover its history.')).toBeTruthy();
  });

  it('a late answer of an older open is discarded', async () => {
    const B = 'a2b4c6d8-0000-4000-8000-000000000002';
    const bridge = onlineBridge().on('local_bootstrap', () =>
      onlineRecord([{ id: TASK_ID, title: 'A' }, { id: B, title: 'B' }]));
    let epoch = 0;
    let releaseA: (() => void) | null = null;
    let hold = false;
    bridge.on('local_open_session', (a) => {
      const e = ++epoch;
      const answer = snapshot(e, [], a.sessionId === B ? 'B' : 'A', String(a.sessionId));
      if (a.sessionId === TASK_ID && hold) return new Promise((r) => (releaseA = () => r(answer)));
      return answer;
    });
    await openTask(bridge);  // A is open; a reconnect reopens it
    hold = true;
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect and reload task' }));
    await waitFor(() => expect(releaseA).not.toBeNull());
    fireEvent.change(screen.getByLabelText('Current task'), { target: { value: B } });  // B is chosen meanwhile
    await screen.findByRole('heading', { name: 'B' });
    releaseA!();
    await waitFor(() => expect((screen.getByRole('button', { name: 'Reconnect and reload task' }) as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getByRole('heading', { name: 'B' })).toBeTruthy();
    const subscribes = bridge.calls.filter((c) => (c.args.request as { operation?: string })?.operation === 'subscribe');
    expect(subscribes.map((c) => (c.args.request as { session_id: string }).session_id)).toEqual([TASK_ID, B]);
  });

  it('a task chosen while a reconnect loads wins over reopening the old one', async () => {
    const B = 'a2b4c6d8-0000-4000-8000-000000000002';
    const record = onlineRecord([{ id: TASK_ID, title: 'A' }, { id: B, title: 'B' }]);
    const held: { bootstrap?: () => void; b?: () => void } = {};
    let hold = false;
    let epoch = 0;
    const bridge = onlineBridge()
      .on('local_bootstrap', () => (hold ? new Promise((r) => (held.bootstrap = () => r(record))) : record))
      .on('local_open_session', (a) => {
        const answer = snapshot(++epoch, [], a.sessionId === B ? 'B' : 'A', String(a.sessionId));
        return hold && a.sessionId === B ? new Promise((r) => (held.b = () => r(answer))) : answer;
      });
    await openTask(bridge);  // A is open
    hold = true;
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect and reload task' }));
    await waitFor(() => expect(held.bootstrap).toBeDefined());
    fireEvent.change(screen.getByLabelText('Current task'), { target: { value: B } });
    await waitFor(() => expect(held.b).toBeDefined());
    held.bootstrap!();  // the reconnect answers while B is still loading
    await screen.findByText('Local host ready');
    held.b!();
    expect(await screen.findByRole('heading', { name: 'B' })).toBeTruthy();
    await waitFor(() => expect((screen.getByLabelText('Current task') as HTMLSelectElement).disabled).toBe(false));
    expect(screen.getByRole('heading', { name: 'B' })).toBeTruthy();
    const opened = bridge.calls.filter((c) => c.command === 'local_open_session').map((c) => c.args.sessionId);
    expect(opened).toEqual([TASK_ID, B]);
  });

  // The native side turns down the older selection's open or subscribe once a newer one is made.
  it.each([
    { fails: 'open', text: 'A newer task selection replaced this request.', choose: 'task B', heading: 'B' },
    { fails: 'open', text: 'A newer task selection replaced this request.', choose: 'New task', heading: 'Untitled task' },
    { fails: 'subscribe', text: 'That stream belongs to a previous task selection.', choose: 'task B', heading: 'B' },
    { fails: 'subscribe', text: 'That stream belongs to a previous task selection.', choose: 'New task', heading: 'Untitled task' },
  ])('a reopen whose $fails is turned down after $choose was chosen is discarded without a notice', async ({ fails, text, choose, heading }) => {
    const B = 'a2b4c6d8-0000-4000-8000-000000000002';
    let hold = false;
    let epoch = 0;
    let turnDown: (() => void) | null = null;
    const held = () => new Promise((_, reject) => (turnDown = () => reject(text)));
    const bridge = onlineBridge()
      .on('local_bootstrap', () => onlineRecord([{ id: TASK_ID, title: 'A' }, { id: B, title: 'B' }]))
      .on('local_open_session', (a) => {
        if (hold && fails === 'open' && a.sessionId === TASK_ID) return held();
        return snapshot(++epoch, [], a.sessionId === B ? 'B' : 'A', String(a.sessionId));
      })
      .on('local_request', (a) => {
        const r = a.request as { operation: string; session_id?: string };
        if (hold && fails === 'subscribe' && r.operation === 'subscribe' && r.session_id === TASK_ID) return held();
        return r.operation === 'subscribe' ? { subscribed: true } : { detached: true };
      });
    await openTask(bridge);  // A is open; a reconnect reopens it
    hold = true;
    const reconnect = screen.getByRole('button', { name: 'Reconnect and reload task' }) as HTMLButtonElement;
    fireEvent.click(reconnect);
    await waitFor(() => expect(turnDown).not.toBeNull());
    if (choose === 'task B') fireEvent.change(screen.getByLabelText('Current task'), { target: { value: B } });
    else fireEvent.click(screen.getByRole('button', { name: 'New task' }));
    await screen.findByRole('heading', { name: heading });
    turnDown!();
    await waitFor(() => expect(reconnect.disabled).toBe(false));
    expect(screen.getByRole('heading', { name: heading })).toBeTruthy();
    expect(screen.queryByText(text)).toBeNull();
  });

  it.each([
    {
      action: 'Reconnect',
      start: async () => fireEvent.click(screen.getByRole('button', { name: 'Reconnect and reload task' })),
    },
    {
      action: 'Refresh history',
      start: async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Task history' }));
        fireEvent.click(await screen.findByRole('button', { name: 'Refresh history' }));
      },
    },
    {
      action: 'Rename',
      start: async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Task settings' }));
        fireEvent.input(await screen.findByLabelText('Task title'), { target: { value: 'Better title' } });
        fireEvent.click(screen.getByRole('button', { name: 'Rename' }));
      },
    },
  ])('a failed refresh on $action leaves the host offline and sending blocked', async ({ start }) => {
    const bridge = onlineBridge();
    await openTask(bridge);
    stream(bridge, 1, 'connected');
    fireEvent.input(screen.getByLabelText('Task prompt'), { target: { value: 'do it' } });
    const send = screen.getByRole('button', { name: 'Send task' }) as HTMLButtonElement;
    await waitFor(() => expect(send.disabled).toBe(false));
    bridge.on('local_bootstrap', () => Promise.reject('The local Work host is offline or timed out.'));
    await start();
    expect(await screen.findByText('The local Work host is offline or timed out.')).toBeTruthy();
    await waitFor(() => expect(screen.getAllByText('Local host offline').map((e) => e.className))
      .toEqual(['host-text', 'composer-status muted']));
    expect(send.disabled).toBe(true);
    expect(within(screen.getByLabelText('Current task')).getAllByRole('option').map((o) => o.textContent)).toEqual(['New task']);
  });

  it('sending with no task open creates one titled from the prompt, with root, preset and sampling', async () => {
    const bridge = onlineBridge();
    render(<App bridge={bridge} />);
    await screen.findByText('Local host ready');
    fireEvent.change(screen.getByLabelText('Task workspace focus'), { target: { value: '/work/demo' } });
    fireEvent.change(screen.getAllByLabelText('Sampling preset')[0], { target: { value: 'precise' } });
    const prompt = 'x'.repeat(90);
    fireEvent.input(screen.getByLabelText('Task prompt'), { target: { value: `  ${prompt}  ` } });
    fireEvent.click(screen.getByRole('button', { name: 'Send task' }));
    await waitFor(() => expect(bridge.commands()).toContain('local_send'));
    expect(bridge.calls.find((c) => c.command === 'local_new_session')!.args).toEqual({ title: 'x'.repeat(80) });
    expect(bridge.calls.find((c) => c.command === 'local_send')!.args).toEqual({
      sessionId: 'a2b4c6d8-0000-4000-8000-000000000001',
      options: { prompt: `Workspace: demo (/work/demo)\n\n${prompt}`, preset: 'precise', sampling: null },
    });
    await waitFor(() => expect((screen.getByLabelText('Task prompt') as HTMLTextAreaElement).value).toBe(''));
  });

  it('Ctrl+Enter sends; a failed send blocks further sends until the task is reopened', async () => {
    const bridge = onlineBridge().on('local_send', () => Promise.reject('The local Work host is offline or timed out.'));
    await openTask(bridge);
    stream(bridge, 1, 'connected');
    const box = screen.getByLabelText('Task prompt');
    fireEvent.input(box, { target: { value: 'do it' } });
    fireEvent.keyDown(box, { key: 'Enter', ctrlKey: true });
    expect(await screen.findByText('The local Work host is offline or timed out.')).toBeTruthy();
    expect(screen.getByText('Reload this task to reconcile the last send')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Send task' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('approvals only while connected; an unresolved answer leaves a notice', async () => {
    const bridge = onlineBridge().on('local_consent', () => ({ resolved: false }));
    await openTask(bridge);
    event(bridge, 1, 1, 'session', { turn_id: TURN_ID, prompt: 'p' });
    event(bridge, 1, 2, 'consent_request', { id: 'r1', tool: 'write_file', risk: 'write', summary: 'Append', detail: 'exact' });
    const allow = await screen.findByRole('button', { name: /Allow once/ });
    expect((allow as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTitle('Allow write_file for this session')).toBeTruthy();
    stream(bridge, 1, 'reconnecting', 'lost');
    expect((allow as HTMLButtonElement).disabled).toBe(true);
    stream(bridge, 1, 'connected');
    await waitFor(() => expect((allow as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(allow);
    expect(await screen.findByText('That approval is no longer pending. Reload this task.')).toBeTruthy();
    expect(bridge.calls.find((c) => c.command === 'local_consent')!.args).toEqual({
      sessionId: TASK_ID, epoch: 1, requestId: 'r1', decision: 'allow',
    });
  });

  it('an approval answers the request drawn, not a later one still waiting for its frame', async () => {
    const bridge = onlineBridge();
    await openTask(bridge);
    event(bridge, 1, 1, 'session', { turn_id: TURN_ID, prompt: 'p' });
    event(bridge, 1, 2, 'consent_request', { id: 'r1', tool: 'write_file', risk: 'write', summary: 'Append', detail: 'exact' });
    stream(bridge, 1, 'connected');
    const allow = await screen.findByRole('button', { name: /Allow once/ });
    await waitFor(() => expect((allow as HTMLButtonElement).disabled).toBe(false));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    try {
      event(bridge, 1, 3, 'consent_resolved', { id: 'r1', decision: 'deny' });
      event(bridge, 1, 4, 'consent_request', { id: 'r2', tool: 'run_command', risk: 'exec', summary: 'Run', detail: 'rm' });
      for (let i = 0; i < 3; i++) await new Promise<void>((resolve) => queueMicrotask(resolve));
      expect(screen.getByTitle('Allow write_file for this session')).toBeTruthy();
      fireEvent.click(allow);
      expect(bridge.calls.find((c) => c.command === 'local_consent')!.args).toMatchObject({ requestId: 'r1' });
    } finally {
      vi.useRealTimers();
    }
  });

  it('stop reports the host answer', async () => {
    const bridge = onlineBridge();
    await openTask(bridge);
    fireEvent.click(screen.getByRole('button', { name: 'Stop current task' }));
    expect(await screen.findByText('Cancellation requested. Waiting for the host result.')).toBeTruthy();
    bridge.on('local_cancel', () => ({ cancelled: false }));
    fireEvent.click(screen.getByRole('button', { name: 'Stop current task' }));
    expect(await screen.findByText('No running turn was cancelled. Reload the task to confirm its state.')).toBeTruthy();
  });

  it('rename refreshes the list and closes the dialog', async () => {
    const bridge = onlineBridge();
    await openTask(bridge);
    fireEvent.click(screen.getByRole('button', { name: 'Task settings' }));
    const title = await screen.findByLabelText('Task title');
    fireEvent.input(title, { target: { value: '   ' } });
    expect((screen.getByRole('button', { name: 'Rename' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.input(title, { target: { value: 'Better title' } });
    const before = bridge.commands().filter((c) => c === 'local_bootstrap').length;
    fireEvent.click(screen.getByRole('button', { name: 'Rename' }));
    await waitFor(() => expect(screen.queryByLabelText('Task title')).toBeNull());
    expect(bridge.calls.find((c) => c.command === 'local_request' && (c.args.request as { operation: string }).operation === 'rename')!.args)
      .toEqual({ request: { operation: 'rename', session_id: TASK_ID, title: 'Better title' } });
    expect(bridge.commands().filter((c) => c === 'local_bootstrap').length).toBe(before + 1);
  });

  it.each(['orvessa://work-event', 'orvessa://work-stream'])(
    'a listener whose listen call answers after unmounting is stopped (%s)',
    async (late) => {
      const bridge = onlineBridge();
      const listen = bridge.listen.bind(bridge);
      let answer: (() => void) | null = null;
      bridge.listen = async (name, handler) => {
        const off = await listen(name, handler);
        if (name === late) await new Promise<void>((r) => (answer = r));
        return off;
      };
      render(<App bridge={bridge} />);
      await waitFor(() => expect(answer).not.toBeNull());
      cleanup();
      answer!();
      await waitFor(() => expect([...bridge.listeners.values()].map((l) => l.size).filter((n) => n > 0)).toEqual([]));
    },
  );

  it('unmounting detaches the open task', async () => {
    const bridge = onlineBridge();
    await openTask(bridge);
    cleanup();
    await waitFor(() =>
      expect(bridge.calls.at(-1)).toEqual({ command: 'local_request', args: { request: { operation: 'detach', epoch: 1 } } }));
  });
});

describe('views', () => {
  it('output blocks grow by 24 000 characters per press', async () => {
    const bridge = onlineBridge();
    await openTask(bridge);
    event(bridge, 1, 1, 'session', { turn_id: TURN_ID, prompt: 'p' });
    event(bridge, 1, 2, 'token', { delta: 'y'.repeat(50000) });
    const more = await screen.findByRole('button', { name: 'Show more (38000 characters remaining)' });
    fireEvent.click(more);
    const again = await screen.findByRole('button', { name: 'Show more (14000 characters remaining)' });
    fireEvent.click(again);
    await waitFor(() => expect(screen.queryByText(/Show more/)).toBeNull());
  });

  it('a tool card shows diff and content and copies the patch', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const bridge = onlineBridge();
    await openTask(bridge);
    event(bridge, 1, 1, 'session', { turn_id: TURN_ID, prompt: 'p' });
    event(bridge, 1, 2, 'tool_result', {
      id: 'c', name: 'write_file', ok: true, summary: '', content: 'console text', elapsedMs: 1234,
      diff: { path: 'NOTES.md', added: 2, removed: 1, patch: '+a\n+b\n-c' },
    });
    // Closed, a card holds only its summary; its details are drawn when it is opened.
    await waitFor(() => expect(document.querySelector('.tool-card summary')).not.toBeNull());
    expect(document.querySelector('.tool-card .tool-details')).toBeNull();
    fireEvent.click(document.querySelector('.tool-card summary')!);
    expect(await screen.findByRole('group', { name: 'Diff for NOTES.md' })).toBeTruthy();
    expect(screen.getByRole('group', { name: 'Output from write_file' })).toBeTruthy();
    expect(screen.getByText('+2 / -1')).toBeTruthy();
    expect(screen.getByText('1.23s')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Copy output' }));
    await screen.findByRole('button', { name: 'Copied' });
    expect(writeText).toHaveBeenCalledWith('+a\n+b\n-c');
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
  });

  it('history offline: the list is unavailable and its buttons are disabled', async () => {
    const bridge = new StubBridge().on('local_bootstrap', () => ({
      ...onlineRecord([{ id: TASK_ID, title: 'Saved' }]), online: false, notice: 'offline',
    }));
    render(<App bridge={bridge} />);
    await screen.findAllByText('Local host offline');
    fireEvent.click(screen.getByRole('button', { name: 'Task history' }));
    const dialog = await screen.findByRole('dialog');
    expect((within(dialog).getByRole('button', { name: /Saved/ }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.input(within(dialog).getByLabelText('Search task history'), { target: { value: 'zzz' } });
    expect(within(dialog).getByText('Task history unavailable while offline.')).toBeTruthy();
    expect((within(dialog).getByRole('button', { name: 'Create new task' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('history search matches titles, never the untitled fallback', async () => {
    const bridge = onlineBridge().on('local_bootstrap', () =>
      onlineRecord([{ id: TASK_ID, title: '' }, { id: 'b', title: 'Fix the parser' }]));
    render(<App bridge={bridge} />);
    await screen.findByText('Local host ready');
    fireEvent.click(screen.getByRole('button', { name: 'Task history' }));
    const dialog = await screen.findByRole('dialog');
    const titles = () => within(dialog).queryAllByRole('listitem').map((li) => li.querySelector('span')!.textContent);
    expect(titles()).toEqual(['Untitled task', 'Fix the parser']);
    const search = within(dialog).getByLabelText('Search task history');
    for (const [needle, expected] of [['untitled', []], ['PARSER', ['Fix the parser']], ['', ['Untitled task', 'Fix the parser']]] as const) {
      fireEvent.input(search, { target: { value: needle } });
      expect(titles()).toEqual(expected);
    }
    fireEvent.input(search, { target: { value: 'task' } });
    expect(within(dialog).getByText('No saved tasks.')).toBeTruthy();
  });

  it.each(['constructor', 'toString', '__proto__', 'hasOwnProperty'])('a turn in the phase %s shows the phase itself', async (phase) => {
    const turn = { id: TURN_ID, sessionId: TASK_ID, prompt: 'p', phase, startedAt: 's', output: '', toolCalls: [] };
    const bridge = onlineBridge().on('local_open_session', () => snapshot(1, [turn]));
    await openTask(bridge);
    await waitFor(() => expect(document.querySelector('.phase')!.textContent).toBe(phase));
    expect(document.querySelector('.phase')!.classList.contains('muted')).toBe(true);
  });

  it('only the selected tab points at a panel, and that panel exists', async () => {
    const bridge = onlineBridge();
    render(<App bridge={bridge} />);
    await screen.findByText('Local host ready');
    fireEvent.click(screen.getByRole('button', { name: 'Open inspector' }));
    for (const name of ['Files / Changes', 'Terminal', 'Artifacts', 'Context']) {
      fireEvent.click(screen.getByRole('tab', { name }));
      for (const tab of screen.getAllByRole('tab')) {
        const controls = tab.getAttribute('aria-controls');
        if (tab.getAttribute('aria-selected') === 'true') {
          expect(document.getElementById(controls!)!.getAttribute('role')).toBe('tabpanel');
          expect(document.getElementById(controls!)!.getAttribute('aria-labelledby')).toBe(tab.id);
        } else {
          expect(controls).toBeNull();
        }
      }
    }
  });

  it('inspector tabs follow the tab pattern', async () => {
    const bridge = onlineBridge();
    render(<App bridge={bridge} />);
    await screen.findByText('Local host ready');
    fireEvent.click(screen.getByRole('button', { name: 'Open inspector' }));
    expect(screen.getByRole('button', { name: 'Close inspector', expanded: true })).toBeTruthy();
    const tabs = within(screen.getByRole('tablist', { name: 'Inspector views' })).getAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).toEqual(['Files / Changes', 'Terminal', 'Artifacts', 'Context']);
    expect(screen.getByText('No file results in this task.')).toBeTruthy();
    fireEvent.keyDown(tabs[0], { key: 'ArrowLeft' });
    expect(screen.getByRole('tab', { name: 'Context', selected: true })).toBeTruthy();
    expect(screen.getByText('Federated context details are not exposed by this host API.')).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('tab', { name: 'Context' }), { key: 'Home' });
    expect(screen.getByRole('tab', { name: 'Files / Changes', selected: true })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('tab', { name: 'Files / Changes' }), { key: 'End' });
    fireEvent.keyDown(screen.getByRole('tab', { name: 'Context' }), { key: 'ArrowRight' });
    expect(screen.getByRole('tab', { name: 'Files / Changes', selected: true })).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: 'Terminal' }));
    expect(screen.getByText('Interactive terminal endpoint unavailable.')).toBeTruthy();
  });

  it('settings: dials, overrides and the effective settings', async () => {
    const bridge = onlineBridge();
    render(<App bridge={bridge} />);
    await screen.findByText('Local host ready');
    fireEvent.click(screen.getByRole('button', { name: 'Task settings' }));
    const temperature = (await screen.findByLabelText('Temperature')) as HTMLInputElement;
    expect(temperature.value).toBe('0.7');
    expect((screen.getByLabelText('Top K') as HTMLInputElement).value).toBe('');
    const reset = screen.getByRole('button', { name: 'Reset overrides' }) as HTMLButtonElement;
    expect(reset.disabled).toBe(true);
    fireEvent.change(temperature, { target: { value: '1.25' } });
    await waitFor(() => expect(reset.disabled).toBe(false));
    expect(screen.getByRole('group', { name: 'Effective sampling settings' }).textContent).toContain('"temperature": 1.25');
    fireEvent.change(screen.getByLabelText('Top P'), { target: { value: '7' } });  // out of range: ignored
    expect(screen.getByRole('group', { name: 'Effective sampling settings' }).textContent).toContain('"topP": 0.95');
    fireEvent.change(screen.getByLabelText('Preset'), { target: { value: 'balanced' } });
    await waitFor(() => expect(reset.disabled).toBe(true));
    expect(screen.getByText('Host launch, model lifecycle, phone pairing, and package updates are not controlled by this client.')).toBeTruthy();
    expect(screen.getByText('Endpoint').nextElementSibling!.textContent).toBe('http://127.0.0.1:19130/');
  });
});
