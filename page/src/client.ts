// The command client: one bridge call per operation, with exactly these arguments.
import type { NativeBridge } from './bridge';
import type { BootstrapRecord, TaskSnapshot } from './types';

export interface CommandClient {
  bootstrap(): Promise<BootstrapRecord>;
  newSession(title: string): Promise<TaskSnapshot>;
  openSession(sessionId: string): Promise<TaskSnapshot>;
  send(sessionId: string, prompt: string, preset?: string, sampling?: Record<string, unknown>): Promise<unknown>;
  cancel(sessionId: string): Promise<{ cancelled?: unknown }>;
  consent(sessionId: string, epoch: number, requestId: string, decision: string): Promise<{ resolved?: unknown }>;
  subscribe(sessionId: string, epoch: number): Promise<unknown>;
  detach(epoch: number): Promise<unknown>;
  rename(sessionId: string, title: string): Promise<unknown>;
}

export function commandClient(bridge: NativeBridge): CommandClient {
  const call = <T>(command: string, args?: Record<string, unknown>) => bridge.invoke(command, args) as Promise<T>;
  return {
    bootstrap: () => call('local_bootstrap'),
    newSession: (title) => call('local_new_session', { title }),
    openSession: (sessionId) => call('local_open_session', { sessionId }),
    send: (sessionId, prompt, preset, sampling) =>
      call('local_send', { sessionId, options: { prompt, preset: preset ?? null, sampling: sampling ?? null } }),
    cancel: (sessionId) => call('local_cancel', { sessionId }),
    consent: (sessionId, epoch, requestId, decision) =>
      call('local_consent', { sessionId, epoch, requestId, decision }),
    subscribe: (sessionId, epoch) =>
      call('local_request', { request: { operation: 'subscribe', session_id: sessionId, epoch } }),
    detach: (epoch) => call('local_request', { request: { operation: 'detach', epoch } }),
    rename: (sessionId, title) =>
      call('local_request', { request: { operation: 'rename', session_id: sessionId, title } }),
  };
}

export const OFFLINE_RECORD: BootstrapRecord = {
  online: false,
  host: null,
  health: null,
  workspace: null,
  sessions: [],
  notice: '',
};

export const NO_BRIDGE_NOTICE =
  'Native bridge unavailable. Open the Orvessa Desktop executable to connect to the local Work host.';
