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
  | { type: 'event'; envelope: EventEnvelope }
  // Every event of one delivery, applied in order as one update.
  | { type: 'events'; envelopes: readonly EventEnvelope[] };

export function isRunning(turn: Turn | undefined | null): boolean {
  return !!turn && !TERMINAL_PHASES.includes(turn.phase);
}

// A text member of an event's data: anything that is not a string reads as "".
function text(data: Record<string, unknown>, key: string): string {
  const v = data[key];
  return typeof v === 'string' ? v : '';
}

// Turn records that share a key have outputs that only grew by appending, one from the other:
// a view can keep what it drew of the start of the output without reading the text again.
// A turn started anew (a replayed running turn) gets a new key.
const outputKeys = new WeakMap<Turn, number>();
let lastOutputKey = 0;

export function outputKey(turn: Turn): number {
  let key = outputKeys.get(turn);
  if (key === undefined) outputKeys.set(turn, (key = ++lastOutputKey));
  return key;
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
      return applyEvents(state, [action.envelope]);
    case 'events':
      return applyEvents(state, action.envelopes);
  }
}

// Events applied to a working copy of the state: the turns array is copied at most once, each
// turn an event changes is copied once and then changed in place, and a turn's token deltas are
// joined once at the end. One event or many, the rules are the same code.
class Draft {
  readonly state: TaskState;
  lastSeq: number;
  connection: TaskState['connection'];
  notice: string;
  replayTurnId: string | null;
  replayingSaved: boolean;
  consent: Consent | null;
  pendingTool: PendingTool | null;
  turns: Turn[];
  changed = false;
  private ownTurns = false;
  // Turn records made during this batch, which may still be changed in place.
  private made = new Set<Turn>();
  private deltas = new Map<Turn, string[]>();
  // Where the current turn's id is in `turns`, until the current turn or the list changes.
  private matches: number[] | null = null;

  constructor(state: TaskState) {
    this.state = state;
    this.lastSeq = state.lastSeq;
    this.connection = state.connection;
    this.notice = state.notice;
    this.replayTurnId = state.replayTurnId;
    this.replayingSaved = state.replayingSaved;
    this.consent = state.consent;
    this.pendingTool = state.pendingTool;
    this.turns = state.turns;
  }

  private writableTurns(): Turn[] {
    if (!this.ownTurns) {
      this.turns = this.turns.slice();
      this.ownTurns = true;
    }
    return this.turns;
  }

  private setCurrent(turnId: string | null) {
    this.replayTurnId = turnId;
    this.matches = null;
  }

  private currentMatches(): number[] {
    if (!this.matches) {
      this.matches = [];
      this.turns.forEach((t, i) => {
        if (t.id === this.replayTurnId) this.matches!.push(i);
      });
    }
    return this.matches;
  }

  current(): Turn | undefined {
    const at = this.currentMatches()[0];
    return at === undefined ? undefined : this.turns[at];
  }

  // Changes every turn that has the current turn's id, each through its own copy. (A host may
  // send a list with an id twice; a record started in this batch may then stand at both places,
  // and is changed once.)
  updateCurrent(change: (turn: Turn) => void) {
    const turns = this.writableTurns();
    const matches = this.currentMatches();
    const changed = matches.length > 1 ? new Set<Turn>() : null;
    for (const i of matches) {
      let turn = turns[i];
      if (!this.made.has(turn)) {
        const copy = { ...turn };
        outputKeys.set(copy, outputKey(turn));
        this.made.add(copy);
        turns[i] = turn = copy;
      }
      if (changed) {
        if (changed.has(turn)) continue;
        changed.add(turn);
      }
      change(turn);
    }
  }

  appendOutput(delta: string) {
    this.updateCurrent((turn) => {
      const parts = this.deltas.get(turn);
      if (parts) parts.push(delta);
      else this.deltas.set(turn, [delta]);
    });
  }

  startTurn(turn: Turn) {
    this.made.add(turn);
    const turns = this.writableTurns();
    let replaced = false;
    for (let i = 0; i < turns.length; i++) {
      if (turns[i].id === turn.id) {
        turns[i] = turn;
        replaced = true;
      }
    }
    if (!replaced) turns.push(turn);
    this.setCurrent(turn.id);
  }

  resume(turnId: string) {
    this.setCurrent(turnId);
  }

  finish(): TaskState {
    if (!this.changed) return this.state;
    for (const [turn, parts] of this.deltas) turn.output = turn.output + (parts.length === 1 ? parts[0] : parts.join(''));
    return {
      ...this.state,
      lastSeq: this.lastSeq,
      connection: this.connection,
      notice: this.notice,
      replayTurnId: this.replayTurnId,
      replayingSaved: this.replayingSaved,
      consent: this.consent,
      pendingTool: this.pendingTool,
      turns: this.turns,
    };
  }
}

function applyEvents(state: TaskState, envelopes: readonly EventEnvelope[]): TaskState {
  if (!state.session) return state;
  const draft = new Draft(state);
  for (const envelope of envelopes) applyEvent(draft, state.session.id, state.epoch, envelope);
  return draft.finish();
}

function applyEvent(d: Draft, sessionId: string, epoch: number, envelope: EventEnvelope) {
  if (!envelope || envelope.session_id !== sessionId || envelope.epoch !== epoch) return;
  const event = envelope.event;
  const seq = event?.seq;
  if (!Number.isSafeInteger(seq) || seq <= d.lastSeq) return;
  d.changed = true;
  if (seq !== d.lastSeq + 1) {
    d.connection = STATUS.gap;
    d.notice = MISSING_EVENT_NOTICE;
    return;
  }

  d.lastSeq = seq;
  const data = event.data && typeof event.data === 'object' ? event.data : {};

  if (event.kind === KIND.session) {
    const turnId = text(data, 'turnId') || text(data, 'turn_id');
    if (!turnId) {
      d.notice = NO_TURN_ID_NOTICE;
      return;
    }
    const existing = d.turns.find((t) => t.id === turnId);
    d.pendingTool = null;
    d.consent = null;
    if (existing && !isRunning(existing)) {
      d.resume(turnId);
      d.replayingSaved = true;
      return;
    }
    d.startTurn({
      id: turnId,
      sessionId: envelope.session_id,
      prompt: text(data, 'prompt'),
      phase: PHASE.queued,
      startedAt: event.at,
      output: '',
      toolCalls: [],
    });
    d.replayingSaved = false;
    return;
  }

  const current = d.current();
  if (!current || d.replayingSaved) return;

  switch (event.kind) {
    case KIND.token:
      d.appendOutput(text(data, 'delta'));
      return;
    case KIND.phase: {
      const phase = text(data, 'phase');
      if (!PHASES.includes(phase)) return;
      d.updateCurrent((t) => {
        t.phase = phase;
        if (data.terminal === true) t.endedAt = event.at;
        if (data.usage && typeof data.usage === 'object' && !Array.isArray(data.usage)) t.usage = data.usage as Turn['usage'];
      });
      if (TERMINAL_PHASES.includes(phase)) {
        d.consent = null;
        d.pendingTool = null;
      }
      return;
    }
    case KIND.tool_request:
      d.pendingTool = { id: text(data, 'id'), name: text(data, 'name'), args: data.args ?? {} };
      return;
    case KIND.tool_result: {
      const call = data as unknown as ToolCall;
      d.updateCurrent((t) => {
        const calls = Array.isArray(t.toolCalls) ? t.toolCalls : [];
        t.toolCalls = [...calls.filter((c) => c.id !== call.id), call];
      });
      d.pendingTool = null;
      return;
    }
    case KIND.consent_request:
      d.consent = {
        id: text(data, 'id'),
        turnId: text(data, 'turnId') || current.id,
        tool: text(data, 'tool'),
        risk: text(data, 'risk'),
        summary: text(data, 'summary'),
        detail: text(data, 'detail'),
      };
      d.updateCurrent((t) => {
        t.phase = PHASE.awaiting_consent;
      });
      return;
    case KIND.consent_resolved:
      if (d.consent && text(data, 'id') === d.consent.id) d.consent = null;
      return;
    case KIND.error: {
      const message = text(data, 'message') || TASK_FAILED;
      d.updateCurrent((t) => {
        t.phase = PHASE.failed;
        t.error = message;
        t.endedAt = event.at;
      });
      d.consent = null;
      d.pendingTool = null;
      return;
    }
    case KIND.usage:
      d.updateCurrent((t) => {
        t.usage = data as Turn['usage'];
      });
      return;
    default:
      return;
  }
}
