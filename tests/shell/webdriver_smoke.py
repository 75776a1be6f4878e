#!/usr/bin/env python3
"""WebDriver smoke test: WebKitWebDriver starts the shell's fixture binary, a session opens,
reads the main window's title and closes cleanly. Talks W3C WebDriver over 127.0.0.1 only.

Usage: webdriver_smoke.py <fixture binary>
"""
import json
import pathlib
import sys
import time
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from script_support import TimedOut, kill_group, poll, start_webdriver  # noqa: E402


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
    try:
        driver, port = start_webdriver()
    except TimedOut as error:
        raise SystemExit(str(error)) from None
    try:
        started = time.monotonic()
        session = call(port, "POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}})
        session_id = session["value"]["sessionId"]
        print(f"session {session_id} opened in {time.monotonic() - started:.2f} s")

        # The page may still be loading; the limit only ends a wait for a page that never comes.
        title = ""

        def titled():
            nonlocal title
            title = call(port, "GET", f"/session/{session_id}/title")["value"]
            return title == "Pellwick"
        try:
            poll(titled, 90, "the main window's title")
        except TimedOut:
            pass  # reported below with the title and address there are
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
        kill_group(driver, grace=10)


if __name__ == "__main__":
    main()
