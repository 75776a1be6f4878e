#!/usr/bin/env python3
"""WebDriver smoke test: WebKitWebDriver starts the shell's fixture binary, a session opens,
reads the main window's title and closes cleanly. Talks W3C WebDriver over 127.0.0.1 only.

Usage: webdriver_smoke.py <fixture binary>
"""
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(port, method, path, body=None, timeout=30):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return json.loads(response.read())
    except urllib.error.HTTPError as error:
        raise SystemExit(f"{method} {path}: HTTP {error.code}: {error.read().decode()}")


def main():
    binary = sys.argv[1]
    port = free_port()
    # Its own process group, so that the browser it starts goes with it even after a failure.
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    try:
        deadline = time.time() + 10
        while True:
            try:
                call(port, "GET", "/status", timeout=2)
                break
            except (OSError, SystemExit):
                if time.time() > deadline:
                    raise SystemExit("WebKitWebDriver did not start")
                time.sleep(0.1)

        started = time.time()
        session = call(port, "POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}})
        session_id = session["value"]["sessionId"]
        print(f"session {session_id} opened in {time.time() - started:.2f} s")

        title = ""
        deadline = time.time() + 10
        while title != "Pellwick" and time.time() < deadline:
            title = call(port, "GET", f"/session/{session_id}/title")["value"]
            time.sleep(0.05)
        url = call(port, "GET", f"/session/{session_id}/url")["value"]
        print(f"title {title!r} at {url}")
        if title != "Pellwick" or not url.startswith("app://localhost/"):
            raise SystemExit("the main window's page is not there")

        answer = call(port, "POST", f"/session/{session_id}/execute/async", {
            "script": "const done = arguments[0]; window.__PELLWICK__.invoke('echo', {n: 1})"
                      ".then(done, (e) => done('rejected: ' + e));",
            "args": []})["value"]
        print(f"bridge answer {answer}")
        if answer != {"window": "main", "args": {"n": 1}}:
            raise SystemExit("the bridge did not answer through the session")

        call(port, "DELETE", f"/session/{session_id}")
        print("session closed")
    finally:
        try:
            os.killpg(driver.pid, signal.SIGTERM)
            driver.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(driver.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


if __name__ == "__main__":
    main()
