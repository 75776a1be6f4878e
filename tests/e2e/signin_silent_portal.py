#!/usr/bin/env python3
"""End to end: the page's sign-in does not wait on the desktop portal.

The program runs on a private session bus where a stand-in owns the desktop portal's name and
never answers (as a portal that hangs). The page signs in against the reference server through
the login form: the tracker page must come, the stand-in must never have been asked for a proxy,
and the time from the click to the tracker page is printed.
Exit code 77 means skipped (see e2e_support).

Usage: signin_silent_portal.py --program P --server S --portal SILENT_PORTAL [--screenshots DIR]
"""
import os
import subprocess
import sys
import time

from e2e_support import (SOON, EMAIL, PASSWORD, Run, argument_parser, by_text, check,
                         kill_group, poll, run_scenario)

# A proxy question answered by nobody costs D-Bus's default 25 s before the request goes on,
# so a sign-in that asked the portal cannot come within this bound; one that did not ask comes
# well within it even on a loaded machine.
SIGN_IN_BOUND_S = 20


def start_private_bus(root):
    """A session bus of this run only; its daemon's process and address. The daemon leads a
    process group of its own, which the services it starts join (see stop); its output and
    theirs go to a log, not to this test's output, which CTest reads until every process that
    holds it has ended."""
    log = open(os.path.join(root, "bus.log"), "a")
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL,
                              text=True, start_new_session=True)
    log.close()
    address = daemon.stdout.readline().strip()
    check(address, "dbus-daemon printed no address")
    return daemon, address


def start_silent_portal(binary, address, log_path):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
    portal = subprocess.Popen([binary, log_path], stdout=subprocess.PIPE, text=True, env=env,
                              stdin=subprocess.DEVNULL, start_new_session=True)
    check(portal.stdout.readline().strip() == "ready", "the silent portal did not start")
    return portal


class PortalRun(Run):
    """A run on a private bus with the silent portal; both go with the run's other processes."""

    def __init__(self, args, root):
        super().__init__(args, root)
        self.daemon = self.portal = None
        self.calls_log = os.path.join(root, "portal-calls.log")

    def cleanup(self):
        super().cleanup()
        kill_group(self.portal, grace=10)
        kill_group(self.daemon, grace=10)


def scenario(run):
    run.step(1, "a private bus whose desktop portal never answers")
    run.daemon, address = start_private_bus(run.root)
    run.portal = start_silent_portal(run.args.portal, address, run.calls_log)
    run.extra_env = {"DBUS_SESSION_BUS_ADDRESS": address}

    run.step(2, "reference server with the demo account; the program's login page")
    run.start_server()
    run.start_driver()
    run.launch_program()
    email = run.wd.find("//input[@id='email']")
    run.wd.type(email, EMAIL)
    run.wd.type(run.wd.find("//input[@id='password']"), PASSWORD)
    submit = run.wd.find(by_text("button", "Sign In"))
    poll(lambda: run.wd.enabled(submit), SOON, "the Sign In button to be enabled")

    run.step(3, "sign in: the tracker page comes without the portal")
    clicked = time.monotonic()
    run.wd.click(submit)
    try:
        # The page's own two requests end with the project list; the login command (which
        # stores the tokens) follows before the tracker page shows.
        poll(lambda: "GET /v1/desktop/projects 200" in run.read("server.log"), SIGN_IN_BOUND_S,
             "the page's project request to be answered")
        answered = time.monotonic() - clicked
        run.wd.find("//h3[normalize-space()='My Projects']", timeout=SIGN_IN_BOUND_S)
        took = time.monotonic() - clicked
        print(f"  from the click: the page's requests answered after {answered:.2f} s, "
              f"the tracker page after {took:.2f} s")
    finally:
        calls = run.read("portal-calls.log").split()
        print(f"  calls the portal swallowed: {sorted(set(calls)) or 'none'}")
    check(not [c for c in calls if c.startswith("org.freedesktop.portal.ProxyResolver.")],
          f"the portal was asked for a proxy: {calls}")
    run.end_program()


if __name__ == "__main__":
    parser = argument_parser()
    parser.add_argument("--portal", required=True)
    sys.exit(run_scenario(scenario, PortalRun, parser))
