#!/usr/bin/env python3
"""End to end: recorded work reaches the account that recorded it, and nobody else's.

Ann (the demo account) and Bob share a project on the reference server. Ann works offline and
signs out with her session still queued; Bob signs in on the same machine and the program's
start-up upload runs with his token: Ann's session stays queued locally and reaches no account
on the server. When Ann signs in again, the next start-up delivers it into her account. Then Ann
leaves the project and records another session: the server keeps it as held (listed by
`pellwick-server held list`) and only after that does the program mark it done; once her
membership is back, `held release` attaches it to her account.
Exit code 77 means skipped (see e2e_support).

Usage: two_accounts.py --program P --server S [--screenshots DIR]
"""
import sqlite3
import sys

from e2e_support import SOON, EMAIL, PASSWORD, Run, check, poll, run_scenario

BOB_EMAIL = "bob@example.com"
BOB_NAME = "Bob Example"
BOB_PASSWORD = "e2e-bob-password"


class OutOfOrder(Exception):
    """A session marked done locally before the server kept it: final, so no poll waits on it."""


class Accounts(Run):
    """A run with two accounts: what it records, and what either database says about it."""

    def user_id(self, email):
        rows = self.query(self.server_db, "SELECT id FROM users WHERE email = ?", (email,))
        check(len(rows) == 1, f"the server has {len(rows)} users {email}")
        return rows[0]["id"]

    def local_session(self, uuid):
        rows = self.query(self.local_db, "SELECT * FROM sessions WHERE uuid = ?", (uuid,))
        return rows[0] if rows else None

    def local_owner(self, uuid):
        rows = self.query(self.local_db,
                          "SELECT user_uuid FROM session_owners WHERE session_uuid = ?", (uuid,))
        return rows[0]["user_uuid"] if rows else None

    def server_session(self, uuid):
        rows = self.query(self.server_db, "SELECT * FROM sessions WHERE uuid = ?", (uuid,))
        return rows[0] if rows else None

    def server_held(self, uuid):
        return self.query(self.server_db, "SELECT * FROM held_sessions WHERE uuid = ?", (uuid,))

    def held_list(self):
        """The `held list` lines as (kind, email, session uuid, project id, ..., reason, ...)."""
        return [line.split("\t") for line in self.admin("held", "list").splitlines() if line]

    def record_session(self, project_id, with_sample):
        """Starts the timer on the shown project, waits for its session (and, if asked, for an
        activity sample of it), stops the timer; the closed local row."""
        before = {r["uuid"] for r in self.local_sessions() or []}
        start = self.wd.find("//button[@aria-label='Start timer']")
        check(self.wd.enabled(start), "the start button is disabled")
        self.wd.click(start)

        def new_active():
            fresh = [r for r in self.local_sessions() or [] if r["uuid"] not in before]
            return fresh[0] if len(fresh) == 1 and fresh[0]["is_active"] else None
        session = poll(new_active, SOON, "a new active session in the local database")
        uuid = session["uuid"]
        check(session["project_id"] == project_id,
              f"the session is of project {session['project_id']}, expected {project_id}")
        self.wd.find("//button[@aria-label='Stop timer']")
        if with_sample:
            # The activity loop samples the foreground window every 5 s.
            poll(lambda: self.local_activity(uuid), SOON, "an activity sample of the session",
                 interval=0.2)
        self.wd.click(self.wd.find("//button[@aria-label='Stop timer']"))
        self.wd.find("//button[@aria-label='Start timer']")

        def closed():
            row = self.local_session(uuid)
            return row if row and not row["is_active"] and row["end_time"] else None
        row = poll(closed, SOON, "the session to be closed")
        check(row["status"] == "pending", f"closed session status {row['status']!r}")
        return row

    def restart_program(self):
        """Ends the program and starts it again; signed in already, it shows the tracker page.

        A second after start-up with a stored user the program asks the page to check the
        sign-in again ("request-login"); the page's check reads the stored user, fetches the
        projects and saves that user back. A sign-out or project choice made while it runs is
        overwritten by what it read, so the test waits for that request and reloads the page:
        the new page makes the only check, and clicks after it stick."""
        asked = self.read("events.log").count("request-login ")
        self.end_program()
        self.launch_program()
        poll(lambda: self.read("events.log").count("request-login ") > asked, SOON,
             "the start-up request to check the sign-in")
        self.wd.refresh()
        self.wd.find("//h3[normalize-space()='My Projects']")


def scenario(run):
    run.step(1, "reference server: Ann (the demo account) and Bob share a project")
    projects = run.start_server()
    shared_name, shared_id = projects[1]
    run.admin("add-user", "--email", BOB_EMAIL, "--name", BOB_NAME,
              stdin=BOB_PASSWORD + "\n")
    run.admin("add-member", "--email", BOB_EMAIL, "--project", shared_id)
    ann_id, bob_id = run.user_id(EMAIL), run.user_id(BOB_EMAIL)
    print(f"  shared project {shared_name!r} ({shared_id}); Ann {ann_id}, Bob {bob_id}")

    run.step(2, "Ann signs in, the server stops, she records a session and signs out")
    run.start_driver()
    run.launch_program()
    run.sign_in(EMAIL, PASSWORD)
    run.choose_project(shared_name)
    run.stop_server()
    ann_row = run.record_session(shared_id, with_sample=True)
    ann_uuid = ann_row["uuid"]
    ann_samples = run.local_activity(ann_uuid)
    check(run.local_owner(ann_uuid) == ann_id,
          f"the session's local owner is {run.local_owner(ann_uuid)}, expected Ann")
    run.sign_out()
    row = run.local_session(ann_uuid)
    check(row is not None and row["status"] == "pending",
          f"after Ann signed out her session is {row}")
    check(run.local_activity(ann_uuid) == ann_samples,
          "Ann's activity samples changed when she signed out")
    print(f"  Ann's session {ann_uuid} with {len(ann_samples)} sample(s) is queued")

    run.step(3, "the server is back; Bob signs in, records a session, the program "
                      "restarts: its start-up upload runs with Bob's token")
    run.serve()
    run.sign_in(BOB_EMAIL, BOB_PASSWORD)
    run.choose_project(shared_name)
    bob_uuid = run.record_session(shared_id, with_sample=False)["uuid"]
    check(run.local_owner(bob_uuid) == bob_id, "Bob's session is not Bob's locally")
    run.restart_program()
    # Bob's own session marks the run: once it is done locally, the start-up run has sent
    # and marked everything it was going to.
    bob_on_server = poll(lambda: run.server_session(bob_uuid), SOON,
                         "Bob's session on the server", interval=0.2)
    check(bob_on_server["user_id"] == bob_id,
          f"Bob's session is in account {bob_on_server['user_id']}, expected Bob's")
    poll(lambda: run.local_session(bob_uuid)["status"] == "done", SOON,
         "Bob's session to be marked done locally")
    check(run.server_session(ann_uuid) is None,
          f"Ann's session is on the server: {run.server_session(ann_uuid)}")
    check(not run.server_held(ann_uuid), "Ann's session is held on the server")
    check(not run.server_activity(ann_uuid), "Ann's activity samples are on the server")
    row = run.local_session(ann_uuid)
    check(row is not None and row["status"] == "pending",
          f"with Bob signed in Ann's session is {row}")
    check(run.local_owner(ann_uuid) == ann_id, "Ann's session changed owner")
    check(run.local_activity(ann_uuid) == ann_samples, "Ann's activity samples changed")

    run.step(4, "Bob signs out, Ann signs in, the program restarts: her session goes "
                      "into her account")
    run.sign_out()
    run.sign_in(EMAIL, PASSWORD)
    run.restart_program()

    def delivered():
        # The local status first: a session is marked done only after the server answered.
        local = run.local_session(ann_uuid)
        on_server = run.server_session(ann_uuid)
        check(local is not None, "Ann's session is gone from the local database")
        if local["status"] == "done":
            if on_server is None:
                raise OutOfOrder("Ann's session is done locally but not on the server")
            return on_server
        return None
    on_server = poll(delivered, SOON, "Ann's session on the server and done locally",
                     interval=0.2)
    check(on_server["user_id"] == ann_id,
          f"Ann's session is in account {on_server['user_id']}, expected Ann's")
    check(on_server["project_id"] == shared_id, f"server project {on_server['project_id']}")
    check(on_server["start_time"] == ann_row["start_time"]
          and on_server["end_time"] == ann_row["end_time"],
          f"server holds {on_server}, local row was {ann_row}")
    samples = run.server_activity(ann_uuid)
    for sample in ann_samples:
        check((sample["timestamp"], sample["app_name"], sample["window_title"]) in samples,
              f"Ann's sample {sample} is not on the server ({samples})")

    run.step(5, "Ann leaves the project and records a session: it is held on the "
                      "server, and only then done locally")
    run.choose_project(shared_name)
    # No administration command takes a membership away; an administrator's edit of the
    # server's database does.
    db = sqlite3.connect(run.server_db, timeout=10)
    try:
        with db:
            removed = db.execute("DELETE FROM memberships WHERE user_id = ? AND "
                                 "project_id = ?", (ann_id, shared_id)).rowcount
    finally:
        db.close()
    check(removed == 1, f"{removed} memberships removed")
    left_uuid = run.record_session(shared_id, with_sample=False)["uuid"]
    run.restart_program()

    def held():
        local = run.local_session(left_uuid)
        listed = [item for item in run.held_list() if item[2] == left_uuid]
        check(local is not None, "the session is gone from the local database")
        if local["status"] == "done":
            if not listed:
                raise OutOfOrder("the session is done locally but `held list` does not list it")
            return listed
        return None
    listed = poll(held, SOON, "the session in `held list` and done locally", interval=0.2)
    check(len(listed) == 1 and listed[0][:4] == ["session", EMAIL, left_uuid, shared_id],
          f"`held list` lists {listed}")
    check(run.server_session(left_uuid) is None,
          "the session of a project Ann left is in her account")
    print(f"  held: {listed[0]}")

    run.step(6, "her membership is back: `held release` puts the session in her account")
    run.admin("add-member", "--email", EMAIL, "--project", shared_id)
    released = run.admin("held", "release", "--uuid", left_uuid)
    check(released.startswith("released 1 sessions"), f"held release printed {released!r}")
    attached = run.server_session(left_uuid)
    check(attached is not None and attached["user_id"] == ann_id,
          f"after release the server holds {attached}")
    check(not [item for item in run.held_list() if item[2] == left_uuid],
          "the released session is still listed as held")
    run.end_program()


if __name__ == "__main__":
    sys.exit(run_scenario(scenario, Accounts))
