# SPDX-License-Identifier: GPL-3.0-or-later
"""The real program on a Wayland desktop (sway, headless, with swaybar as its tray host), read
and driven through the accessibility bus only: the window, a countdown to the heard alarm,
Stop, "Do Traya" and "Pokaż" through the tray, whose host only calls ContextMenu, and the
window back by itself when swaybar crashes.

What Wayland does not give a client, and so is not tested here: a window cannot place itself
or learn its place on the screen, so "back at its former place" is the compositor's choice
(sway floats the window at the same size, centred); the pointer's position is unknown to the
program, so the tray menu opens where the compositor puts it.

Run by ctest (label e2e) with CZASOMIERZAK set to the executable in the build tree."""

import os
import signal
import time
import unittest

import testdesk as td
from testdesk import DesktopCase, children, do_action, is_showing, sni
from testdesk import processes
from testdesk import wayland as wl


def setUpModule():
    td.module_desktop(wl.WaylandDesktop)


class WaylandTest(DesktopCase):
    def test_window_countdown_alarm_and_stop(self):
        d = self.desktop
        program, frame, form = self.start_shown()
        pa = form.pyatspi
        self.assertEqual(frame.name, "Czasomierzak")
        extents = frame.queryComponent().getExtents(pa.WINDOW_COORDS)
        self.assertEqual((extents.width, extents.height), (266, 111))
        self.assertEqual(form.field_text(), "600")
        self.assertEqual({b: form.enabled(b) for b in form.BUTTONS},
                         {"Button1": True, "Button2": False, "Button3": True})

        form.write_field("2")
        mark = d.recorder.position()
        form.press("Button1")
        seen = form.remaining_changes()
        self.assertEqual([t for _, t in seen], ["0", "1", "0"])
        onset = d.recorder.wait_for_sound(mark, 20)
        self.assertGreater(onset, 2.5, "the alarm rings on the tick after the one that shows 0")

        form.press("Button2")
        td.wait_for(lambda: form.enabled("Button1"), 10, "Start to be enabled again")
        stopped = d.recorder.position()
        d.recorder.wait_for_samples(stopped + td.RATE, 20)
        d.recorder.assert_silent(stopped + td.RATE // 2, what="after Stop")

        os.kill(program.pid, signal.SIGTERM)  # the session ends
        self.assertEqual(program.wait_exit(30), 0)

    def test_closing_the_window_ends_with_exit_code_0(self):
        d = self.desktop
        program, frame, form = self.start_shown()
        mark = d.recorder.position()
        form.write_field("0")
        form.press("Button1")
        d.recorder.wait_for_sound(mark, 20)
        wl.swaymsg(d, f"[pid={program.pid}] kill")  # as the window's close button
        self.assertEqual(program.wait_exit(30), 0)
        ended = d.recorder.position()
        d.recorder.wait_for_samples(ended + td.RATE, 20)
        d.recorder.assert_silent(ended + td.RATE // 4, what="after the program ended")

    def test_do_traya_and_pokaz_through_swaybar_with_the_alarm_ringing(self):
        d = self.desktop
        program, frame, form = self.start_shown()
        pa = form.pyatspi
        menus = td.PopupMenus(pa, program.pid)
        self.addCleanup(menus.close)
        self.assertEqual(sni.watcher_items(d), [], "no icon before the first Do Traya")

        def to_tray_and_open_menu():
            form.press("Button3")
            td.wait_for(lambda: not is_showing(frame, pa), 10, "the window to go")
            item = td.wait_for(lambda: sni.watcher_items(d), 10, "swaybar to list the icon")
            self.assertEqual(len(item), 1, "exactly one icon")
            # As swaybar does on a right click: ContextMenu on the item.
            menu = menus.wait_next(lambda: sni.call(d, item[0], "ContextMenu", 1200, 10))
            items = children(menu)
            self.assertEqual([(i.getRole(), i.name) for i in items],
                             [(pa.ROLE_MENU_ITEM, "Pokaż"), (pa.ROLE_MENU_ITEM, "Wyjscie")])
            return {i.name: i for i in items}

        form.write_field("2")
        mark = d.recorder.position()
        form.press("Button1")
        menu = to_tray_and_open_menu()
        d.recorder.wait_for_sound(mark, 20)  # rings in the tray
        self.assertFalse(is_showing(frame, pa), "the window stays hidden while it rings")
        do_action(menu["Pokaż"], "Press")
        td.wait_for(lambda: is_showing(frame, pa), 10, "the window to come back")
        # Its place is the compositor's to choose; its size is its own.
        extents = frame.queryComponent().getExtents(pa.WINDOW_COORDS)
        self.assertEqual((extents.width, extents.height), (266, 111))
        self.assertEqual(form.remaining(), "0")
        form.press("Button2")
        td.wait_for(lambda: form.enabled("Button1"), 30, "Stop to be taken")
        stopped = d.recorder.position()
        d.recorder.wait_for_samples(stopped + td.RATE, 20)
        d.recorder.assert_silent(stopped + td.RATE // 2, what="after Stop")

        # Activate (a left click on the icon) does nothing.
        form.press("Button3")
        td.wait_for(lambda: not is_showing(frame, pa), 10, "the window to go")
        sni.call(d, sni.watcher_items(d)[0], "Activate", 1200, 10)
        time.sleep(1.2)
        self.assertFalse(is_showing(frame, pa))
        menu = menus.wait_next(lambda: sni.call(d, sni.watcher_items(d)[0], "ContextMenu", 1200, 10))
        do_action({i.name: i for i in children(menu)}["Wyjscie"], "Press")
        self.assertEqual(program.wait_exit(30), 0)
        td.wait_for(lambda: sni.watcher_items(d) == [], 10, "the icon to go")


def swaybar_pids(d):
    """swaybar, the tray's host and its watcher: sway starts it detached (its parent is init), so
    it is known by the runtime folder of this desktop's sway in its environment."""
    mark = f"XDG_RUNTIME_DIR={os.path.join(d.root_dir, 'sway', 'runtime')}".encode() + b"\0"
    return [pid for pid in processes.with_environment(mark) if processes.command_name(pid) == "swaybar"]


class SwaybarGoneTest(DesktopCase):
    def test_the_window_comes_back_when_swaybar_goes_and_the_tray_works_when_sway_starts_it_again(self):
        d = self.desktop
        program, frame, form = self.start_shown()
        pa = form.pyatspi
        form.press("Button3")
        td.wait_for(lambda: not is_showing(frame, pa), 10, "the window to go")
        td.wait_for(lambda: sni.watcher_items(d), 10, "swaybar to list the icon")

        # swaybar crashes; sway does not start it again by itself.
        bars = swaybar_pids(d)
        self.assertEqual(len(bars), 1, "one swaybar")
        killed = time.monotonic()
        os.kill(bars[0], signal.SIGKILL)
        td.wait_for(lambda: is_showing(frame, pa), 10, "the window to come back")
        print(f"\nwindow shown {(time.monotonic() - killed) * 1000:.0f} ms after swaybar was killed")
        self.assertEqual(swaybar_pids(d), [])

        wl.swaymsg(d, "reload")  # which starts the bar again
        td.wait_for(lambda: sni.watcher_items(d), 30, "the icon back in the new swaybar")
        self.assertTrue(is_showing(frame, pa))
        form.press("Button3")
        td.wait_for(lambda: not is_showing(frame, pa), 10, "the window to go again")
        self.assertIsNone(program.exit_code())


if __name__ == "__main__":
    unittest.main()
