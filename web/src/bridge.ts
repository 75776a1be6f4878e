// The page's only door to the window shell. The shell defines window.__PELLWICK__ before any
// script of the page runs; everything else in the page goes through the functions below.

export type Unlisten = () => void;

/** What the shell injects at document start. */
export interface PellwickBridge {
  /** Calls a core command; rejects with the core's error value (a string for core commands). */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers a handler that receives each event's JSON payload; resolves to its remover. */
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  /** Show, hide and focus the calling window itself. */
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  /** The page has drawn its first complete picture: the shell loads the pages it held back. */
  ready(): Promise<void>;
  /** Server address without "/v1", e.g. "http://127.0.0.1:8787". */
  serverRoot: string;
}

declare global {
  interface Window {
    __PELLWICK__?: PellwickBridge;
  }
}

function shell(): PellwickBridge {
  const bridge = window.__PELLWICK__;
  if (!bridge) throw new Error('Pellwick bridge is not available');
  return bridge;
}

/** Calls a core command with named arguments (camelCase keys). */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await shell().invoke(command, args)) as T;
}

/** Listens to an event sent to every window; the promise gives the function that stops it. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return shell().listen(event, (payload) => handler(payload as T));
}

export async function showWindow(): Promise<void> {
  return shell().show();
}

export async function hideWindow(): Promise<void> {
  return shell().hide();
}

export async function focusWindow(): Promise<void> {
  return shell().setFocus();
}

/** The server root the page's requests go under (paths start with "/v1"). */
export function serverRoot(): string {
  return shell().serverRoot;
}

/**
 * Tells the shell that the page shows its first complete picture, after the frame that shows
 * it has been drawn. The shell holds the other windows' pages back until then: they share
 * this page's web process and would take its script thread while it builds that picture.
 */
export function reportFirstPicture(): void {
  const report = () =>
    setTimeout(() => {
      shell()
        .ready()
        .catch((failure: unknown) => console.error('Failed to report the first picture', failure));
    }, 0);
  // A frame callback runs before that frame is drawn; the timer it sets, after.
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(report);
  else report();
}
