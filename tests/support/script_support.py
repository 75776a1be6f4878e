"""What the Python test scripts share: waiting for a condition, loopback ports, the skip code.

A script imports it after putting this folder on its path:

    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
    from script_support import poll, ...

Waiting is always for a condition with a generous limit (a loaded 2-core machine is slow), never a
sleep that expects nothing to happen. Ports are chosen per run, never fixed.
"""
import contextlib
import os
import signal
import socket
import subprocess
import time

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
