import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { fetchProjects } from '../lib/api';
import type { PermissionStatus, Project, User } from '../lib/types';
import { logPermissionStatus } from '../lib/permissionLog';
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
 */
export function useTracker() {
  const [user, setUser] = useState<User | null>(null);
  const [loading, setLoading] = useState(true);
  const [timerText, setTimerText] = useState('--:--:--');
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

  const authCheck = useCallback(async () => {
    try {
      let checked = await invoke<User | null>('check_auth');
      if (checked && checked.token) {
        try {
          const projects = await fetchProjects(checked.token);
          // While the list was on its way the user may have signed out or chosen a project,
          // and an upload may have renewed the tokens: only the new list is merged into what
          // is stored now, so none of that is undone.
          const latest = await invoke<User | null>('check_auth');
          if (latest && latest.uuid === checked.uuid) {
            checked = { ...latest, projects };
            await invoke('login', { user: checked });
          } else {
            checked = latest;
          }
        } catch (failure) {
          console.error('Failed to refresh projects in background', failure);
        }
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
      setLoading(false);
    }
  }, []);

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

  const checkPermissions = useCallback(async () => {
    try {
      const status = await invoke<PermissionStatus>('check_permissions');
      logPermissionStatus(status);
      if (status.accessibility && status.screenRecording) {
        setPermissionsOk(true);
        setDialogOpen(false);
      } else {
        setPermissionsOk(false);
        if (userRef.current?.current_project_id) setDialogOpen(true);
      }
    } catch (failure) {
      console.error('Failed to check permissions status', failure);
    }
  }, []);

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
  useBridgeEvent<string>('time-update', (text) => setTimerText(text));
  useBridgeEvent<boolean>('timer-active', (active) => setRunning(active));

  // Each new shown user and each new timer text refresh the totals and the permissions.
  useEffect(() => {
    if (!user) return;
    void refreshTotals(user);
    void checkPermissions();
  }, [user, timerText, refreshTotals, checkPermissions]);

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
    timerText,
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
