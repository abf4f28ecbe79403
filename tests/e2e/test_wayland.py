# SPDX-License-Identifier: GPL-3.0-or-later
"""The real program on a Wayland desktop (sway, headless, with swaybar as its tray host), read
and driven through the accessibility bus only: the window, a countdown to the heard alarm,
Stop, and "Do Traya" and "Pokaż" through the tray, whose host only calls ContextMenu.

What Wayland does not give a client, and so is not tested here: a window cannot place itself
or learn its place on the screen, so "back at its former place" is the compositor's choice
(sway floats the window at the same size, centred); the pointer's position is unknown to the
program, so the tray menu opens where the compositor puts it.

Run by ctest (label e2e) with CZASOMIERZAK set to the executable in the build tree."""

import os
import shutil
import signal
import time
import unittest

import desktop as dk
import sni
import wayland as wl
from test_accessibility import PopupMenus, children, do_action

EXE = os.environ.get("CZASOMIERZAK", "")
DESKTOP = None
TONE = None


def setUpModule():
    # As dk.module_desktop does, with the Wayland desktop.
    global DESKTOP, TONE

    def terminated(signum, frame):
        raise SystemExit(f"ended by signal {signum}")

    signal.signal(signal.SIGTERM, terminated)
    if not os.access(EXE, os.X_OK):
        raise AssertionError(f"set CZASOMIERZAK to the built program (got {EXE!r})")
    DESKTOP = wl.WaylandDesktop()
    DESKTOP.__enter__()
    unittest.addModuleCleanup(DESKTOP.stop)
    TONE = os.path.join(DESKTOP.root_dir, "tone.mp3")
    dk.make_tone(TONE)


class WaylandTest(unittest.TestCase):
    def start(self):
        d = DESKTOP
        cwd = os.path.join(d.root_dir, f"cwd-{self.id().rsplit('.', 1)[1]}-{len(d.programs)}")
        os.makedirs(cwd)
        shutil.copy(TONE, os.path.join(cwd, "syrena.mp3"))
        program = d.launch([EXE], cwd)
        self.addCleanup(program.stop)
        frame = wl.wait_frame(program)
        return program, frame, dk.Form(program)

    def test_window_countdown_alarm_and_stop(self):
        d = DESKTOP
        program, frame, form = self.start()
        pa = form.pyatspi
        self.assertEqual(frame.name, "Czasomierzak")
        extents = frame.queryComponent().getExtents(pa.WINDOW_COORDS)
        self.assertEqual((extents.width, extents.height), (266, 111))
        self.assertEqual(form.field_text(), "600")
        self.assertEqual({b: form.enabled(b) for b in form.BUTTONS},
                         {"Button1": True, "Button2": False, "Button3": True})

        form.C_ZaIle.queryEditableText().setTextContents("2")
        dk.wait_for(lambda: form.field_text() == "2", 10, "the field to read '2'")
        mark = d.recorder.position()
        form.press("Button1")
        seen = [form.remaining()]
        deadline = time.monotonic() + 20
        while not (len(seen) >= 3 and seen[-1] == "0"):
            self.assertLess(time.monotonic(), deadline, f"label changes so far: {seen}")
            text = form.remaining()
            if text != seen[-1]:
                seen.append(text)
            time.sleep(0.02)
        self.assertEqual(seen, ["0", "1", "0"])
        onset = d.recorder.wait_for_sound(mark, 20)
        self.assertGreater(onset, 2.5, "the alarm rings on the tick after the one that shows 0")

        form.press("Button2")
        dk.wait_for(lambda: form.enabled("Button1"), 10, "Start to be enabled again")
        stopped = d.recorder.position()
        d.recorder.wait_for_samples(stopped + dk.RATE, 20)
        self.assertIsNone(d.recorder.first_sound(stopped + dk.RATE // 2), "silent after Stop")

        os.kill(program.pid, signal.SIGTERM)  # the session ends
        self.assertEqual(program.wait_exit(30), 0)

    def test_closing_the_window_ends_with_exit_code_0(self):
        d = DESKTOP
        program, frame, form = self.start()
        mark = d.recorder.position()
        form.C_ZaIle.queryEditableText().setTextContents("0")
        dk.wait_for(lambda: form.field_text() == "0", 10, "the field to read '0'")
        form.press("Button1")
        d.recorder.wait_for_sound(mark, 20)
        wl.swaymsg(d, f"[pid={program.pid}] kill")  # as the window's close button
        self.assertEqual(program.wait_exit(30), 0)
        ended = d.recorder.position()
        d.recorder.wait_for_samples(ended + dk.RATE, 20)
        self.assertIsNone(d.recorder.first_sound(ended + dk.RATE // 4), "silent after the program ended")

    def test_do_traya_and_pokaz_through_swaybar_with_the_alarm_ringing(self):
        d = DESKTOP
        program, frame, form = self.start()
        pa = form.pyatspi
        menus = PopupMenus(pa, program.pid)
        self.addCleanup(menus.close)
        self.assertEqual(sni.watcher_items(d), [], "no icon before the first Do Traya")

        def to_tray_and_open_menu():
            form.press("Button3")
            dk.wait_for(lambda: not wl.is_showing(frame, pa), 10, "the window to go")
            item = dk.wait_for(lambda: sni.watcher_items(d), 10, "swaybar to list the icon")
            self.assertEqual(len(item), 1, "exactly one icon")
            # As swaybar does on a right click: ContextMenu on the item.
            menu = menus.wait_next(lambda: sni.call(d, item[0], "ContextMenu", 1200, 10))
            items = children(menu)
            self.assertEqual([(i.getRole(), i.name) for i in items],
                             [(pa.ROLE_MENU_ITEM, "Pokaż"), (pa.ROLE_MENU_ITEM, "Wyjscie")])
            return {i.name: i for i in items}

        form.C_ZaIle.queryEditableText().setTextContents("2")
        dk.wait_for(lambda: form.field_text() == "2", 10, "the field to read '2'")
        mark = d.recorder.position()
        form.press("Button1")
        menu = to_tray_and_open_menu()
        d.recorder.wait_for_sound(mark, 20)  # rings in the tray
        self.assertFalse(wl.is_showing(frame, pa), "the window stays hidden while it rings")
        do_action(menu["Pokaż"], "Press")
        dk.wait_for(lambda: wl.is_showing(frame, pa), 10, "the window to come back")
        # Its place is the compositor's to choose; its size is its own.
        extents = frame.queryComponent().getExtents(pa.WINDOW_COORDS)
        self.assertEqual((extents.width, extents.height), (266, 111))
        self.assertEqual(form.remaining(), "0")
        form.press("Button2")
        stopped = d.recorder.position()
        d.recorder.wait_for_samples(stopped + dk.RATE, 20)
        self.assertIsNone(d.recorder.first_sound(stopped + dk.RATE // 2), "silent after Stop")

        # Activate (a left click on the icon) does nothing.
        form.press("Button3")
        dk.wait_for(lambda: not wl.is_showing(frame, pa), 10, "the window to go")
        sni.call(d, sni.watcher_items(d)[0], "Activate", 1200, 10)
        time.sleep(1.2)
        self.assertFalse(wl.is_showing(frame, pa))
        menu = menus.wait_next(lambda: sni.call(d, sni.watcher_items(d)[0], "ContextMenu", 1200, 10))
        do_action({i.name: i for i in children(menu)}["Wyjscie"], "Press")
        self.assertEqual(program.wait_exit(30), 0)
        dk.wait_for(lambda: sni.watcher_items(d) == [], 10, "the icon to go")


if __name__ == "__main__":
    unittest.main()
