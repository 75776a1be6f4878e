#!/usr/bin/env python3
"""Reads what a process tree costs from /proc: a process and all its descendants (the program's
web and network processes, their sandbox helpers), sampled at the start and end of a window.

    proc_tree.py wakeups PID SECONDS     context switches per second of each thread
    proc_tree.py cpu PID SECONDS         CPU time (utime + stime) as % of one core
    proc_tree.py peak-rss PID            until PID ends: the largest sum of the tree's resident
                                         memory seen (sampled every 20 ms), in kB

`wakeups` prints one line per process name and thread name (the main thread marked "(main)";
threads of the same name in one process are summed, `n` says how many; silent ones are counted), voluntary + involuntary switches over the window,
busiest first, then the lines "total <switches/s>" and "cpu <% of one core>" (of the processes
there at the window's start). A thread that starts inside the window counts
from zero; one that ends inside it is lost (the line "ended" counts them).
"""
import os
import sys
import time


def children_map():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name in parentheses may hold spaces; the fields after its closing bracket do not.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def tree(pid):
    kids = children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def thread_switches(pids):
    """(pid, tid) -> (process name, thread name, switches so far)."""
    out = {}
    for pid in pids:
        pname = (read(f"/proc/{pid}/comm") or "?").strip()
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            status = read(f"/proc/{pid}/task/{tid}/status")
            if status is None:
                continue
            name, switches = "?", 0
            for line in status.splitlines():
                if line.startswith("Name:"):
                    name = line.split(":", 1)[1].strip()
                elif line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    switches += int(line.split(":", 1)[1])
            if int(tid) == pid:
                name += " (main)"
            out[(pid, int(tid))] = (pname, name, switches)
    return out


def pid_ticks(pids):
    """pid -> utime + stime (clock ticks) of the processes still there."""
    out = {}
    for pid in pids:
        stat = read(f"/proc/{pid}/stat")
        if stat is None:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        out[pid] = int(fields[11]) + int(fields[12])
    return out


def ticks_between(before, after):
    """CPU ticks spent between two pid_ticks samples by the processes present in both (one that
    ended inside the window is left out rather than counted negative)."""
    return sum(after[pid] - before[pid] for pid in before if pid in after)


def wakeups(pid, seconds):
    hz = os.sysconf("SC_CLK_TCK")
    pids = tree(pid)
    before, ticks0 = thread_switches(pids), pid_ticks(pids)
    t0 = time.monotonic()
    time.sleep(seconds)
    after = thread_switches(tree(pid))
    ticks1 = pid_ticks(pids)
    wall = time.monotonic() - t0
    rows = {}
    for key, (pname, name, switches) in after.items():
        start = before[key][2] if key in before else 0
        row = rows.setdefault((pname, name), [0, 0])
        row[0] += 1
        row[1] += switches - start
    ended = sum(1 for key in before if key not in after)
    total = sum(r[1] for r in rows.values())
    print(f"{'process':<16} {'thread':<22} {'n':>3} {'switches/s':>10}")
    silent = 0
    for (pname, name), (n, count) in sorted(rows.items(), key=lambda r: -r[1][1]):
        if count == 0:
            silent += n
            continue
        print(f"{pname:<16} {name:<22} {n:>3} {count / wall:>10.2f}")
    if silent:
        print(f"(threads without any switch: {silent})")
    if ended:
        print(f"(ended inside the window: {ended} threads, not counted)")
    print(f"total {total / wall:.2f}")
    print(f"cpu {100.0 * ticks_between(ticks0, ticks1) / hz / wall:.3f}")


def cpu(pid, seconds):
    pids = tree(pid)
    hz = os.sysconf("SC_CLK_TCK")
    a, t0 = pid_ticks(pids), time.monotonic()
    time.sleep(seconds)
    # Processes started inside the window (rare once the page is up) are not counted.
    b, t1 = pid_ticks(pids), time.monotonic()
    print(f"{100.0 * ticks_between(a, b) / hz / (t1 - t0):.3f}")


def status_kb(pid, field):
    for line in (read(f"/proc/{pid}/status") or "").splitlines():
        if line.startswith(field):
            return int(line.split()[1])
    return 0


def rss_kb(pids):
    return sum(status_kb(pid, "VmRSS:") for pid in pids)


def peak_rss(pid):
    peak = 0
    while os.path.exists(f"/proc/{pid}") and (read(f"/proc/{pid}/stat") or "").find(") Z") < 0:
        peak = max(peak, rss_kb(tree(pid)))
        time.sleep(0.02)
    print(peak)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    what, pid = argv[1], int(argv[2])
    if what == "wakeups":
        wakeups(pid, float(argv[3]))
    elif what == "cpu":
        cpu(pid, float(argv[3]))
    elif what == "peak-rss":
        peak_rss(pid)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
