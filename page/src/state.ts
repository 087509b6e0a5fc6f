// The task state and the rules that change it: a pure reducer and the page's pure helpers.
import type { EventEnvelope, StreamEnvelope, TaskSnapshot, ToolCall, Turn } from './types';

export const MISSING_EVENT_NOTICE = 'An event is missing. Reload the task to recover its history.';
export const NO_TURN_ID_NOTICE = 'The host sent a task event without a turn ID.';
export const TASK_FAILED = 'The task failed.';
export const REQUEST_FAILED = 'The local request could not be completed.';

export const PHASES = ['queued', 'thinking', 'awaiting_consent', 'tool', 'writing', 'done', 'failed', 'cancelled'];
const FINISHED = ['done', 'failed', 'cancelled'];

export interface Consent {
  id: string;
  turnId: string;
  tool: string;
  risk: string;
  summary: string;
  detail: string;
}

export interface PendingTool {
  id: string;
  name: string;
  args: unknown;
}

export interface TaskState {
  session: { id: string; title: string } | null;
  epoch: number;
  lastSeq: number;
  turns: Turn[];
  replayTurnId: string | null;
  replayingSaved: boolean;
  consent: Consent | null;
  pendingTool: PendingTool | null;
  connection: string;
  notice: string;
}

export const initialTask: TaskState = {
  session: null,
  epoch: 0,
  lastSeq: 0,
  turns: [],
  replayTurnId: null,
  replayingSaved: false,
  consent: null,
  pendingTool: null,
  connection: 'offline',
  notice: '',
};

export type TaskAction =
  | { type: 'notice'; text: string }
  | { type: 'open'; snapshot: TaskSnapshot }
  | { type: 'stream'; envelope: StreamEnvelope }
  | { type: 'event'; envelope: EventEnvelope };

export function isRunning(turn: Turn | undefined | null): boolean {
  return !!turn && !FINISHED.includes(turn.phase);
}

// A text member of an event's data: anything that is not a string reads as "".
function text(data: Record<string, unknown>, key: string): string {
  const v = data[key];
  return typeof v === 'string' ? v : '';
}

function updateCurrent(state: TaskState, change: (turn: Turn) => Turn): TaskState {
  return {
    ...state,
    turns: state.turns.map((t) => (t.id === state.replayTurnId ? change(t) : t)),
  };
}

export function reduceTask(state: TaskState, action: TaskAction): TaskState {
  switch (action.type) {
    case 'notice':
      return { ...state, notice: action.text };
    case 'open': {
      const { snapshot } = action;
      const turns = Array.isArray(snapshot.turns) ? snapshot.turns : [];
      return {
        ...initialTask,
        session: { id: snapshot.session.id, title: snapshot.session.title },
        turns,
        epoch: snapshot.epoch,
        lastSeq: typeof snapshot.after_seq === 'number' ? snapshot.after_seq : 0,
        connection: 'connecting',
        replayTurnId: turns.length > 0 ? turns[turns.length - 1].id : null,
      };
    }
    case 'stream': {
      const e = action.envelope;
      if (!state.session || e.session_id !== state.session.id || e.epoch !== state.epoch) return state;
      return { ...state, connection: e.status, notice: e.message };
    }
    case 'event':
      return applyEvent(state, action.envelope);
  }
}

function applyEvent(state: TaskState, envelope: EventEnvelope): TaskState {
  if (!state.session || envelope.session_id !== state.session.id || envelope.epoch !== state.epoch) return state;
  const event = envelope.event;
  const seq = event?.seq;
  if (!Number.isSafeInteger(seq) || seq <= state.lastSeq) return state;
  if (seq !== state.lastSeq + 1) return { ...state, connection: 'gap', notice: MISSING_EVENT_NOTICE };

  let next: TaskState = { ...state, lastSeq: seq };
  const data = event.data && typeof event.data === 'object' ? event.data : {};

  if (event.kind === 'session') {
    const turnId = text(data, 'turnId') || text(data, 'turn_id');
    if (!turnId) return { ...next, notice: NO_TURN_ID_NOTICE };
    const existing = next.turns.find((t) => t.id === turnId);
    if (existing && !isRunning(existing)) {
      return { ...next, replayTurnId: turnId, replayingSaved: true, pendingTool: null, consent: null };
    }
    const turn: Turn = {
      id: turnId,
      sessionId: envelope.session_id,
      prompt: text(data, 'prompt'),
      phase: 'queued',
      startedAt: event.at,
      output: '',
      toolCalls: [],
    };
    const turns = existing ? next.turns.map((t) => (t.id === turnId ? turn : t)) : [...next.turns, turn];
    return { ...next, turns, replayTurnId: turnId, replayingSaved: false, pendingTool: null, consent: null };
  }

  const current = next.turns.find((t) => t.id === next.replayTurnId);
  if (!current || next.replayingSaved) return next;

  switch (event.kind) {
    case 'token':
      return updateCurrent(next, (t) => ({ ...t, output: t.output + text(data, 'delta') }));
    case 'phase': {
      const phase = text(data, 'phase');
      if (!PHASES.includes(phase)) return next;
      next = updateCurrent(next, (t) => {
        const changed: Turn = { ...t, phase };
        if (data.terminal === true) changed.endedAt = event.at;
        if (data.usage && typeof data.usage === 'object' && !Array.isArray(data.usage)) changed.usage = data.usage as Turn['usage'];
        return changed;
      });
      if (FINISHED.includes(phase)) next = { ...next, consent: null, pendingTool: null };
      return next;
    }
    case 'tool_request':
      return { ...next, pendingTool: { id: text(data, 'id'), name: text(data, 'name'), args: data.args ?? {} } };
    case 'tool_result': {
      const call = data as unknown as ToolCall;
      next = updateCurrent(next, (t) => ({ ...t, toolCalls: [...t.toolCalls.filter((c) => c.id !== call.id), call] }));
      return { ...next, pendingTool: null };
    }
    case 'consent_request': {
      const consent: Consent = {
        id: text(data, 'id'),
        turnId: text(data, 'turnId') || current.id,
        tool: text(data, 'tool'),
        risk: text(data, 'risk'),
        summary: text(data, 'summary'),
        detail: text(data, 'detail'),
      };
      return { ...updateCurrent(next, (t) => ({ ...t, phase: 'awaiting_consent' })), consent };
    }
    case 'consent_resolved':
      return next.consent && text(data, 'id') === next.consent.id ? { ...next, consent: null } : next;
    case 'error': {
      const message = text(data, 'message') || TASK_FAILED;
      next = updateCurrent(next, (t) => ({ ...t, phase: 'failed', error: message, endedAt: event.at }));
      return { ...next, consent: null, pendingTool: null };
    }
    case 'usage':
      return updateCurrent(next, (t) => ({ ...t, usage: data as Turn['usage'] }));
    default:
      return next;
  }
}

// ---- rules for the controls ----------------------------------------------------------------

export function utf8Length(s: string): number {
  return new TextEncoder().encode(s).length;
}

export const PROMPT_LIMIT = 256 * 1024;

export interface BlockingInput {
  online: boolean;
  busy: ReadonlySet<string>;
  needsReconcile: boolean;
  task: TaskState;
  prompt: string;
}

export function blockingReason({ online, busy, needsReconcile, task, prompt }: BlockingInput): string {
  if (!online) return 'Local host offline';
  if (busy.has('bootstrap') || busy.has('select')) return 'Loading task';
  if (needsReconcile) return 'Reload this task to reconcile the last send';
  if (isRunning(task.turns[task.turns.length - 1]) || busy.has('send')) return 'Task is running';
  if (task.session && task.connection !== 'connected') return 'Waiting for the task stream';
  if (utf8Length(prompt.trim()) > PROMPT_LIMIT) return 'Task exceeds 256 KB';
  return '';
}

// Characters counted as UTF-16 code units, as everywhere on the page.
export function titleFromPrompt(prompt: string): string {
  return prompt.trim().slice(0, 80);
}

export function promptWithRoot(prompt: string, root: { label: string; path: string } | undefined): string {
  const trimmed = prompt.trim();
  return root ? `Workspace: ${root.label} (${root.path})\n\n${trimmed}` : trimmed;
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return REQUEST_FAILED;
}

export interface Dial {
  key: string;
  label: string;
  min: number;
  max: number;
  step: number;
}

export const DIALS: Dial[] = [
  { key: 'temperature', label: 'Temperature', min: 0, max: 2, step: 0.05 },
  { key: 'topP', label: 'Top P', min: 0, max: 1, step: 0.01 },
  { key: 'topK', label: 'Top K', min: 0, max: 200, step: 1 },
  { key: 'minP', label: 'Min P', min: 0, max: 1, step: 0.01 },
  { key: 'repeatPenalty', label: 'Repeat penalty', min: 0.5, max: 2, step: 0.05 },
];

// The overrides after a dial changed: only finite numbers inside the dial's range are taken.
export function withDial(overrides: Record<string, number>, dial: Dial, input: string): Record<string, number> {
  if (input.trim() === '') return overrides;
  const value = Number(input);
  if (!Number.isFinite(value) || value < dial.min || value > dial.max) return overrides;
  return { ...overrides, [dial.key]: value };
}

export function effectiveSampling(
  presets: { id: string; profile?: Record<string, unknown> }[],
  presetId: string,
  healthSampling: unknown,
  overrides: Record<string, number>,
): Record<string, unknown> {
  const preset = presets.find((p) => p.id === presetId);
  const base =
    preset && preset.profile && typeof preset.profile === 'object'
      ? preset.profile
      : healthSampling && typeof healthSampling === 'object' && !Array.isArray(healthSampling)
        ? (healthSampling as Record<string, unknown>)
        : {};
  return { ...base, ...overrides };
}

export const PHASE_LABELS: Record<string, { label: string; tone: 'muted' | 'amber' | 'green' | 'red' }> = {
  queued: { label: 'Queued', tone: 'muted' },
  thinking: { label: 'Thinking', tone: 'muted' },
  awaiting_consent: { label: 'Approval needed', tone: 'amber' },
  tool: { label: 'Running tool', tone: 'muted' },
  writing: { label: 'Writing', tone: 'muted' },
  done: { label: 'Completed', tone: 'green' },
  failed: { label: 'Failed', tone: 'red' },
  cancelled: { label: 'Cancelled', tone: 'muted' },
};

export function phaseLabel(phase: string): { label: string; tone: string } {
  return PHASE_LABELS[phase] ?? { label: phase, tone: 'muted' };
}

const FILE_WORDS = ['file', 'directory', 'search', 'grep', 'read', 'list'];
const TERMINAL_WORDS = ['shell', 'command', 'terminal', 'exec'];

export function isFileResult(call: ToolCall): boolean {
  const name = String(call.name ?? '').toLowerCase();
  return !!call.diff || FILE_WORDS.some((w) => name.includes(w));
}

export function isTerminalResult(call: ToolCall): boolean {
  const name = String(call.name ?? '').toLowerCase();
  return TERMINAL_WORDS.some((w) => name.includes(w));
}

export const FIRST_CHUNK = 12000;
export const MORE_CHUNK = 24000;

export function moveSessionToFront<T extends { id: string }>(sessions: T[], session: T): T[] {
  return [session, ...sessions.filter((s) => s.id !== session.id)];
}
