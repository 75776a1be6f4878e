// A stand-in for the shell's bridge object: commands answer from a table the test fills,
// every call is recorded, and the test emits events itself.
import type { PellwickBridge } from '../../src/bridge';

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: { command: string; args: Record<string, unknown> }[];
  windowCalls: string[];
  /** Command answers; a function runs with the arguments, and a thrown value rejects the call. */
  commands: Record<string, Handler>;
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
  callsOf(command: string): Record<string, unknown>[];
}

export function installFakeBridge(commands: Record<string, Handler> = {}): FakeBridge {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const fake: FakeBridge = {
    calls: [],
    windowCalls: [],
    commands: {
      check_auth: () => null,
      get_timer_status: () => false,
      check_permissions: () => ({ accessibility: true, screenRecording: true }),
      get_project_today_total: () => '00:00:00',
      ...commands,
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
    listeners: (event) => listeners.get(event)?.size ?? 0,
    callsOf: (command) => fake.calls.filter((c) => c.command === command).map((c) => c.args),
  };
  const windowOp = (name: string) => async () => {
    fake.windowCalls.push(name);
  };
  const bridge: PellwickBridge = {
    serverRoot: 'http://127.0.0.1:9',
    async invoke(command, args) {
      fake.calls.push({ command, args });
      const handler = fake.commands[command];
      if (!handler) throw `Command ${command} not found`;
      return structuredClone(await handler(args));
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
    show: windowOp('show'),
    hide: windowOp('hide'),
    setFocus: windowOp('setFocus'),
    ready: windowOp('ready'),
  };
  window.__PELLWICK__ = bridge;
  return fake;
}
