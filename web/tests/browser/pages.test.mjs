// The built page in Chromium: the sign-in flows against a scripted server and, when this build
// has it, the reference server; the other screens with the fake bridge. Screenshots go to
// $PELLWICK_SCREENSHOT_DIR (set by CTest, in the build folder) for review.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import {
  kDist,
  launchBrowser,
  openPage,
  startReferenceServer,
  startStaticServer,
  startStubServer,
} from './harness.mjs';

const kShots = process.env.PELLWICK_SCREENSHOT_DIR ?? `${kDist}../web-screenshots/`;
const kDemoPassword = 'demo-password-123';

assert.ok(existsSync(`${kDist}index.html`), `${kDist} is missing: build the page first`);
mkdirSync(kShots, { recursive: true });

let site;
let browser;

before(async () => {
  site = await startStaticServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await site?.close();
});

async function fillAndSubmit(page, email, password) {
  await page.fill('#email', email);
  await page.fill('#password', password);
  await page.click('button[type=submit]');
}

async function projectRows(page) {
  await page.waitForSelector('[data-project-id]');
  return page.$$eval('[data-project-id]', (rows) =>
    rows.map((r) => ({
      id: r.getAttribute('data-project-id'),
      name: r.querySelector('span.truncate').textContent,
      current: r.getAttribute('aria-current') === 'true',
    })),
  );
}

const alertText = (page) => page.locator('[role=alert]').textContent();

describe('sign-in against a scripted server', () => {
  const account = { id: 'acc-7', name: 'Robin Vale', email: 'robin@example.com' };
  const credentials = { access: { token: 'acc-token' }, refresh: { token: 'ref-token' } };
  const projects = [
    { id: 'p-2', name: 'Website Redesign', archived: false },
    { id: 'p-1', name: 'Mobile App' },
  ];
  let stub;

  before(async () => {
    stub = await startStubServer();
  });
  after(() => stub.close());

  function script(loginStatus, projectsReply) {
    stub.seen.length = 0;
    stub.routes['POST /v1/auth/login'] = () =>
      loginStatus === 200
        ? { status: 200, body: { account, credentials } }
        : { status: loginStatus, body: { message: 'bad credentials' } };
    stub.routes['GET /v1/desktop/projects'] = () => projectsReply;
  }

  it('signs in and shows the tracker page with the projects in server order', async () => {
    script(200, { status: 200, body: { results: projects, total: 2 } });
    const { page, calls, errors } = await openPage(browser.context, site.url, '/', {
      serverRoot: stub.url,
      totals: { 'p-2': '01:30:00', 'p-1': '00:45:30' },
    });
    await page.waitForSelector('text=Welcome to Pellwick');
    // Let the entrance of both drawings finish before the picture.
    await page.waitForFunction(
      () => getComputedStyle(document.getElementById('design-element-2')).opacity === '1',
    );
    await page.waitForTimeout(600);
    await page.screenshot({ path: `${kShots}/login.png` });

    await fillAndSubmit(page, 'robin@example.com', 's3cret pass');
    assert.deepEqual(await projectRows(page), [
      { id: 'p-2', name: 'Website Redesign', current: true },
      { id: 'p-1', name: 'Mobile App', current: false },
    ]);
    await page.waitForFunction(
      () => document.querySelector('[data-testid=today]').textContent === 'TODAY: 2:15',
    );

    const [signIn, list] = stub.seen;
    assert.equal(signIn.method, 'POST');
    assert.equal(signIn.raw, '{"email":"robin@example.com","password":"s3cret pass"}');
    assert.equal(list.query, '?projectType=pellwick');
    assert.equal(list.headers.authorization, 'Bearer acc-token');
    assert.equal(list.headers['x-app-source'], 'desktop');

    const logins = (await calls()).filter((c) => c.command === 'login');
    assert.deepEqual(logins, [
      {
        command: 'login',
        args: {
          user: {
            uuid: 'acc-7',
            name: 'Robin Vale',
            email: 'robin@example.com',
            token: 'acc-token',
            refresh_token: 'ref-token',
            projects: [
              { id: 'p-2', name: 'Website Redesign' },
              { id: 'p-1', name: 'Mobile App' },
            ],
            current_project_id: 'p-2',
          },
        },
      },
    ]);
    const stored = await page.evaluate(() => ({
      local: localStorage.length,
      session: sessionStorage.length,
      cookies: document.cookie,
    }));
    assert.deepEqual(stored, { local: 0, session: 0, cookies: '' });
    await page.screenshot({ path: `${kShots}/tracker.png` });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('a 401 sign-in shows its status and sends no project request', async () => {
    script(401, { status: 200, body: { results: projects } });
    const { page, calls } = await openPage(browser.context, site.url, '/', { serverRoot: stub.url });
    // Sent as typed: the browser's own e-mail check does not stand in the way.
    await fillAndSubmit(page, 'robin', 'wrong');
    assert.equal(await alertText(page), 'Request failed with status code 401');
    assert.equal(stub.seen[0].raw, '{"email":"robin","password":"wrong"}');
    assert.deepEqual(
      stub.seen.map((r) => `${r.method} ${r.path}`),
      ['POST /v1/auth/login'],
    );
    assert.equal((await calls()).filter((c) => c.command === 'login').length, 0);
    // The fields keep what was typed, for another try.
    assert.equal(await page.inputValue('#email'), 'robin');
    await page.close();
  });

  it('a 500 on the project list shows its status and never calls login', async () => {
    script(200, { status: 500, body: { error: 'boom' } });
    const { page, calls } = await openPage(browser.context, site.url, '/', { serverRoot: stub.url });
    await fillAndSubmit(page, 'robin@example.com', 'pw');
    assert.equal(await alertText(page), 'Request failed with status code 500');
    assert.equal(stub.seen.length, 2);
    assert.equal((await calls()).filter((c) => c.command === 'login').length, 0);
    await page.screenshot({ path: `${kShots}/login-error.png` });
    await page.close();
  });

  it('an empty project list signs in with no current project', async () => {
    script(200, { status: 200, body: { results: [] } });
    const { page, calls } = await openPage(browser.context, site.url, '/', { serverRoot: stub.url });
    await fillAndSubmit(page, 'robin@example.com', 'pw');
    await page.waitForSelector('text=Select Project');
    const login = (await calls()).find((c) => c.command === 'login');
    assert.deepEqual(login.args.user.projects, []);
    assert.equal(login.args.user.current_project_id, null);
    assert.equal(await page.textContent('[data-testid=today]'), 'TODAY: 0:00');
    await page.close();
  });

  it('an unreachable server shows "Network Error"', async () => {
    const closed = await startStubServer();
    await closed.close();
    const { page } = await openPage(browser.context, site.url, '/', { serverRoot: closed.url });
    await fillAndSubmit(page, 'robin@example.com', 'pw');
    assert.equal(await alertText(page), 'Network Error');
    await page.close();
  });
});

describe('sign-in against the reference server', () => {
  const binary = process.env.PELLWICK_SERVER_BIN;
  let server = null;

  before(async () => {
    server = await startReferenceServer(binary, kDemoPassword, site.url);
    const missing = `reference server not built (${binary ?? 'PELLWICK_SERVER_BIN unset'})`;
    // The CI machine builds everything: a run there must not pass by skipping.
    if (!server && process.env.CI === 'true') throw new Error(`CI=true: ${missing}`);
    if (!server) console.log(`# skipped: ${missing}`);
  });
  after(() => server?.close());

  it('signs in the demo account and lists its projects in server order', async (t) => {
    if (!server) return t.skip('reference server not built');
    const reply = await (
      await fetch(`${server.url}/v1/auth/login`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email: 'demo@example.com', password: kDemoPassword }),
      })
    ).json();
    const listed = await (
      await fetch(`${server.url}/v1/desktop/projects?projectType=pellwick`, {
        headers: { Authorization: `Bearer ${reply.credentials.access.token}`, 'x-app-source': 'desktop' },
      })
    ).json();
    assert.ok(listed.results.length >= 1);

    const { page, calls } = await openPage(browser.context, site.url, '/', { serverRoot: server.url });
    await fillAndSubmit(page, 'demo@example.com', kDemoPassword);
    const rows = await projectRows(page);
    assert.deepEqual(
      rows.map((r) => [r.id, r.name]),
      listed.results.map((p) => [p.id, p.name]),
    );
    assert.ok(rows[0].current);
    const login = (await calls()).find((c) => c.command === 'login');
    assert.equal(login.args.user.email, 'demo@example.com');
    assert.equal(login.args.user.current_project_id, listed.results[0].id);
    await page.close();
  });

  it('a wrong password shows status 401 and sends no project request', async (t) => {
    if (!server) return t.skip('reference server not built');
    const { page, requests } = await openPage(browser.context, site.url, '/', {
      serverRoot: server.url,
    });
    await fillAndSubmit(page, 'demo@example.com', 'not-the-password');
    assert.equal(await alertText(page), 'Request failed with status code 401');
    assert.deepEqual(
      requests.filter((r) => r.method !== 'OPTIONS').map((r) => r.method + ' ' + new URL(r.url).pathname),
      ['POST /v1/auth/login'],
    );
    await page.close();
  });
});

describe('screens with the fake bridge', () => {
  const user = {
    uuid: 'acc-7',
    name: 'robin vale',
    email: 'robin@example.com',
    token: '',
    refresh_token: null,
    projects: [
      { id: 'p-1', name: 'Website Redesign' },
      { id: 'p-2', name: 'Mobile App' },
      { id: 'p-3', name: 'Internal Tools and a rather long project name that gets cut' },
    ],
    current_project_id: 'p-2',
  };

  it('opens the permissions dialog over the tracker page when a permission is missing', async () => {
    const { page, calls } = await openPage(browser.context, site.url, '/', {
      serverRoot: 'http://127.0.0.1:9',
      user,
      permissions: { accessibility: true, screenRecording: false },
      totals: { 'p-1': '01:05:09', 'p-2': '00:12:00' },
    });
    await page.waitForSelector('text=System Permissions');
    await page.waitForSelector('text=Active');
    await page.screenshot({ path: `${kShots}/permissions-dialog.png` });
    await page.click('text=Enable');
    await page.waitForFunction(() =>
      window.__fake.state.calls.some((c) => c.command === 'open_permissions_settings'),
    );
    const open = (await calls()).find((c) => c.command === 'open_permissions_settings');
    assert.deepEqual(open.args, { typeName: 'screenRecording' });

    // Granting both closes the dialog; the timer can then start.
    await page.evaluate(() => (window.__fake.state.permissions.screenRecording = true));
    await page.waitForSelector('text=System Permissions', { state: 'detached' });
    await page.click('[aria-label="Start timer"]');
    await page.waitForSelector('[aria-label="Stop timer"]');
    await page.evaluate(() => window.__fake.emit('time-update', '00:12:01'));
    await page.waitForSelector('text=00:12:01');
    await page.screenshot({ path: `${kShots}/tracker-running.png` });
    await page.close();
  });

  // WebKit carries MessagePort traffic through its network process; renders must not use it.
  it('renders each new timer text without a MessagePort message', async () => {
    const { page } = await openPage(browser.context, site.url, '/', {
      serverRoot: 'http://127.0.0.1:9',
      user,
      totals: { 'p-1': '01:05:09', 'p-2': '00:12:00' },
    });
    await page.waitForSelector('[aria-label="Start timer"]');
    const portMessages = () =>
      page.evaluate(() => {
        window.__portMessages ??= 0;
        if (!window.__portCounted) {
          window.__portCounted = true;
          const send = MessagePort.prototype.postMessage;
          MessagePort.prototype.postMessage = function (...args) {
            window.__portMessages += 1;
            return send.apply(this, args);
          };
        }
        return window.__portMessages;
      });
    assert.equal(await portMessages(), 0);
    for (const text of ['00:12:01', '00:12:02', '00:12:03']) {
      await page.evaluate((t) => window.__fake.emit('time-update', t), text);
      await page.waitForSelector(`text=${text}`);
    }
    assert.equal(await portMessages(), 0);
    await page.close();
  });

  it('the idle prompt shows the idle time and books the choice', async () => {
    const { page, calls } = await openPage(
      browser.context,
      site.url,
      '/idle',
      { serverRoot: 'http://127.0.0.1:9' },
      { width: 500, height: 400 },
    );
    await page.waitForSelector('text=Waiting for idle status...');
    await page.evaluate(() => window.__fake.emit('idle_ended', 330));
    await page.waitForSelector('text=5 minutes and 30 seconds');
    await page.screenshot({ path: `${kShots}/idle-prompt.png` });
    await page.click('text=Keep Time');
    await page.waitForFunction(() => window.__fake.state.windowCalls.includes('hide'));
    const choice = (await calls()).find((c) => c.command === 'process_idle_choice');
    assert.deepEqual(choice.args, { idleTime: 330, keep: true });
    assert.deepEqual(await page.evaluate(() => window.__fake.state.windowCalls), [
      'show',
      'setFocus',
      'hide',
    ]);
    await page.close();
  });

  it('the pending-uploads prompt stays hidden on load and offers its two buttons', async () => {
    const { page, calls } = await openPage(
      browser.context,
      site.url,
      '/quit',
      { serverRoot: 'http://127.0.0.1:9' },
      { width: 400, height: 300 },
    );
    await page.waitForSelector('text=Pending Uploads');
    await page.screenshot({ path: `${kShots}/quit-prompt.png` });
    assert.deepEqual(await page.evaluate(() => window.__fake.state.windowCalls), []);
    await page.click('text=Upload & Quit');
    await page.waitForFunction(() =>
      window.__fake.state.calls.some((c) => c.command === 'upload_and_quit'),
    );
    assert.deepEqual(
      (await calls()).map((c) => c.command),
      ['upload_and_quit'],
    );
    await page.close();
  });

  it('any other path renders an empty page', async () => {
    const { page, calls, errors } = await openPage(browser.context, site.url, '/elsewhere', {
      serverRoot: 'http://127.0.0.1:9',
    });
    await page.waitForLoadState('load');
    await page.waitForTimeout(100);
    assert.equal(await page.innerHTML('#root'), '');
    assert.deepEqual(await calls(), []);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
