// The names this page shares with the desktop program, taken from the one file both sides are
// built from, so neither side spells them on its own.
import names from '../../src/contract/names.json' with { type: 'json' };

// JSON modules are typed with plain strings, so a member the page's rules refer to is picked by
// name: it gets its literal type here, and a member the file no longer has stops the page at load
// (and every test) instead of silently never matching.
function pick<const K extends string>(list: readonly string[], ...wanted: K[]): { readonly [N in K]: N } {
  const out: Record<string, string> = {};
  for (const name of wanted) {
    if (!list.includes(name)) throw new Error(`The shared names have no "${name}".`);
    out[name] = name;
  }
  return out as { readonly [N in K]: N };
}

export const BRIDGE_GLOBAL: string = names.bridge_global;

export const COMMAND = pick(
  names.commands.map((c) => c.name),
  'local_bootstrap',
  'local_new_session',
  'local_open_session',
  'local_send',
  'local_cancel',
  'local_consent',
  'local_request',
);

// Object keys of the file keep their literal types: the compiler checks these against it.
export type LocalOperation = keyof typeof names.local_request.operations;
export const LOCAL_OPERATION: { readonly [K in LocalOperation]: K } = { subscribe: 'subscribe', detach: 'detach', rename: 'rename' };
export const OPERATION_KEY: string = names.local_request.operation_key;

export const WORK_EVENT = names.events.work_event;
export const WORK_STREAM = names.events.work_stream;

// Phases and stream statuses are open strings on the page: a host may send one this page does
// not know, and it is shown as it came.
export const PHASES: readonly string[] = names.phases;
export const TERMINAL_PHASES: readonly string[] = names.terminal_phases;
export const PHASE = pick(PHASES, 'queued', 'awaiting_consent', 'failed');
export type Phase = (typeof PHASES)[number];

export const STREAM_STATUSES: readonly string[] = names.stream_statuses;
export const STATUS = pick(STREAM_STATUSES, 'connecting', 'connected', 'gap');
export type StreamStatus = (typeof STREAM_STATUSES)[number];

export const DECISION = pick(names.decisions, 'deny', 'allow_session', 'allow');
export type Decision = (typeof DECISION)[keyof typeof DECISION];

export const KIND = pick(
  names.event_kinds,
  'session',
  'token',
  'phase',
  'tool_request',
  'tool_result',
  'consent_request',
  'consent_resolved',
  'error',
  'usage',
);
