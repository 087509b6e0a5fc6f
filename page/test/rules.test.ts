import { describe, expect, it } from 'vitest';
import { phaseLabel } from '../src/labels';
import { initialTask, reduceTask, type TaskAction, type TaskState } from '../src/reducer';
import {
  blockingReason,
  effectiveSampling,
  errorText,
  isFileResult,
  isTerminalResult,
  promptWithRoot,
  titleFromPrompt,
  withDial,
  DIALS,
  type BusyOperation,
} from '../src/rules';
import { snapshot, TASK_ID, TURN_ID } from './stub-bridge';

const ev = (seq: number, kind: string, data: Record<string, unknown> = {}, epoch = 1): TaskAction => ({
  type: 'event',
  envelope: { session_id: TASK_ID, epoch, event: { seq, at: `t${seq}`, kind, data } },
});
const open = (turns: unknown[] = [], epoch = 1): TaskAction => ({ type: 'open', snapshot: snapshot(epoch, turns) as never });
const run = (actions: TaskAction[], from: TaskState = initialTask) => actions.reduce(reduceTask, from);

describe('rules', () => {
  const idle = { online: true, busy: new Set<BusyOperation>(), needsReconcile: false, task: initialTask, prompt: 'x' };
  const connectedTask = { ...run([open()]), connection: 'connected' };
  it.each([
    ['offline first', { ...idle, online: false, busy: new Set(['select']) }, 'Local host offline'],
    ['loading', { ...idle, busy: new Set(['bootstrap']) }, 'Loading task'],
    ['selecting', { ...idle, busy: new Set(['select']) }, 'Loading task'],
    ['reconcile', { ...idle, needsReconcile: true }, 'Reload this task to reconcile the last send'],
    ['sending', { ...idle, busy: new Set(['send']) }, 'Task is running'],
    ['stream not connected', { ...idle, task: run([open()]) }, 'Waiting for the task stream'],
    ['prompt at the limit', { ...idle, task: connectedTask, prompt: 'é'.repeat(131072) }, ''],
    ['one byte over', { ...idle, task: connectedTask, prompt: 'é'.repeat(131072) + 'x' }, 'Task exceeds 256 KB'],
    ['no task open: allowed', idle, ''],
  ])('blocking reason: %s', (_, input, reason) => {
    expect(blockingReason(input as never)).toBe(reason);
  });

  it('running last turn blocks', () => {
    const task = { ...run([open(), ev(1, 'session', { turn_id: TURN_ID })]), connection: 'connected' };
    expect(blockingReason({ ...idle, task })).toBe('Task is running');
  });

  it('titles take the first 80 UTF-16 units of the trimmed prompt', () => {
    expect(titleFromPrompt('  ' + 'a'.repeat(100))).toBe('a'.repeat(80));
    expect(titleFromPrompt('😀'.repeat(50))).toHaveLength(80);
  });

  it('the workspace root prefixes the prompt', () => {
    expect(promptWithRoot('  fix it ', { label: 'demo', path: '/w/demo' })).toBe('Workspace: demo (/w/demo)\n\nfix it');
    expect(promptWithRoot(' fix it ', undefined)).toBe('fix it');
  });

  it('error texts', () => {
    expect(errorText('plain')).toBe('plain');
    expect(errorText(new Error('boom'))).toBe('boom');
    expect(errorText({ message: 'object' })).toBe('object');
    expect(errorText(42)).toBe('The local request could not be completed.');
  });

  it('sampling: preset profile or health sampling, overlaid by in-range overrides', () => {
    const presets = [{ id: 'p', profile: { temperature: 0.2, topK: 5 } }, { id: 'bare' }];
    expect(effectiveSampling(presets, 'p', { temperature: 1 }, { topK: 9 })).toEqual({ temperature: 0.2, topK: 9 });
    expect(effectiveSampling(presets, 'bare', { temperature: 1 }, {})).toEqual({ temperature: 1 });
    expect(effectiveSampling(presets, '', null, {})).toEqual({});
    const temperature = DIALS[0];
    expect(withDial({}, temperature, '1.5')).toEqual({ temperature: 1.5 });
    for (const bad of ['2.5', '-1', 'abc', '', 'Infinity']) expect(withDial({ topP: 1 }, temperature, bad)).toEqual({ topP: 1 });
    expect(withDial({}, DIALS[4], '0.4')).toEqual({});
  });

  it('phase labels', () => {
    expect(phaseLabel('awaiting_consent')).toEqual({ label: 'Approval needed', tone: 'amber' });
    expect(phaseLabel('done').label).toBe('Completed');
    expect(phaseLabel('custom')).toEqual({ label: 'custom', tone: 'muted' });
    for (const name of ['constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf']) {
      expect(phaseLabel(name)).toEqual({ label: name, tone: 'muted' });
    }
  });

  it.each([
    ['read_file', true, false],
    ['run_shell', false, true],
    ['grep_exec', true, true],
    ['LIST', true, false],
    ['write', false, false],
  ])('inspector tabs for %s', (name, files, terminal) => {
    const call = { id: 'c', name };
    expect(isFileResult(call)).toBe(files);
    expect(isTerminalResult(call)).toBe(terminal);
  });

  it('a diff puts any tool in the files tab', () => {
    expect(isFileResult({ id: 'c', name: 'x', diff: { path: 'a', added: 1, removed: 0, patch: '' } })).toBe(true);
  });
});
