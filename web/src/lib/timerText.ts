/**
 * The timer text as the core last sent it, kept outside React's state: the text changes every
 * second while the timer runs, and only the pill that shows it subscribes: a new text is written
 * into that one element, and nothing of the page renders again.
 */
export interface TimerTextStore {
  get(): string;
  /** Takes a new text; subscribers hear of it only when it differs from the one kept. */
  set(text: string): void;
  /** Calls `listener` after each change; gives the function that stops it. */
  subscribe(listener: () => void): () => void;
}

export const kNoTimerText = '--:--:--';

export function createTimerTextStore(initial: string = kNoTimerText): TimerTextStore {
  let text = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => text,
    set(next) {
      if (next === text) return;
      text = next;
      for (const listener of listeners) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/**
 * The part of a timer text ("HH:MM:SS", hours not capped) that the page's totals and sums
 * show: everything before the seconds. A text without seconds is taken whole.
 */
export function minuteOf(text: string): string {
  const cut = text.lastIndexOf(':');
  return cut < 0 ? text : text.slice(0, cut);
}
