"""The Debian packages as a user and an administrator meet them.

Installs build/packages/pellwick*.deb with apt-get, starts the installed server the way its
systemd unit does (through systemd where it runs, else the unit's own ExecStart line as the
unit's user), makes an account with the installed administration command, signs in through
the installed program's page under the test display, then purges both packages and checks that
nothing of theirs is left but the server's data.

It changes the machine (packages, a system user, /var/lib/pellwick-server), so it runs only as
root on a machine where neither package nor the server's data exists yet; the checks that it
made those go at its end. It holds /run/lock/pellwick-packages.lock from the check to the purge,
so that a second copy of the suite on the machine waits for it. Exit code 77 means skipped;
under CI=true a skip is a failure.
"""
import argparse
import os
import pathlib
import pwd
import re
import shlex
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import script_support  # noqa: E402
from script_support import machine_lock, skip_code, someone_listens  # noqa: E402
EMAIL = "package-check@example.com"
PASSWORD = "package-check-password"
DATA = pathlib.Path("/var/lib/pellwick-server")
UNIT = pathlib.Path("/lib/systemd/system/pellwick-server.service")
CONF = pathlib.Path("/etc/pellwick-server/pellwick-server.conf")
# Also taken by scripts/install-deps around its apt-get runs.
PACKAGES_LOCK = "pellwick-packages.lock"


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def poll(probe, timeout, what):
    return script_support.poll(probe, timeout, what, interval=0.1, failure=Failed)


def run(*command, stdin=None, check_ok=True, user=None):
    if user:
        command = ("runuser", "-u", user, "--") + command
    result = subprocess.run(command, input=stdin, capture_output=True, text=True)
    if check_ok and result.returncode != 0:
        raise Failed(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.strip()}")
    return result


def installed(package):
    result = run("dpkg-query", "-W", "-f=${Status}", package, check_ok=False)
    return result.returncode == 0 and result.stdout.strip() == "install ok installed"


def package_files(deb):
    """The paths a package installs (not its folders)."""
    listing = run("dpkg-deb", "-c", str(deb)).stdout.splitlines()
    return [line.split(None, 5)[5].lstrip(".") for line in listing if not line.startswith("d")]


def unit_command():
    """The unit's ExecStart line with its environment file and umask applied, and its user."""
    unit = UNIT.read_text()
    exec_start = re.search(r"^ExecStart=(.*)$", unit, re.M).group(1)
    user = re.search(r"^User=(.*)$", unit, re.M).group(1)
    umask = re.search(r"^UMask=(.*)$", unit, re.M).group(1)
    environment = {}
    for line in CONF.read_text().splitlines():
        match = re.match(r'^([A-Z_]+)="?(.*?)"?$', line.strip())
        if match:
            environment[match.group(1)] = match.group(2)
    words = []
    for word in shlex.split(exec_start):
        if word.startswith("$"):
            words += shlex.split(environment.get(word[1:], ""))
        else:
            words.append(word)
    return ["sh", "-c", f'umask {umask} && exec "$@"', "sh"] + words, user


def configure_listen(port):
    """The administrator's edit of the conffile: the address the program was built for."""
    text = CONF.read_text()
    text = re.sub(r'^PELLWICK_SERVER_OPTIONS=.*$',
                  f'PELLWICK_SERVER_OPTIONS="--listen 127.0.0.1:{port}"', text, flags=re.M)
    CONF.write_text(text)


def listening(port):
    return someone_listens("127.0.0.1", port)


def window_id(title):
    result = run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$", check_ok=False)
    ids = result.stdout.split()
    return ids[0] if ids else None


def signed_in_user(db_path):
    if not db_path.exists():
        return None
    try:
        with sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=5) as db:
            row = db.execute("SELECT email FROM users").fetchone()
            return row[0] if row else None
    except sqlite3.Error:
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--packages", required=True, type=pathlib.Path)
    parser.add_argument("--package-build", required=True, type=pathlib.Path,
                        help="the build folder the packages came from (for their server address)")
    args = parser.parse_args()

    debs = sorted(args.packages.glob("pellwick*.deb"))
    reasons = []
    if os.geteuid() != 0:
        reasons.append("needs root (it installs packages)")
    if len(debs) != 2:
        reasons.append(f"needs both packages in {args.packages} (scripts/package)")
    if not os.environ.get("DISPLAY"):
        reasons.append("needs the test display")
    if not (args.package_build / "CMakeCache.txt").exists():
        reasons.append(f"needs the package build in {args.package_build}")
    if reasons:
        return skip_code("; ".join(reasons))

    # The installed packages, their system user and /var/lib/pellwick-server are one per machine:
    # a second copy of the suite (another clone) running this test, or installing packages, at
    # the same time waits for this one to purge what it installed. The bound is far above the
    # other's whole run of this test on a loaded machine.
    try:
        with machine_lock(PACKAGES_LOCK, 1200, failure=Failed):
            if installed("pellwick") or installed("pellwick-server") or DATA.exists():
                return skip_code("a pellwick package or /var/lib/pellwick-server is already on "
                                 "this machine")
            return install_use_purge(args, debs)
    except Failed as error:
        print(f"FAILED: {error}")
        return 1


def install_use_purge(args, debs):
    """The test proper, with the machine's packages held (see main)."""
    cache = (args.package_build / "CMakeCache.txt").read_text()
    server_url = re.search(r"^PELLWICK_SERVER_URL:STRING=(.*)$", cache, re.M).group(1)
    port = urllib.parse.urlsplit(server_url).port or 80
    if listening(port):
        print(f"127.0.0.1:{port}, the address the packages were built for, is taken")
        return 1

    files = [path for deb in debs for path in package_files(deb)]
    root = pathlib.Path(tempfile.mkdtemp(prefix="pellwick-package-"))
    server = program = None
    try:
        started = time.monotonic()
        run("apt-get", "install", "-y", "-q", "-o", "DPkg::Lock::Timeout=600",
            *[str(deb.resolve()) for deb in debs])
        print(f"installed both packages in {time.monotonic() - started:.1f} s")

        # What the packages promise.
        check(pathlib.Path("/usr/bin/pellwick").exists(), "no /usr/bin/pellwick")
        check(pathlib.Path("/usr/share/gnome-shell/extensions/pellwick@morvane.com/"
                           "metadata.json").exists(), "no GNOME Shell extension")
        run("desktop-file-validate", "/usr/share/applications/pellwick.desktop")
        # KWin serves its screenshots to the entry whose Exec is the program's own path.
        entry = pathlib.Path("/usr/share/applications/pellwick.desktop").read_text().splitlines()
        check("Exec=/usr/bin/pellwick" in entry and
              "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2" in entry,
              "the desktop entry does not give KWin's screenshots to /usr/bin/pellwick")
        run("desktop-file-validate", "/etc/xdg/autostart/pellwick.desktop")
        check(pwd.getpwnam("pellwick-server").pw_shell in ("/usr/sbin/nologin", "/bin/false"),
              "the server's user can log in")
        check(DATA.is_dir() and (DATA.stat().st_mode & 0o777) == 0o700,
              f"{DATA} is not a 0700 folder")

        # The server as its unit runs it.
        configure_listen(port)
        if pathlib.Path("/run/systemd/system").is_dir():
            run("systemctl", "restart", "pellwick-server.service")
        else:
            command, user = unit_command()
            server = subprocess.Popen(["runuser", "-u", user, "--"] + command,
                                      stdout=open(root / "server.log", "w"),
                                      stderr=subprocess.STDOUT, start_new_session=True)
        poll(lambda: listening(port), 30, "the installed server to listen")

        db = str(DATA / "server.db")
        run("pellwick-server", "add-user", "--db", db, "--email", EMAIL, "--name", "Package Check",
            stdin=PASSWORD + "\n", user="pellwick-server")
        run("pellwick-server", "add-project", "--db", db, "--name", "Packaging", "--id", "pkg-1",
            user="pellwick-server")
        run("pellwick-server", "add-member", "--db", db, "--email", EMAIL, "--project", "pkg-1",
            user="pellwick-server")
        check(all((p.stat().st_mode & 0o077) == 0 for p in DATA.rglob("*") if p.is_file()),
              "a file of the server's data is readable by others")

        # The installed program, signed in through its page as a user types.
        for name in ("home", "data", "config", "cache", "runtime"):
            (root / name).mkdir()
        (root / "runtime").chmod(0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=str(root / "home"), XDG_DATA_HOME=str(root / "data"),
                   XDG_CONFIG_HOME=str(root / "config"), XDG_CACHE_HOME=str(root / "cache"),
                   XDG_RUNTIME_DIR=str(root / "runtime"))
        program = subprocess.Popen(["/usr/bin/pellwick"], env=env,
                                   stdout=open(root / "program.out", "w"),
                                   stderr=open(root / "program.err", "w"), start_new_session=True)
        window = poll(lambda: window_id("Pellwick"), 60, "the main window")
        local_db = root / "data" / "com.morvane.pellwick" / "auth_v2.db"

        def sign_in():
            # A click on the page's empty top-left corner puts the focus before everything, so
            # that Tab reaches the first field, the e-mail address; each field's text is
            # replaced whole. Keys sent while the page still loads are lost, and the next try
            # starts afresh.
            run("xdotool", "windowactivate", "--sync", window, check_ok=False)
            run("xdotool", "mousemove", "--window", window, "8", "8", "click", "1")
            for text in (EMAIL, PASSWORD):
                run("xdotool", "key", "Tab", "ctrl+a")
                run("xdotool", "type", "--delay", "15", text)
            run("xdotool", "key", "Return")
            try:
                return poll(lambda: signed_in_user(local_db) == EMAIL, 10, "the sign-in")
            except Failed:
                return False

        deadline = time.monotonic() + 120
        while not sign_in():
            check(time.monotonic() < deadline, "the installed program did not sign in: "
                  + (root / "program.err").read_text()[-2000:])
        print("signed in with the installed program against the installed server")

        program.send_signal(signal.SIGTERM)
        check(program.wait(timeout=60) == 0, "the program did not end cleanly on SIGTERM")
        program = None
        if server:
            os.killpg(server.pid, signal.SIGTERM)
            server.wait(timeout=60)
            server = None

        # Purged, nothing of the packages is left but the server's data.
        run("apt-get", "purge", "-y", "-q", "-o", "DPkg::Lock::Timeout=600",
            "pellwick", "pellwick-server")
        left = [path for path in files if os.path.lexists(path)]
        check(not left, f"left after purge: {left}")
        check(not CONF.parent.exists(), f"{CONF.parent} is left after purge")
        check((DATA / "server.db").exists(), "the server's data is gone after purge")
        print("purged; the server's data stays in /var/lib/pellwick-server")
        return 0
    except Failed as error:
        print(f"FAILED: {error}")
        for log in ("server.log", "program.out", "program.err"):
            if (root / log).exists():
                print(f"--- {log}\n{(root / log).read_text()[-3000:]}")
        return 1
    finally:
        for process in (program, server):
            if process:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        if installed("pellwick") or installed("pellwick-server"):
            run("apt-get", "purge", "-y", "-q", "pellwick", "pellwick-server", check_ok=False)
        # The machine as it was: what this test made for the server's account goes too.
        shutil.rmtree(DATA, ignore_errors=True)
        run("deluser", "--system", "pellwick-server", check_ok=False)
        run("delgroup", "--system", "pellwick-server", check_ok=False)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
