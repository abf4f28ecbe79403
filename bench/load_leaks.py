#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Load and leaks: Czasomierzak through many Start/Stop cycles and a long alarm, in a
private desktop (X server, window manager, session bus, sound server) started here.

  cycles: Start then Stop, again and again, with the field at 0: every Stop closes and
          reopens the sound, and about once a second a tick comes first and rings it.
          Resident memory, open file descriptors and threads after a warm-up and every
          100 cycles.
  ring:   the alarm rings for the given minutes; the same figures every 30 s, and whether
          the alarm is still heard at the end.
Growth is reported from the first figure after the warm-up to the last one.

It uses the end-to-end tests' package testdesk: `cmake --build build --target bench_load`
runs it with tests/e2e on PYTHONPATH; by hand, from the source folder:

  PYTHONPATH=tests/e2e /usr/bin/python3 bench/load_leaks.py --program build/czasomierzak --sound res/syrena.mp3
"""

import argparse
import os
import time

import testdesk as td


def row(what, at, figures):
    print(f"{what:>7} {at:>10}  {figures['rss_kib']:>8} KiB  {figures['fds']:>4} fds  {figures['threads']:>3} threads",
          flush=True)


def growth(name, first, last):
    print(f"{name}: resident memory {last['rss_kib'] - first['rss_kib']:+d} KiB "
          f"({first['rss_kib']} -> {last['rss_kib']}), descriptors {last['fds'] - first['fds']:+d}, "
          f"threads {last['threads'] - first['threads']:+d}", flush=True)


def run_cycles(d, program, form, cycles, warmup):
    form.set_field("0")
    mark = d.recorder.position()
    for _ in range(warmup):
        form.start_stop()
    first = program.resources()
    row("cycles", 0, first)
    t0 = time.monotonic()
    for i in range(1, cycles + 1):
        form.start_stop()
        if i % 100 == 0 or i == cycles:
            row("cycles", i, program.resources())
    last = program.resources()
    loud = [level >= d.recorder.LOUD for level in d.recorder.levels(mark)]
    rang = sum(1 for i, on in enumerate(loud) if on and (i == 0 or not loud[i - 1]))
    print(f"{cycles} cycles in {time.monotonic() - t0:.0f} s; the alarm was heard {rang} times in "
          f"{warmup + cycles} cycles", flush=True)
    growth(f"after {cycles} Start/Stop cycles", first, last)
    return first, last


def run_ring(d, program, form, minutes, step=30):
    r = d.recorder
    form.set_field("0")
    mark = r.position()
    form.click("Button1")
    r.wait_for_sound(mark, 10)
    time.sleep(step)  # the stream settles in
    first = program.resources()
    row("ring", "0 s", first)
    t0 = time.monotonic()
    while time.monotonic() - t0 < minutes * 60:
        time.sleep(min(step, minutes * 60 - (time.monotonic() - t0)))
        row("ring", f"{time.monotonic() - t0:.0f} s", program.resources())
    last = program.resources()
    tail = r.position() - 5 * td.RATE
    heard = sum(1 for level in r.levels(tail, 100) if level >= r.LOUD)
    print(f"last 5 s of the alarm: sound in {heard * 100} ms", flush=True)
    form.click("Button2")
    growth(f"after {minutes:g} minutes of ringing", first, last)
    return first, last


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True, help="czasomierzak")
    ap.add_argument("--sound", required=True, help="the syrena.mp3 to start the program with")
    ap.add_argument("--cycles", type=int, default=1000)
    ap.add_argument("--warmup", type=int, default=50)
    ap.add_argument("--ring-minutes", type=float, default=10.0)
    args = ap.parse_args()
    with td.Desktop(sound=True) as d:
        program = d.start(os.path.abspath(args.program), sound=os.path.abspath(args.sound))
        window, form = d.wait_shown(program)
        if args.cycles:
            run_cycles(d, program, form, args.cycles, args.warmup)
        if args.ring_minutes:
            run_ring(d, program, form, args.ring_minutes)
        if program.exit_code() is not None:
            raise AssertionError(f"the program ended with {program.exit_code()}")
        d.close_window(window)
        print(f"exit code {program.wait_exit(30)}")


if __name__ == "__main__":
    main()
