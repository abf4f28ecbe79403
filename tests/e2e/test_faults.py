# SPDX-License-Identifier: GPL-3.0-or-later
"""Faults met by the real program in a private desktop, each shown as the user sees it:
bad sound files, a sound file that breaks while the program runs, a sound server that is
missing or dies, ALSA's default device gone while it rings, and junk in the number field. Run by ctest (label e2e) with CZASOMIERZAK
set to the executable in the build tree."""

import os
import random
import shutil
import subprocess
import time
import unittest

import testdesk as td
from testdesk import DesktopCase

DESKTOP = None
# Root reads a file whatever its mode; without these two capabilities it is refused as any user is.
AS_PLAIN_USER = ["setpriv", "--bounding-set=-dac_override,-dac_read_search"]


def setUpModule():
    global DESKTOP
    DESKTOP = td.module_desktop(sound=True)


def plain_user_prefix():
    """What to start the program with so that a file's mode holds for it; None if that can't be had."""
    if os.geteuid() != 0:
        return []
    if subprocess.run([*AS_PLAIN_USER, "true"], stderr=subprocess.DEVNULL).returncode == 0:
        return AS_PLAIN_USER
    return None


class FaultCase(DesktopCase):
    def boxes(self, program):
        return program.shown_windows(kind="dialog")

    def alert(self, program, timeout=30):
        """The error box on the accessibility bus (looked up afresh: boxes come and go)."""
        pa = self.desktop.atspi()

        def find():
            app = program.a11y_app()
            app.clear_cache()
            return next((acc for acc in td.walk(app) if acc.getRole() == pa.ROLE_ALERT), None)

        return td.wait_for(find, timeout, "the error box on the accessibility bus")

    def box_text(self, program):
        """The text of the error box on screen."""
        pa = self.desktop.atspi()
        texts = [td.text_of(a) for a in td.walk(self.alert(program)) if a.getRole() == pa.ROLE_LABEL]
        return " ".join(t for t in texts if t)

    def close_box(self, program):
        """Clicks OK in the error box and waits until that box is gone (another may follow it)."""
        pa = self.desktop.atspi()
        shown = {w.id for w in self.boxes(program)}
        ok = program.a11y_find(pa.ROLE_PUSH_BUTTON, "OK", self.alert(program))
        self.desktop.click(*td.extents_center(ok, pa))
        td.wait_for(lambda: not shown & {w.id for w in self.boxes(program)}, 10, "the error box to close")

    def assertHeard(self, mark, timeout=20, what="the alarm"):
        try:
            return self.desktop.recorder.wait_for_sound(mark, timeout)
        except td.WaitTimeout:
            self.fail(f"{what} is not heard within {timeout} s")

    def ring(self, form):
        """Starts a countdown of 0 and waits until the alarm is heard."""
        form.set_field("0")
        mark = self.desktop.recorder.position()
        form.click("Button1")
        self.assertHeard(mark, what="the alarm of a countdown of 0")

    def close_and_expect_0(self, program):
        self.desktop.close_window(program.wait_window())
        self.assertEqual(program.wait_exit(30), 0)

    def kill_sound_server(self):
        """Ends the sound server as a crash would (SIGKILL), and its recorder."""
        d = self.desktop
        d.services.pop("pulseaudio").kill()
        d.stop_sound()  # the recorder


def tone_bytes():
    with open(DESKTOP.tone(), "rb") as f:
        return f.read()


def junk(n):
    """n bytes of noise, the same on every run."""
    return random.Random(n).randbytes(n)


def write(content):
    def make(path):
        with open(path, "wb") as f:
            f.write(content() if callable(content) else content)

    return make


def unreadable(path):
    shutil.copy(DESKTOP.tone(), path)
    os.chmod(path, 0)


def ten_minutes(path):
    # Low rate and bit rate: still ten minutes of sound, encoded in seconds.
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-C", "32", path, "synth", "600", "sine", "500", "vol",
                    "0.5"], check=True, timeout=120, stderr=subprocess.PIPE)


class SoundFileAtStartTest(FaultCase):
    # A missing file is test_window's MissingSoundTest: the same path with the text "was not found".
    REFUSED = [
        # name, how syrena.mp3 is made, what the one error box says
        ("empty", write(b""), "The sound file syrena.mp3 is empty."),
        ("random bytes", write(lambda: junk(8192)),
         "The file syrena.mp3 is not a sound file that can be read."),
        ("cut inside its first frame", write(lambda: tone_bytes()[:300]),
         "The file syrena.mp3 is not a sound file that can be read."),
        ("a folder", os.mkdir, "syrena.mp3 is a folder, not a sound file."),
        ("a text file", write("Kupic chleb i mleko.\n".encode()),
         "The file syrena.mp3 is not a sound file that can be read."),
        ("unreadable", unreadable, "The sound file syrena.mp3 cannot be opened: Permission denied."),
    ]

    def test_a_file_that_cannot_be_played_gives_one_error_box_no_window_and_exit_code_0(self):
        for name, make, text in self.REFUSED:
            with self.subTest(file=name):
                prefix = plain_user_prefix() if name == "unreadable" else []
                if prefix is None:
                    self.skipTest("setpriv cannot drop root's right to read any file here")
                program = self.start(make, prefix=prefix)
                program.wait_error_box()
                self.assertEqual(self.box_text(program), text)
                deadline = time.monotonic() + 1
                while time.monotonic() < deadline:
                    self.assertEqual(len(self.boxes(program)), 1)
                    self.assertEqual(program.shown_windows(kind="normal"), [])
                    time.sleep(0.05)
                self.close_box(program)
                self.assertEqual(program.wait_exit(30), 0)
                self.assertEqual(program.windows(kind="normal"), [], "no window was ever made")

    def test_a_program_without_its_sound_module_gives_one_error_box_no_window_and_exit_code_0(self):
        # The program alone in a folder: its module is neither beside it nor under ../lib.
        alone = os.path.join(self.desktop.root_dir, "alone")
        os.makedirs(alone, exist_ok=True)
        exe = shutil.copy(td.EXE, alone)
        program = self.desktop.start(exe, name="alone")
        self.addCleanup(program.stop)
        program.wait_error_box()
        text = self.box_text(program)
        self.assertTrue(text.startswith("Cannot load the sound module: "), text)
        self.assertIn(os.path.join(alone, "czasomierzak-sound.so"), text)
        self.assertEqual(program.shown_windows(kind="normal"), [])
        self.close_box(program)
        self.assertEqual(program.wait_exit(30), 0)
        self.assertEqual(program.windows(kind="normal"), [], "no window was ever made")

    PLAYED = [
        # name, how syrena.mp3 is made
        ("cut to half", write(lambda: tone_bytes()[: len(tone_bytes()) // 2])),
        # The first frames decode; the decoder gives up at the damage. What came before it is the sound.
        ("damaged after its first frames", write(lambda: tone_bytes()[:2000] + junk(2000) + tone_bytes()[4000:])),
        ("ten minutes long", ten_minutes),
    ]

    def test_a_damaged_or_long_file_that_still_plays_rings_again_and_again_until_stop(self):
        r = self.desktop.recorder
        for name, make in self.PLAYED:
            with self.subTest(file=name):
                program = self.start(make)
                program.wait_window()
                form = td.Form(program)
                self.ring(form)
                # Still heard two seconds on: the short sounds have been played again, the long one goes on.
                later = r.position() + 2 * td.RATE
                r.wait_for_samples(later + td.RATE, 20)
                self.assertIsNotNone(r.first_sound(later), "the alarm is heard again and again")
                form.stop()
                r.assert_silent(r.after(0.3), 1.0, "after Stop")
                self.assertEqual(self.boxes(program), [])
                self.close_and_expect_0(program)


class SoundFileBreaksTest(FaultCase):
    @staticmethod
    def put_back(path):
        if os.path.isdir(path):
            os.rmdir(path)
        elif os.path.exists(path):
            os.remove(path)
        shutil.copy(DESKTOP.tone(), path)

    BREAKS = [
        # name, what happens to syrena.mp3 while the alarm rings, does the ringing go on, the box at
        # Stop ({cwd}: the program's working folder)
        ("deleted", os.remove, True, "The sound file syrena.mp3 was not found in {cwd}."),
        ("made unreadable", lambda p: os.chmod(p, 0), True,
         "The sound file syrena.mp3 cannot be opened: Permission denied."),
        ("replaced by a folder", lambda p: (os.remove(p), os.mkdir(p)), True,
         "syrena.mp3 is a folder, not a sound file."),
        ("overwritten with text", write(b"nie ma dzwieku\n"), False,
         "The file syrena.mp3 is not a sound file that can be read."),
    ]

    def test_file_broken_while_ringing_then_stop_then_back(self):
        r = self.desktop.recorder
        prefix = plain_user_prefix()
        for name, breaks, goes_on, text in self.BREAKS:
            with self.subTest(file=name):
                if prefix is None and name == "made unreadable":
                    self.skipTest("setpriv cannot drop root's right to read any file here")
                program = self.start(prefix=prefix or [])
                program.wait_window()
                form = td.Form(program)
                stop_at = td.extents_center(form.buttons["Button2"], form.pyatspi)
                self.ring(form)

                breaks(os.path.join(program.cwd, "syrena.mp3"))
                if goes_on:
                    # The player still holds the file it opened: the alarm goes on as it was.
                    later = r.position() + td.RATE
                    r.wait_for_samples(later + td.RATE, 20)
                    self.assertIsNotNone(r.first_sound(later), "the alarm goes on from the file it holds")
                else:
                    # Rewritten in place, the held file ends: the alarm falls silent, and says nothing.
                    r.assert_silent(r.after(1.0), 1.0, "the sound rewritten under the player")
                    self.assertEqual(self.boxes(program), [])

                # Stop: silence, and one box saying why the sound could not be opened again.
                form.click("Button2")
                program.wait_error_box()
                self.assertEqual(self.box_text(program), text.format(cwd=program.cwd))
                r.assert_silent(r.after(0.3), 1.0, "after Stop")
                self.assertEqual(len(self.boxes(program)), 1)
                self.close_box(program)

                # The next alarm: the count goes on, then every tick reports the closed player,
                # never more than one box at a time.
                form.set_field("2")
                form.click("Button1")
                td.wait_for(lambda: form.remaining() == "1", 20, "Label4 to show 1")
                td.wait_for(lambda: form.remaining() == "0", 20, "Label4 to show 0")
                program.wait_error_box(20)
                self.assertEqual(self.box_text(program), "No MCI device open.")
                deadline = time.monotonic() + 2.5
                while time.monotonic() < deadline:
                    self.assertEqual(len(self.boxes(program)), 1, "error boxes pile up")
                    time.sleep(0.05)
                self.close_box(program)
                program.wait_error_box(20)  # the next tick tries again and reports again
                self.assertEqual(self.box_text(program), "No MCI device open.")
                self.assertEqual(form.remaining(), "0")

                # The file is back: OK, then Stop before the next tick opens it, and the alarm rings.
                # The race is between this test's two clicks and the program's ticks, a second apart:
                # a tick that fails between OK and Stop shows the next box, which takes the Stop click
                # (as it would a user's); then OK and Stop are clicked again.
                self.put_back(os.path.join(program.cwd, "syrena.mp3"))
                for attempt in range(3):
                    self.close_box(program)
                    mark = r.position()
                    self.desktop.click(*stop_at)
                    td.wait_for(lambda: r.first_sound(mark) is not None or self.boxes(program), 20,
                                "the alarm after Stop, or the box of a tick before it")
                    if r.first_sound(mark) is not None:
                        break
                else:
                    self.fail("the alarm did not ring again after Stop with the file back")
                if self.boxes(program):
                    # A tick that failed just before Stop reopened the sound may still report it.
                    self.assertEqual(self.box_text(program), "No MCI device open.")
                    self.close_box(program)
                form.stop()
                r.assert_silent(r.after(0.3), 1.0, "after the last Stop")
                self.close_and_expect_0(program)


class SoundServerTest(FaultCase):
    def test_no_sound_server_at_start_gives_one_error_box_and_exit_code_0(self):
        self.desktop.stop_sound()
        self.addCleanup(self.desktop.start_sound)
        program = self.start()
        program.wait_error_box()
        self.assertEqual(self.box_text(program), "No sound server to play through: Connection refused.")
        self.assertEqual(program.shown_windows(kind="normal"), [])
        self.close_box(program)
        self.assertEqual(program.wait_exit(30), 0)

    def test_sound_server_killed_while_ringing_and_started_again(self):
        d = self.desktop
        program = self.start()
        program.wait_window()
        form = td.Form(program)
        self.ring(form)

        self.kill_sound_server()
        # The alarm is silent with the server gone, and says nothing: the player connects again
        # behind the window's back, and the alarm goes on once the server is back.
        time.sleep(2)
        self.assertIsNone(program.exit_code())
        self.assertEqual(self.boxes(program), [])

        # Stop with the server gone: the sound file opens as ever, so nothing to report.
        form.click("Button2")
        td.wait_for(lambda: form.enabled("Button1"), 20, "Stop to be taken")
        time.sleep(1)
        self.assertEqual(self.boxes(program), [])

        d.start_sound()
        self.ring(form)
        form.stop()
        d.recorder.assert_silent(d.recorder.after(0.3), 1.0, "after Stop")
        self.close_and_expect_0(program)


class AlsaDeviceTest(FaultCase):
    """The program finds no sound server and plays through ALSA's default device, which ALSA's
    PulseAudio plugin leads to the desktop's server: the device goes and comes back with it."""

    def setUp(self):
        self.desktop.play_through_alsa()
        self.addCleanup(self.desktop.program_env.clear)

    def test_device_gone_while_ringing_and_back_rings_again_and_stop_silences(self):
        d = self.desktop
        program = self.start()
        program.wait_window()
        form = td.Form(program)
        self.ring(form)

        self.kill_sound_server()
        # Silent while the device is gone, and nothing said: the device is tried again behind the
        # window's back, and the alarm that still rings is heard once it is back.
        time.sleep(2)
        self.assertIsNone(program.exit_code())
        self.assertEqual(self.boxes(program), [])
        d.start_sound()
        self.assertHeard(0, what="the alarm on the device back")
        form.stop()
        d.recorder.assert_silent(d.recorder.after(0.3), 1.0, "after Stop")
        self.close_and_expect_0(program)


class FieldJunkTest(FaultCase):
    LONG_NUMBER = "9" * 10_000
    LONG_JUNK = ("Czas minal! 12 $FF 0x7f -- " * 400)[:10_000]
    ZEROS_THEN_5 = "0" * 9_999 + "5"

    # The field's number rule is tests/platform/spin_value_test.cpp's table, the text that reads as
    # no number turning into "0" is application_test's spinFieldReads, and the count from any value
    # is core's CountdownCourse. Here only what Qt's own input path brings: signs and blanks as
    # typed, the lowest value typed in full, pastes of what no keyboard types, and very long text.
    JUNK = [
        # what the user enters, typed or pasted, the field after Start, Label4 after the first
        # tick (None: the field reads 0 and the first tick starts the alarm)
        ("  7", "type", "  7", "6"),
        ("+5", "type", "+5", "4"),
        ("-3", "type", "-3", "-4"),
        ("-2147483648", "type", "-2147483648", "2147483647"),
        ("żółć", "paste", "0", None),
        ("١٢", "paste", "0", None),  # Arabic-Indic digits
        ("１２", "paste", "0", None),  # full-width digits
        ("\u202e12", "paste", "0", None),  # right-to-left override
        ("⏰5", "paste", "0", None),
        ("5\n", "paste", "0", None),
        ("\t5", "paste", "0", None),
        (LONG_NUMBER, "paste", "0", None),
        (LONG_JUNK, "paste", "0", None),
        (ZEROS_THEN_5, "paste", ZEROS_THEN_5, "4"),
    ]

    def enter(self, form, text, how):
        """Replaces the field's text as a user does: click, select all, delete, then type or paste."""
        d = self.desktop
        form.click("C_ZaIle")
        d.key("ctrl+a", "BackSpace")
        if how == "type":
            if text:
                d.type_text(text)
        else:
            # xclip holds the clipboard in the foreground until it is ended.
            clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard"], stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=d.env())
            self.addCleanup(lambda: clip.poll() is None and (clip.kill(), clip.wait()))
            clip.stdin.write(text.encode())
            clip.stdin.close()
            td.wait_for(lambda: subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=d.env(),
                                               capture_output=True, timeout=10).stdout == text.encode(),
                        10, "the text on the clipboard")
            d.key("ctrl+v")
        try:
            td.wait_for(lambda: form.field_text() == text, 10, f"the field to hold the {len(text)} characters")
        except td.WaitTimeout:
            raise AssertionError(f"after the {how}, the field holds {form.field_text()!r}, not {text!r}") from None
        if how == "paste":
            clip.kill()
            clip.wait()

    def test_every_kind_of_text_in_the_field(self):
        r = self.desktop.recorder
        program = form = None
        for text, how, field, label in self.JUNK:
            with self.subTest(text=text[:20], length=len(text), how=how):
                if program is None:
                    program = self.start()
                    program.wait_window()
                    form = td.Form(program)
                current, program = program, None  # kept for the next row only if this one ends stopped
                self.enter(form, text, how)
                shown = form.remaining()
                mark = r.position()
                form.click("Button1")
                if label is None:
                    self.assertHeard(mark, what="the alarm of a field that reads 0")
                    self.assertEqual(form.field_text(), field)
                    self.assertEqual(form.remaining(), shown, "a countdown of 0 leaves Label4 as it was")
                    form.stop()
                    r.assert_silent(r.after(0.3), 0.5, "after Stop")
                else:
                    td.wait_for(lambda: form.remaining() == label, 20, f"Label4 to show {label}")
                    self.assertEqual(form.field_text(), field)
                    r.assert_silent(mark, what="no alarm while counting")
                self.assertIsNone(current.exit_code())
                self.assertEqual(self.boxes(current), [])
                if label is None:
                    program = current  # stopped after its alarm: no count runs on
                else:
                    current.stop()  # the count would run on after Stop


if __name__ == "__main__":
    unittest.main()
