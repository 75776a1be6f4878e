"""What the Python test scripts share: waiting for a condition, loopback ports, the skip code.

A script imports it after putting this folder on its path:

    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
    from script_support import poll, ...

Waiting is always for a condition with a generous limit (a loaded 2-core machine is slow), never a
sleep that expects nothing to happen. Ports are chosen per run, never fixed.
"""
import contextlib
import fcntl
import os
import signal
import socket
import subprocess
import time
import urllib.request

# CTest's SKIP_RETURN_CODE of the script tests.
SKIP = 77


class TimedOut(Exception):
    """poll's limit passed without the condition."""


def poll(probe, timeout, what, interval=0.05, tolerate=(), failure=TimedOut):
    """Calls `probe` until it returns something truthy and returns that. An exception of a type in
    `tolerate` counts as "not yet" (and is named in the message should the limit pass); after
    `timeout` seconds raises `failure` saying what was awaited."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except tolerate as error:
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise failure(f"timed out after {timeout} s waiting for {what}{detail}")
        time.sleep(interval)


def skip_code(reason):
    """The exit code of a script that cannot run here. Under CI=true a skip is a failure: the
    machine is meant to have everything, and a run must not pass by skipping."""
    if os.environ.get("CI") == "true":
        print(f"FAILED: skipped under CI=true: {reason}", flush=True)
        return 1
    print(f"SKIP: {reason}", flush=True)
    return SKIP


def free_port():
    """A loopback port that was free a moment ago, for a program that cannot listen on port 0
    and report its own."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def someone_listens(host, port):
    """True when something accepts connections on host:port. A connection test, not a trial
    bind: the reference server binds with SO_REUSEPORT, so a bind could succeed beside another
    listener, and connections of an earlier run in TIME-WAIT make a trial bind fail although the
    port is free."""
    try:
        with socket.create_connection((host, port), timeout=2):
            return True
    except OSError:
        return False


class ClosedPort:
    """A loopback port that refuses every connection while the object is open: bound, never
    listening, so nothing else (a demo server, another test run) can take it. For runs of the
    program whose subject is "no server answers"."""

    def __init__(self):
        self._socket = socket.socket()
        self._socket.bind(("127.0.0.1", 0))
        self.port = self._socket.getsockname()[1]
        self.api_url = f"http://127.0.0.1:{self.port}/v1"

    def close(self):
        self._socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def kill_group(process, grace=5):
    """Ends a process started with start_new_session=True and everything it started: SIGTERM
    to its process group, then, after at most `grace` seconds, SIGKILL to what is left of the
    group (some members, such as a bus's services, outlive its leader)."""
    if process is None:
        return
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGTERM)
    with contextlib.suppress(subprocess.TimeoutExpired):
        process.wait(timeout=grace)
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGKILL)
    process.wait()


@contextlib.contextmanager
def machine_lock(name, timeout, failure=TimedOut):
    """Holds /run/lock/<name> (an exclusive flock) for the `with` block: for what is one per
    machine however many copies of the suite run at once (the installed packages, the dpkg
    database). The shell scripts take the same files with flock(1). Waits up to `timeout`
    seconds, saying once that it waits, then raises `failure`. The lock goes with the process,
    so a killed holder never leaves it taken."""
    path = os.path.join("/run/lock", name)
    with open(path, "a") as held:
        deadline = time.monotonic() + timeout
        said = False
        while True:
            try:
                fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise failure(f"{path} is still held after {timeout} s") from None
                if not said:
                    print(f"waiting for {path} (another run holds it)", flush=True)
                    said = True
                time.sleep(0.5)
        yield


def start_webdriver(env=None, output=subprocess.DEVNULL, timeout=120, attempts=5):
    """Starts WebKitWebDriver on a free loopback port, in a process group of its own (so that the
    browser it starts goes with it, see kill_group), and returns (process, port) once it answers
    GET /status. The driver cannot listen on port 0 and report its port: should another process
    (of this suite or of a second copy beside it) take the chosen port before the driver binds it,
    the driver exits, and it is started again on another port. `timeout` only ends a driver that
    never answers."""
    for _ in range(attempts):
        port = free_port()
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                                  stdout=output, stderr=subprocess.STDOUT, env=env,
                                  start_new_session=True)
        deadline = time.monotonic() + timeout
        while driver.poll() is None:
            if _answers_status(port) and driver.poll() is None:
                return driver, port
            if time.monotonic() > deadline:
                kill_group(driver)
                raise TimedOut(f"WebKitWebDriver did not answer within {timeout} s")
            time.sleep(0.1)
        kill_group(driver)  # whatever the exited driver may have started
    raise TimedOut(f"WebKitWebDriver exited at start {attempts} times (ports taken?)")


def _answers_status(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=5) as answer:
            return answer.status == 200
    except (OSError, ValueError):
        return False
