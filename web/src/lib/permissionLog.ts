import type { PermissionStatus } from './types';

let lastWritten: string | undefined;

/**
 * Writes a permission answer to the console as an information line when it differs from the
 * last one written. The page checks the permissions every second while the timer runs; an
 * unchanged answer is no news, and a line per second would keep the web inspector busy.
 */
export function logPermissionStatus(status: PermissionStatus): void {
  const text = JSON.stringify(status);
  if (text === lastWritten) return;
  lastWritten = text;
  console.info(status);
}

/** Forgets the last answer written (tests start each case afresh). */
export function resetPermissionLog(): void {
  lastWritten = undefined;
}
