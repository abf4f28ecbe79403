# SPDX-License-Identifier: GPL-3.0-or-later
"""Tray mode of the real program in a private desktop with a tray host: "Do Traya", the
icon's menu, "Pokaż" and "Wyjscie", a missing, restarted or crashed tray, the alarm in the
tray, and many rounds in a row. Run by ctest (label e2e) with CZASOMIERZAK set to the
executable in the build tree and CZASOMIERZAK_TRAY_HOST naming the host:

  xembed        trayer, an XEmbed tray (the default)
  context-menu  a StatusNotifierItem host that draws no menu and calls ContextMenu (testdesk/sni_host.py)
  xfce          xfce4-panel 4.18's notification area, which shows the item's exported menu"""

import os
import signal
import statistics
import subprocess
import time
import unittest

import testdesk as td
from testdesk import DesktopCase, sni

HOST_KIND = os.environ.get("CZASOMIERZAK_TRAY_HOST", "xembed")
POKAZ, WYJSCIE = 0, 1  # the menu's items, top down
LABELS = ["Pokaż", "Wyjscie"]
HOST = None
# Where a host that calls ContextMenu or Activate was clicked: the top right, where trays sit.
CLICK_AT = (1240, 16)


def setUpModule():
    global HOST
    desktop = td.module_desktop(tray=HOST_KIND == "xembed", sound=True)
    HOST = td.tray_host(desktop, HOST_KIND)
    if HOST_KIND != "xembed":
        HOST.start()


class TrayCase(DesktopCase):
    def setUp(self):
        self.d = self.desktop

    # ---- what the user sees ----------------------------------------------

    def icon(self):
        """The one icon in the tray, once the tray shows it (embedded, it takes clicks only when mapped;
        a StatusNotifierItem once its host's watcher lists it)."""
        if HOST_KIND == "xembed":
            shown = lambda: [i for i in self.d.tray_icons() if self.d.is_viewable(i)]  # noqa: E731
        else:
            shown = HOST.items
        icons = td.wait_for(shown, 10, "an icon shown in the tray")
        self.assertEqual(len(HOST.items()), 1, "exactly one icon")
        return icons[0]

    def right_click(self, icon):
        """What a right click on the icon does in this host: XEmbed sends the click, a
        ContextMenu host calls ContextMenu at the pointer."""
        if HOST_KIND == "xembed":
            self.d.click_window(icon, 3)
        else:
            self.d.xdotool("mousemove", str(CLICK_AT[0]), str(CLICK_AT[1]))
            sni.call(self.d, icon, "ContextMenu", *CLICK_AT)

    def wait_state(self, window, state, taskbar):
        td.wait_for(lambda: self.d.window_state(window) == state and self.d.has_taskbar_entry(window) == taskbar,
                    10, f"the window {state}, taskbar entry {taskbar}")

    def in_tray(self, window):
        self.wait_state(window, "hidden", False)
        self.icon()

    def shown(self, window, place):
        self.wait_state(window, "shown", True)
        # The window manager may animate the way back: the place is where it comes to rest.
        try:
            td.wait_for(lambda: self.d.geometry(window) == place, 10, "the former place")
        except td.WaitTimeout:
            self.assertEqual(self.d.geometry(window), place, "at its former place")

    def menus(self, program):
        """The program's open menus (its tooltips are popups too)."""
        return [w for w in program.popups() if self.d.window_type(w) != "tooltip"]

    def open_menu(self, program):
        """One right click on the icon; the menu's geometry once it is open. A menu that does not
        open, or opens and closes again, on the first right click is a failure: the user would
        have to click twice."""
        icon = self.icon()
        with td.MapWatch(self.d.display_name) as watch:
            self.right_click(icon)
            try:
                return self.d.geometry(td.wait_for(lambda: self.menus(program), 10, "the tray menu")[0])
            except td.WaitTimeout:
                seen = [(self.d.window_type(w), self.d.geometry(w)) for w in program.popups()]
                at = self.d.geometry(icon) if HOST_KIND == "xembed" else CLICK_AT
                # Mapped, then unmapped: the menu opened and closed again (as the application deactivated).
                raise AssertionError(f"no menu after a right click on the icon at {at}; popups now {seen}; "
                                     f"menus and tooltips since the click {watch.events()}; "
                                     f"pointer {self.d.x.screen().root.query_pointer()._data}") from None

    def choose(self, program, item):
        if HOST_KIND == "xfce":  # the host draws the menu: its click reaches the program over D-Bus
            sni.click_menu(self.d, self.icon(), LABELS[item])
            return
        x, y, w, h = self.open_menu(program)
        self.d.click(x + w // 2, y + h * (2 * item + 1) // 4)  # two items of equal height

    def no_menu_for(self, program, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertEqual(self.menus(program), [], "a menu opened")
            time.sleep(0.05)


class TrayTest(TrayCase):
    def test_do_traya_then_pokaz_brings_the_window_back_with_the_count_going(self):
        d = self.d
        program, window, form = self.start_shown()
        place = d.geometry(window)
        self.assertEqual(HOST.items(), [], "no icon before the first Do Traya")
        clicked = time.monotonic()
        form.click("Button1")
        td.wait_for(lambda: not form.enabled("Button1"), 30, "Start to be taken")
        taken = time.monotonic()
        form.click("Button3")
        self.in_tray(window)

        time.sleep(2.5)
        self.choose(program, POKAZ)
        self.shown(window, place)
        td.wait_for(lambda: d.active_window() == window.id, 10, "the window to be active again")
        button, focused = form.buttons["Button3"], d.atspi().STATE_FOCUSED
        td.wait_for(lambda: button.clear_cache() or button.getState().contains(focused), 10,
                    "the focus back on Do Traya, which had it last")
        # The count started between the click and Start seen disabled, and is read now: it has
        # gone down by the whole seconds since, give or take the tick in between.
        read_at = time.monotonic()
        remaining = int(form.remaining())
        least, most = read_at - taken, time.monotonic() - clicked
        self.assertLessEqual(remaining, 600 - int(least) + 1, f"the count went on in the tray ({least:.1f} s)")
        self.assertGreaterEqual(remaining, 600 - int(most) - 1, f"the count went on in the tray ({most:.1f} s)")
        self.icon()  # the icon stays

        form.click("Button3")
        self.in_tray(window)  # still one icon
        self.choose(program, POKAZ)
        self.shown(window, place)
        self.assertIsNone(program.exit_code())

    def test_menu_opens_on_right_release_at_the_pointer_other_clicks_do_nothing(self):
        d = self.d
        program, window, form = self.start_shown()
        form.click("Button3")
        self.in_tray(window)
        if HOST_KIND != "xembed":
            return self.sni_menu_and_other_clicks(program, window)
        x, y, w, h = d.geometry(self.icon())
        px, py = x + w // 2, y + h // 2
        d.xdotool("mousemove", str(px), str(py), "mousedown", "3")
        self.no_menu_for(program, 0.5)
        d.xdotool("mouseup", "3")
        menu = d.geometry(td.wait_for(lambda: self.menus(program), 10, "the menu on release")[0])
        screen = d.x.screen()
        # At the pointer, moved left only as far as the screen's edge asks.
        self.assertEqual(menu[:2], (min(px, screen.width_in_pixels - menu[2]), py), f"menu {menu} pointer {px},{py}")
        d.key("Escape")
        td.wait_for(lambda: not self.menus(program), 10, "the menu to close")

        for button, repeat in ((1, 1), (1, 2), (2, 1)):
            with self.subTest(button=button, clicks=repeat):
                d.xdotool("mousemove", str(px), str(py), "click", "--repeat", str(repeat), "--delay", "60",
                          str(button))
                self.no_menu_for(program, 0.5)
                self.assertEqual(d.window_state(window), "hidden")
                self.assertEqual(program.shown_windows(), [])
        self.assertIsNone(program.exit_code())

    def sni_menu_and_other_clicks(self, program, window):
        d = self.d
        icon = self.icon()
        if HOST_KIND == "xfce":
            # The host reads the menu and shows it itself: the same two entries, in order.
            self.assertEqual(sni.menu_labels(d, icon), LABELS)
            self.assertEqual(sni.item_pid(d, icon), program.pid)
        else:
            px, py = CLICK_AT
            self.right_click(icon)
            menu = d.geometry(td.wait_for(lambda: self.menus(program), 10, "the menu on ContextMenu")[0])
            screen = d.x.screen()
            self.assertEqual(menu[:2], (min(px, screen.width_in_pixels - menu[2]), py), f"menu {menu} at {px},{py}")
            d.key("Escape")
            td.wait_for(lambda: not self.menus(program), 10, "the menu to close")
        # A left or middle click (Activate, SecondaryActivate) does nothing.
        for method in ("Activate", "SecondaryActivate"):
            with self.subTest(method=method):
                sni.call(d, icon, method, *CLICK_AT)
                self.no_menu_for(program, 1.2)
                self.assertEqual(d.window_state(window), "hidden")
                self.assertEqual(program.shown_windows(), [])
        self.assertIsNone(program.exit_code())

    def test_pokaz_restores_a_window_minimised_to_the_taskbar(self):
        d = self.d
        program, window, form = self.start_shown()
        place = d.geometry(window)
        form.click("Button3")
        self.in_tray(window)
        self.choose(program, POKAZ)
        self.shown(window, place)

        d.xdotool("windowminimize", str(window.id))  # as the title bar's button
        self.wait_state(window, "iconic", True)
        self.choose(program, POKAZ)
        self.shown(window, place)

    def test_a_maximised_window_comes_back_maximised(self):
        d = self.d
        program, window, form = self.start_shown()
        maximised = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
        normal = d.geometry(window)
        subprocess.run(["wmctrl", "-i", "-r", str(window.id), "-b", "add,maximized_vert,maximized_horz"],
                       env=d.env(), check=True, timeout=30)
        td.wait_for(lambda: maximised <= d.net_wm_state(window), 10, "the window maximised")

        # The window manager sets the state first and moves and sizes the window a moment later:
        # the maximised place is where it comes to rest.
        screen = d.x.screen()

        def at_rest():
            first = d.geometry(window)
            x, y, w, h = first
            on_screen = x + w <= screen.width_in_pixels and y + h <= screen.height_in_pixels
            time.sleep(0.2)
            return first if first == d.geometry(window) and w > normal[2] and on_screen else None

        place = td.wait_for(at_rest, 10, "the maximised window at rest")
        for way in ("from the tray", "minimised to the taskbar"):
            with self.subTest(way=way):
                if way == "from the tray":
                    form.click("Button3")
                    self.in_tray(window)
                else:
                    d.xdotool("windowminimize", str(window.id))
                    self.wait_state(window, "iconic", True)
                self.choose(program, POKAZ)
                self.shown(window, place)
                self.assertLessEqual(maximised, d.net_wm_state(window), "maximised as before")

    def test_the_tray_menu_opens_while_an_error_box_is_open(self):
        program, window, form = self.start_shown()
        form.click("Button3")
        self.in_tray(window)
        self.choose(program, POKAZ)
        self.wait_state(window, "shown", True)
        form.click("Button1")
        # Stop opens the sound file again: without it, an error box that waits for the user.
        os.remove(os.path.join(os.readlink(f"/proc/{program.pid}/cwd"), "syrena.mp3"))
        form.click("Button2")
        program.wait_error_box()
        self.choose(program, WYJSCIE)
        self.assertEqual(program.wait_exit(30), 0)

    def test_the_icon_goes_however_the_program_ends(self):
        d = self.d
        # The session's end (SIGTERM, SIGHUP) and Ctrl+C (SIGINT) end it as Wyjscie does.
        for way in ("Wyjscie", "closing the window", "SIGTERM", "SIGHUP", "SIGINT", "killed"):
            with self.subTest(way=way):
                program, window, form = self.start_shown()
                form.click("Button3")
                self.in_tray(window)
                if way == "Wyjscie":
                    self.choose(program, WYJSCIE)
                    self.assertEqual(program.wait_exit(30), 0)
                elif way == "closing the window":
                    self.choose(program, POKAZ)
                    self.wait_state(window, "shown", True)
                    d.close_window(window)
                    self.assertEqual(program.wait_exit(30), 0)
                elif way.startswith("SIG"):
                    program.popen.send_signal(getattr(signal, way))
                    self.assertEqual(program.wait_exit(30), 0)
                else:
                    program.popen.kill()
                    program.wait_exit(30)
                td.wait_for(lambda: HOST.items() == [], 10, "the icon to go")
                self.assertEqual(program.windows(), [])

    def test_another_copys_window_is_left_alone(self):
        d = self.d
        first, first_window, first_form = self.start_shown()
        second, second_window, _ = self.start_shown()
        place = d.geometry(second_window)
        first_form.click("Button3")
        self.in_tray(first_window)
        self.choose(first, POKAZ)
        self.wait_state(first_window, "shown", True)
        first_form.click("Button3")
        self.in_tray(first_window)
        self.assertEqual(d.window_state(second_window), "shown")
        self.assertTrue(d.has_taskbar_entry(second_window))
        self.assertEqual(d.geometry(second_window), place)

    def test_alarm_rings_in_the_tray_and_the_window_stays_hidden(self):
        d = self.d
        program, window, form = self.start_shown()
        form.set_field("2")
        mark = d.recorder.position()
        form.click("Button1")
        form.click("Button3")
        self.in_tray(window)
        onset = d.recorder.wait_for_sound(mark, 20)
        self.assertGreater(onset, 2.5, "the alarm rings at the count, not before")
        ringing = mark + int((onset + 1.5) * td.RATE)
        d.recorder.wait_for_samples(ringing, 20)
        self.assertIsNotNone(d.recorder.first_sound(ringing - td.RATE), "still ringing")
        self.assertEqual(d.window_state(window), "hidden")
        self.assertFalse(d.has_taskbar_entry(window))

        self.choose(program, POKAZ)
        self.wait_state(window, "shown", True)
        self.assertEqual(form.remaining(), "0")
        form.click("Button2")
        stopped = d.recorder.position()
        d.recorder.wait_for_samples(stopped + td.RATE, 20)
        d.recorder.assert_silent(stopped + td.RATE // 2, what="after Stop")

    def test_twenty_rounds_in_a_row(self):
        d = self.d
        program, window, form = self.start_shown()
        place = d.geometry(window)
        rounds = []
        for i in range(20):
            began = time.monotonic()
            form.click("Button3")
            self.in_tray(window)
            # At once, as a user may: the right click comes while the hidden window's deactivation
            # is still pending, and the menu must open on this one click and stay open (tray.cpp).
            self.choose(program, POKAZ)
            self.shown(window, place)
            self.assertFalse(d.is_iconic(window), f"round {i + 1}")
            rounds.append(time.monotonic() - began)
        print(f"\nround (Do Traya, menu, Pokaż, checks): median {statistics.median(rounds) * 1000:.0f} ms, "
              f"longest {max(rounds) * 1000:.0f} ms")


class TrayGoneTest(TrayCase):
    def test_the_window_comes_back_when_the_tray_goes_for_good_and_the_tray_works_again_with_a_new_one(self):
        d = self.d
        program, window, form = self.start_shown()
        place = d.geometry(window)
        form.write_field("1")
        mark = d.recorder.position()
        form.click("Button1")
        td.wait_for(lambda: not form.enabled("Button1"), 30, "Start to be taken")
        form.click("Button3")
        self.in_tray(window)
        d.recorder.wait_for_sound(mark, 20)  # it rings in the tray

        # The host crashes (SIGKILL) and nothing restarts it: the window comes back by itself,
        # within about a second (the bound here only tells a window that comes from one that does not).
        killed = time.monotonic()
        HOST.stop()
        self.wait_state(window, "shown", True)
        print(f"\nwindow shown {(time.monotonic() - killed) * 1000:.0f} ms after the host was killed")
        self.shown(window, place)
        td.wait_for(lambda: d.active_window() == window.id, 10, "the window to be active, as after Pokaż")
        self.assertEqual(HOST.items(), [])
        form.stop()
        stopped = d.recorder.position()
        d.recorder.wait_for_samples(stopped + td.RATE, 20)
        d.recorder.assert_silent(stopped + td.RATE // 2, what="after Stop")

        # A tray that comes later shows the icon again, and the way to the tray and back is as before.
        HOST.start()
        self.icon()
        self.assertEqual(d.window_state(window), "shown", "a new tray leaves the window where it is")
        form.click("Button3")
        self.in_tray(window)
        self.choose(program, POKAZ)
        self.shown(window, place)
        self.assertIsNone(program.exit_code())


class NoTrayTest(TrayCase):
    def test_no_tray_gives_the_error_then_the_icon_comes_with_the_tray(self):
        d = self.d
        HOST.stop()
        program, window, form = self.start_shown()
        place = d.geometry(window)
        form.click("Button3")
        program.wait_error_box()
        pa = d.atspi()
        alert = program.a11y_find(pa.ROLE_ALERT)
        self.assertIn("Cannot create shell notification icon.",
                      [td.text_of(a) for a in program.a11y_all(pa.ROLE_LABEL, alert)])
        self.assertEqual(d.window_state(window), "shown", "Do Traya stopped at the icon")
        td.press(program.a11y_find(pa.ROLE_PUSH_BUTTON, "OK", alert))
        td.wait_for(lambda: not program.shown_windows(kind="dialog"), 10, "the box to close")
        self.shown(window, place)
        # Again and again while there is no tray: the error each time, and the window stays.
        form.click("Button3")
        program.wait_error_box()
        self.assertEqual(d.window_state(window), "shown", "the second Do Traya stopped at the icon too")
        td.press(program.a11y_find(pa.ROLE_PUSH_BUTTON, "OK", program.a11y_find(pa.ROLE_ALERT)))
        td.wait_for(lambda: not program.shown_windows(kind="dialog"), 10, "the box to close")
        self.shown(window, place)

        HOST.start()
        if HOST_KIND != "xembed":
            # Qt chooses between a StatusNotifierItem and an XEmbed icon once, when the program
            # first asks for a tray; without a host then, it waits for an XEmbed tray, which a
            # host that speaks StatusNotifierItem alone never gives. What must hold: the window
            # is never hidden while no tray shows the icon.
            if HOST_KIND == "context-menu":
                form.click("Button3")
                program.wait_error_box()
                self.assertEqual(d.window_state(window), "shown")
            return
        self.icon()  # by itself, with no click
        self.shown(window, place)
        form.click("Button3")  # no second try: straight to the tray
        self.in_tray(window)
        self.assertEqual(program.shown_windows(kind="dialog"), [])

        HOST.stop()
        HOST.start()
        self.icon()
        self.choose(program, POKAZ)
        self.shown(window, place)


if __name__ == "__main__":
    unittest.main()
