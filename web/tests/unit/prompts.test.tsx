import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import IdlePrompt from '../../src/pages/IdlePrompt';
import QuitPrompt from '../../src/pages/QuitPrompt';
import PermissionsDialog from '../../src/components/PermissionsDialog';
import LoginPage from '../../src/pages/LoginPage';
import { installFakeBridge } from './fake-bridge';
import { holdsText, installFakeServer } from './fake-server';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(cleanup);

describe('idle prompt', () => {
  it('waits without buttons until idle_ended, then shows and focuses its window', async () => {
    const bridge = installFakeBridge();
    render(<IdlePrompt />);
    expect(screen.getByText('Waiting for idle status...')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
    await waitFor(() => expect(bridge.listeners('idle_ended')).toBe(1));
    await act(async () => bridge.emit('idle_ended', 330));
    expect(screen.getByTestId('idle-text').textContent).toBe(
      'We detected no activity for 5 minutes and 30 seconds. Would you like to include this time in your session?',
    );
    expect(bridge.windowCalls).toEqual(['show', 'setFocus']);
  });

  it.each([
    [59, '0 minutes and 59 seconds'],
    [3600, '60 minutes and 0 seconds'],
  ])('%i seconds read %s', async (seconds, text) => {
    const bridge = installFakeBridge();
    render(<IdlePrompt />);
    await waitFor(() => expect(bridge.listeners('idle_ended')).toBe(1));
    await act(async () => bridge.emit('idle_ended', seconds));
    expect(screen.getByText(text)).toBeTruthy();
  });

  it.each([
    ['Keep Time', true],
    ['Discard Time', false],
  ])('%s sends the idle time with keep=%s, then hides the window', async (label, keep) => {
    const bridge = installFakeBridge({ process_idle_choice: () => null });
    render(<IdlePrompt />);
    await waitFor(() => expect(bridge.listeners('idle_ended')).toBe(1));
    await act(async () => bridge.emit('idle_ended', 330));
    fireEvent.click(screen.getByText(label));
    await waitFor(() => expect(bridge.windowCalls).toContain('hide'));
    expect(bridge.callsOf('process_idle_choice')).toEqual([{ idleTime: 330, keep }]);
  });

  it('a rejected choice is logged and the window stays', async () => {
    const bridge = installFakeBridge({
      process_idle_choice: () => {
        throw 'no such table: sessions';
      },
    });
    render(<IdlePrompt />);
    await waitFor(() => expect(bridge.listeners('idle_ended')).toBe(1));
    await act(async () => bridge.emit('idle_ended', 400));
    fireEvent.click(screen.getByText('Keep Time'));
    await waitFor(() =>
      expect(console.error).toHaveBeenCalledWith(
        'Failed to process idle choice',
        'no such table: sessions',
      ),
    );
    expect(bridge.windowCalls).not.toContain('hide');
    expect(screen.getByText('Keep Time')).toBeTruthy();
  });
});

describe('pending-uploads prompt', () => {
  it('does not show itself on load; Cancel hides, Upload & Quit calls the core', async () => {
    const bridge = installFakeBridge({ upload_and_quit: () => new Promise(() => {}) });
    render(<QuitPrompt />);
    expect(bridge.windowCalls).toEqual([]);
    fireEvent.click(screen.getByText('Cancel'));
    await waitFor(() => expect(bridge.windowCalls).toEqual(['hide']));
    fireEvent.click(screen.getByText('Upload & Quit'));
    await waitFor(() => expect(bridge.callsOf('upload_and_quit')).toEqual([{}]));
  });
});

describe('permissions dialog', () => {
  function rowState(typeName: string) {
    const row = document.querySelector(`[data-permission="${typeName}"]`)!;
    return {
      active: row.textContent!.includes('Active'),
      enable: row.querySelector('button')?.textContent ?? null,
    };
  }

  it('shows granted and missing rows, and Enable opens that setting', async () => {
    const bridge = installFakeBridge({
      check_permissions: () => ({ accessibility: true, screenRecording: false }),
      open_permissions_settings: () => null,
    });
    const onGranted = vi.fn();
    render(<PermissionsDialog onGranted={onGranted} />);
    // Both start as missing until the first answer.
    expect(rowState('accessibility')).toEqual({ active: false, enable: 'Enable' });
    await waitFor(() => expect(rowState('accessibility')).toEqual({ active: true, enable: null }));
    expect(rowState('screenRecording')).toEqual({ active: false, enable: 'Enable' });
    fireEvent.click(screen.getByText('Enable'));
    await waitFor(() =>
      expect(bridge.callsOf('open_permissions_settings')).toEqual([{ typeName: 'screenRecording' }]),
    );
    expect(onGranted).not.toHaveBeenCalled();
  });

  it('checks every 1.5 s and reports the grant once both are true', async () => {
    vi.useFakeTimers();
    try {
      let granted = false;
      const bridge = installFakeBridge({
        check_permissions: () => ({ accessibility: true, screenRecording: granted }),
      });
      const onGranted = vi.fn();
      render(<PermissionsDialog onGranted={onGranted} />);
      await act(async () => vi.advanceTimersByTimeAsync(1500));
      expect(bridge.callsOf('check_permissions')).toHaveLength(2);
      granted = true;
      await act(async () => vi.advanceTimersByTimeAsync(1500));
      expect(onGranted).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('login page', () => {
  async function signIn(password = 'pw') {
    fireEvent.change(screen.getByPlaceholderText('you@example.com'), {
      target: { value: 'demo@example.com' },
    });
    fireEvent.change(screen.getByPlaceholderText('••••••••'), { target: { value: password } });
    fireEvent.click(screen.getByText('Sign In'));
  }

  const signInReply = {
    account: { id: 'acc-1', name: 'Demo', email: 'demo@example.com' },
    credentials: { access: { token: 'A' }, refresh: { token: 'R' } },
  };

  it('a rejected login command shows "Invalid email or password"', async () => {
    installFakeBridge({
      login: () => {
        throw 'UNIQUE constraint failed: projects.id';
      },
    });
    installFakeServer({
      'POST /v1/auth/login': () => ({ status: 200, body: signInReply }),
      'GET /v1/desktop/projects': () => ({ status: 200, body: { results: [] } }),
    });
    const onLogin = vi.fn();
    render(<LoginPage onLogin={onLogin} />);
    await signIn();
    expect((await screen.findByRole('alert')).textContent).toBe('Invalid email or password');
    expect(onLogin).not.toHaveBeenCalled();
    expect((screen.getByPlaceholderText('you@example.com') as HTMLInputElement).value).toBe(
      'demo@example.com',
    );
  });

  it('a reply without credentials shows the script error and sends no project request', async () => {
    installFakeBridge();
    const seen = installFakeServer({
      'POST /v1/auth/login': () => ({ status: 200, body: { account: signInReply.account } }),
    });
    render(<LoginPage onLogin={vi.fn()} />);
    await signIn();
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/access/);
    expect(seen.map((r) => r.method)).toEqual(['POST']);
    expect(seen[0].body).toEqual({ email: 'demo@example.com', password: 'pw' });
  });

  it('a refused sign-in shows its status and logs no password', async () => {
    installFakeBridge();
    const seen = installFakeServer({
      'POST /v1/auth/login': () => ({ status: 401, body: {} }),
    });
    render(<LoginPage onLogin={vi.fn()} />);
    await signIn('s3cret-Pass');
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Request failed with status code 401',
    );
    expect(seen.map((r) => r.method)).toEqual(['POST']);
    expect(console.error).toHaveBeenCalledWith(
      'Login failed',
      expect.objectContaining({ message: 'Request failed with status code 401', status: 401 }),
    );
    expect(holdsText(vi.mocked(console.error).mock.calls, 's3cret-Pass')).toBe(false);
  });

  it('the button is disabled while a field is empty', () => {
    installFakeBridge();
    render(<LoginPage onLogin={vi.fn()} />);
    const button = screen.getByText('Sign In') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('you@example.com'), { target: { value: 'a@b' } });
    expect(button.disabled).toBe(true);
  });
});
