// The command client: one bridge call per operation, with exactly the arguments the shared
// command table lists for it.
import type { NativeBridge } from './bridge';
import { COMMAND, LOCAL_OPERATION, OPERATION_KEY, type Decision, type LocalOperation } from './contract';
import type { BootstrapRecord, TaskSnapshot } from './types';

export interface CommandClient {
  bootstrap(): Promise<BootstrapRecord>;
  newSession(title: string): Promise<TaskSnapshot>;
  openSession(sessionId: string): Promise<TaskSnapshot>;
  send(sessionId: string, prompt: string, preset?: string, sampling?: Record<string, unknown>): Promise<unknown>;
  cancel(sessionId: string): Promise<{ cancelled?: unknown }>;
  consent(sessionId: string, epoch: number, requestId: string, decision: Decision): Promise<{ resolved?: unknown }>;
  subscribe(sessionId: string, epoch: number): Promise<unknown>;
  detach(epoch: number): Promise<unknown>;
  rename(sessionId: string, title: string): Promise<unknown>;
}

export function commandClient(bridge: NativeBridge): CommandClient {
  const call = <T>(command: string, args?: Record<string, unknown>) => bridge.invoke(command, args) as Promise<T>;
  const request = (operation: LocalOperation, members: Record<string, unknown>) =>
    call(COMMAND.local_request, { request: { [OPERATION_KEY]: operation, ...members } });
  return {
    bootstrap: () => call(COMMAND.local_bootstrap),
    newSession: (title) => call(COMMAND.local_new_session, { title }),
    openSession: (sessionId) => call(COMMAND.local_open_session, { sessionId }),
    // An absent preset or sampling travels as null.
    send: (sessionId, prompt, preset, sampling) =>
      call(COMMAND.local_send, { sessionId, options: { prompt, preset: preset ?? null, sampling: sampling ?? null } }),
    cancel: (sessionId) => call(COMMAND.local_cancel, { sessionId }),
    consent: (sessionId, epoch, requestId, decision) => call(COMMAND.local_consent, { sessionId, epoch, requestId, decision }),
    subscribe: (sessionId, epoch) => request(LOCAL_OPERATION.subscribe, { session_id: sessionId, epoch }),
    detach: (epoch) => request(LOCAL_OPERATION.detach, { epoch }),
    rename: (sessionId, title) => request(LOCAL_OPERATION.rename, { session_id: sessionId, title }),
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
