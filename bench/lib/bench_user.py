#!/usr/bin/env python3
"""Signs the bench user in: writes a user with a current project into the program's database.

    bench/lib/bench_user.py DB

The token is a made-up plain one, so the program must run against an address where no server
answers (a server would refuse it and sign the user out).
"""
import sqlite3
import sys

db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO users (uuid, name, email, token, refresh_token, current_project_id) "
           "VALUES ('u', 'Bench', 'bench@example.org', 'plain', '', 'p1')")
db.execute("INSERT INTO projects (id, name) VALUES ('p1', 'Alpha')")
db.commit()
