import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { fetchProjects } from '../lib/api';
import type { PermissionStatus, Project, User } from '../lib/types';
import { logPermissionStatus } from '../lib/permissionLog';
import { createTimerTextStore, kNoTimerText, minuteOf } from '../lib/timerText';
import { useBridgeEvent } from './useBridgeEvent';

const kTotalsIntervalMs = 60_000;

function sameTotals(a: Record<string, string>, b: Record<string, string>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

/**
 * The tracker window's state: the signed-in user as the core has it, the timer text and
 * whether it runs, today's totals per project and the permissions dialog; and what the window
 * can do with them. Listens to the core's events for as long as the component is mounted.
 *
 * The timer text lives in its own store (`timer`), read by the pill alone. The totals and the
 * permission check follow its minute: the totals are shown in minutes, so a new second changes
 * nothing they show, and the page does no work for it but the pill's one text.
 *
 * The first auth check gathers everything the first picture shows from the core (the stored
 * user, today's totals, the permissions, the running flag) before the loading state ends, so
 * that the page goes from blank to that picture in one step. The user's project list is asked
 * of the server in the background after that: the stored list shows meanwhile, and the new one
 * is merged in when it arrives (a round trip to the server never holds the first picture).
 */
export function useTracker() {
  const [user, setUser] = useState<User | null>(null);
  const [loading, setLoading] = useState(true);
  const [timer] = useState(() => createTimerTextStore());
  const [timerMinute, setTimerMinute] = useState(() => minuteOf(kNoTimerText));
  const [running, setRunning] = useState(false);
  const [totals, setTotals] = useState<Record<string, string>>({});
  const [permissionsOk, setPermissionsOk] = useState(true);
  const [dialogOpen, setDialogOpen] = useState(false);
  // Why the last start or stop failed, shown until one succeeds.
  const [timerError, setTimerError] = useState<string | null>(null);

  // Routines started by timers and events read the user shown at the time they run. The
  // effect comes before every other, so theirs already see the user of this render.
  const userRef = useRef<User | null>(null);
  useEffect(() => {
    userRef.current = user;
  }, [user]);

  // Whether the first auth check is still to end; and the user it made the shown one with its
  // totals and permissions fetched already, which the refresh effect below then skips once.
  const firstCheck = useRef(true);
  const refreshedFor = useRef<User | null>(null);

  const refreshTotals = useCallback(async (shown: User | null) => {
    if (!shown) return;
    const next: Record<string, string> = {};
    for (const project of shown.projects) {
      try {
        next[project.id] = await invoke<string>('get_project_today_total', {
          projectId: project.id,
        });
      } catch (failure) {
        console.error('Failed to fetch time for project', project.name, failure);
        next[project.id] = '00:00:00';
      }
    }
    // The same totals again keep the shown object: no render for them.
    setTotals((shown) => (sameTotals(shown, next) ? shown : next));
  }, []);

  const checkPermissions = useCallback(async (shown: User | null) => {
    try {
      const status = await invoke<PermissionStatus>('check_permissions');
      logPermissionStatus(status);
      if (status.accessibility && status.screenRecording) {
        setPermissionsOk(true);
        setDialogOpen(false);
      } else {
        setPermissionsOk(false);
        if (shown?.current_project_id) setDialogOpen(true);
      }
    } catch (failure) {
      console.error('Failed to check permissions status', failure);
    }
  }, []);

  const refreshProjects = useCallback(async (checked: User) => {
    try {
      const projects = await fetchProjects(checked.token);
      // While the list was on its way the user may have signed out or chosen a project, and an
      // upload may have renewed the tokens: only the new list is merged into what is stored
      // now, so none of that is undone.
      const latest = await invoke<User | null>('check_auth');
      if (latest && latest.uuid === checked.uuid) {
        const merged = { ...latest, projects };
        await invoke('login', { user: merged });
        setUser(merged);
      } else {
        setUser(latest);
      }
    } catch (failure) {
      console.error('Failed to refresh projects in background', failure);
    }
  }, []);

  const authCheck = useCallback(async () => {
    let checked: User | null = null;
    try {
      checked = await invoke<User | null>('check_auth');
      if (firstCheck.current && checked) {
        await Promise.all([refreshTotals(checked), checkPermissions(checked)]);
        refreshedFor.current = checked;
      }
      setUser(checked);
      try {
        setRunning(await invoke<boolean>('get_timer_status'));
      } catch (failure) {
        console.error('Failed to fetch timer status', failure);
      }
    } catch (failure) {
      console.error('Auth check failed', failure);
    } finally {
      firstCheck.current = false;
      setLoading(false);
    }
    if (checked && checked.token) await refreshProjects(checked);
  }, [refreshTotals, checkPermissions, refreshProjects]);

  // Mount: one auth check, then the four listeners for the page's lifetime.
  useEffect(() => {
    void authCheck();
    const totalsTimer = setInterval(() => void refreshTotals(userRef.current), kTotalsIntervalMs);
    return () => {
      clearInterval(totalsTimer);
    };
  }, [authCheck, refreshTotals]);
  useBridgeEvent('request-login', () => void authCheck());
  useBridgeEvent('logout-user', () => void authCheck());
  // A state update only when the minute changes: React may render a component once more even
  // for a value equal to its state.
  const minuteRef = useRef(timerMinute);
  useBridgeEvent<string>('time-update', (text) => {
    timer.set(text);
    const minute = minuteOf(text);
    if (minute === minuteRef.current) return;
    minuteRef.current = minute;
    setTimerMinute(minute);
  });
  useBridgeEvent<boolean>('timer-active', (active) => setRunning(active));

  // Each new shown user and each new minute of the timer text refresh the totals and the
  // permissions; the user the first auth check showed has them already.
  useEffect(() => {
    if (!user) return;
    if (user === refreshedFor.current) {
      refreshedFor.current = null;
      return;
    }
    void refreshTotals(user);
    void checkPermissions(user);
  }, [user, timerMinute, refreshTotals, checkPermissions]);

  const onGranted = useCallback(() => {
    setPermissionsOk(true);
    setDialogOpen(false);
  }, []);

  // Stable, so that the memoised project rows keep them across renders.
  const chooseProject = useCallback(async (project: Project) => {
    if (!userRef.current) return;
    try {
      await invoke('set_current_project', { projectId: project.id });
      setUser((shown) => (shown ? { ...shown, current_project_id: project.id } : shown));
      const status = await invoke<PermissionStatus>('check_permissions');
      if (!status.accessibility || !status.screenRecording) setDialogOpen(true);
    } catch (failure) {
      console.error('Failed to set project', failure);
    }
  }, []);

  async function toggleTimer() {
    const action = running ? 'stop' : 'start';
    try {
      await invoke(running ? 'stop_timer' : 'start_timer');
      setTimerError(null);
    } catch (failure) {
      console.error('Failed to toggle timer', failure);
      setTimerError(`Could not ${action} the timer: ${String(failure)}`);
    }
  }

  const logout = useCallback(async () => {
    await invoke('logout');
    await authCheck();
  }, [authCheck]);

  return {
    user,
    setUser,
    loading,
    timer,
    running,
    totals,
    permissionsOk,
    dialogOpen,
    timerError,
    onGranted,
    chooseProject,
    toggleTimer,
    logout,
  };
}
