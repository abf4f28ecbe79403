#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A tray host that crashes (SIGKILL) while Czasomierzak's window is in the tray, on one kind
of host, in a private desktop started here:

  gone:     nothing starts the host again: milliseconds from the kill until the window is
            shown again (the program first waits TrayGoneGrace, 800 ms, for a tray to come back).
  restart:  the host is started again at once: milliseconds from the kill until the new host
            is ready, and whether the window stayed in the tray (it does when the host is back
            within the grace).

Hosts as in the tray tests: xembed (trayer), context-menu (our StatusNotifierItem host),
xfce (xfce4-panel's notification area). `cmake --build build --target bench_tray_gone` runs
all three; by hand, from the source folder:

  PYTHONPATH=tests/e2e /usr/bin/python3 bench/tray_gone.py --program build/czasomierzak --sound res/syrena.mp3 --host xembed
"""

import argparse
import os
import statistics
import time

import testdesk as td


def into_tray(d, host, args):
    """The program started, its window in the tray once the host shows the icon."""
    program = d.start(os.path.abspath(args.program), sound=os.path.abspath(args.sound))
    window, form = d.wait_shown(program)
    form.click("Button3")
    td.wait_for(lambda: d.window_state(window) == "hidden" and host.items(), 10, "the window in the tray")
    return program, window


def gone(d, host, args):
    program, window = into_tray(d, host, args)
    killed = time.monotonic()
    host.stop()
    td.wait_for(lambda: d.window_state(window) == "shown", 10, "the window back", interval=0.01)
    back = time.monotonic() - killed
    program.stop()
    host.start()
    return back


def restart(d, host, args):
    program, window = into_tray(d, host, args)
    killed = time.monotonic()
    host.stop()
    host.start()
    ready = time.monotonic() - killed
    stayed = True
    while time.monotonic() - killed < ready + 2.0:  # well past the grace, counted from the kill
        stayed = stayed and d.window_state(window) == "hidden"
        time.sleep(0.02)
    program.stop()
    return ready, stayed


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True, help="czasomierzak")
    ap.add_argument("--sound", required=True, help="the syrena.mp3 to start the program with")
    ap.add_argument("--host", choices=td.TRAY_HOSTS, default="xembed")
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    td.end_on_sigterm()
    print(f"{args.host}: load average before {load()}", flush=True)
    with td.Desktop(tray=args.host == "xembed", sound=True, record=False) as d:
        host = td.tray_host(d, args.host)
        if args.host != "xembed":
            host.start()
        backs = [gone(d, host, args) for _ in range(args.rounds)]
        print(f"{args.host}: gone for good, window back after ms: median {statistics.median(backs) * 1000:.0f}, "
              f"range {min(backs) * 1000:.0f}-{max(backs) * 1000:.0f}", flush=True)
        restarts = [restart(d, host, args) for _ in range(args.rounds)]
        readies = [r for r, _ in restarts]
        print(f"{args.host}: restarted at once, host ready after ms: median {statistics.median(readies) * 1000:.0f}, "
              f"range {min(readies) * 1000:.0f}-{max(readies) * 1000:.0f}; window stayed in the tray "
              f"{sum(s for _, s in restarts)} of {len(restarts)}; "
              f"ready within the grace {sum(r < 0.8 for r in readies)} of {len(readies)}", flush=True)
    print(f"{args.host}: load average after {load()}", flush=True)


if __name__ == "__main__":
    main()
