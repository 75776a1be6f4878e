#!/usr/bin/env python3
"""The border check on this repository and on a copy of it with crossings planted.

The repository itself passes. In a temporary copy of src/, config/ and server/, one include or
link is planted across each border the check guards, plus some that cross none; the check must
then name exactly the planted crossings, by file and line, and fail."""
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent.parent
CHECK = REPO / "scripts" / "check-borders"

# (file to append to, line appended, what the check says about it, or None where it is allowed)
INCLUDES = [
    ("src/common/result.h", '#include "platform/clock.h"', "common must not include platform"),
    ("src/state/app_state.h", '#include "store/store.h"', "state must not include store"),
    ("src/records/types.h", "  #  include <shell/shell.h>",
     "records must not include shell/facade"),
    ("config/app_config.h", '#include "shell/shell.h"',
     "config must not include shell/facade"),
    ("src/platform/clock.h", '#include "platform/linux/x11_display.h"',
     "platform must not include platform/linux"),
    ("src/platform/linux/x11_display.cpp", '#include "app/setup.h"',
     "platform/linux must not include app"),
    ("src/platform/linux/x11_display.cpp", "#include <X11/Xlib.h>", None),
    ("src/store/schema.cpp", '#include "tracker/app.h"', "store must not include tracker/core"),
    ("src/store/schema.cpp", '#include "sync/sync_service.h"', "store must not include sync"),
    ("src/store/schema.cpp", '#include "state/app_state.h"', "store must not include state"),
    ("src/store/schema.cpp", '#include "platform/linux/glib_handle.h"',
     "store must not include platform/linux"),
    ("src/store/schema.cpp", '#include "platform/clock.h"', None),
    ("src/store/schema.cpp", "#include <wayland-client.h>",
     "store must not include Wayland"),
    ("src/shell/shell.h", "#include <gtk/gtk.h>", "shell/facade must not include GTK/WebKit"),
    ("src/shell/shell.h", '#include "shell/gtk_shell.h"', "shell/facade must not include shell"),
    ("src/shell/gtk_shell.cpp", '#include "store/database.h"', "shell must not include store"),
    ("src/shell/gtk_shell.cpp", '#include "tracker/app.h"', "shell must not include tracker/core"),
    ("src/shell/gtk_shell.cpp", "#include <webkit2/webkit2.h>", None),
    ("src/tracker/timer_tick.cpp", '#include "sync/sync_service.h"',
     "tracker/core must not include sync"),
    ("src/tracker/timer_tick.cpp", '#include "tracker/capture_loop.h"',
     "tracker/core must not include tracker/monitor"),
    ("src/tracker/timer_control.cpp", '#include "tracker/loop_starter.h"',
     "tracker/core must not include tracker/monitor"),
    ("src/tracker/timer_tick.cpp", '#include "shell/gtk_shell.h"',
     "tracker/core must not include shell"),
    ("src/tracker/timer_tick.cpp", '#include "platform/linux/platform_choice.h"',
     "tracker/core must not include platform/linux"),
    ("src/tracker/timer_tick.cpp", '#include "config/app_config.h"',
     "tracker/core must not include config"),
    ("src/tracker/timer_tick.cpp", '#include "app/setup.h"', "tracker/core must not include app"),
    ("src/tracker/timer_tick.cpp", "#include <gtk/gtk.h>",
     "tracker/core must not include GTK/WebKit"),
    ("src/tracker/timer_tick.cpp", '#include "tray/tray_image.h"', None),
    ("src/tray/tray_image.cpp", '#include "tracker/app.h"',
     "tray/image must not include tracker/core"),
    ("src/tray/tray_menu.cpp", '#include "store/database.h"', "tray must not include store"),
    ("src/tray/tray_menu.cpp", '#include "sync/http_client.h"', "tray must not include sync"),
    ("src/tray/tray_menu.cpp", "#include <gtk/gtk.h>", "tray must not include GTK/WebKit"),
    ("src/tray/tray_menu.cpp", '#include "tracker/timer_control.h"', None),
    ("src/tray/gtk/tray_icon.cpp", '#include "app/run.h"', "tray/gtk must not include app"),
    ("src/tray/gtk/tray_icon.cpp", '#include "store/database.h"',
     "tray/gtk must not include store"),
    ("src/tray/gtk/tray_icon.cpp", "#include <gtk/gtk.h>", None),
    ("src/tracker/capture_loop.cpp", '#include "sync/upload_run.h"',
     "tracker/monitor must not include sync"),
    ("src/tracker/capture_loop.cpp", "#include <X11/Xlib.h>",
     "tracker/monitor must not include X11"),
    ("src/tracker/capture_loop.cpp", '#include "tracker/timer_control.h"', None),
    ("src/sync/upload_run.cpp", '#include "tracker/core_port.h"',
     "sync must not include tracker/core"),
    ("src/sync/upload_run.cpp", '#include "shell/gtk_shell.h"', "sync must not include shell"),
    ("src/sync/upload_run.cpp", "#include <glib.h>", "sync must not include GLib"),
    ("src/sync/upload_run.cpp", '#include "store/database.h"', None),
    ("src/app/run.cpp", "#include <gtk/gtk.h>", "app must not include GTK/WebKit"),
    ("src/app/run.cpp", '#include "sync/upload_run.h"', None),
    ("server/api_server.cpp", '#include "store/database.h"', "server must not include store"),
]

LINKS = [
    ("src/store/CMakeLists.txt", "target_link_libraries(pellwick_store PUBLIC pellwick_tracker)",
     "store must not link tracker/core (pellwick_tracker)"),
    ("src/tracker/core.cmake", "target_link_libraries(pellwick_tracker PUBLIC\n  pellwick_sync)",
     "tracker/core must not link sync (pellwick_sync)"),
    ("src/tracker/core.cmake", "target_link_libraries(pellwick_tracker PRIVATE pellwick_monitor)",
     "tracker/core must not link tracker/monitor (pellwick_monitor)"),
    ("src/tracker/monitor.cmake", "target_link_libraries(pellwick_monitor PRIVATE pellwick_shell)",
     "tracker/monitor must not link shell (pellwick_shell)"),
    ("src/sync/CMakeLists.txt", "target_link_libraries(pellwick_sync PRIVATE pellwick_platform_x11)",
     "sync must not link platform/linux (pellwick_platform_x11)"),
    ("src/records/CMakeLists.txt", "target_link_libraries(pellwick_records PRIVATE PkgConfig::GTK)",
     "records must not link GTK/WebKit (PkgConfig::GTK)"),
    ("src/store/CMakeLists.txt", "pellwick_module_headers(pellwick_store tracker)",
     "store must not export the headers of tracker (pellwick_store)"),
    ("src/app/CMakeLists.txt", "target_link_libraries(pellwick PRIVATE pellwick_platform_x11)",
     None),
    ("src/store/CMakeLists.txt", "# target_link_libraries(pellwick_store PUBLIC pellwick_sync)",
     None),
]


def run(root):
    return subprocess.run([sys.executable, str(CHECK), "--root", str(root)], capture_output=True,
                          text=True, check=False)


def plant(root, relative, text):
    """Appends `text` to the file; the line number the check will name (its first line)."""
    path = (root / relative).resolve()
    content = path.read_text(encoding="utf-8")
    if not content.endswith("\n"):
        content += "\n"
    number = content.count("\n") + 1
    path.write_text(content + text + "\n", encoding="utf-8")
    return path.relative_to(root.resolve()).as_posix(), number


def planted_tree_report(failures):
    with tempfile.TemporaryDirectory() as temp:
        root = pathlib.Path(temp)
        for top in ("src", "config", "server"):
            shutil.copytree(REPO / top, root / top)
        clean = run(root)
        if clean.returncode != 0 or clean.stdout:
            failures.append(f"unplanted copy: exit {clean.returncode}\n{clean.stdout}")
        expected = []
        for relative, text, said in INCLUDES:
            path, number = plant(root, relative, text)
            if said:
                header = text.split("include", 1)[1].strip()[1:-1]
                expected.append(f"{path}:{number}: {said} ({header})")
        for relative, text, said in LINKS:
            path, number = plant(root, relative, text)
            if said:
                expected.append(f"{path}:{number}: {said}")
        planted = run(root)
        found = [line for line in planted.stdout.splitlines()
                 if not line.startswith("check-borders:")]
        if planted.returncode != 1:
            failures.append(f"planted copy: exit {planted.returncode}, expected 1")
        if sorted(found) != sorted(expected):
            missing = sorted(set(expected) - set(found))
            extra = sorted(set(found) - set(expected))
            failures.append("planted copy: not reported\n  " + "\n  ".join(missing) +
                            "\nreported but not planted\n  " + "\n  ".join(extra))
        return planted.stdout


def main():
    failures = []
    own = run(REPO)
    if own.returncode != 0:
        failures.append(f"repository: exit {own.returncode}\n{own.stdout}{own.stderr}")
    report = planted_tree_report(failures)
    if "-v" in sys.argv[1:]:
        print(report, end="")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
