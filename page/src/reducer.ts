// The task state and how snapshots, stream statuses and task events change it: a pure reducer.
import { KIND, PHASE, PHASES, STATUS, TERMINAL_PHASES, type StreamStatus } from './contract';
import { MISSING_EVENT_NOTICE, NO_TURN_ID_NOTICE, TASK_FAILED } from './labels';
import type { EventEnvelope, StreamEnvelope, TaskSnapshot, ToolCall, Turn } from './types';

// The page's own status for "no task stream at all", beside the statuses the stream reports.
export const OFFLINE = 'offline' as const;
export type Connection = StreamStatus | typeof OFFLINE;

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
  connection: Connection;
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
  connection: OFFLINE,
  notice: '',
};

export type TaskAction =
  | { type: 'notice'; text: string }
  | { type: 'open'; snapshot: TaskSnapshot }
  | { type: 'stream'; envelope: StreamEnvelope }
  | { type: 'event'; envelope: EventEnvelope };

export function isRunning(turn: Turn | undefined | null): boolean {
  return !!turn && !TERMINAL_PHASES.includes(turn.phase);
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
        connection: STATUS.connecting,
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
  if (seq !== state.lastSeq + 1) return { ...state, connection: STATUS.gap, notice: MISSING_EVENT_NOTICE };

  let next: TaskState = { ...state, lastSeq: seq };
  const data = event.data && typeof event.data === 'object' ? event.data : {};

  if (event.kind === KIND.session) {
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
      phase: PHASE.queued,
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
    case KIND.token:
      return updateCurrent(next, (t) => ({ ...t, output: t.output + text(data, 'delta') }));
    case KIND.phase: {
      const phase = text(data, 'phase');
      if (!PHASES.includes(phase)) return next;
      next = updateCurrent(next, (t) => {
        const changed: Turn = { ...t, phase };
        if (data.terminal === true) changed.endedAt = event.at;
        if (data.usage && typeof data.usage === 'object' && !Array.isArray(data.usage)) changed.usage = data.usage as Turn['usage'];
        return changed;
      });
      if (TERMINAL_PHASES.includes(phase)) next = { ...next, consent: null, pendingTool: null };
      return next;
    }
    case KIND.tool_request:
      return { ...next, pendingTool: { id: text(data, 'id'), name: text(data, 'name'), args: data.args ?? {} } };
    case KIND.tool_result: {
      const call = data as unknown as ToolCall;
      next = updateCurrent(next, (t) => ({ ...t, toolCalls: [...t.toolCalls.filter((c) => c.id !== call.id), call] }));
      return { ...next, pendingTool: null };
    }
    case KIND.consent_request: {
      const consent: Consent = {
        id: text(data, 'id'),
        turnId: text(data, 'turnId') || current.id,
        tool: text(data, 'tool'),
        risk: text(data, 'risk'),
        summary: text(data, 'summary'),
        detail: text(data, 'detail'),
      };
      return { ...updateCurrent(next, (t) => ({ ...t, phase: PHASE.awaiting_consent })), consent };
    }
    case KIND.consent_resolved:
      return next.consent && text(data, 'id') === next.consent.id ? { ...next, consent: null } : next;
    case KIND.error: {
      const message = text(data, 'message') || TASK_FAILED;
      next = updateCurrent(next, (t) => ({ ...t, phase: PHASE.failed, error: message, endedAt: event.at }));
      return { ...next, consent: null, pendingTool: null };
    }
    case KIND.usage:
      return updateCurrent(next, (t) => ({ ...t, usage: data as Turn['usage'] }));
    default:
      return next;
  }
}
