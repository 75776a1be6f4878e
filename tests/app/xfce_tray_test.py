#!/usr/bin/env python3
"""The tray icon as a real panel draws it: Xfce's panel with its status tray (StatusNotifier
items), on a virtual display of this test's own, with a session bus of its own.

The program starts signed out; the panel's screenshot must show the icon as a square of 16 to 32
pixels (the logo's tile on the panel's own colour), not a picture squeezed into a strip.
Panel sizes 24 and 32 are both checked. The screenshots are kept in the folder given.
Exit code 77 means skipped (the panel or Xvfb is not installed); under CI=true that is a failure.

Usage: xfce_tray_test.py --program P --screenshots DIR
"""
import argparse
import contextlib
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import script_support  # noqa: E402
from script_support import ClosedPort, skip_code  # noqa: E402
# The panel sits at the bottom edge, below the program's main window (800 x 600 at the top left,
# as there is no window manager to place it).
SCREEN = (1024, 700)
# The panel's own colour, set below: what differs from it is the tray item.
PANEL_RGBA = (0.2, 0.2, 0.25, 1.0)

PANEL_XML = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="{size}"/>
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array">
        {rgba}
      </property>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


class Failed(Exception):
    pass


def poll(probe, timeout, what):
    return script_support.poll(probe, timeout, what, interval=0.1, failure=Failed)


def read_xwd(data):
    """(width, height, rows of (r, g, b)) of an xwd dump of a 24/32-bit TrueColor screen."""
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    ncolors = fields[19]
    if bits_per_pixel not in (24, 32) or depth < 24:
        raise Failed(f"unexpected screen format: depth {depth}, {bits_per_pixel} bits a pixel")
    start = header_size + ncolors * 12
    step = bits_per_pixel // 8
    endian = "little" if byte_order == 0 else "big"

    def shift(mask):
        return (mask & -mask).bit_length() - 1
    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        values = [int.from_bytes(line[i:i + step], endian) for i in range(0, width * step, step)]
        rows.append([tuple((v >> s) & 0xFF for s in shifts) for v in values])
    return width, height, rows


def write_png(path, width, rows):
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows), 8, 2,
                                                               0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def item_box(rows, top, bottom):
    """Bounding box (x0, y0, x1, y1) of what differs from the panel's colour in rows
    [top, bottom)."""
    panel = tuple(round(c * 255) for c in PANEL_RGBA[:3])
    xs, ys = [], []
    for y in range(top, bottom):
        for x, px in enumerate(rows[y]):
            if max(abs(a - b) for a, b in zip(px, panel)) > 24:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


class Session:
    """Xvfb, a session bus and the panel, in a folder of their own."""

    def __init__(self, root, size):
        self.root = root
        self.size = size
        self.processes = []
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "HOME")
                    and not k.startswith("XDG_") and not k.startswith("PELLWICK_")}
        for d in ("home", "data", "config", "cache", "runtime"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        os.chmod(os.path.join(root, "runtime"), 0o700)
        self.env.update(HOME=os.path.join(root, "home"),
                        XDG_DATA_HOME=os.path.join(root, "data"),
                        XDG_CONFIG_HOME=os.path.join(root, "config"),
                        XDG_CACHE_HOME=os.path.join(root, "cache"),
                        XDG_RUNTIME_DIR=os.path.join(root, "runtime"),
                        XDG_CURRENT_DESKTOP="XFCE")
        xml_dir = os.path.join(root, "config", "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(xml_dir)
        rgba = "\n        ".join(f'<value type="double" value="{v}"/>' for v in PANEL_RGBA)
        with open(os.path.join(xml_dir, "xfce4-panel.xml"), "w") as f:
            f.write(PANEL_XML.format(size=size, rgba=rgba))

    def spawn(self, argv, log, **kwargs):
        out = open(os.path.join(self.root, log), "a")
        process = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=self.env,
                                   stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        out.close()
        self.processes.append(process)
        return process

    def start(self):
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                    "-nolisten", "tcp"], "xvfb.log", pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise Failed("Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"
        # The bus's own output and that of the services it starts go to a log: CTest reads
        # this test's output until every process holding it has ended.
        bus_log = open(os.path.join(self.root, "bus.log"), "a")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=bus_log, stdin=subprocess.DEVNULL,
                               text=True, env=self.env, start_new_session=True)
        bus_log.close()
        self.processes.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self.spawn(["xfce4-panel", "--disable-wm-check"], "panel.log")

    def screenshot(self):
        """(width, height, rows) of the screen; rows empty when xwd could not take it."""
        done = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True,
                              timeout=30)
        if done.returncode != 0:
            return SCREEN[0], SCREEN[1], []
        width, height, rows = read_xwd(done.stdout)
        # Not this session's screen (a server of another test that was ending on the same
        # display number): no picture, the caller asks again.
        if (width, height) != SCREEN:
            return SCREEN[0], SCREEN[1], []
        return width, height, rows

    def stop(self):
        """Ends every process started, each with its process group (the bus's with the
        services it started: some outlive their bus)."""
        for process in reversed(self.processes):
            script_support.kill_group(process, grace=10)


def check_panel(program, size, screenshots):
    root = tempfile.mkdtemp(prefix=f"pellwick-xfce-{size}-")
    session = Session(root, size)
    # The program starts signed out; should it call a server all the same, none answers.
    no_server = ClosedPort()
    session.env["PELLWICK_TEST_SERVER_URL"] = no_server.api_url
    try:
        session.start()
        # The empty panel first: its strip is of its colour alone.
        top = SCREEN[1] - size

        def panel_drawn():
            _, _, rows = session.screenshot()
            if not rows:
                return False
            strip = [px for row in rows[top:] for px in row]
            return all(px == strip[0] for px in strip[:50]) and strip[0] != (0, 0, 0)
        poll(panel_drawn, 60, "the panel to be drawn")
        rows = poll(lambda: session.screenshot()[2], 60, "a screenshot of the panel")
        empty = item_box(rows, top, SCREEN[1])
        if empty:
            raise Failed(f"the empty panel has other colours at {empty}")

        session.spawn([program], "program.log")
        # The item may be drawn in steps: the box counts once two screenshots half a second
        # apart agree on it.
        shot = {}
        last = [None]

        def settled():
            width, _, rows = session.screenshot()
            if not rows:
                return None
            shot.update(width=width, rows=rows)
            box = item_box(rows, top, SCREEN[1])
            agreed = box is not None and box == last[0]
            last[0] = box
            if not agreed:
                time.sleep(0.5)
            return box if agreed else None
        try:
            box = poll(settled, 60, "the tray icon in the panel")
        finally:
            if screenshots and shot:
                os.makedirs(screenshots, exist_ok=True)
                write_png(os.path.join(screenshots, f"xfce_panel_{size}.png"), shot["width"],
                          shot["rows"][top - 8:])
        x0, y0, x1, y1 = box
        crop = [row[max(0, x0 - 8):x1 + 8] for row in shot["rows"][top:]]
        if screenshots:
            write_png(os.path.join(screenshots, f"xfce_tray_item_{size}.png"), len(crop[0]), crop)
        w, h = x1 - x0, y1 - y0
        print(f"  panel size {size}: the icon's tile is {w} x {h} px at ({x0}, {y0 - top}) "
              "in the panel")
        if not (16 <= w <= 32 and 16 <= h <= 32 and abs(w - h) <= 2):
            raise Failed(f"panel size {size}: the icon is {w} x {h} px, not a square of 16 to 32")
    except Failed:
        for name in ("panel.log", "program.log"):
            with contextlib.suppress(OSError), open(os.path.join(root, name)) as f:
                print(f"---- {name} ----\n" + "\n".join(f.read().splitlines()[-30:]))
        raise
    finally:
        session.stop()
        no_server.close()
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--screenshots", default=None)
    args = parser.parse_args()
    for tool in ("Xvfb", "xfce4-panel", "xwd", "dbus-daemon"):
        if shutil.which(tool) is None:
            return skip_code(f"{tool} is not installed")
    try:
        for size in (24, 32):
            check_panel(args.program, size, args.screenshots)
    except Failed as error:
        print(f"FAILED: {error}")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
