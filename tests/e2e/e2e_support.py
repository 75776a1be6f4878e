"""What the end-to-end tests share: processes, the WebDriver calls, observations of both databases.

The tests drive the real program through WebKitWebDriver against the reference server. Everything
talks over 127.0.0.1 only; each run has its own HOME and XDG folders, its own server database and
its own server port, which the test build of the program is given in PELLWICK_TEST_SERVER_URL.
Exit code 77 means skipped (no display or no WebKitWebDriver); under CI=true that is a failure.
A script is a scenario function run by run_scenario, which owns the frame around it: the checks
before, the temporary folder, the report of a failure with its step, the clean-up.
"""
import argparse
import base64
import contextlib
import json
import os
import pathlib
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import script_support  # noqa: E402
from script_support import free_port, kill_group, skip_code, someone_listens  # noqa: E402,F401

# The limit of a wait for what the program or its page does at once or within one of its short
# intervals (a page that loads, a row written, a sample taken every 5 s): it only ends a wait
# that would never end, far above what a loaded 2-core machine running two copies of the suite
# takes. What a test bounds on purpose keeps its own bound.
SOON = 60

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
    """Calls probe until it returns something truthy; fails the step after `timeout` s. A probe
    that raises one of the errors of a not-yet-ready process counts as "not yet"."""
    return script_support.poll(probe, timeout, what, interval,
                               tolerate=(OSError, StepFailed, sqlite3.Error, WebDriverError),
                               failure=StepFailed)


def http_json(method, url, body=None, headers=None, timeout=30):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json",
                                              **(headers or {})})
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return json.loads(response.read())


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

    def find(self, xpath, timeout=SOON):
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

    def refresh(self):
        """Reloads the page; returns once the new document has loaded."""
        self.call("POST", self.s("/refresh"), {})

    def enabled(self, element):
        return self.call("GET", self.s(f"/element/{element}/enabled"))

    def screenshot(self, path, timeout=SOON):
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
        self.extra_env = {}  # set before start_driver: given to WebKitWebDriver and the program
        self.server_url = None  # the API base URL of this run's server, once it has listened
        self.current_step = 0

    def step(self, number, title):
        """Announces a step; a failure is reported with the last step announced."""
        self.current_step = number
        print(f"[{time.monotonic() - STARTED:5.1f} s] step {number}: {title}", flush=True)

    # ---- processes ----

    def start_server(self):
        """Seeds the demo account into a new server database and serves it on a port the
        kernel picks; the demo projects as (name, id) in the order seed-demo made them."""
        projects = self.seed_demo()
        self.serve()
        return projects

    def admin(self, *args, stdin=None):
        """One administration command of the server on this run's database; its output."""
        command = [self.args.server, *args, "--db", self.server_db]
        done = subprocess.run(command, input=stdin, capture_output=True, text=True, timeout=30)
        check(done.returncode == 0,
              f"pellwick-server {' '.join(args)} failed: {done.stderr.strip()}")
        return done.stdout

    def seed_demo(self):
        os.makedirs(os.path.dirname(self.server_db))
        seeded = self.admin("seed-demo", stdin=PASSWORD + "\n")
        projects = [line.split(" ", 1)[1].rsplit(" ", 1)
                    for line in seeded.splitlines() if line.startswith("project ")]
        check(len(projects) == 2, f"seed-demo printed {seeded!r}")
        return [(name, pid) for name, pid in projects]

    def serve(self):
        """Starts the server on the database and waits until it listens. The first start takes
        a port the kernel picks, read from the server's own announcement; the program of this
        run is given that address. A later start (after stop_server) listens on the same port
        again, so that the program finds it; should another process have taken the port in
        between, the step fails rather than let the program talk to a stranger."""
        port = 0
        if self.server_url is not None:
            port = int(re.search(r":(\d+)/v1$", self.server_url).group(1))
            check(not someone_listens("127.0.0.1", port),
                  f"another process took 127.0.0.1:{port} while this run's server was stopped")
        earlier = len(self.read("server.log"))
        log = open(os.path.join(self.root, "server.log"), "a")
        self.server = subprocess.Popen(
            [self.args.server, "serve", "--db", self.server_db, "--listen", f"127.0.0.1:{port}"],
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        log.close()

        def announced():
            said = self.read("server.log")[earlier:]
            if self.server.poll() is not None:
                raise StepFailed(f"the server ended: {said.strip()}")
            found = re.search(r"pellwick-server listening on (http://127\.0\.0\.1:\d+/v1)", said)
            return found.group(1) if found else None
        self.server_url = poll(announced, 30, "the server to listen")

    def stop_server(self):
        """Ends the server (SIGTERM, as an administrator would) and waits until it is gone."""
        kill_group(self.server)
        self.server = None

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
        if self.server_url is not None:
            env.update(PELLWICK_TEST_SERVER_URL=self.server_url)
        env.update(self.extra_env)
        return env

    def start_driver(self):
        if not os.path.exists(self.fifo):
            os.mkfifo(self.fifo, 0o600)
        # The program inherits the driver's output and the temporary HOME and XDG folders.
        with open(os.path.join(self.root, "program.log"), "a") as log:
            try:
                self.driver, port = script_support.start_webdriver(env=self.environment(),
                                                                   output=log)
            except script_support.TimedOut as error:
                raise StepFailed(str(error)) from None
        self.wd = WebDriver(port)

    def launch_program(self):
        self.wd.start(self.args.program)
        pids = poll(lambda: children_named(self.driver.pid, "pellwick"), SOON,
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

    @staticmethod
    def wait_gone(pid, timeout):
        try:
            poll(lambda: not alive(pid), timeout, f"process {pid} to end")
            return True
        except StepFailed:
            return False

    def choose_tray_item(self, item):
        def writer():
            try:
                return os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                return None  # nobody reads the pipe yet
        fd = poll(writer, SOON, "the tray pipe")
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

    # ---- the page ----

    def sign_in(self, email, password):
        """Signs in through the login page and waits for the tracker page."""
        email_field = self.wd.find("//input[@id='email']")
        self.wd.type(email_field, email)
        self.wd.type(self.wd.find("//input[@id='password']"), password)
        submit = self.wd.find(by_text("button", "Sign In"))
        poll(lambda: self.wd.enabled(submit), SOON, "the Sign In button to be enabled")
        self.wd.click(submit)
        self.wd.find("//h3[normalize-space()='My Projects']")

    def sign_out(self):
        """Signs out through the tracker page's Logout button and waits for the login page."""
        self.wd.click(self.wd.find("//button[@aria-label='Logout']"))
        self.wd.find("//input[@id='email']")

    def choose_project(self, name):
        self.wd.click(self.wd.find(
            f"//ul/li/button[.//span[normalize-space()={json.dumps(name)}]]"))
        poll(lambda: self.wd.inner_text(self.wd.find("//*[@data-testid='display-project']"))
             == name, SOON, f"{name!r} to become the shown project")

STARTED = time.monotonic()


def argument_parser():
    """The arguments every end-to-end script takes; a script adds its own before parsing."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--screenshots", default=None)
    return parser


def preflight():
    """A reason this machine cannot run the scripts, or None."""
    if not os.environ.get("DISPLAY"):
        return "needs an X display (DISPLAY is not set)"
    if shutil.which("WebKitWebDriver") is None:
        return "WebKitWebDriver is not installed"
    return None


def run_scenario(scenario, run_class=Run, parser=None):
    """Runs `scenario(run)` in the frame every end-to-end script shares and returns the exit
    code: 77 when it cannot run here (1 under CI=true), 1 on a failure, reported with the step it
    stopped and the logs' tails, 0 when it passed. The processes and the temporary folder go
    whatever the outcome."""
    args = (parser or argument_parser()).parse_args()
    reason = preflight()
    if reason:
        return skip_code(reason)
    root = tempfile.mkdtemp(prefix="pellwick-e2e-")
    run = run_class(args, root)
    try:
        scenario(run)
    except Skipped as skipped:
        return skip_code(str(skipped))
    except Exception as error:  # every failure is reported with the step it stopped
        report_failure(run, run.current_step, error, args.screenshots)
        return 1
    finally:
        run.cleanup()
        shutil.rmtree(root, ignore_errors=True)
    print(f"passed in {time.monotonic() - STARTED:.1f} s")
    return 0


def report_failure(run, current, error, screenshots):
    """Prints the failure with the step it stopped and the tails of the logs; keeps a screenshot
    of the page when a screenshot folder is given."""
    print(f"FAILED at step {current}: {type(error).__name__}: {error}", flush=True)
    for name in ("program.log", "events.log", "server.log"):
        text = run.read(name)
        if text:
            print(f"---- {name} (last 40 lines) ----")
            print("\n".join(text.splitlines()[-40:]))
    if run.wd is not None and run.wd.session is not None and screenshots:
        with contextlib.suppress(Exception):
            os.makedirs(screenshots, exist_ok=True)
            run.wd.screenshot(os.path.join(screenshots, f"failed_step_{current}.png"), timeout=5)
