#!/usr/bin/env python3
"""End to end: the real program, driven through WebKitWebDriver, against the reference server.

A user signs in, sees the server's projects, picks one, starts and stops the timer; the local
database records the session and a foreground-window sample; the next start of the program
uploads both, the server holds them and the local copy is marked done.
Everything talks over 127.0.0.1 only; each run has its own HOME and XDG folders and its own
server database. Exit code 77 means skipped (no display, or the compiled-in server address is
not free or not one the reference server can serve).

Usage: track_and_upload.py --program P --server S --server-url URL [--screenshots DIR]
"""
import argparse
import base64
import contextlib
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

SKIP = 77
PASSWORD = "e2e-demo-password"
EMAIL = "demo@example.com"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class StepFailed(Exception):
    pass


class Skipped(Exception):
    pass


def check(condition, message):
    if not condition:
        raise StepFailed(message)


def poll(probe, timeout, what, interval=0.05):
    """Calls probe until it returns something truthy; fails the step after `timeout` s."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except (OSError, StepFailed, sqlite3.Error, WebDriverError) as error:
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise StepFailed(f"timed out after {timeout} s waiting for {what}{detail}")
        time.sleep(interval)


def http_json(method, url, body=None, headers=None, timeout=30):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json",
                                              **(headers or {})})
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return json.loads(response.read())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def someone_listens(host, port):
    # A connection test, not a trial bind: the server binds with SO_REUSEPORT, so a bind could
    # succeed beside another listener, and connections of an earlier run in TIME-WAIT make a
    # trial bind fail although the port is free.
    try:
        with socket.create_connection((host, port), timeout=2):
            return True
    except OSError:
        return False


def kill_group(process):
    if process is None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            break
        try:
            process.wait(timeout=5)
            break
        except subprocess.TimeoutExpired:
            continue


def children_named(parent_pid, name):
    """Pids of the processes whose parent is parent_pid and whose command is `name`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == parent_pid and comm == name[:15]:
            found.append(int(entry))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


class WebDriverError(Exception):
    pass


_REPAINT_SOON = """
setTimeout(() => {
  const style = document.documentElement.style;
  style.outline = style.outline ? '' : '1px solid transparent';
}, 200);
"""


class WebDriver:
    """The few W3C WebDriver calls this test needs, against one WebKitWebDriver."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=30):
        try:
            answer = http_json(method, self.base + path, body, timeout=timeout)
        except urllib.error.HTTPError as error:
            raise WebDriverError(f"{method} {path}: HTTP {error.code}: "
                                 f"{error.read().decode(errors='replace')}") from None
        return answer.get("value")

    def s(self, path):
        return f"/session/{self.session}{path}"

    def start(self, binary):
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}})
        self.session = value["sessionId"]

    def close(self):
        if self.session is not None:
            session, self.session = self.session, None
            self.call("DELETE", f"/session/{session}", timeout=15)

    def find_all(self, xpath):
        found = self.call("POST", self.s("/elements"), {"using": "xpath", "value": xpath})
        return [e[ELEMENT] for e in found]

    def find(self, xpath, timeout=10):
        return poll(lambda: (self.find_all(xpath) or [None])[0], timeout,
                    f"an element {xpath}")

    def text(self, element):
        return self.call("GET", self.s(f"/element/{element}/text"))

    def inner_text(self, element):
        # WebKitWebDriver's element text is empty for elements cut with an ellipsis
        # (overflow: hidden), although they show; the DOM's rendered text is what the user sees.
        return self.call("GET", self.s(f"/element/{element}/property/innerText")).strip()

    def click(self, element):
        self.call("POST", self.s(f"/element/{element}/click"), {})

    def type(self, element, text):
        self.call("POST", self.s(f"/element/{element}/value"), {"text": text})

    def enabled(self, element):
        return self.call("GET", self.s(f"/element/{element}/enabled"))

    def screenshot(self, path, timeout=10):
        # WebKitWebDriver answers with the next frame the view paints; a page at rest paints
        # none. An invisible change a moment after the request makes one.
        self.call("POST", self.s("/execute/sync"), {"script": _REPAINT_SOON, "args": []})
        png = base64.b64decode(self.call("GET", self.s("/screenshot"), timeout=timeout))
        with open(path, "wb") as f:
            f.write(png)


def by_text(tag, text):
    return f"//{tag}[normalize-space()={json.dumps(text)}]"


class Run:
    def __init__(self, args, root):
        self.args = args
        self.root = root
        self.server = None
        self.driver = None
        self.wd = None
        self.data_dir = os.path.join(root, "data", "com.morvane.pellwick")
        self.local_db = os.path.join(self.data_dir, "auth_v2.db")
        self.server_db = os.path.join(root, "server", "server.db")
        self.fifo = os.path.join(root, "tray.fifo")
        self.program_pid = None

    # ---- processes ----

    def start_server(self, host, port):
        os.makedirs(os.path.dirname(self.server_db))
        seeded = subprocess.run([self.args.server, "seed-demo", "--db", self.server_db],
                                input=PASSWORD + "\n", capture_output=True, text=True,
                                timeout=30)
        check(seeded.returncode == 0, f"seed-demo failed: {seeded.stderr.strip()}")
        projects = [line.split(" ", 1)[1].rsplit(" ", 1)
                    for line in seeded.stdout.splitlines() if line.startswith("project ")]
        check(len(projects) == 2, f"seed-demo printed {seeded.stdout!r}")
        log = open(os.path.join(self.root, "server.log"), "w")
        self.server = subprocess.Popen(
            [self.args.server, "serve", "--db", self.server_db, "--listen", f"{host}:{port}"],
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        log.close()

        def listening():
            if self.server.poll() is not None:
                if "cannot listen" in self.read("server.log"):
                    raise Skipped(f"{host}:{port}, the compiled-in server address, is taken")
                raise StepFailed(f"the server ended: {self.read('server.log').strip()}")
            with socket.create_connection((host, port), timeout=1):
                return True
        poll(listening, 10, "the server to listen")
        return [(name, pid) for name, pid in projects]

    def environment(self):
        env = {k: v for k, v in os.environ.items()
               if k != "HOME" and not k.startswith("XDG_") and not k.startswith("PELLWICK_")}
        for d in ("home", "data", "config", "cache", "runtime"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        os.chmod(os.path.join(self.root, "runtime"), 0o700)
        env.update(HOME=os.path.join(self.root, "home"),
                   XDG_DATA_HOME=os.path.join(self.root, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                   XDG_CACHE_HOME=os.path.join(self.root, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(self.root, "runtime"),
                   PELLWICK_TEST_EVENT_LOG=os.path.join(self.root, "events.log"),
                   PELLWICK_TEST_TRAY_FIFO=self.fifo)
        return env

    def start_driver(self):
        if not os.path.exists(self.fifo):
            os.mkfifo(self.fifo, 0o600)
        port = free_port()
        log = open(os.path.join(self.root, "program.log"), "a")
        # Its own process group, so that the program it starts goes with it even after a failure.
        # The program inherits its output and the temporary HOME and XDG folders.
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                                       stdout=log, stderr=subprocess.STDOUT,
                                       env=self.environment(), start_new_session=True)
        log.close()
        self.wd = WebDriver(port)
        poll(lambda: self.wd.call("GET", "/status", timeout=2), 10, "WebKitWebDriver to answer")

    def launch_program(self):
        self.wd.start(self.args.program)
        pids = poll(lambda: children_named(self.driver.pid, "pellwick"), 10,
                    "the program's process")
        self.program_pid = pids[0]

    def end_program(self):
        """Closes the WebDriver session and makes sure the program has ended."""
        pid = self.program_pid
        with contextlib.suppress(WebDriverError, OSError):
            self.wd.close()
        if pid is None:
            return
        how = "with its WebDriver session"
        if not self.wait_gone(pid, 5):
            # The tray's Quit, as a user would end it (no screenshots are pending this early).
            how = "through the tray's Quit"
            self.choose_tray_item("quit")
            if not self.wait_gone(pid, 10):
                how = "by SIGKILL"
                os.kill(pid, signal.SIGKILL)
                self.wait_gone(pid, 5)
        print(f"  the program ended {how}")
        self.program_pid = None

    def wait_gone(self, pid, timeout):
        deadline = time.monotonic() + timeout
        while alive(pid):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def choose_tray_item(self, item):
        def writer():
            try:
                return os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                return None  # nobody reads the pipe yet
        fd = poll(writer, 5, "the tray pipe")
        try:
            os.write(fd, (item + "\n").encode())
        finally:
            os.close(fd)

    def cleanup(self):
        with contextlib.suppress(Exception):
            if self.wd is not None:
                self.wd.close()
        kill_group(self.driver)
        if self.program_pid is not None and alive(self.program_pid):
            with contextlib.suppress(ProcessLookupError):
                os.kill(self.program_pid, signal.SIGKILL)
        kill_group(self.server)

    # ---- observations ----

    def read(self, name):
        with contextlib.suppress(OSError):
            with open(os.path.join(self.root, name), errors="replace") as f:
                return f.read()
        return ""

    def local_sessions(self):
        if not os.path.exists(self.local_db):
            return None
        return self.query(self.local_db, "SELECT * FROM sessions ORDER BY id")

    def local_activity(self, uuid):
        return self.query(self.local_db, "SELECT * FROM activity_logs WHERE session_uuid = ? "
                          "ORDER BY id", (uuid,))

    def server_activity(self, uuid):
        rows = self.query(self.server_db, "SELECT * FROM activity_logs WHERE session_uuid = ?",
                          (uuid,))
        return [(r["timestamp"], r["app_name"], r["window_title"]) for r in rows]

    @staticmethod
    def query(path, sql, params=()):
        db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)
        try:
            db.row_factory = sqlite3.Row
            return [dict(r) for r in db.execute(sql, params)]
        finally:
            db.close()

    def project_rows(self):
        """The visible names of the project list, top to bottom."""
        rows = self.wd.find_all("//ul/li/button/span[2]")
        return [self.wd.inner_text(r) for r in rows]


STARTED = time.monotonic()


def step(number, title):
    print(f"[{time.monotonic() - STARTED:5.1f} s] step {number}: {title}", flush=True)
    return number


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--server-url", required=True)
    parser.add_argument("--screenshots", default=None)
    args = parser.parse_args()

    if not os.environ.get("DISPLAY"):
        print("SKIP: needs an X display (DISPLAY is not set)")
        return SKIP
    if shutil.which("WebKitWebDriver") is None:
        print("SKIP: WebKitWebDriver is not installed")
        return SKIP
    url = urllib.parse.urlsplit(args.server_url)
    if url.scheme != "http" or url.hostname != "127.0.0.1" or url.path.rstrip("/") != "/v1":
        print(f"SKIP: the compiled-in server URL {args.server_url} is not one the reference "
              "server can serve here (http://127.0.0.1:PORT/v1)")
        return SKIP
    host, port = url.hostname, url.port or 80
    if someone_listens(host, port):
        print(f"SKIP: {host}:{port}, the compiled-in server address, is taken")
        return SKIP

    root = tempfile.mkdtemp(prefix="pellwick-e2e-")
    run = Run(args, root)
    current = 0
    try:
        current = step(1, "reference server with the demo account")
        projects = run.start_server(host, port)
        names = [name for name, _ in projects]
        print(f"  server projects in order: {names}")

        current = step(2, "the program shows the login page; sign in")
        run.start_driver()
        run.launch_program()
        email = run.wd.find("//input[@id='email']", timeout=20)
        password = run.wd.find("//input[@id='password']")
        check(run.wd.find_all(by_text("h1", "Welcome to Pellwick")), "no login heading")
        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
            run.wd.screenshot(os.path.join(args.screenshots, "login.png"))
        run.wd.type(email, EMAIL)
        run.wd.type(password, PASSWORD)
        submit = run.wd.find(by_text("button", "Sign In"))
        poll(lambda: run.wd.enabled(submit), 5, "the Sign In button to be enabled")
        run.wd.click(submit)

        current = step(3, "the tracker page lists the server's projects in its order")
        run.wd.find("//h3[normalize-space()='My Projects']", timeout=15)
        for name in names:
            run.wd.find(f"//ul/li/button[.//span[normalize-space()={json.dumps(name)}]]")
        rows = run.project_rows()
        check(rows == names, f"project rows {rows}, expected {names}")
        check(run.wd.inner_text(run.wd.find("//*[@data-testid='display-project']")) == names[0],
              "the first project is not the one shown")
        check(run.wd.find_all(by_text("div", "Demo User")), "the footer does not name the user")
        check(run.wd.find_all(by_text("div", "Free Plan")), "the footer has no plan line")

        current = step(4, "choose a project and start the timer")
        chosen_name, chosen_id = projects[1]
        run.wd.click(run.wd.find(
            f"//ul/li/button[.//span[normalize-space()={json.dumps(chosen_name)}]]"))
        poll(lambda: run.wd.inner_text(run.wd.find("//*[@data-testid='display-project']"))
             == chosen_name, 5, f"{chosen_name!r} to become the shown project")
        poll(lambda: run.project_rows()[0] == chosen_name, 5,
             "the chosen project to head the list")
        timer = run.wd.find("//*[@data-testid='timer']")
        check(run.wd.text(timer) == "00:00:00", f"timer shows {run.wd.text(timer)!r} before start")
        start = run.wd.find("//button[@aria-label='Start timer']")
        check(run.wd.enabled(start), "the start button is disabled")
        run.wd.click(start)

        def one_active():
            rows = run.local_sessions() or []
            active = [r for r in rows if r["is_active"]]
            return active[0] if len(rows) == 1 and len(active) == 1 else None
        session = poll(one_active, 5, "one active session in the local database")
        check(session["project_id"] == chosen_id,
              f"the session is of project {session['project_id']}, expected {chosen_id}")
        check(session["status"] == "pending", f"session status {session['status']!r}")
        uuid = session["uuid"]
        run.wd.find("//button[@aria-label='Stop timer']", timeout=5)
        poll(lambda: run.wd.text(timer) not in ("00:00:00", "--:--:--"), 5,
             "the timer to count")
        print(f"  session {uuid}; timer shows {run.wd.text(timer)}")
        if args.screenshots:
            shot = os.path.join(args.screenshots, "tracker_running.png")
            run.wd.screenshot(shot)
            print(f"  screenshot {shot}")
        # The activity loop samples the foreground window every 5 s.
        sample = poll(lambda: run.local_activity(uuid), 10, "an activity sample of the session",
                      interval=0.2)[0]
        print(f"  activity sample: {sample['app_name']!r}, {sample['window_title']!r}")

        current = step(5, "stop the timer; the session is closed")
        run.wd.click(run.wd.find("//button[@aria-label='Stop timer']"))
        run.wd.find("//button[@aria-label='Start timer']", timeout=5)

        def closed():
            rows = run.local_sessions() or []
            row = next((r for r in rows if r["uuid"] == uuid), None)
            return row if row and not row["is_active"] and row["end_time"] else None
        row = poll(closed, 5, "the session to be closed")
        check(row["end_time"] >= row["start_time"], f"end {row['end_time']} before start")
        check(row["status"] == "pending", f"closed session status {row['status']!r}")
        check(not [r for r in run.local_sessions() if r["is_active"]], "an active session is left")

        current = step(6, "restart the program: start-up uploads the session to the server")
        run.end_program()
        run.launch_program()
        # Signed in already: the tracker page comes back by itself.
        run.wd.find(f"//ul/li/button[.//span[normalize-space()={json.dumps(chosen_name)}]]",
                    timeout=20)
        token = http_json("POST", f"http://{host}:{port}/v1/auth/login",
                          {"email": EMAIL, "password": PASSWORD})["credentials"]["access"]["token"]

        def on_server():
            today = http_json("GET", f"http://{host}:{port}/v1/client/sessions/today",
                              headers={"Authorization": f"Bearer {token}"})
            return next((s for s in today if s["uuid"] == uuid), None)
        uploaded = poll(on_server, 10, "the session on the server", interval=0.2)
        check(uploaded["projectId"] == chosen_id, f"server holds project {uploaded['projectId']}")
        check(uploaded["startTime"] == row["start_time"] and uploaded["isActive"] is False
              and uploaded["endTime"] == row["end_time"],
              f"server holds {uploaded}, local row was {row}")
        samples = run.server_activity(uuid)
        check((sample["timestamp"], sample["app_name"], sample["window_title"]) in samples,
              f"the server's activity samples of the session are {samples}")
        poll(lambda: next(r for r in run.local_sessions() if r["uuid"] == uuid)["status"]
             == "done", 5, "the local session to be marked done")
        check(not run.local_activity(uuid), "the uploaded activity samples are still stored")

        current = step(7, "close the session; nothing left running")
        pid = run.program_pid
        run.end_program()
        check(not alive(pid), "the program still runs")
    except Skipped as skipped:
        print(f"SKIP: {skipped}")
        return SKIP
    except Exception as error:  # every failure is reported with the step it stopped
        print(f"FAILED at step {current}: {type(error).__name__}: {error}", flush=True)
        for name in ("program.log", "events.log", "server.log"):
            text = run.read(name)
            if text:
                print(f"---- {name} (last 40 lines) ----")
                print("\n".join(text.splitlines()[-40:]))
        if run.wd is not None and run.wd.session is not None and args.screenshots:
            with contextlib.suppress(Exception):
                os.makedirs(args.screenshots, exist_ok=True)
                run.wd.screenshot(os.path.join(args.screenshots, f"failed_step_{current}.png"),
                              timeout=5)
        return 1
    finally:
        run.cleanup()
        shutil.rmtree(root, ignore_errors=True)

    print(f"passed in {time.monotonic() - STARTED:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
