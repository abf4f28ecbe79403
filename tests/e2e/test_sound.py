# SPDX-License-Identifier: GPL-3.0-or-later
"""The alarm as the user hears it, on the sound server named by E2E_SOUND_SERVER (pulseaudio or
pipewire, PipeWire with its PulseAudio service): it repeats until Stop and Stop silences it at once;
a stalled server never freezes the window; a server that goes away and comes back is rung through
again. The window's thread is timed by a probe (testdesk.PingProbe). Run by ctest (label e2e) once
per server, with CZASOMIERZAK set to the executable in the build tree. With E2E_OUTPUT=alsa the
program finds no sound server and plays through ALSA's default device, which ALSA's PulseAudio
plugin leads to the same server: the device goes and comes back with it."""

import array
import math
import os
import shutil
import subprocess
import time
import unittest

from Xlib import X
from Xlib.ext import xtest

import testdesk as td
from testdesk import DesktopCase

SERVER = os.environ.get("E2E_SOUND_SERVER", "pulseaudio")
OUTPUT = os.environ.get("E2E_OUTPUT", "server")
SHIPPED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "res", "syrena.mp3")
# The longest the window's thread may keep the window waiting while the sound server does not answer.
# A window that waits on the stalled server waits for libpulse's 30 s timeout (or until the server
# resumes); a busy machine keeps a window that does not wait on it far less than this. The figure
# itself is printed, and bench/ measures the player's own times.
LONGEST_STALL = 5.0
# How soon an awaited sound must come: a fault gives none at all, or one that waits for a 30 s timeout.
HEARD_WITHIN = 20
# The most sound the player keeps queued at the server (the stream's target length: twice the
# refill step of half a second, core/cadence.h), with the recorder's latency.
HELD_BY_THE_SERVER = 1.1


def setUpModule():
    if SERVER not in td.SOUND_DESKTOPS:
        raise AssertionError(f"E2E_SOUND_SERVER must be one of {td.SOUND_SERVERS} (got {SERVER!r})")
    if OUTPUT not in ("server", "alsa"):
        raise AssertionError(f"E2E_OUTPUT must be server or alsa (got {OUTPUT!r})")
    desktop = td.module_desktop(td.SOUND_DESKTOPS[SERVER])
    if OUTPUT == "alsa":
        desktop.play_through_alsa()


def tone(rate, channels, seconds, freq=1000):
    """A sine tone MP3 made with sox: a whole number of periods, so that it loops without a click."""

    return lambda path: td.make_tone(path, seconds, freq, rate=rate, channels=channels)


def shipped(path):
    shutil.copy(SHIPPED, path)


def levels(samples, window=td.RATE // 50):
    return [math.sqrt(sum(x * x for x in samples[i : i + window]) / window) / 32768.0
            for i in range(0, len(samples) - window + 1, window)]


def decoded(path):
    """The sound file as the recorder hears it: mono s16 at the recording's rate, as sox decodes it."""
    raw = subprocess.run(["sox", path, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-r", str(td.RATE), "-"],
                         check=True, capture_output=True, timeout=60).stdout
    a = array.array("h")
    a.frombytes(raw[: len(raw) // 2 * 2])
    return a


def longest_quiet(heard):
    """The longest run of silent windows (td.heard_windows) and where it ends, in seconds."""
    longest = run = end = 0
    for i, sound in enumerate(heard):
        run = 0 if sound else run + 1
        if run > longest:
            longest, end = run, i + 1
    return longest * td.WINDOW / td.RATE, end * td.WINDOW / td.RATE


class SoundCase(DesktopCase):
    SOUND = staticmethod(shipped)

    def stall(self):
        self.desktop.stall_sound()
        self.addCleanup(lambda: self.desktop.stalled and self.desktop.resume_sound())

    def probe(self, window):
        return td.PingProbe(self.desktop.display_name, window.id)

    def assertAnswering(self, probe, what):
        self.assertGreater(probe.answered, 0, f"{what}: the window never answered the probe")
        self.assertLessEqual(probe.longest, LONGEST_STALL,
                             f"{what}: the window did not answer for {probe.longest:.2f} s")
        print(f"\n{SERVER}, {what}: the window answered within {probe.longest:.3f} s ({probe.answered} pings)")

    def ring(self, form, timeout=HEARD_WITHIN):
        """A countdown of 0: the alarm is heard within timeout seconds."""
        form.set_field("0")
        mark = self.desktop.recorder.position()
        form.click("Button1")
        try:
            self.desktop.recorder.wait_for_sound(mark, timeout)
        except td.WaitTimeout:
            self.fail(f"the alarm of a countdown of 0 is not heard within {timeout} s")

    def box_text(self, program):
        pa = self.desktop.atspi()
        alert = program.a11y_find(pa.ROLE_ALERT, timeout=10)
        return " ".join(t for t in (td.text_of(a) for a in program.a11y_all(pa.ROLE_LABEL, alert)) if t)


class RingingTest(SoundCase):
    # The sound users hear, and a short one that the program replays forty times in the 20 s. Other
    # rates and channels are the player's tables: every repeat on both servers in sound_player_test
    # (Repeats), the true length of each kind of MP3 in mp3_kinds_test (Mp3Kinds).
    SOUNDS = [
        # name, how syrena.mp3 is made
        ("the shipped syrena.mp3", shipped),
        ("a 0.5 s tone", tone(44100, 1, 0.5)),
    ]
    SECONDS = 20

    def test_a_countdown_of_2_rings_every_repeat_for_20_s_and_stop_silences_at_once(self):
        d = self.desktop
        r = d.recorder
        for name, make in self.SOUNDS:
            with self.subTest(sound=name):
                program = self.start(make)
                program.wait_window()
                form = td.Form(program)
                form.set_field("2")
                mark = r.position()
                form.click("Button1")
                onset = mark + int(r.wait_for_sound(mark, 10) * td.RATE)
                r.wait_for_samples(onset + self.SECONDS * td.RATE, self.SECONDS + 20)

                # Every play of the sound is heard: each stretch of its length is about as loud as
                # the sound itself, and no silence is longer than the sound's own (looped) plus 0.1 s.
                sound = decoded(os.path.join(program.cwd, "syrena.mp3"))
                length = len(sound)
                loudness = math.sqrt(sum(x * x for x in sound) / length) / 32768.0
                recorded = r.samples(onset)[: self.SECONDS * td.RATE]
                plays = self.SECONDS * td.RATE // length
                missing = [k for k in range(plays)
                           if levels(recorded[k * length : (k + 1) * length], length)[0] < loudness / 2]
                quiet, quiet_end = longest_quiet(td.heard_windows(recorded))
                own_quiet = longest_quiet(td.heard_windows(sound) * 2)[0]
                self.assertEqual(len(missing), 0, f"{plays - len(missing)} of {plays} plays of "
                                 f"{length / td.RATE:.2f} s heard, the first missing is play {missing[:1]}")
                self.assertLessEqual(quiet, own_quiet + 0.2, f"silence of {quiet:.2f} s while ringing")

                # Stop: silent at once, and for good. Clicked from here, not by a helper process
                # that would take its own time to start after the mark.
                x, y = td.extents_center(form.buttons["Button2"], form.pyatspi)
                xtest.fake_input(d.x, X.MotionNotify, x=x, y=y)
                d.x.sync()
                stopped = r.position()
                xtest.fake_input(d.x, X.ButtonPress, 1)
                xtest.fake_input(d.x, X.ButtonRelease, 1)
                d.x.sync()
                # A busy machine may take the click late: the sound must end within 0.1 s of Stop
                # being taken, which is no later than Start is seen enabled again. A Stop that lets
                # the half second queued at the server play out is heard well past that.
                td.wait_for(lambda: form.enabled("Button1"), 30, "Start to be enabled again", interval=0.01)
                taken = (r.position() - stopped) / td.RATE
                r.wait_for_samples(stopped + int((taken + 1) * td.RATE), 20)
                after = r.heard(stopped)[: int((taken + 1) * td.RATE) // td.WINDOW]
                silent_from = max((i + 1 for i, sound in enumerate(after) if sound), default=0) * td.WINDOW / td.RATE
                self.assertLessEqual(silent_from, taken + 0.1,
                                     f"still heard {silent_from:.2f} s after the Stop click, seen taken {taken:.2f} s")
                print(f"\n{SERVER} ({OUTPUT}), {name}: {plays} plays heard, longest silence {quiet:.2f} s ending "
                      f"{quiet_end:.2f} s in (the sound's own {own_quiet:.2f} s), silent {silent_from:.2f} s "
                      f"after Stop (seen taken {taken:.2f} s after the click)")


class StalledServerTest(SoundCase):
    """The server's processes stopped (SIGSTOP) with their sockets open: nothing it is asked answers."""

    def test_stop_while_ringing_leaves_the_window_answering_and_the_next_countdown_rings(self):
        program = self.start()
        window = program.wait_window()
        form = td.Form(program)
        self.ring(form)
        r = self.desktop.recorder
        self.stall()
        stalled_at = r.position()
        with self.probe(window) as probe:
            form.click("Button2")
            time.sleep(1.5)
            probe.wait_answered(90)
        self.assertAnswering(probe, "Stop with the server stalled")
        self.assertTrue(form.enabled("Button1"), "Stop is taken")
        self.desktop.resume_sound()
        # What the server was given before it stalled is its own: resumed, it may play that out
        # before it reads the Stop (PulseAudio's sink catches up first, now and then). Nothing more.
        r.assert_silent(stalled_at + int(HELD_BY_THE_SERVER * td.RATE), 1.0,
                        "the stopped alarm after the server resumed")
        self.ring(form)

    def test_the_alarm_tick_while_stalled_leaves_the_window_answering_and_rings_as_it_resumes(self):
        program = self.start()
        window = program.wait_window()
        form = td.Form(program)
        form.set_field("2")
        form.click("Button1")
        self.stall()
        # The count shows 1, then 0, and the next tick starts the alarm: 3 s after Start.
        with self.probe(window) as probe:
            # The alarm tick comes a second after 0 shows: the probe watches through it.
            td.wait_for(lambda: form.remaining() == "0", 30, "Label4 to show 0")
            time.sleep(1.5)
            probe.wait_answered(90)
        self.assertAnswering(probe, "the count and its alarm tick with the server stalled")
        self.assertFalse(form.enabled("Button1"), "the alarm is on")
        d = self.desktop
        mark = d.recorder.position()
        d.resume_sound()
        try:
            d.recorder.wait_for_sound(mark, HEARD_WITHIN)
        except td.WaitTimeout:
            self.fail(f"the alarm is not heard within {HEARD_WITHIN} s of the server resuming")
        form.stop()
        d.recorder.assert_silent(d.recorder.after(0.3), 1.0, "after Stop")
        self.ring(form)

    def test_closing_the_window_while_stalled_ends_the_process(self):
        for state in ("idle", "ringing"):
            with self.subTest(state=state):
                program = self.start()
                window = program.wait_window()
                if state == "ringing":
                    self.ring(td.Form(program))
                self.stall()
                closed = time.monotonic()
                self.desktop.close_window(window)
                try:
                    # An exit that waits on the server waits for libpulse's 30 s timeout.
                    code = program.wait_exit(LONGEST_STALL)
                except td.WaitTimeout:
                    td.wait_for(lambda: program.exit_code() is not None, 120, "the program to end")
                    self.fail(f"the program ended {time.monotonic() - closed:.1f} s after its window was closed")
                self.assertEqual(code, 0)
                self.desktop.resume_sound()

    def test_start_up_while_stalled_gives_the_window_or_an_error_and_rings_once_resumed(self):
        d = self.desktop

        def shown_after(program, launched, timeout):
            shown = td.wait_for(lambda: program.shown_windows(kind="normal") or program.shown_windows(kind="dialog"),
                                timeout, "the window or an error box", interval=0.02)
            return shown, time.monotonic() - launched

        # The program waits 1.5 s for the server, on top of what it takes to show its window, or an
        # error box (here for a missing sound file), with the server answering: timed first. A start
        # that waits on the stalled server waits for libpulse's 30 s timeout; LONGEST_STALL more is
        # room for a busy machine.
        normal = 0.0
        for make in (shipped, lambda path: None):
            launched = time.monotonic()
            program = self.start(make)
            normal = max(normal, shown_after(program, launched, 30)[1])
            program.stop()
        self.stall()
        launched = time.monotonic()
        program = self.start()
        shown, took = shown_after(program, launched, 120)
        print(f"\n{SERVER}: shown {took:.2f} s after a stalled start, {normal:.2f} s after a normal one")
        self.assertLessEqual(took, normal + 1.5 + LONGEST_STALL,
                             f"nothing shown for {took:.1f} s (the window or a box came {normal:.1f} s after a "
                             f"normal start)")
        if d.window_type(shown[0]) == "dialog":
            self.assertTrue(self.box_text(program).startswith("The sound server does not answer"),
                            self.box_text(program))
            d.close_window(shown[0])
            self.assertEqual(program.wait_exit(5), 0)
            d.resume_sound()
            program = self.start()
            program.wait_window()
        else:
            d.resume_sound()
        self.ring(td.Form(program))


class ServerBackTest(SoundCase):
    """The server ended and started again, as a user or a session restarts it."""

    def assertHeardSoonAfterReturn(self, what):
        d = self.desktop
        try:
            heard = d.heard_at(0, HEARD_WITHIN)
        except td.WaitTimeout:
            self.fail(f"{what}: the alarm is not heard within {HEARD_WITHIN} s of the server's return")
        # The player looks for the server again every 300 ms; a busy machine may add seconds. A
        # player that waits for the next Start, or for a 30 s timeout, is heard far later.
        self.assertLessEqual(heard - d.sound_back_at, 2.0 + LONGEST_STALL,
                             f"{what}: the alarm is heard {heard - d.sound_back_at:.2f} s after the server's return")
        print(f"\n{SERVER} ({OUTPUT}), {what}: heard {heard - d.sound_back_at:.2f} s after the server's return")

    def stop_rings_off(self, form):
        form.stop()
        r = self.desktop.recorder
        r.assert_silent(r.after(0.3), 1.0, "after Stop")

    def test_server_down_when_the_count_ends_rings_soon_after_its_return(self):
        d = self.desktop
        program = self.start()
        program.wait_window()
        form = td.Form(program)
        form.set_field("2")
        form.click("Button1")
        d.stop_sound()
        self.addCleanup(lambda: d.sound_pids() or d.start_sound())
        td.wait_for(lambda: form.remaining() == "0", 30, "Label4 to show 0")
        time.sleep(1.5)  # the alarm tick comes a second after 0 shows, with the server down
        self.assertIsNone(program.exit_code())
        d.start_sound()
        self.assertHeardSoonAfterReturn("down when the count ended")
        self.stop_rings_off(form)

    def test_server_restarted_while_ringing_rings_again_soon(self):
        program = self.start()
        program.wait_window()
        form = td.Form(program)
        self.ring(form)
        self.desktop.restart_sound()
        self.assertHeardSoonAfterReturn("restarted while ringing")
        self.stop_rings_off(form)


if __name__ == "__main__":
    unittest.main()
