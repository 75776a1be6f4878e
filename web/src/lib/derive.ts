import type { Project, User } from './types';

/** The current project, else the first one, else none. */
export function displayProject(user: User): Project | undefined {
  return user.projects.find((p) => p.id === user.current_project_id) ?? user.projects[0];
}

/** The current project first, the others in the server's order. */
export function displayOrder(user: User): Project[] {
  const isCurrent = (p: Project) => p.id === user.current_project_id;
  return [...user.projects.filter(isCurrent), ...user.projects.filter((p) => !isCurrent(p))];
}

/** Seconds of an "H:MM:SS" text, or undefined when it is not three numbers. */
function totalSeconds(text: string): number | undefined {
  const parts = text.split(':');
  if (parts.length !== 3 || parts.some((p) => p.trim() === '')) return undefined;
  const [h, m, s] = parts.map(Number);
  if (![h, m, s].every(Number.isFinite)) return undefined;
  return h * 3600 + m * 60 + s;
}

/** Sum of all project totals as hours (unpadded) and minutes: 3,725 s gives "1:02". */
export function todaySum(totals: Record<string, string>): string {
  let sum = 0;
  for (const text of Object.values(totals)) sum += totalSeconds(text) ?? 0;
  const hours = Math.floor(sum / 3600);
  const minutes = Math.floor((sum % 3600) / 60);
  return `${hours}:${String(minutes).padStart(2, '0')}`;
}

/** Hours and minutes of a project's total, "0:00" while it has none. */
export function rowTotal(totals: Record<string, string>, projectId: string): string {
  const text = totals[projectId];
  return text === undefined ? '0:00' : text.split(':').slice(0, 2).join(':');
}

/** "--:--:--" means no stored user; the pill then shows a zero time. */
export function timerDisplay(timerText: string): string {
  return timerText === '--:--:--' ? '00:00:00' : timerText;
}

/** Whole minutes and the seconds left over. */
export function minutesAndSeconds(seconds: number): [number, number] {
  return [Math.floor(seconds / 60), seconds % 60];
}
