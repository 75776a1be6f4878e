#!/usr/bin/env python3
"""Runs a program until the reference server has stored a number of sessions and screenshots,
and measures it from exec:

    upload_watch.py SERVER_DB SESSIONS SCREENSHOTS TIMEOUT_S WATCH_S -- PROGRAM [ARGS...]

Starts PROGRAM (environment and output as given), reads the server's database every 50 ms and
the resident memory of the program's whole process tree every 20 ms, and once the server holds
SESSIONS sessions and SCREENSHOTS screenshots (accepted or held back), and at least WATCH_S
seconds from exec and 3 s after that have passed (the same span for runs that are compared, so
that each peak covers the same part of the start-up), prints

    <seconds from exec to the last item> <peak kB of the tree> <kB of the tree at the end>
    <held back> <peak kB of the program's own process (VmHWM)>

then ends the program (SIGTERM, SIGKILL after 10 s). Exit status 1 when TIMEOUT_S passes first.
"""
import os
import signal
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proc_tree  # noqa: E402


def counts(db_path):
    try:
        db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=1)
        try:
            row = db.execute(
                "SELECT (SELECT COUNT(*) FROM sessions), (SELECT COUNT(*) FROM held_sessions), "
                "(SELECT COUNT(*) FROM screenshots), (SELECT COUNT(*) FROM held_screenshots)"
            ).fetchone()
        finally:
            db.close()
        return row
    except sqlite3.Error:
        return (0, 0, 0, 0)


def end(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main(argv):
    if len(argv) < 8 or argv[6] != "--":
        sys.exit(__doc__)
    server_db, sessions, screenshots = argv[1], int(argv[2]), int(argv[3])
    timeout, watch = float(argv[4]), float(argv[5])
    started = time.monotonic()
    # The program's own lines go with this script's errors, away from the figures.
    process = subprocess.Popen(argv[7:], stdout=sys.stderr)
    peak, next_count, done_at, held = 0, 0.0, None, 0
    try:
        while True:
            now = time.monotonic()
            if now - started > timeout or process.poll() is not None:
                print("not delivered: " + ("timed out" if process.poll() is None else
                                           f"the program ended ({process.returncode})"),
                      file=sys.stderr)
                return 1
            peak = max(peak, proc_tree.rss_kb(proc_tree.tree(process.pid)))
            if now >= next_count:
                next_count = now + 0.05
                s, hs, p, hp = counts(server_db)
                if s + hs >= sessions and p + hp >= screenshots:
                    done_at, held = now, hs + hp
                    break
            time.sleep(0.02)
        while time.monotonic() - done_at < 3 or time.monotonic() - started < watch:
            peak = max(peak, proc_tree.rss_kb(proc_tree.tree(process.pid)))
            time.sleep(0.02)
        settled = proc_tree.rss_kb(proc_tree.tree(process.pid))
        own_peak = proc_tree.status_kb(process.pid, "VmHWM:")
        print(f"{done_at - started:.3f} {peak} {settled} {held} {own_peak}")
        return 0
    finally:
        end(process)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
