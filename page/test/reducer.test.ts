import { describe, expect, it } from 'vitest';
import { MISSING_EVENT_NOTICE } from '../src/labels';
import { initialTask, outputKey, reduceTask, type TaskAction, type TaskState } from '../src/reducer';
import { snapshot, TASK_ID, TURN_ID } from './stub-bridge';

const ev = (seq: number, kind: string, data: Record<string, unknown> = {}, epoch = 1): TaskAction => ({
  type: 'event',
  envelope: { session_id: TASK_ID, epoch, event: { seq, at: `t${seq}`, kind, data } },
});
const open = (turns: unknown[] = [], epoch = 1): TaskAction => ({ type: 'open', snapshot: snapshot(epoch, turns) as never });
const run = (actions: TaskAction[], from: TaskState = initialTask) => actions.reduce(reduceTask, from);
const savedTurn = {
  id: TURN_ID, sessionId: TASK_ID, prompt: 'old', phase: 'done', startedAt: 's', output: 'saved output', toolCalls: [],
};

describe('reducer', () => {
  it('opens a snapshot from scratch', () => {
    const s = run([{ type: 'notice', text: 'old notice' }, open([savedTurn])]);
    expect(s).toMatchObject({ epoch: 1, lastSeq: 0, connection: 'connecting', replayTurnId: TURN_ID, notice: '' });
    expect(s.session).toEqual({ id: TASK_ID, title: 'Task one' });
  });

  it.each([
    ['1, 2, 2, 4: the repeat is ignored and 4 is a gap', [1, 2, 2, 4], 2, 'gap'],
    ['in order', [1, 2, 3], 3, 'connecting'],
    ['stale numbers are ignored', [1, 2, 1, 2], 2, 'connecting'],
    ['a first event other than 1 is a gap', [2], 0, 'gap'],
  ])('sequence numbers: %s', (_, seqs, lastSeq, connection) => {
    const s = run([open(), ...seqs.map((n) => ev(n, 'usage'))]);
    expect(s.lastSeq).toBe(lastSeq);
    expect(s.connection).toBe(connection);
    if (connection === 'gap') expect(s.notice).toBe(MISSING_EVENT_NOTICE);
  });

  it('ignores unsafe numbers and envelopes of another task or epoch', () => {
    const base = run([open()]);
    for (const action of [
      ev(1.5, 'usage'),
      ev(Number.MAX_SAFE_INTEGER + 1, 'usage'),
      ev(1, 'usage', {}, 2),
      { type: 'event', envelope: { session_id: 'other', epoch: 1, event: { seq: 1, at: 't', kind: 'usage', data: {} } } } as TaskAction,
      { type: 'stream', envelope: { session_id: TASK_ID, epoch: 9, status: 'connected', message: '' } } as TaskAction,
    ]) {
      expect(reduceTask(base, action)).toBe(base);
    }
  });

  it('stream status sets connection and notice', () => {
    const s = run([open(), { type: 'stream', envelope: { session_id: TASK_ID, epoch: 1, status: 'reconnecting', message: 'm' } }]);
    expect(s.connection).toBe('reconnecting');
    expect(s.notice).toBe('m');
  });

  it('a live turn is built from its events', () => {
    const s = run([
      open(),
      ev(1, 'session', { turn_id: TURN_ID, prompt: 'do it' }),
      ev(2, 'phase', { phase: 'thinking' }),
      ev(3, 'token', { delta: 'Hel' }),
      ev(4, 'token', { delta: 'lo' }),
      ev(5, 'tool_request', { id: 'c1', name: 'read_file' }),
      ev(6, 'tool_result', { id: 'c1', name: 'read_file', ok: false, summary: 'first', content: '', elapsedMs: 1 }),
      ev(7, 'tool_result', { id: 'c2', name: 'grep', ok: true, summary: 's', content: 'x', elapsedMs: 1 }),
      ev(8, 'tool_result', { id: 'c1', name: 'read_file', ok: true, summary: 'again', content: 'y', elapsedMs: 2 }),
      ev(9, 'usage', { totalTokens: 12 }),
      ev(10, 'phase', { phase: 'done', terminal: true, usage: { totalTokens: 13, elapsedS: 1.25 } }),
    ]);
    const turn = s.turns[0];
    expect(turn).toMatchObject({ id: TURN_ID, sessionId: TASK_ID, prompt: 'do it', output: 'Hello', phase: 'done', startedAt: 't1', endedAt: 't10' });
    expect(turn.toolCalls.map((c) => [c.id, c.summary])).toEqual([['c2', 's'], ['c1', 'again']]);
    expect(turn.usage).toEqual({ totalTokens: 13, elapsedS: 1.25 });
    expect(s.pendingTool).toBeNull();
  });

  it('a pending tool gets empty args when none came', () => {
    const s = run([open(), ev(1, 'session', { turn_id: TURN_ID }), ev(2, 'tool_request', { id: 'c', name: 'n' })]);
    expect(s.pendingTool).toEqual({ id: 'c', name: 'n', args: {} });
  });

  it('replayed saved turns only advance the sequence number', () => {
    const s = run([open([savedTurn]), ev(1, 'session', { turn_id: TURN_ID, prompt: 'old' }), ev(2, 'token', { delta: 'more' }), ev(3, 'phase', { phase: 'failed' })]);
    expect(s.replayingSaved).toBe(true);
    expect(s.turns[0].output).toBe('saved output');
    expect(s.turns[0].phase).toBe('done');
    expect(s.lastSeq).toBe(3);
  });

  it('a running saved turn is rebuilt from its replay', () => {
    const running = { ...savedTurn, phase: 'writing', output: 'partial' };
    const s = run([open([running]), ev(1, 'session', { turnId: TURN_ID, prompt: 'p' }), ev(2, 'token', { delta: 'A' })]);
    expect(s.replayingSaved).toBe(false);
    expect(s.turns).toHaveLength(1);
    expect(s.turns[0].output).toBe('A');
  });

  it('a session event without a turn id only leaves a notice', () => {
    const s = run([open(), ev(1, 'session', { turn_id: '' }), ev(2, 'token', { delta: 'x' })]);
    expect(s.notice).toBe('The host sent a task event without a turn ID.');
    expect(s.turns).toHaveLength(0);
    expect(s.lastSeq).toBe(2);
  });

  it('approvals: requested, resolved by id, cleared by terminal phases and errors', () => {
    const requested = run([
      open(),
      ev(1, 'session', { turn_id: TURN_ID }),
      ev(2, 'consent_request', { id: 'r1', tool: 'write_file', risk: 'write', summary: 's', detail: 'd' }),
    ]);
    expect(requested.consent).toEqual({ id: 'r1', turnId: TURN_ID, tool: 'write_file', risk: 'write', summary: 's', detail: 'd' });
    expect(requested.turns[0].phase).toBe('awaiting_consent');
    expect(run([ev(3, 'consent_resolved', { id: 'other' })], requested).consent).not.toBeNull();
    expect(run([ev(3, 'consent_resolved', { id: 'r1' })], requested).consent).toBeNull();
    expect(run([ev(3, 'phase', { phase: 'cancelled' })], requested).consent).toBeNull();
    expect(run([ev(3, 'phase', { phase: 'tool' })], requested).consent).not.toBeNull();
    const failed = run([ev(3, 'error', { message: '' })], requested);
    expect(failed.consent).toBeNull();
    expect(failed.turns[0]).toMatchObject({ phase: 'failed', error: 'The task failed.', endedAt: 't3' });
  });

  it('unknown phases and kinds change nothing but the number', () => {
    const base = run([open(), ev(1, 'session', { turn_id: TURN_ID })]);
    const s = run([ev(2, 'phase', { phase: 'sleeping' }), ev(3, 'mystery', {})], base);
    expect(s.turns).toEqual(base.turns);
    expect(s.lastSeq).toBe(3);
  });
});

// A batch of envelopes, applied as one action, must end where applying them one by one ends.
describe('a batch of events', () => {
  const envelopeOf = (action: TaskAction) => (action as Extract<TaskAction, { type: 'event' }>).envelope;
  const other = (seq: number): TaskAction => ({
    type: 'event', envelope: { session_id: 'other', epoch: 1, event: { seq, at: 't', kind: 'token', data: { delta: 'no' } } },
  });
  const runningSaved = { ...savedTurn, phase: 'writing', output: 'partial', toolCalls: [{ id: 'old', name: 'grep' }] };
  const twin = { ...savedTurn, phase: 'tool', output: 'twin' };

  it.each([
    ['a live turn from start to end', [], [
      ev(1, 'session', { turn_id: TURN_ID, prompt: 'do it' }), ev(2, 'phase', { phase: 'thinking' }), ev(3, 'token', { delta: 'Hel' }),
      ev(4, 'token', { delta: 'lo' }), ev(5, 'tool_request', { id: 'c1', name: 'read_file' }),
      ev(6, 'tool_result', { id: 'c1', name: 'read_file', ok: false }), ev(7, 'token', { delta: ' there' }),
      ev(8, 'tool_result', { id: 'c1', name: 'read_file', ok: true }), ev(9, 'usage', { totalTokens: 3 }),
      ev(10, 'phase', { phase: 'done', terminal: true, usage: { totalTokens: 4 } }), ev(11, 'token', { delta: ' after' }),
    ]],
    ['repeats, stale numbers and a gap, then the missing event', [], [
      ev(1, 'session', { turn_id: TURN_ID }), ev(2, 'token', { delta: 'a' }), ev(2, 'token', { delta: 'dup' }),
      ev(4, 'token', { delta: 'early' }), ev(3, 'token', { delta: 'b' }), ev(1, 'token', { delta: 'stale' }), ev(4, 'token', { delta: 'c' }),
    ]],
    ['envelopes of another task or epoch in between', [], [
      ev(1, 'session', { turn_id: TURN_ID }), other(2), ev(2, 'token', { delta: 'x' }, 2), ev(2, 'token', { delta: 'y' }),
      ev(2.5, 'token', { delta: 'z' }),
    ]],
    ['a finished saved turn replayed, then a new turn', [savedTurn], [
      ev(1, 'session', { turn_id: TURN_ID, prompt: 'old' }), ev(2, 'token', { delta: 'ignored' }), ev(3, 'phase', { phase: 'failed' }),
      ev(4, 'session', { turnId: 'next' }), ev(5, 'token', { delta: 'fresh' }),
    ]],
    ['a running saved turn: appended to, then started again in the same batch', [runningSaved], [
      ev(1, 'token', { delta: ' more' }), ev(2, 'tool_result', { id: 'old', name: 'grep', ok: true }),
      ev(3, 'session', { turn_id: TURN_ID, prompt: 'again' }), ev(4, 'token', { delta: 'new' }), ev(5, 'token', { delta: ' text' }),
    ]],
    ['a turn id twice in the list', [runningSaved, twin], [
      ev(1, 'token', { delta: '+' }), ev(2, 'phase', { phase: 'writing' }), ev(3, 'session', { turn_id: TURN_ID }),
      ev(4, 'token', { delta: 'a' }), ev(5, 'token', { delta: 'b' }), ev(6, 'error', { message: 'broke' }),
    ]],
    ['approvals asked, resolved and cleared', [], [
      ev(1, 'session', { turn_id: TURN_ID }), ev(2, 'consent_request', { id: 'r1', tool: 't', risk: 'write', summary: 's', detail: 'd' }),
      ev(3, 'consent_resolved', { id: 'other' }), ev(4, 'consent_resolved', { id: 'r1' }),
      ev(5, 'consent_request', { id: 'r2', turnId: 'elsewhere' }), ev(6, 'tool_request', { id: 'c', name: 'n', args: [1] }),
      ev(7, 'phase', { phase: 'cancelled', terminal: false }),
    ]],
    ['no turn id, unknown kinds and phases, odd data', [], [
      ev(1, 'session', {}), ev(2, 'token', { delta: 'lost' }), ev(3, 'session', { turn_id: TURN_ID }), ev(4, 'mystery'),
      ev(5, 'phase', { phase: 'sleeping' }), ev(6, 'token', { delta: 7 }), ev(7, 'phase', { phase: 'tool', usage: [1] }),
      { type: 'event', envelope: { session_id: TASK_ID, epoch: 1, event: { seq: 8, at: 't8', kind: 'token', data: null } } } as never,
      ev(9, 'error', {}),
    ]],
  ] as [string, unknown[], TaskAction[]][])('%s', (_, saved, actions) => {
    const start = run([open(saved)]);
    const oneByOne = run(actions, start);
    const envelopes = actions.map(envelopeOf);
    expect(reduceTask(start, { type: 'events', envelopes })).toEqual(oneByOne);
    // Any split into deliveries ends the same.
    for (const size of [1, 2, 3]) {
      let s = start;
      for (let i = 0; i < envelopes.length; i += size) s = reduceTask(s, { type: 'events', envelopes: envelopes.slice(i, i + size) });
      expect(s, `batches of ${size}`).toEqual(oneByOne);
    }
    // The state it started from is left as it was.
    expect(start).toEqual(run([open(saved)]));
  });

  it('a batch that changes nothing returns the same state; unchanged turns keep their records', () => {
    const start = run([open([savedTurn]), ev(1, 'session', { turn_id: 'live' })]);
    expect(reduceTask(start, { type: 'events', envelopes: [] })).toBe(start);
    expect(reduceTask(start, { type: 'events', envelopes: [envelopeOf(ev(1, 'token')), envelopeOf(other(2))] })).toBe(start);
    const next = reduceTask(start, { type: 'events', envelopes: [2, 3, 4].map((n) => envelopeOf(ev(n, 'token', { delta: `${n}` }))) });
    expect(next.turns[0]).toBe(start.turns[0]);
    expect(next.turns[1]).not.toBe(start.turns[1]);
    expect(next.turns[1].output).toBe('234');
  });

  it('appending keeps the output key; a turn started again gets a new one', () => {
    const running = { ...savedTurn, phase: 'writing' };
    const start = run([open([running])]);
    const appended = run([ev(1, 'token', { delta: 'a' }), ev(2, 'phase', { phase: 'tool' })], start);
    expect(outputKey(appended.turns[0])).toBe(outputKey(start.turns[0]));
    const restarted = run([ev(3, 'session', { turn_id: TURN_ID }), ev(4, 'token', { delta: 'b' })], appended);
    expect(outputKey(restarted.turns[0])).not.toBe(outputKey(appended.turns[0]));
  });
});
