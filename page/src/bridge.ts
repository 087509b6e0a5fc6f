// The page's only way to the native side: the object the desktop shell injects under the shared
// global name.
import { BRIDGE_GLOBAL } from './contract';

export type Unlisten = () => Promise<void>;

export interface NativeBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

export function nativeBridge(): NativeBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  return (window as unknown as Record<string, NativeBridge | undefined>)[BRIDGE_GLOBAL];
}
