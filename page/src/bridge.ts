// The page's only way to the native side: the object the desktop shell injects.

export type Unlisten = () => Promise<void>;

export interface NativeBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __ORVESSA_BRIDGE__?: NativeBridge;
  }
}

export function nativeBridge(): NativeBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__ORVESSA_BRIDGE__;
}
