#!/usr/bin/env python3
"""End to end: the page's sign-in does not wait on the desktop portal.

The program runs on a private session bus where a stand-in owns the desktop portal's name and
never answers (as a portal that hangs). The page signs in against the reference server through
the login form: the tracker page must come, the stand-in must never have been asked for a proxy,
and the time from the click to the tracker page is printed.
Exit code 77 means skipped (see e2e_support).

Usage: signin_silent_portal.py --program P --server S --server-url URL --portal SILENT_PORTAL
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from e2e_support import (EMAIL, PASSWORD, SKIP, Run, Skipped, by_text, check, poll, preflight,
                         report_failure, step)

# A proxy question answered by nobody costs D-Bus's default 25 s before the request goes on,
# so a sign-in that asked the portal cannot come within this bound; one that did not ask comes
# well within it even on a loaded machine.
SIGN_IN_BOUND_S = 20


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--server-url", required=True)
    parser.add_argument("--portal", required=True)
    parser.add_argument("--screenshots", default=None)
    return parser.parse_args()


def start_private_bus(root):
    """A session bus of this run only; its daemon's process and address."""
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, text=True, start_new_session=True)
    address = daemon.stdout.readline().strip()
    check(address, "dbus-daemon printed no address")
    return daemon, address


def start_silent_portal(binary, address, log_path):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
    portal = subprocess.Popen([binary, log_path], stdout=subprocess.PIPE, text=True, env=env,
                              start_new_session=True)
    check(portal.stdout.readline().strip() == "ready", "the silent portal did not start")
    return portal


def stop(process):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main():
    args = parse_arguments()
    where = preflight(args)
    if isinstance(where, str):
        print(f"SKIP: {where}")
        return SKIP

    root = tempfile.mkdtemp(prefix="pellwick-e2e-portal-")
    run = Run(args, root)
    daemon = portal = None
    calls_log = os.path.join(root, "portal-calls.log")
    current = 0
    try:
        current = step(1, "a private bus whose desktop portal never answers")
        daemon, address = start_private_bus(root)
        portal = start_silent_portal(args.portal, address, calls_log)
        run.extra_env = {"DBUS_SESSION_BUS_ADDRESS": address}

        current = step(2, "reference server with the demo account; the program's login page")
        run.start_server(*where)
        run.start_driver()
        run.launch_program()
        email = run.wd.find("//input[@id='email']", timeout=30)
        run.wd.type(email, EMAIL)
        run.wd.type(run.wd.find("//input[@id='password']"), PASSWORD)
        submit = run.wd.find(by_text("button", "Sign In"))
        poll(lambda: run.wd.enabled(submit), 5, "the Sign In button to be enabled")

        current = step(3, "sign in: the tracker page comes without the portal")
        clicked = time.monotonic()
        run.wd.click(submit)
        run.wd.find("//h3[normalize-space()='My Projects']", timeout=SIGN_IN_BOUND_S)
        took = time.monotonic() - clicked
        print(f"  sign-in took {took:.2f} s from the click to the tracker page")
        with open(calls_log) as f:
            calls = f.read().split()
        print(f"  calls the portal swallowed: {sorted(set(calls)) or 'none'}")
        check(not [c for c in calls if c.startswith("org.freedesktop.portal.ProxyResolver.")],
              f"the portal was asked for a proxy: {calls}")
        run.end_program()
    except Skipped as skipped:
        print(f"SKIP: {skipped}")
        return SKIP
    except Exception as error:  # every failure is reported with the step it stopped
        report_failure(run, current, error, args.screenshots)
        print(f"---- calls the portal swallowed ----\n{run.read('portal-calls.log')}")
        return 1
    finally:
        run.cleanup()
        stop(portal)
        stop(daemon)
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
