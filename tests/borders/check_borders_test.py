#!/usr/bin/env python3
"""The border check against a planted tree: it names every forbidden include by file and line,
reports nothing else and fails; on the repository itself it passes."""
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
CHECK = HERE.parent.parent / "scripts" / "check-borders"

EXPECTED = [
    "src/store/crossing.cpp:7: store must not include tracker (tracker/app.h)",
    "src/store/crossing.cpp:8: store must not include sync (sync/sync_service.h)",
    "src/records/crossing.h:3: records must not include shell (shell/shell.h)",
    "src/platform/linux/crossing.cpp:2: platform must not include app (app/setup.h)",
    "src/tracker/crossing.cpp:4: tracker must not include GTK/WebKit headers (gtk/gtk.h)",
    "src/tracker/crossing.cpp:5: tracker must not include GTK/WebKit headers (webkit2/webkit2.h)",
    "src/shell/crossing.cpp:3: shell must not include store (store/database.h)",
    "src/tray/crossing.cpp:1: tray must not include GTK/WebKit headers (gtk/gtk.h)",
    "src/tray/crossing.cpp:3: tray must not include store (store/database.h)",
    "src/tray/crossing.cpp:4: tray must not include sync (sync/http_client.h)",
    "src/tray/gtk/crossing.cpp:3: tray must not include app (app/run.h)",
    "src/common/crossing.h:3: common must not include platform (platform/clock.h)",
    "src/state/crossing.h:3: state must not include store (store/store.h)",
]


def run(root):
    return subprocess.run([sys.executable, str(CHECK), "--root", str(root)], capture_output=True,
                          text=True, check=False)


def main():
    failures = []
    planted = run(HERE / "fixture")
    found = [line for line in planted.stdout.splitlines() if not line.startswith("check-borders:")]
    if planted.returncode != 1:
        failures.append(f"planted tree: exit {planted.returncode}, expected 1")
    if sorted(found) != sorted(EXPECTED):
        failures.append("planted tree: reported\n  " + "\n  ".join(found) + "\nexpected\n  " +
                        "\n  ".join(EXPECTED))
    own = run(HERE.parent.parent)
    if own.returncode != 0:
        failures.append(f"repository: exit {own.returncode}\n{own.stdout}{own.stderr}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
