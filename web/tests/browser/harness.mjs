// Test harness for the page in a real browser: a static server for the built page
// ($PELLWICK_WEB_DIST, the build folder's web/dist, set by CTest), a scripted API
// server, Debian's Chromium driven by playwright-core, and the fake shell bridge.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

if (!process.env.PELLWICK_WEB_DIST) {
  throw new Error('PELLWICK_WEB_DIST is not set: run the browser tests through CTest');
}
export const kDist = join(process.env.PELLWICK_WEB_DIST, '/');

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
};

function listen(server) {
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`));
  });
}

/** Serves the built page the way the shell does: an unknown path gets the entry document. */
export async function startStaticServer() {
  const server = http.createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    let file = join(kDist, path);
    if (!file.startsWith(kDist) || !existsSync(file) || statSync(file).isDirectory()) {
      file = join(kDist, 'index.html');
    }
    res.writeHead(200, { 'Content-Type': kTypes[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  const url = await listen(server);
  return { url, close: () => new Promise((r) => server.close(r)) };
}

/**
 * A scripted API server. `routes` maps "METHOD /path" to a function of the request returning
 * {status, body}; every request except CORS preflights is recorded.
 */
export async function startStubServer(routes = {}) {
  const seen = [];
  const server = http.createServer((req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': 'content-type, authorization, x-app-source',
      'Access-Control-Allow-Methods': 'GET, POST',
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    let raw = '';
    req.on('data', (chunk) => (raw += chunk));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      const request = { method: req.method, path: url.pathname, query: url.search, headers: req.headers, raw };
      seen.push(request);
      const route = stub.routes[`${req.method} ${url.pathname}`];
      const { status, body } = route ? route(request) : { status: 404, body: { error: 'not found' } };
      res.writeHead(status, { ...cors, 'Content-Type': 'application/json' });
      res.end(JSON.stringify(body));
    });
  });
  const stub = { routes, seen, url: await listen(server), close: () => new Promise((r) => server.close(r)) };
  return stub;
}

/**
 * The reference server, seeded with the demo account and answering CORS for `pageOrigin`, or
 * null when this build has no server. It listens on a port the kernel picks and says which on
 * its first line, so no other process can be taken for it.
 */
export async function startReferenceServer(binary, password, pageOrigin) {
  if (!binary || !existsSync(binary)) return null;
  const dir = mkdtempSync(join(tmpdir(), 'pellwick-web-server-'));
  const db = join(dir, 'server.db');
  await new Promise((resolve, reject) => {
    const seed = spawn(binary, ['seed-demo', '--db', db], { stdio: ['pipe', 'inherit', 'inherit'] });
    seed.on('error', reject);
    seed.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`seed-demo exited ${code}`))));
    seed.stdin.end(`${password}\n`);
  });
  const args = ['serve', '--db', db, '--listen', '127.0.0.1:0', '--cors-origin', pageOrigin, '--quiet'];
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  // The server's announcement: "pellwick-server listening on http://127.0.0.1:PORT/v1".
  const url = await new Promise((resolve, reject) => {
    let said = '';
    const onData = (chunk) => {
      said += chunk;
      const found = /listening on (http:\/\/127\.0\.0\.1:\d+)\/v1/.exec(said);
      if (!found) return;
      child.stdout.off('data', onData);
      child.stdout.resume(); // later output is not read, and must not fill the pipe
      resolve(found[1]);
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.on('exit', (code) => reject(new Error(`reference server exited ${code}: ${said}`)));
  });
  return {
    url,
    async close() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'pellwick-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  // A missing element fails the test in seconds instead of after Playwright's 30 s.
  context.setDefaultTimeout(10_000);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Runs in the page before its script: defines window.__PELLWICK__ the way the shell does, with
 * commands answered from `config` and every call recorded in window.__fake.
 */
function fakeBridge(config) {
  const listeners = {};
  const state = {
    user: config.user ?? null,
    running: false,
    permissions: config.permissions ?? { accessibility: true, screenRecording: true },
    totals: config.totals ?? {},
    calls: [],
    windowCalls: [],
  };
  const emit = (event, payload) => (listeners[event] ?? []).slice().forEach((h) => h(payload));
  const commands = {
    check_auth: () => state.user,
    login: ({ user }) => {
      state.user = user;
      return null;
    },
    logout: () => {
      state.user = null;
      return null;
    },
    get_timer_status: () => state.running,
    start_timer: () => {
      state.running = true;
      emit('timer-active', true);
      return null;
    },
    stop_timer: () => {
      state.running = false;
      emit('timer-active', false);
      return null;
    },
    set_current_project: ({ projectId }) => {
      if (state.user) state.user.current_project_id = projectId;
      return null;
    },
    get_project_today_total: ({ projectId }) => state.totals[projectId] ?? '00:00:00',
    check_permissions: () => state.permissions,
    open_permissions_settings: () => null,
    process_idle_choice: () => null,
    upload_and_quit: () => new Promise(() => {}),
  };
  window.__fake = { state, emit };
  window.__PELLWICK__ = {
    serverRoot: config.serverRoot,
    invoke(command, args) {
      state.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const handler = commands[command];
      if (!handler) return Promise.reject(`Command ${command} not found`);
      return Promise.resolve(handler(args)).then((v) => JSON.parse(JSON.stringify(v ?? null)));
    },
    listen(event, handler) {
      (listeners[event] ??= []).push(handler);
      return Promise.resolve(() => {
        listeners[event] = listeners[event].filter((h) => h !== handler);
      });
    },
    show: () => Promise.resolve(void state.windowCalls.push('show')),
    hide: () => Promise.resolve(void state.windowCalls.push('hide')),
    setFocus: () => Promise.resolve(void state.windowCalls.push('setFocus')),
    ready: () => Promise.resolve(void state.windowCalls.push('ready')),
  };
}

/** Opens `path` of the page in a window of the given size, with the fake bridge in place. */
export async function openPage(context, pageUrl, path, config, size = { width: 800, height: 600 }) {
  const page = await context.newPage();
  await page.setViewportSize(size);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const requests = [];
  page.on('request', (r) => {
    if (!r.url().startsWith(pageUrl)) requests.push({ method: r.method(), url: r.url() });
  });
  await page.addInitScript(fakeBridge, config);
  await page.goto(pageUrl + path);
  return { page, errors, requests, calls: () => page.evaluate(() => window.__fake.state.calls) };
}
