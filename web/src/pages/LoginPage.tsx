import { useEffect, useState, type FormEvent } from 'react';
import { invoke } from '../bridge';
import { fetchProjects, signIn } from '../lib/api';
import type { User } from '../lib/types';
import { BoltIcon } from '../components/icons';

interface Props {
  /** Receives the user once the core has stored it. */
  onLogin: (user: User) => void;
}

/** The core rejects with a plain text; anything else that fails is an Error with a message. */
function errorText(failure: unknown): string {
  return failure instanceof Error ? failure.message : 'Invalid email or password';
}

/** Both background drawings slide in shortly after the page appears. */
function useEntrance(delayMs: number): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setShown(true), delayMs);
    return () => clearTimeout(timer);
  }, [delayMs]);
  return shown;
}

function entranceStyle(shown: boolean, shiftPx: number) {
  return {
    opacity: shown ? 1 : 0,
    transform: shown ? 'translateY(0)' : `translateY(${shiftPx}px)`,
    transition: 'opacity 0.5s ease-in, transform 0.5s ease-in',
  };
}

const labelClass = 'mb-1.5 block text-[11px] font-semibold tracking-wider text-gray-400 uppercase';
const fieldClass =
  'w-full rounded-lg border border-gray-100 bg-gray-50 px-3 py-2 text-sm text-gray-800 ' +
  'outline-none transition-colors focus:border-primary focus:ring-2 focus:ring-primary/10 ' +
  'disabled:opacity-50';

export default function LoginPage({ onLogin }: Props) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const topShown = useEntrance(100);
  const bottomShown = useEntrance(300);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (!email || !password) return;
    setBusy(true);
    setError(null);
    try {
      const reply = await signIn(email, password);
      const token = reply.credentials.access.token;
      const projects = await fetchProjects(token);
      const user: User = {
        uuid: reply.account.id,
        name: reply.account.name,
        email: reply.account.email,
        token,
        refresh_token: reply.credentials.refresh.token,
        projects,
        current_project_id: projects.length > 0 ? projects[0].id : null,
      };
      await invoke('login', { user });
      onLogin(user);
    } catch (failure) {
      console.error('Login failed', failure);
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  const empty = !email || !password;

  return (
    <div className="relative flex h-full w-full items-center justify-center overflow-hidden bg-linear-to-b from-gray-900 to-black">
      <img
        id="design-element-1"
        src="/ellipse.svg"
        alt=""
        className="pointer-events-none absolute top-0 left-64 h-72 w-[650px] object-cover"
        style={entranceStyle(topShown, -100)}
      />
      <img
        id="design-element-2"
        src="/ellipse-2.svg"
        alt=""
        className="pointer-events-none absolute bottom-0 -left-20 h-72 w-[650px] object-cover"
        style={entranceStyle(bottomShown, 100)}
      />

      <div className="relative w-full max-w-[340px] -translate-y-5 rounded-2xl border border-white/20 bg-white/95 p-7 shadow-2xl backdrop-blur-md">
        <div className="mb-6 flex flex-col items-center text-center">
          <div className="mb-4 flex size-12 -rotate-3 items-center justify-center rounded-xl bg-primary text-white">
            <BoltIcon className="size-7" />
          </div>
          <h1 className="text-xl font-bold text-gray-900">Welcome to Pellwick</h1>
          <p className="mt-1 text-xs text-gray-500">Sign in to your account</p>
        </div>

        <form className="space-y-3.5" noValidate onSubmit={submit}>
          {error !== null && (
            <div
              role="alert"
              className="rounded-lg border border-red-100 bg-red-50 px-3 py-2 text-xs text-red-600"
            >
              {error}
            </div>
          )}
          <div>
            <label htmlFor="email" className={labelClass}>
              Email
            </label>
            <input
              id="email"
              type="email"
              autoComplete="off"
              placeholder="you@example.com"
              className={fieldClass}
              value={email}
              disabled={busy}
              onChange={(e) => setEmail(e.target.value)}
            />
          </div>
          <div>
            <label htmlFor="password" className={labelClass}>
              Password
            </label>
            <input
              id="password"
              type="password"
              autoComplete="off"
              placeholder="••••••••"
              className={fieldClass}
              value={password}
              disabled={busy}
              onChange={(e) => setPassword(e.target.value)}
            />
          </div>
          <button
            type="submit"
            disabled={busy || empty}
            className="flex w-full items-center justify-center gap-2 rounded-lg bg-primary py-2.5 text-sm font-semibold text-white transition enabled:hover:opacity-90 enabled:active:scale-[0.97] disabled:cursor-not-allowed disabled:opacity-70"
          >
            {busy ? (
              <>
                <span className="size-4 animate-spin rounded-full border-2 border-white border-t-transparent" />
                Signing in...
              </>
            ) : (
              'Sign In'
            )}
          </button>
        </form>

        <p className="mt-6 text-center text-[10px] tracking-widest text-gray-400 uppercase">
          Pellwick Desktop 2.0
        </p>
      </div>
    </div>
  );
}
