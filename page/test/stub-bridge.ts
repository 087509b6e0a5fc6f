// A stand-in for the desktop bridge: scripted command answers, recorded calls, pushed events.
// Calls and listeners that do not match the shared names are reported to `contractProblems`.
import type { NativeBridge } from '../src/bridge';
import { callProblems, contractProblems, eventProblems } from './contract-check';

type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export class StubBridge implements NativeBridge {
  calls: { command: string; args: Record<string, unknown> }[] = [];
  handlers = new Map<string, Handler>();
  listeners = new Map<string, Set<(payload: unknown) => void>>();

  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  async invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ command, args });
    contractProblems.push(...callProblems(command, args));
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found.`;
    return handler(args);
  }

  async listen(event: string, handler: (payload: unknown) => void) {
    contractProblems.push(...eventProblems(event));
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(handler);
    return async () => {
      this.listeners.get(event)?.delete(handler);
    };
  }

  emit(event: string, payload: unknown) {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }

  commands(): string[] {
    return this.calls.map((c) => c.command);
  }
}

export const TASK_ID = '0f8fad5b-d9cb-469f-a165-70867728950e';
export const TURN_ID = '6dba4b95-1cf4-4a4a-8a64-335ef3085573';

export function healthRecord() {
  return {
    service: 'orvessa-work',
    status: 'ok',
    engine: { alias: 'reference-scripted' },
    policy: { approvals: 'required' },
    mcp: { status: 'unavailable' },
    sampling: { temperature: 0.7, topP: 0.95 },
    presets: [
      { id: 'balanced', label: 'Balanced', profile: { temperature: 0.7, topK: 40 } },
      { id: 'precise', label: 'Precise', profile: { temperature: 0.2, topK: 20 } },
    ],
  };
}

export function onlineRecord(sessions: unknown[] = []) {
  return {
    online: true,
    host: { endpoint: 'http://127.0.0.1:19130/', state_dir: '/state', service: 'orvessa-work' },
    health: healthRecord(),
    workspace: {
      roots: [
        { label: 'demo', path: '/work/demo', writable: true },
        { label: 'docs', path: '/work/docs', writable: false },
      ],
      tools: [{ name: 'read_file', risk: 'read', description: 'Reads a file.' }],
    },
    sessions,
    notice: '',
  };
}

export function snapshot(epoch: number, turns: unknown[] = [], title = 'Task one', id = TASK_ID) {
  return {
    session: { id, title, createdAt: 'a', lastActiveAt: 'b', standingGrants: [] },
    turns,
    epoch,
    after_seq: 0,
  };
}

// A bridge for a host that is online with one saved task.
export function onlineBridge(): StubBridge {
  let epoch = 0;
  return new StubBridge()
    .on('local_bootstrap', () => onlineRecord([{ id: TASK_ID, title: 'Task one', lastActiveAt: 'yesterday' }]))
    .on('local_open_session', () => snapshot(++epoch))
    .on('local_new_session', (a) => snapshot(++epoch, [], String(a.title), 'a2b4c6d8-0000-4000-8000-000000000001'))
    .on('local_request', (a) => {
      const r = a.request as { operation: string };
      return r.operation === 'subscribe' ? { subscribed: true } : r.operation === 'detach' ? { detached: true } : { ok: true };
    })
    .on('local_send', () => ({ turn_id: TURN_ID }))
    .on('local_cancel', () => ({ cancelled: true }))
    .on('local_consent', () => ({ resolved: true }));
}
