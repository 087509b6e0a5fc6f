// The page's own words: phase labels and the notices its rules and operations produce.
import type { Phase } from './contract';

export type Tone = 'muted' | 'amber' | 'green' | 'red';

// A Map, so a phase named like an object member ("constructor", "__proto__") finds nothing.
const PHASE_LABELS: ReadonlyMap<Phase, { label: string; tone: Tone }> = new Map([
  ['queued', { label: 'Queued', tone: 'muted' }],
  ['thinking', { label: 'Thinking', tone: 'muted' }],
  ['awaiting_consent', { label: 'Approval needed', tone: 'amber' }],
  ['tool', { label: 'Running tool', tone: 'muted' }],
  ['writing', { label: 'Writing', tone: 'muted' }],
  ['done', { label: 'Completed', tone: 'green' }],
  ['failed', { label: 'Failed', tone: 'red' }],
  ['cancelled', { label: 'Cancelled', tone: 'muted' }],
]);

// A phase the page has no label for is shown as it came from the host.
export function phaseLabel(phase: string): { label: string; tone: Tone } {
  return PHASE_LABELS.get(phase) ?? { label: phase, tone: 'muted' };
}

export function hasPhaseLabel(phase: string): boolean {
  return PHASE_LABELS.has(phase);
}

export const MISSING_EVENT_NOTICE = 'An event is missing. Reload the task to recover its history.';
export const NO_TURN_ID_NOTICE = 'The host sent a task event without a turn ID.';
export const TASK_FAILED = 'The task failed.';
export const REQUEST_FAILED = 'The local request could not be completed.';
export const APPROVAL_GONE = 'That approval is no longer pending. Reload this task.';
export const CANCEL_REQUESTED = 'Cancellation requested. Waiting for the host result.';
export const NOTHING_CANCELLED = 'No running turn was cancelled. Reload the task to confirm its state.';
export const NO_BRIDGE_NOTICE =
  'Native bridge unavailable. Open the Orvessa Desktop executable to connect to the local Work host.';
export const UNTITLED_TASK = 'Untitled task';
