import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import TrackerPage, { kLoadingTextDelayMs } from '../../src/pages/TrackerPage';
import { resetPermissionLog } from '../../src/lib/permissionLog';
import type { User } from '../../src/lib/types';
import { installFakeBridge, type FakeBridge } from './fake-bridge';
import { holdsText, installFakeServer } from './fake-server';

const stored: User = {
  uuid: 'acc-1',
  name: 'dana',
  email: 'dana@example.com',
  token: 'access-1',
  refresh_token: 'refresh-1',
  projects: [
    { id: 'p1', name: 'Old One' },
    { id: 'gone', name: 'Removed' },
  ],
  current_project_id: 'gone',
};

const serverProjects = [
  { id: 'p1', name: 'Alpha', color: 'red' },
  { id: 'p2', name: 'Beta' },
];

function rows() {
  return Array.from(document.querySelectorAll('[data-project-id]')).map((row) => ({
    id: row.getAttribute('data-project-id'),
    current: row.getAttribute('aria-current') === 'true',
    text: row.textContent,
  }));
}

let bridge: FakeBridge;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  resetPermissionLog();
});
afterEach(cleanup);

describe('auth check', () => {
  it('stays blank while check_auth is out, shows Loading... only when it takes long, then the login page', async () => {
    const cases = [
      { what: 'answer before the delay', answerAfterMs: kLoadingTextDelayMs - 50, loadingSeen: false },
      { what: 'answer after the delay', answerAfterMs: kLoadingTextDelayMs + 50, loadingSeen: true },
    ];
    vi.useFakeTimers();
    try {
      for (const c of cases) {
        cleanup();
        let answer!: (value: unknown) => void;
        bridge = installFakeBridge({ check_auth: () => new Promise((r) => (answer = r)) });
        installFakeServer({});
        render(<TrackerPage />);
        expect(document.body.textContent, c.what).toBe('');
        await act(async () => vi.advanceTimersByTimeAsync(c.answerAfterMs));
        expect(screen.queryByText('Loading...') !== null, c.what).toBe(c.loadingSeen);
        await act(async () => answer(null));
        await act(async () => vi.advanceTimersByTimeAsync(0));
        expect(screen.getByText('Welcome to Pellwick'), c.what).toBeTruthy();
        expect(screen.queryByText('Loading...'), c.what).toBeNull();
        expect(bridge.callsOf('login'), c.what).toHaveLength(0);
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it('first shows the tracker with its totals, permissions and running flag in place', async () => {
    // Each answer the first picture needs is held until the test lets it go: nothing of the
    // tracker may show before the last of them.
    const held: (() => void)[] = [];
    const hold = (value: unknown) => () =>
      new Promise((resolve) => held.push(() => resolve(value)));
    bridge = installFakeBridge({
      check_auth: () => ({ ...stored, token: '', current_project_id: null }),
      get_project_today_total: hold('01:05:00'),
      check_permissions: hold({ accessibility: false, screenRecording: true }),
      get_timer_status: hold(true),
    });
    installFakeServer({});
    render(<TrackerPage />);
    for (let answered = 0; answered < 4; ) {
      await waitFor(() => expect(held.length).toBeGreaterThan(0));
      expect(screen.queryByTestId('timer')).toBeNull();
      // The shell holds the other windows' pages back until this picture is complete.
      expect(bridge.windowCalls).not.toContain('ready');
      await act(async () => held.shift()!());
      answered += 1;
    }
    await screen.findByTestId('timer');
    // Reported once, after the complete picture.
    await waitFor(() => expect(bridge.windowCalls).toEqual(['ready']));
    expect(screen.getByTestId('today').textContent).toBe('TODAY: 2:10');
    expect(screen.getByRole('button', { name: 'Stop timer' })).toBeTruthy();
    // The refused permission is known: stopped, the start button would be grey.
    await act(async () => bridge.emit('timer-active', false));
    expect((screen.getByRole('button', { name: 'Start timer' }) as HTMLButtonElement).disabled).toBe(true);
    // The shown user's totals and permissions were fetched once, not again for its render.
    expect(bridge.callsOf('get_project_today_total')).toHaveLength(2);
    expect(bridge.callsOf('check_permissions')).toHaveLength(1);
  });

  it('refreshes the projects, stores the merged user and keeps the unlisted current project', async () => {
    bridge = installFakeBridge({ check_auth: () => stored, login: () => null });
    const seen = installFakeServer({
      'GET /v1/desktop/projects': () => ({ status: 200, body: { results: serverProjects } }),
    });
    render(<TrackerPage />);
    await screen.findByText('Beta');

    expect(seen).toHaveLength(1);
    expect(seen[0].url).toBe('http://127.0.0.1:9/v1/desktop/projects?projectType=pellwick');
    expect(seen[0].headers).toMatchObject({
      Authorization: 'Bearer access-1',
      'x-app-source': 'desktop',
    });
    expect(bridge.callsOf('login')).toEqual([
      {
        user: {
          ...stored,
          projects: [
            { id: 'p1', name: 'Alpha' },
            { id: 'p2', name: 'Beta' },
          ],
          current_project_id: 'gone',
        },
      },
    ]);
    // The listed current project is gone: the first project is shown, no row marked.
    expect(screen.getByTestId('display-project').textContent).toBe('Alpha');
    expect(rows().map((r) => [r.id, r.current])).toEqual([
      ['p1', false],
      ['p2', false],
    ]);
  });

  it('keeps the stored projects when the refresh fails, and still shows the user', async () => {
    bridge = installFakeBridge({ check_auth: () => stored, login: () => null });
    installFakeServer({
      'GET /v1/desktop/projects': () => ({ status: 401, body: {} }),
    });
    render(<TrackerPage />);
    await screen.findByText('Old One');
    await waitFor(() =>
      expect(console.error).toHaveBeenCalledWith(
        'Failed to refresh projects in background',
        expect.objectContaining({ message: 'Request failed with status code 401' }),
      ),
    );
    expect(bridge.callsOf('login')).toHaveLength(0);
    expect(screen.getByText('Old One')).toBeTruthy();
    // The logged failure does not carry the bearer token.
    expect(holdsText(vi.mocked(console.error).mock.calls, 'access-1')).toBe(false);
  });

  it('merges the new list into what is stored when the list arrives, undoing nothing', async () => {
    const renewed: User = {
      ...stored,
      token: 'access-2',
      refresh_token: 'refresh-2',
      current_project_id: 'p2',
    };
    // `shows`: what the page shows once the list has been dealt with.
    const cases: { what: string; meanwhile: User | null; saved: User[]; shows: string }[] = [
      {
        what: 'tokens renewed and a project chosen meanwhile',
        meanwhile: renewed,
        shows: 'Beta',
        saved: [
          {
            ...renewed,
            projects: [
              { id: 'p1', name: 'Alpha' },
              { id: 'p2', name: 'Beta' },
            ],
          },
        ],
      },
      { what: 'signed out meanwhile', meanwhile: null, saved: [], shows: 'Welcome to Pellwick' },
      {
        what: 'another account signed in meanwhile',
        meanwhile: { ...renewed, uuid: 'acc-2', name: 'erin' },
        saved: [],
        shows: 'erin',
      },
    ];
    for (const c of cases) {
      cleanup();
      bridge = installFakeBridge({ check_auth: () => stored, login: () => null });
      installFakeServer({
        'GET /v1/desktop/projects': () => {
          bridge.commands.check_auth = () => c.meanwhile;
          return { status: 200, body: { results: serverProjects } };
        },
      });
      render(<TrackerPage />);
      await waitFor(() => expect(bridge.callsOf('check_auth')).toHaveLength(2));
      expect(await screen.findAllByText(c.shows), c.what).not.toHaveLength(0);
      expect(bridge.callsOf('login'), c.what).toEqual(c.saved.map((user) => ({ user })));
    }
  });

  it('shows the stored user with its totals while the project list is on its way', async () => {
    let reply!: () => void;
    bridge = installFakeBridge({ check_auth: () => stored, login: () => null });
    installFakeServer({
      'GET /v1/desktop/projects': () =>
        new Promise((resolve) => {
          reply = () => resolve({ status: 200, body: { results: serverProjects } });
        }),
    });
    render(<TrackerPage />);
    await screen.findByText('Old One');
    expect(rows().map((r) => r.id)).toEqual(['gone', 'p1']);
    expect(screen.getByTestId('timer')).toBeTruthy();
    await waitFor(() => expect(reply).toBeDefined());
    expect(bridge.callsOf('login')).toHaveLength(0);
    await act(async () => reply());
    await screen.findByText('Beta');
    expect(rows().map((r) => r.id)).toEqual(['p1', 'p2']);
    // The new list's totals are asked for as well.
    await waitFor(() =>
      expect(bridge.callsOf('get_project_today_total')).toContainEqual({ projectId: 'p2' }),
    );
  });

  it('a logout-user event leads through check_auth to the login page', async () => {
    bridge = installFakeBridge({ check_auth: () => ({ ...stored, token: '' }) });
    installFakeServer({});
    render(<TrackerPage />);
    await screen.findByText('Old One');
    expect(bridge.listeners('logout-user')).toBe(1);
    bridge.commands.check_auth = () => null;
    await act(async () => bridge.emit('logout-user', null));
    expect(await screen.findByText('Welcome to Pellwick')).toBeTruthy();
  });
});

describe('tracker layout', () => {
  const signedIn: User = {
    ...stored,
    token: '',
    projects: [
      { id: 'p1', name: 'Alpha' },
      { id: 'p2', name: 'Beta' },
      { id: 'p3', name: 'Gamma' },
    ],
    current_project_id: 'p2',
  };

  // React commits of the page rendered by renderSignedIn.
  let commits = 0;
  async function renderSignedIn(commands = {}) {
    bridge = installFakeBridge({
      check_auth: () => signedIn,
      get_project_today_total: ({ projectId }) =>
        ({ p1: '01:30:00', p2: '00:45:30', p3: '100:00:00' })[projectId as string],
      set_current_project: () => null,
      start_timer: () => null,
      stop_timer: () => null,
      ...commands,
    });
    installFakeServer({});
    commits = 0;
    render(
      <Profiler id="page" onRender={() => (commits += 1)}>
        <TrackerPage />
      </Profiler>,
    );
    await waitFor(() => expect(screen.getByTestId('today').textContent).toBe('TODAY: 102:15'));
  }

  it('orders the current project first and shows totals and the timer', async () => {
    await renderSignedIn();
    expect(rows()).toEqual([
      { id: 'p2', current: true, text: 'Beta00:45' },
      { id: 'p1', current: false, text: 'Alpha01:30' },
      { id: 'p3', current: false, text: 'Gamma100:00' },
    ]);
    expect(screen.getByTestId('timer').textContent).toBe('00:00:00');
    await act(async () => bridge.emit('time-update', '00:45:31'));
    expect(screen.getByTestId('timer').textContent).toBe('00:45:31');
    await act(async () => bridge.emit('time-update', '--:--:--'));
    expect(screen.getByTestId('timer').textContent).toBe('00:00:00');
  });

  it('a project choice stores the id, marks the row and checks the permissions', async () => {
    await renderSignedIn({
      check_permissions: () => ({ accessibility: true, screenRecording: false }),
    });
    // The page's own permission check already opened the dialog (current project set).
    expect(await screen.findByText('System Permissions')).toBeTruthy();
    const before = bridge.callsOf('check_permissions').length;
    fireEvent.click(document.querySelector('[data-project-id="p3"]')!);
    await waitFor(() => expect(bridge.callsOf('set_current_project')).toEqual([{ projectId: 'p3' }]));
    await waitFor(() => expect(rows()[0]).toMatchObject({ id: 'p3', current: true }));
    expect(bridge.callsOf('check_permissions').length).toBeGreaterThan(before);
    expect(screen.getByTestId('display-project').textContent).toBe('Gamma');
  });

  it('start/stop calls by the running flag, which only timer-active changes', async () => {
    await renderSignedIn();
    const button = () => screen.getByRole('button', { name: /timer/ });
    fireEvent.click(button());
    await waitFor(() => expect(bridge.callsOf('start_timer')).toHaveLength(1));
    expect(button().getAttribute('aria-label')).toBe('Start timer');
    await act(async () => bridge.emit('timer-active', true));
    fireEvent.click(button());
    await waitFor(() => expect(bridge.callsOf('stop_timer')).toHaveLength(1));
    expect(bridge.callsOf('start_timer')).toHaveLength(1);
  });

  it('a start the core refuses is shown under the button until a start succeeds', async () => {
    let refuse = true;
    await renderSignedIn({
      start_timer: () => {
        if (refuse) throw 'attempt to write a readonly database';
        return null;
      },
    });
    const button = () => screen.getByRole('button', { name: /timer/ });
    fireEvent.click(button());
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Could not start the timer: attempt to write a readonly database',
    );
    expect(button().getAttribute('aria-label')).toBe('Start timer');
    refuse = false;
    fireEvent.click(button());
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  it('without permissions the start button is disabled while stopped, enabled while running', async () => {
    await renderSignedIn({
      check_permissions: () => ({ accessibility: false, screenRecording: false }),
    });
    const button = () => screen.getByRole('button', { name: /timer/ }) as HTMLButtonElement;
    await waitFor(() => expect(button().disabled).toBe(true));
    await act(async () => bridge.emit('timer-active', true));
    expect(button().disabled).toBe(false);
  });

  it('a failing total shows 00:00 for its project and is logged with its name', async () => {
    bridge = installFakeBridge({
      check_auth: () => signedIn,
      get_project_today_total: ({ projectId }) => {
        if (projectId === 'p1') throw 'database is locked';
        return '00:10:00';
      },
    });
    installFakeServer({});
    render(<TrackerPage />);
    await waitFor(() => expect(screen.getByTestId('today').textContent).toBe('TODAY: 0:20'));
    expect(rows().find((r) => r.id === 'p1')?.text).toBe('Alpha00:00');
    expect(console.error).toHaveBeenCalledWith(
      'Failed to fetch time for project',
      'Alpha',
      'database is locked',
    );
  });

  it('a new second changes only the pill; a new minute refreshes totals and permissions', async () => {
    await renderSignedIn();
    await act(async () => bridge.emit('time-update', '00:45:30'));
    await waitFor(() => expect(bridge.callsOf('check_permissions')).toHaveLength(2));
    const infoLines = () =>
      vi.mocked(console.info).mock.calls.filter((call) => typeof call[0] === 'object').length;
    const pill = screen.getByTestId('timer');
    const cases = [
      { text: '00:45:31', refreshes: 0 },
      { text: '00:45:59', refreshes: 0 },
      { text: '00:46:00', refreshes: 1 },
      { text: '00:46:01', refreshes: 0 },
      { text: '--:--:--', refreshes: 1 },
      { text: '00:00:00', refreshes: 1 },
      { text: '100:00:00', refreshes: 1 },
    ];
    for (const c of cases) {
      const checks = bridge.callsOf('check_permissions').length;
      const totals = bridge.callsOf('get_project_today_total').length;
      const commitsBefore = commits;
      const changed = new Set<Node>();
      const observer = new MutationObserver((records) => {
        for (const record of records) changed.add(record.target);
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      await act(async () => bridge.emit('time-update', c.text));
      await waitFor(() =>
        expect(bridge.callsOf('check_permissions').length, c.text).toBe(checks + c.refreshes),
      );
      await waitFor(() =>
        expect(bridge.callsOf('get_project_today_total').length, c.text).toBe(totals + 3 * c.refreshes),
      );
      observer.disconnect();
      expect(pill.textContent, c.text).toBe(c.text === '--:--:--' ? '00:00:00' : c.text);
      if (c.refreshes === 0) {
        // The pill's one text is all the page touched, and React rendered nothing for it.
        expect([...changed].every((node) => pill.contains(node)), c.text).toBe(true);
        expect(changed.size, c.text).toBeGreaterThan(0);
        expect(commits, c.text).toBe(commitsBefore);
      }
    }
    // An unchanged permission answer is written once.
    expect(infoLines()).toBe(1);
  });

  it('refreshes the totals every 60 s while the timer text stays the same', async () => {
    vi.useFakeTimers();
    try {
      bridge = installFakeBridge({ check_auth: () => signedIn });
      installFakeServer({});
      render(<TrackerPage />);
      await act(async () => vi.advanceTimersByTimeAsync(0));
      const totalsCalls = () => bridge.callsOf('get_project_today_total').length;
      expect(totalsCalls()).toBe(3);
      await act(async () => vi.advanceTimersByTimeAsync(59_000));
      expect(totalsCalls()).toBe(3);
      await act(async () => vi.advanceTimersByTimeAsync(1_000));
      expect(totalsCalls()).toBe(6);
      // A new timer text triggers one more refresh at once.
      await act(async () => bridge.emit('time-update', '00:00:01'));
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(totalsCalls()).toBe(9);
    } finally {
      vi.useRealTimers();
    }
  });
});
