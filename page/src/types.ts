// Records the page receives from the native side (results of the Work lane commands and the
// payloads of the two stream events). Only the members the page reads are named.
import type { Phase, StreamStatus } from './contract';

export interface Preset {
  id: string;
  label: string;
  profile?: Record<string, unknown>;
}

export interface Health {
  status?: string;
  service?: string;
  engine?: Record<string, unknown> & { alias?: unknown };
  presets?: Preset[];
  sampling?: Record<string, unknown>;
  policy?: unknown;
  mcp?: unknown;
}

export interface WorkspaceRoot {
  label: string;
  path: string;
  writable: boolean;
}

export interface WorkspaceTool {
  name: string;
  risk: string;
  description: string;
}

export interface Workspace {
  roots?: WorkspaceRoot[];
  tools?: WorkspaceTool[];
}

export interface SessionSummary {
  id: string;
  title: string;
  lastActiveAt?: string;
  [key: string]: unknown;
}

export interface BootstrapRecord {
  online: boolean;
  host: { endpoint?: string; state_dir?: string; [key: string]: unknown } | null;
  health: Health | null;
  workspace: Workspace | null;
  sessions: SessionSummary[];
  notice: string;
}

export interface Diff {
  path: string;
  added: number;
  removed: number;
  patch: string;
}

export interface ToolCall {
  id: string;
  name: string;
  ok?: boolean;
  denied?: boolean;
  summary?: string;
  error?: string;
  content?: string;
  diff?: Diff;
  elapsedMs?: number;
  [key: string]: unknown;
}

export interface Usage {
  totalTokens?: number;
  elapsedS?: number;
  [key: string]: unknown;
}

export interface Turn {
  id: string;
  sessionId: string;
  prompt: string;
  phase: Phase;
  startedAt: string;
  output: string;
  toolCalls: ToolCall[];
  endedAt?: string;
  usage?: Usage;
  error?: string;
}

export interface TaskSnapshot {
  session: SessionSummary;
  turns: Turn[];
  epoch: number;
  after_seq?: number;
}

export interface WorkEvent {
  seq: number;
  at: string;
  kind: string;
  data: Record<string, unknown>;
}

export interface EventEnvelope {
  session_id: string;
  epoch: number;
  event: WorkEvent;
}

export interface StreamEnvelope {
  session_id: string;
  epoch: number;
  status: StreamStatus;
  message: string;
}
