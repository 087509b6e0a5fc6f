// What the views read and call: the page state and its operations.
import type { Dial, TaskState } from './state';
import type { BootstrapRecord } from './types';

export type InspectorTab = 'files' | 'terminal' | 'artifacts' | 'context';

export interface Model {
  record: BootstrapRecord;
  task: TaskState;
  busy: ReadonlySet<string>;
  bridge: boolean;
  prompt: string;
  setPrompt: (s: string) => void;
  promptRef: { current: HTMLTextAreaElement | null };
  rootPath: string;
  setRootPath: (s: string) => void;
  presetId: string;
  choosePreset: (id: string) => void;
  presets: { id: string; label: string; profile?: Record<string, unknown> }[];
  roots: { label: string; path: string; writable: boolean }[];
  overrides: Record<string, number>;
  changeDial: (dial: Dial, input: string) => void;
  resetOverrides: () => void;
  sampling: Record<string, unknown>;
  reason: string;
  send: () => void;
  stop: () => void;
  decide: (d: 'deny' | 'allow_session' | 'allow') => void;
  select: (id: string | null) => void;
  reconnect: () => void;
  refreshHistory: () => void;
  rename: () => void;
  renameTitle: string;
  setRenameTitle: (s: string) => void;
  tab: InspectorTab;
  setTab: (t: InspectorTab) => void;
  inspectorOpen: boolean;
  toggleInspector: () => void;
  closeInspector: () => void;
  historyOpen: boolean;
  setHistoryOpen: (o: boolean) => void;
  settingsOpen: boolean;
  setSettingsOpen: (o: boolean) => void;
  search: string;
  setSearch: (s: string) => void;
  lastTurnRunning: boolean;
  taskControlsDisabled: boolean;
  threadRef: { current: HTMLElement | null };
  onThreadScroll: () => void;
}
