// The rules behind the controls: when sending is blocked, what is sent, sampling, and which tool
// results each inspector tab lists.
import { STATUS } from './contract';
import { REQUEST_FAILED } from './labels';
import { isRunning, type TaskState } from './reducer';
import type { SessionSummary, ToolCall } from './types';

// Each user operation runs under one of these names; a name runs at most once at a time.
export const BUSY_OPERATIONS = ['bootstrap', 'select', 'send', 'consent', 'cancel', 'rename'] as const;
export type BusyOperation = (typeof BUSY_OPERATIONS)[number];
export type Busy = ReadonlySet<BusyOperation>;

export function utf8Length(s: string): number {
  return new TextEncoder().encode(s).length;
}

export const PROMPT_LIMIT = 256 * 1024;

export interface BlockingInput {
  online: boolean;
  busy: Busy;
  needsReconcile: boolean;
  task: TaskState;
  prompt: string;
}

export function blockingReason({ online, busy, needsReconcile, task, prompt }: BlockingInput): string {
  if (!online) return 'Local host offline';
  if (busy.has('bootstrap') || busy.has('select')) return 'Loading task';
  if (needsReconcile) return 'Reload this task to reconcile the last send';
  if (isRunning(task.turns[task.turns.length - 1]) || busy.has('send')) return 'Task is running';
  if (task.session && task.connection !== STATUS.connected) return 'Waiting for the task stream';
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

export const INSPECTOR_TABS = ['files', 'terminal', 'artifacts', 'context'] as const;
export type InspectorTab = (typeof INSPECTOR_TABS)[number];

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

// The history search looks at the title itself: a task without one is drawn as "Untitled task",
// but that fallback is the page's word, not the task's. The titles are put in lower case once per
// list, so typing in the search box only looks for the text in them.
const lowerTitles = new WeakMap<readonly SessionSummary[], string[]>();

export function filterSessions(sessions: SessionSummary[], search: string): SessionSummary[] {
  if (search === '') return sessions;
  let titles = lowerTitles.get(sessions);
  if (!titles) lowerTitles.set(sessions, (titles = sessions.map((s) => String(s.title ?? '').toLowerCase())));
  const needle = search.toLowerCase();
  const lower = titles;
  return sessions.filter((_, i) => lower[i].includes(needle));
}

export const FIRST_CHUNK = 12000;
export const MORE_CHUNK = 24000;

export function moveSessionToFront<T extends { id: string }>(sessions: T[], session: T): T[] {
  return [session, ...sessions.filter((s) => s.id !== session.id)];
}
