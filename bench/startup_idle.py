#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Start-up time, resident memory and idle CPU of Czasomierzak against the floor
program (a bare Qt Widgets window with the same controls), both run here, in the
same private desktop (X server, window manager, session bus, sound server).

  startup: time from exec to the window mapped, and VmRSS 3 s later; medians of
           alternating runs, each as a ratio against the floor's.
  idle:    CPU used over 60 s while a countdown runs, against the floor
           rewriting one label once a second; medians of alternating rounds.
  longfile: time from exec to the window mapped with a 100 MB syrena.mp3 that has no
           header telling its length (the shipped sound's frames over and over), against
           the shipped sound; medians of alternating runs.
  slowserver: time from exec to the window mapped when the sound server answers only some
           time after the program starts (stopped before it, resumed then), and how much
           later than that answer allows the window comes; with --before, for both builds.

--busy N runs N plain busy loops beside the programs while they start (a loaded machine).
--alsa (startup) also starts the program where its libpulse finds no sound server, so that it
plays through ALSA's default device (the test desktop leads that to its own server), and prints
its start-up against the program's with the server, round by round.

It uses the end-to-end tests' package testdesk: `cmake --build build --target bench_startup`
(or bench_idle) runs it with tests/e2e on PYTHONPATH; by hand, from the source folder:

  PYTHONPATH=tests/e2e /usr/bin/python3 bench/startup_idle.py startup --floor build/bench/bench_floor
      --program build/czasomierzak --sound res/syrena.mp3   (one line)
"""

import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time

from Xlib import X, display, error

import testdesk as td


def launch_and_time_map(d, args, cwd, timeout=30, env=None):
    """Starts args and returns (program, seconds from exec to its first window mapped).

    Watches the X server's events instead of polling: a second connection selects
    creation on the root, then map events on every new top-level window."""
    x = display.Display(d.display_name)
    root = x.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    x.sync()
    t0 = time.monotonic()
    program = d.launch(args, cwd, accessibility=False, env=env)
    deadline = t0 + timeout
    watched = set()
    try:
        while True:
            while x.pending_events():
                ev = x.next_event()
                if ev.type == X.CreateNotify and ev.parent.id == root.id:
                    watched.add(ev.window.id)
                    try:
                        ev.window.change_attributes(event_mask=X.StructureNotifyMask)
                        x.sync()
                        # Mapped before we were listening: count it now.
                        mapped = ev.window.get_attributes().map_state != X.IsUnmapped
                    except error.XError:  # gone already
                        continue
                    if mapped and mine(d, ev.window, program):
                        return program, time.monotonic() - t0
                elif ev.type == X.MapNotify and ev.window.id in watched and mine(d, ev.window, program):
                    return program, time.monotonic() - t0
            if program.exit_code() is not None:
                raise AssertionError(f"{args[0]} ended with {program.exit_code()}: {program.log()}")
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{args[0]} showed no window within {timeout} s")
            select.select([x.fileno()], [], [], min(left, 0.5))
    finally:
        x.close()


def mine(d, window, program):
    try:
        return d.pid_of(window) == program.pid and not window.get_attributes().override_redirect
    except error.XError:
        return False


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def cpu_by_thread(pid):
    """CPU time so far of pid's threads by thread name, in ns (schedstat: finer than /proc/stat's 10 ms)."""
    threads = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                threads[name] = threads.get(name, 0) + int(f.read().split()[0])
        except OSError:
            pass
    return threads


def cpu_ns(pid):
    return sum(cpu_by_thread(pid).values())


def close_and_wait(d, program, window):
    d.close_window(window)
    try:
        code = program.wait_exit(15)
    except AssertionError:
        program.stop()
        raise
    if code != 0:
        raise AssertionError(f"exit code {code}: {program.log()}")


def run_startup(d, floor, prog, cwd, runs, settle, before=None, alsa=False):
    kinds = {"floor": [floor], "program": [prog]}
    if before:
        kinds["before"] = [before]  # another build of the program, to compare with in the same run
    envs = {}
    if alsa:  # the program where no sound server answers: it plays through ALSA's default device
        kinds["alsa"] = [prog]
        envs["alsa"] = {"PULSE_SERVER": "unix:" + os.path.join(d.runtime, "no-server-here")}
    times = {k: [] for k in kinds}
    rss = {k: [] for k in kinds}
    # One unmeasured round first: fills the page cache and starts the bus's activated services.
    for rnd in range(runs + 1):
        for kind, args in kinds.items():
            program, seconds = launch_and_time_map(d, args, cwd, env=envs.get(kind))
            window = program.wait_window(title=None)
            time.sleep(settle)  # the memory figure is defined at this delay after the window is shown
            kib = rss_kib(program.pid)
            close_and_wait(d, program, window)
            if rnd > 0:
                times[kind].append(seconds)
                rss[kind].append(kib)
                print(f"  run {rnd:2d} {kind:8s} start-up {seconds * 1000:7.1f} ms  RSS {kib / 1024:6.1f} MiB",
                      flush=True)
    t_floor, t_prog = statistics.median(times["floor"]), statistics.median(times["program"])
    m_floor, m_prog = statistics.median(rss["floor"]) / 1024, statistics.median(rss["program"]) / 1024

    # This machine's start-up times drift between a fast and a slow state for minutes at a
    # time, which moves the medians' ratio; each round's own ratio, of runs made moments apart,
    # moves far less.
    def paired(kind):
        return statistics.median(t / f for t, f in zip(times[kind], times["floor"]))

    print(f"start-up (median of {runs}): floor {t_floor * 1000:.1f} ms, program {t_prog * 1000:.1f} ms, "
          f"ratio {t_prog / t_floor:.2f}, median of the rounds' ratios {paired('program'):.2f} (target <= 1.50)")
    if before:
        t_before = statistics.median(times["before"])
        print(f"start-up (median of {runs}): the other build {t_before * 1000:.1f} ms, "
              f"ratio {t_before / t_floor:.2f}, median of the rounds' ratios {paired('before'):.2f} against the floor")
    if alsa:
        t_alsa = statistics.median(times["alsa"])
        alsa_to_server = statistics.median(a / p for a, p in zip(times["alsa"], times["program"]))
        print(f"start-up (median of {runs}) with no sound server, through ALSA's default device: "
              f"{t_alsa * 1000:.1f} ms, median of the rounds' ratios to the program with its server "
              f"{alsa_to_server:.2f}")
    print(f"RSS after {settle:g} s (median of {runs}): floor {m_floor:.1f} MiB, program {m_prog:.1f} MiB, "
          f"ratio {m_prog / m_floor:.2f}, difference {m_prog - m_floor:+.1f} MiB (target <= +6.0)")
    return t_prog / t_floor <= 1.5 and m_prog - m_floor <= 6.0


def frames_of(data):
    """(offset of the first frame after the Info header, end of the last whole frame) of MPEG-1 layer III data."""
    kbps = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    rates = [44100, 48000, 32000]

    def size(at):
        if at + 4 > len(data) or data[at] != 0xFF or (data[at + 1] & 0xFE) != 0xFA:
            return 0
        bitrate, rate, padding = data[at + 2] >> 4, (data[at + 2] >> 2) & 3, (data[at + 2] >> 1) & 1
        if bitrate in (0, 15) or rate == 3:
            return 0
        return 144 * kbps[bitrate] * 1000 // rates[rate] + padding

    first = size(0)
    at = first
    while size(at):
        at += size(at)
    return first, at


def make_long_sound(shipped, path, size=100 * 1024 * 1024):
    """The shipped sound's frames without its Info header, repeated to `size` bytes: a long
    stream whose length only counting its frames tells."""
    with open(shipped, "rb") as f:
        data = f.read()
    begin, end = frames_of(data)
    body = data[begin:end]
    with open(path, "wb") as f:
        for _ in range(size // len(body) + 1):
            f.write(body)


def run_longfile(d, prog, shipped_dir, long_dir, runs):
    kinds = {"shipped": shipped_dir, "long": long_dir}
    times = {k: [] for k in kinds}
    for rnd in range(runs + 1):
        for kind, cwd in kinds.items():
            program, seconds = launch_and_time_map(d, [prog], cwd)
            window = program.wait_window(title=None)
            close_and_wait(d, program, window)
            if rnd > 0:
                times[kind].append(seconds)
                print(f"  run {rnd:2d} {kind:8s} start-up {seconds * 1000:7.1f} ms", flush=True)
    t_shipped, t_long = statistics.median(times["shipped"]), statistics.median(times["long"])
    print(f"start-up with a 100 MB sound (median of {runs}): shipped {t_shipped * 1000:.1f} ms, "
          f"long {t_long * 1000:.1f} ms, ratio {t_long / t_shipped:.2f} (target <= 1.15)")
    return t_long / t_shipped <= 1.15


def run_slowserver(d, prog, cwd, runs, before=None, delays=(0, 25, 50, 100, 200)):
    """The server stopped (SIGSTOP) as the program starts, resumed `delay` ms later: the
    program's connection waits for it, and the window with it only as long as it must. What
    the window comes later than the server allows is its time beyond the larger of the delay
    and its time with a server that answers at once."""
    kinds = {"program": prog}
    if before:
        kinds["before"] = before  # another build of the program, in the same rounds
    pid = d.services["pulseaudio"].pid
    times = {(k, delay): [] for k in kinds for delay in delays}
    for rnd in range(runs + 1):
        for delay in delays:
            for kind, exe in kinds.items():
                resume = threading.Timer(delay / 1000, os.kill, (pid, signal.SIGCONT))
                if delay:
                    os.kill(pid, signal.SIGSTOP)
                    resume.start()
                try:
                    program, seconds = launch_and_time_map(d, [exe], cwd)
                finally:
                    resume.cancel()
                    os.kill(pid, signal.SIGCONT)
                window = program.wait_window(title=None)
                close_and_wait(d, program, window)
                if rnd > 0:
                    times[(kind, delay)].append(seconds * 1000)
    met = True
    for kind in kinds:
        prompt = statistics.median(times[(kind, 0)])
        for delay in delays:
            t = statistics.median(times[(kind, delay)])
            beyond = statistics.median(v - max(prompt, delay) for v in times[(kind, delay)])
            print(f"server answering after {delay:3d} ms, {kind:8s}: window at {t:6.1f} ms (median of {runs}), "
                  f"{beyond:+6.1f} ms beyond what the server allows")
            met &= beyond <= 30
    if before:
        for delay in delays:
            paired = statistics.median(p / b for p, b in zip(times[("program", delay)], times[("before", delay)]))
            print(f"server answering after {delay:3d} ms: median of the rounds' ratios, program to the other "
                  f"build {paired:.2f}")
    print("(target: no window more than 30 ms beyond what the server allows)")
    return met


def label_pixels(d, window):
    # Label4's row, left of the buttons: what changes when the remaining seconds are redrawn.
    return window.get_image(60, 40, 90, 20, X.ZPixmap, 0xFFFFFFFF).data


def idle_once(d, kind, args, cwd, seconds, settle):
    """CPU of one running instance over the window, with the X and sound servers' CPU meanwhile."""
    program, _ = launch_and_time_map(d, args, cwd)
    window = program.wait_window(title=None)
    if kind == "program":
        x, y, _, _ = d.geometry(window)
        d.click(x + 159 + 37, y + 14 + 12)  # "Start", at its place on the form
    before = label_pixels(d, window)
    td.wait_for(lambda: label_pixels(d, window) != before, 10, "the label to change once a second")
    time.sleep(settle)
    services = {name: d.services[name].pid for name in ("xvfb", "pulseaudio")}
    start = {name: cpu_ns(pid) for name, pid in services.items()}
    start_self = cpu_by_thread(program.pid)
    t0 = time.monotonic()
    time.sleep(seconds)  # the measuring window itself
    elapsed = time.monotonic() - t0
    threads = {n: (v - start_self.get(n, 0)) / 1e6 for n, v in cpu_by_thread(program.pid).items()}
    others = {name: (cpu_ns(pid) - start[name]) / 1e6 for name, pid in services.items()}
    close_and_wait(d, program, window)
    used = sum(threads.values())
    print(f"  {kind:8s} {used:7.1f} ms CPU in {elapsed:.0f} s ({used / elapsed / 10:.3f} %); by thread: "
          + ", ".join(f"{n} {v:.1f}" for n, v in sorted(threads.items()))
          + "; meanwhile " + ", ".join(f"{n} {v:.1f} ms" for n, v in others.items()), flush=True)
    return used, others["pulseaudio"]


def run_idle(d, floor, prog, cwd, seconds, settle, rounds):
    cpu = {"floor": [], "program": []}
    server = {"floor": [], "program": []}
    for _ in range(rounds):
        for kind, args in (("floor", [floor, "--tick"]), ("program", [prog])):
            used, sound_server = idle_once(d, kind, args, cwd, seconds, settle)
            cpu[kind].append(used)
            server[kind].append(sound_server)
    f, p = statistics.median(cpu["floor"]), statistics.median(cpu["program"])
    print(f"idle CPU over {seconds:g} s (median of {rounds}): floor {f:.1f} ms, program {p:.1f} ms, "
          f"ratio {p / f:.2f} (target <= 1.20)")
    print(f"  the sound server meanwhile (median): {statistics.median(server['floor']):.1f} ms beside the floor, "
          f"{statistics.median(server['program']):.1f} ms beside the program")
    return p / f <= 1.2


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("what", choices=("startup", "idle", "longfile", "slowserver", "all"))
    ap.add_argument("--floor", required=True, help="the floor program (bench_floor)")
    ap.add_argument("--program", required=True, help="czasomierzak")
    ap.add_argument("--sound", required=True, help="the syrena.mp3 to start the program with")
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--seconds", type=float, default=60.0, help="idle: the measuring window")
    ap.add_argument("--rounds", type=int, default=3, help="idle: alternating windows of each")
    ap.add_argument("--busy", type=int, default=0, help="plain busy loops running beside")
    ap.add_argument("--before", help="startup, slowserver: another build of the program, timed in the same rounds")
    ap.add_argument("--alsa", action="store_true",
                    help="startup: the program also where no sound server answers, through ALSA's default device")
    args = ap.parse_args()
    cwd = tempfile.mkdtemp(prefix="czasomierzak-bench-")
    long_dir = os.path.join(cwd, "long")
    busy = []
    try:
        os.symlink(os.path.abspath(args.sound), os.path.join(cwd, "syrena.mp3"))
        if args.what in ("longfile", "all"):
            os.mkdir(long_dir)
            make_long_sound(args.sound, os.path.join(long_dir, "syrena.mp3"))
        for _ in range(args.busy):
            busy.append(subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"]))
        with td.Desktop(sound=True, record=False) as d:
            met = True
            if args.what in ("longfile", "all"):
                met &= run_longfile(d, os.path.abspath(args.program), cwd, long_dir, args.runs)
            if args.what in ("startup", "all"):
                met &= run_startup(d, os.path.abspath(args.floor), os.path.abspath(args.program), cwd, args.runs, 3.0,
                                   os.path.abspath(args.before) if args.before else None, args.alsa)
            if args.what == "slowserver":
                met &= run_slowserver(d, os.path.abspath(args.program), cwd, args.runs,
                                      os.path.abspath(args.before) if args.before else None)
            if args.what in ("idle", "all"):
                met &= run_idle(d, os.path.abspath(args.floor), os.path.abspath(args.program), cwd, args.seconds, 2.0,
                               args.rounds)
            print("targets met" if met else "TARGETS MISSED")
    finally:
        for p in busy:
            p.kill()
            p.wait()
        shutil.rmtree(cwd)


if __name__ == "__main__":
    main()
