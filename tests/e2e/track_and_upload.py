#!/usr/bin/env python3
"""End to end: the real program, driven through WebKitWebDriver, against the reference server.

A user signs in, sees the server's projects, picks one, starts and stops the timer; the local
database records the session and a foreground-window sample; the next start of the program
uploads both, the server holds them and the local copy is marked done.
Exit code 77 means skipped (see e2e_support).

Usage: track_and_upload.py --program P --server S [--screenshots DIR]
"""
import json
import os
import sys

from e2e_support import (SOON, EMAIL, PASSWORD, alive, by_text, check, http_json, poll,
                         run_scenario)


def scenario(run):
    args = run.args
    run.step(1, "reference server with the demo account")
    projects = run.start_server()
    names = [name for name, _ in projects]
    print(f"  server projects in order: {names}")

    run.step(2, "the program shows the login page; sign in")
    run.start_driver()
    run.launch_program()
    email = run.wd.find("//input[@id='email']")
    password = run.wd.find("//input[@id='password']")
    check(run.wd.find_all(by_text("h1", "Welcome to Pellwick")), "no login heading")
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)
        run.wd.screenshot(os.path.join(args.screenshots, "login.png"))
    run.wd.type(email, EMAIL)
    run.wd.type(password, PASSWORD)
    submit = run.wd.find(by_text("button", "Sign In"))
    poll(lambda: run.wd.enabled(submit), SOON, "the Sign In button to be enabled")
    run.wd.click(submit)

    run.step(3, "the tracker page lists the server's projects in its order")
    run.wd.find("//h3[normalize-space()='My Projects']")
    for name in names:
        run.wd.find(f"//ul/li/button[.//span[normalize-space()={json.dumps(name)}]]")
    rows = run.project_rows()
    check(rows == names, f"project rows {rows}, expected {names}")
    check(run.wd.inner_text(run.wd.find("//*[@data-testid='display-project']")) == names[0],
          "the first project is not the one shown")
    check(run.wd.find_all(by_text("div", "Demo User")), "the footer does not name the user")
    check(run.wd.find_all(by_text("div", "Free Plan")), "the footer has no plan line")

    run.step(4, "choose a project and start the timer")
    chosen_name, chosen_id = projects[1]
    run.wd.click(run.wd.find(
        f"//ul/li/button[.//span[normalize-space()={json.dumps(chosen_name)}]]"))
    poll(lambda: run.wd.inner_text(run.wd.find("//*[@data-testid='display-project']"))
         == chosen_name, SOON, f"{chosen_name!r} to become the shown project")
    poll(lambda: run.project_rows()[0] == chosen_name, SOON,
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
    session = poll(one_active, SOON, "one active session in the local database")
    check(session["project_id"] == chosen_id,
          f"the session is of project {session['project_id']}, expected {chosen_id}")
    check(session["status"] == "pending", f"session status {session['status']!r}")
    uuid = session["uuid"]
    run.wd.find("//button[@aria-label='Stop timer']")
    poll(lambda: run.wd.text(timer) not in ("00:00:00", "--:--:--"), SOON,
         "the timer to count")
    print(f"  session {uuid}; timer shows {run.wd.text(timer)}")
    if args.screenshots:
        shot = os.path.join(args.screenshots, "tracker_running.png")
        run.wd.screenshot(shot)
        print(f"  screenshot {shot}")
    # The activity loop samples the foreground window every 5 s.
    sample = poll(lambda: run.local_activity(uuid), SOON, "an activity sample of the session",
                  interval=0.2)[0]
    print(f"  activity sample: {sample['app_name']!r}, {sample['window_title']!r}")

    run.step(5, "stop the timer; the session is closed")
    run.wd.click(run.wd.find("//button[@aria-label='Stop timer']"))
    run.wd.find("//button[@aria-label='Start timer']")

    def closed():
        rows = run.local_sessions() or []
        row = next((r for r in rows if r["uuid"] == uuid), None)
        return row if row and not row["is_active"] and row["end_time"] else None
    row = poll(closed, SOON, "the session to be closed")
    check(row["end_time"] >= row["start_time"], f"end {row['end_time']} before start")
    check(row["status"] == "pending", f"closed session status {row['status']!r}")
    check(not [r for r in run.local_sessions() if r["is_active"]], "an active session is left")

    run.step(6, "restart the program: start-up uploads the session to the server")
    run.end_program()
    run.launch_program()
    # Signed in already: the tracker page comes back by itself.
    run.wd.find(f"//ul/li/button[.//span[normalize-space()={json.dumps(chosen_name)}]]")
    token = http_json("POST", f"{run.server_url}/auth/login",
                      {"email": EMAIL, "password": PASSWORD})["credentials"]["access"]["token"]

    def on_server():
        today = http_json("GET", f"{run.server_url}/client/sessions/today",
                          headers={"Authorization": f"Bearer {token}"})
        return next((s for s in today if s["uuid"] == uuid), None)
    uploaded = poll(on_server, SOON, "the session on the server", interval=0.2)
    check(uploaded["projectId"] == chosen_id, f"server holds project {uploaded['projectId']}")
    check(uploaded["startTime"] == row["start_time"] and uploaded["isActive"] is False
          and uploaded["endTime"] == row["end_time"],
          f"server holds {uploaded}, local row was {row}")
    samples = run.server_activity(uuid)
    check((sample["timestamp"], sample["app_name"], sample["window_title"]) in samples,
          f"the server's activity samples of the session are {samples}")
    poll(lambda: next(r for r in run.local_sessions() if r["uuid"] == uuid)["status"]
         == "done", SOON, "the local session to be marked done")
    check(not run.local_activity(uuid), "the uploaded activity samples are still stored")

    run.step(7, "close the session; nothing left running")
    pid = run.program_pid
    run.end_program()
    check(not alive(pid), "the program still runs")


if __name__ == "__main__":
    sys.exit(run_scenario(scenario))
