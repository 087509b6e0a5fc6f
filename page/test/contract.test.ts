// The page and the desktop program share one table of names; these fail when the page drifts.
import { cleanup, render, screen } from '@testing-library/preact';
import { createElement } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../src/app';
import { nativeBridge, type NativeBridge } from '../src/bridge';
import { commandClient } from '../src/client';
import { DECISION } from '../src/contract';
import { hasPhaseLabel } from '../src/labels';
import { callProblems, contractProblems, names } from './contract-check';
import { onlineBridge } from './stub-bridge';

afterEach(cleanup);

function recorder() {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const bridge: NativeBridge = {
    invoke: async (command, args = {}) => void calls.push({ command, args }),
    listen: async () => async () => undefined,
  };
  return { calls, client: commandClient(bridge) };
}

describe('shared names', () => {
  it('every client operation sends a shared command with exactly its argument keys and types', async () => {
    const { calls, client } = recorder();
    await client.bootstrap();
    await client.newSession('t');
    await client.openSession('s');
    await client.send('s', 'p');
    await client.send('s', 'p', 'preset', { temperature: 1 });
    await client.cancel('s');
    for (const decision of Object.values(DECISION)) await client.consent('s', 3, 'r', decision);
    await client.subscribe('s', 3);
    await client.detach(3);
    await client.rename('s', 't');
    expect(calls.flatMap((c) => callProblems(c.command, c.args))).toEqual([]);
    // Together they use every command of the Work lane.
    const local = names.commands.filter((c) => c.side === 'local').map((c) => c.name);
    expect([...new Set(calls.map((c) => c.command))].sort()).toEqual([...local].sort());
    const operations = calls.flatMap((c) => (c.command === 'local_request' ? [(c.args.request as { operation: string }).operation] : []));
    expect(operations.sort()).toEqual(Object.keys(names.local_request.operations).sort());
  });

  it.each([
    ['an unknown command', 'local_explode', {}, ['local_explode is not a shared command']],
    ['a missing key', 'local_open_session', {}, ['local_open_session sends nothing, not sessionId']],
    ['an extra key', 'local_cancel', { sessionId: 's', epoch: 1 }, ['local_cancel sends sessionId, epoch, not sessionId']],
    ['a misspelt key', 'local_open_session', { session_id: 's' }, ['local_open_session sends session_id, not sessionId']],
    ['a negative epoch', 'local_consent', { sessionId: 's', epoch: -1, requestId: 'r', decision: 'deny' },
      ['local_consent: epoch is not an unsigned integer']],
    ['an unknown decision', 'local_consent', { sessionId: 's', epoch: 1, requestId: 'r', decision: 'maybe' },
      ['local_consent: decision is not one of allow, allow_session, deny']],
    ['send options without sampling', 'local_send', { sessionId: 's', options: { prompt: 'p', preset: null } },
      ['local_send: options does not have exactly the keys prompt, preset, sampling']],
    ['an unknown operation', 'local_request', { request: { operation: 'delete', session_id: 's' } },
      ['local_request: request has no known operation']],
    ['an operation with a wrong key', 'local_request', { request: { operation: 'subscribe', sessionId: 's', epoch: 1 } },
      ['local_request: request (subscribe) does not have exactly the keys session_id, epoch']],
  ])('the check catches %s', (_, command, args, problems) => {
    expect(callProblems(command, args)).toEqual(problems);
  });

  it('the page listens to the shared work events, in order', async () => {
    const bridge = onlineBridge();
    render(createElement(App, { bridge }));
    await screen.findByText('Local host ready');
    expect([...bridge.listeners.keys()]).toEqual([names.events.work_event, names.events.work_stream]);
    expect(contractProblems).toEqual([]);
  });

  it('the page finds the bridge under the shared global name', () => {
    const bridge = onlineBridge();
    (window as unknown as Record<string, unknown>)[names.bridge_global] = bridge;
    try {
      expect(nativeBridge()).toBe(bridge);
    } finally {
      delete (window as unknown as Record<string, unknown>)[names.bridge_global];
    }
    expect(nativeBridge()).toBeUndefined();
  });

  it('every shared phase has a label, and terminal phases are phases', () => {
    expect(names.phases.filter((p) => !hasPhaseLabel(p))).toEqual([]);
    expect(names.terminal_phases.filter((p) => !names.phases.includes(p))).toEqual([]);
  });

  it('the approval buttons send exactly the shared decisions', () => {
    expect(Object.values(DECISION).sort()).toEqual([...names.decisions].sort());
  });
});
