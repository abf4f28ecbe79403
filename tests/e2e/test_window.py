# SPDX-License-Identifier: GPL-3.0-or-later
"""The real program in a private desktop: its window, a countdown to a heard alarm,
closing, and a start without its sound file. Run by ctest (label e2e) with
CZASOMIERZAK set to the executable in the build tree."""

import os
import shutil
import signal
import subprocess
import time
import unittest

import testdesk as td
from testdesk import EXE, DesktopCase

TONE_SECONDS = 0.5


def setUpModule():
    td.module_desktop(sound=True)


class WindowTest(DesktopCase):
    def test_title_size_and_initial_state(self):
        mark = self.desktop.recorder.position()
        program = self.start()
        window = program.wait_window()
        d = self.desktop
        self.assertEqual(d.title(window), "Czasomierzak")
        self.assertEqual(d.geometry(window)[2:], (266, 111))
        self.assertTrue(d.has_taskbar_entry(window))
        self.assertFalse(d.is_iconic(window))
        self.assertEqual(len(program.shown_windows()), 1, "one window, no error box")

        form = td.Form(program)
        self.assertEqual(form.field_text(), "600")
        self.assertEqual(form.remaining(), "0")
        self.assertEqual({b: form.enabled(b) for b in form.BUTTONS},
                         {"Button1": True, "Button2": False, "Button3": True})
        # The sound was opened while the window was built, but nothing plays yet.
        d.recorder.wait_for_samples(d.recorder.position() + td.RATE // 2, 10)
        d.recorder.assert_silent(mark, what="before any countdown")

    def test_countdown_of_two_shows_1_then_0_then_rings_until_stop(self):
        d = self.desktop
        program = self.start()
        program.wait_window()
        form = td.Form(program)
        form.set_field("2")

        mark = d.recorder.position()
        clicked = time.monotonic()
        form.click("Button1")
        seen = form.remaining_changes(since=clicked)
        self.assertEqual([t for _, t in seen], ["0", "1", "0"], f"label changes: {seen}")
        # Ticks are a second apart; the polling only makes them look later.
        self.assertGreater(seen[1][0], 0.8, f"'1' came too soon: {seen}")
        self.assertGreater(seen[2][0], 1.8, f"'0' came too soon: {seen}")
        self.assertEqual({b: form.enabled(b) for b in form.BUTTONS},
                         {"Button1": False, "Button2": True, "Button3": True})

        onset = d.recorder.wait_for_sound(mark, 20)
        self.assertGreater(onset, 2.5, "the alarm rings on the tick after the one that shows 0")
        d.recorder.assert_silent(mark, onset - 0.1, "before the alarm")
        # The 0.5 s sound is played again and again: still heard well after its length.
        start = mark + int((onset + 3 * TONE_SECONDS) * td.RATE)
        d.recorder.wait_for_samples(start + td.RATE // 2, 20)
        self.assertIsNotNone(d.recorder.first_sound(start), "the alarm stopped after one play")

        form.click("Button2")
        stopped = d.recorder.position()
        td.wait_for(lambda: form.enabled("Button1"), 10, "Start to be enabled again")
        d.recorder.wait_for_samples(stopped + 2 * td.RATE, 20)
        d.recorder.assert_silent(stopped + td.RATE // 2, what="after Stop")
        self.assertEqual(program.exit_code(), None)
        self.assertTrue(form.enabled("Button2"), "Stop stays enabled: the countdown may still run")

    def test_closing_the_window_ends_with_exit_code_0(self):
        d = self.desktop
        for state in ("idle", "counting", "ringing"):
            with self.subTest(state=state):
                program = self.start()
                window = program.wait_window()
                if state != "idle":
                    form = td.Form(program)
                    if state == "ringing":
                        form.set_field("0")
                    mark = d.recorder.position()
                    form.click("Button1")
                    if state == "ringing":
                        d.recorder.wait_for_sound(mark, 20)
                    else:
                        td.wait_for(lambda: form.remaining() == "599", 10, "the count to start")
                d.close_window(window)
                self.assertEqual(program.wait_exit(30), 0)
                self.assertFalse(program.windows(), "no window left behind")
                ended = d.recorder.position()
                d.recorder.wait_for_samples(ended + td.RATE, 20)
                d.recorder.assert_silent(ended + td.RATE // 4, what="after the program ended")


    def test_session_end_and_ctrl_c_end_the_program_as_closing_does(self):
        d = self.desktop
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                program = self.start()
                program.wait_window()
                form = td.Form(program)
                form.set_field("0")
                mark = d.recorder.position()
                form.click("Button1")
                d.recorder.wait_for_sound(mark, 20)
                os.kill(program.pid, sig)
                self.assertEqual(program.wait_exit(30), 0, "ended by the program, not by the signal")
                self.assertFalse(program.windows(), "no window left behind")
                ended = d.recorder.position()
                d.recorder.wait_for_samples(ended + td.RATE, 20)
                d.recorder.assert_silent(ended + td.RATE // 4, what="after the program ended")


class StartupEdgesTest(DesktopCase):
    def test_no_display_gives_one_line_and_a_failure_not_a_crash(self):
        cwd = os.path.join(self.desktop.root_dir, "cwd-no-display")
        os.makedirs(cwd)
        shutil.copy(self.desktop.tone(), os.path.join(cwd, "syrena.mp3"))
        # The user's case (Qt picks the platform) and a platform named outright.
        for platform in (None, "xcb", "wayland"):
            with self.subTest(platform=platform):
                env = self.desktop.env()
                del env["DISPLAY"]
                env.pop("QT_QPA_PLATFORM")
                if platform:
                    env["QT_QPA_PLATFORM"] = platform
                run = subprocess.run([EXE], cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                     timeout=30)
                lines = run.stderr.decode(errors="replace").splitlines()
                self.assertGreater(run.returncode, 0, f"a failure, not a signal: {lines}")
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("display", lines[0])
                self.assertEqual(os.listdir(cwd), ["syrena.mp3"], "no core file")

    def test_qt_options_on_the_command_line_change_nothing(self):
        d = self.desktop
        sheet = os.path.join(d.root_dir, "big.qss")
        with open(sheet, "w") as f:
            f.write("QPushButton { min-height: 60px; }\n")
        for options in (["-qwindowtitle", "Inny"], ["-platform", "offscreen"], ["-stylesheet", sheet]):
            with self.subTest(options=options):
                program = self.start(args=options)
                window = program.wait_window()
                self.assertEqual(d.title(window), "Czasomierzak")
                self.assertEqual(d.geometry(window)[2:], (266, 111))
                form = td.Form(program)
                e = form.buttons["Button1"].queryComponent().getExtents(form.pyatspi.DESKTOP_COORDS)
                self.assertEqual((e.width, e.height), (75, 25))
                program.stop()


class MissingSoundTest(DesktopCase):
    def test_no_sound_file_gives_one_error_box_no_window_and_exit_code_0(self):
        d = self.desktop
        program = self.start(sound=False)
        box = program.wait_error_box()
        # Captioned with the application's title, which follows from the executable's name.
        self.assertEqual(d.title(box), "czasomierzak")
        pa = d.atspi()
        alert = program.a11y_find(pa.ROLE_ALERT)
        message = [td.text_of(a) for a in program.a11y_all(pa.ROLE_LABEL, alert)]
        self.assertTrue(any(message), "the box tells what went wrong")
        self.assertEqual([b.name for b in program.a11y_all(pa.ROLE_PUSH_BUTTON, alert)], ["OK"])

        # While the box waits for the user, look again and again: one box, never a window.
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            self.assertEqual(len(program.shown_windows(kind="dialog")), 1)
            self.assertEqual(program.shown_windows(kind="normal"), [])
            time.sleep(0.05)
        self.assertIsNone(program.exit_code(), "the program waits for the box to be closed")

        td.press(program.a11y_find(pa.ROLE_PUSH_BUTTON, "OK", alert))
        self.assertEqual(program.wait_exit(30), 0)
        self.assertEqual(program.windows(kind="normal"), [])


if __name__ == "__main__":
    unittest.main()
