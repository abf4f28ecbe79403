# SPDX-License-Identifier: GPL-3.0-or-later
"""The program as assistive technologies meet it: every control read and driven through
the accessibility bus (AT-SPI), the tray menu included. Run by ctest (label e2e) with
CZASOMIERZAK set to the executable in the build tree."""

import time
import unittest

import testdesk as td
from testdesk import DesktopCase, action_names, children, do_action


def setUpModule():
    td.module_desktop(tray=True, sound=True)


class ReadingTest(DesktopCase):
    def test_every_control_has_a_name_a_role_and_can_take_the_focus(self):
        program, _, form = self.start_shown()
        pa = form.pyatspi
        frame = program.a11y_find(pa.ROLE_FRAME, "Czasomierzak")
        controls = [(a.getRole(), a.name) for a in children(frame)]
        self.assertEqual(sorted(controls), sorted([
            (pa.ROLE_LABEL, "Za ile :"), (pa.ROLE_LABEL, "(s)"), (pa.ROLE_LABEL, "Do konca: "),
            (pa.ROLE_LABEL, "0"), (pa.ROLE_SPIN_BUTTON, "Za ile :"), (pa.ROLE_PUSH_BUTTON, "Start"),
            (pa.ROLE_PUSH_BUTTON, "Stop"), (pa.ROLE_PUSH_BUTTON, "Do Traya")]))

        # The field is named by its label, and the two point at each other.
        field = form.C_ZaIle
        labelled_by = [r for r in field.getRelationSet() if r.getRelationType() == pa.RELATION_LABELLED_BY]
        self.assertEqual([(t.getRole(), t.name) for r in labelled_by for t in
                          (r.getTarget(i) for i in range(r.getNTargets()))], [(pa.ROLE_LABEL, "Za ile :")])
        self.assertEqual(td.text_of(field), "600")
        self.assertEqual(field.queryValue().currentValue, 600.0)
        self.assertEqual(form.remaining(), "0")

        # Each control that takes input can be given the focus from the bus; a disabled one can't.
        for acc in (field, form.buttons["Button1"], form.buttons["Button3"], field):
            do_action(acc, "SetFocus")
            td.wait_for(lambda: (acc.clear_cache(), acc.getState().contains(pa.STATE_FOCUSED))[1], 10,
                        f"{acc.name!r} to have the focus")
        self.assertFalse(form.enabled("Button2"), "Stop is disabled until Start")
        self.assertEqual(action_names(form.buttons["Button2"]), [], "a disabled button offers no action")


class FieldTest(DesktopCase):
    # (row, text before, what an assistive technology does, text after)
    WRITES = [
        ("set text", "600", lambda f: f.queryEditableText().setTextContents("42"), "42"),
        ("insert", "600", lambda f: f.queryEditableText().insertText(0, "1", 1), "1600"),
        ("delete", "600", lambda f: f.queryEditableText().deleteText(0, 1), "00"),
        ("set value", "600", lambda f: setattr(f.queryValue(), "currentValue", 7.0), "7"),
        ("increase", "41", lambda f: do_action(f, "Increase"), "42"),
        ("decrease", "$10", lambda f: do_action(f, "Decrease"), "15"),
        ("increase wraps", "2147483647", lambda f: do_action(f, "Increase"), "-2147483648"),
        ("decrease wraps", "-2147483648", lambda f: do_action(f, "Decrease"), "2147483647"),
    ]

    def test_writes_change_an_unlocked_field_and_never_a_locked_one(self):
        program, _, form = self.start_shown()
        field = form.C_ZaIle
        for row, before, write, after in self.WRITES:
            with self.subTest(unlocked=row):
                field.queryEditableText().setTextContents(before)
                td.wait_for(lambda: form.field_text() == before, 10, f"the field to read {before!r}")
                write(field)
                td.wait_for(lambda: form.field_text() == after, 10, f"the field to read {after!r}")

        field.queryEditableText().setTextContents("600")
        td.wait_for(lambda: form.field_text() == "600", 10, "the field to read '600'")
        form.press("Button1")
        td.wait_for(lambda: form.remaining() == "599", 10, "the count to start")
        self.assertFalse(td.is_enabled(field, form.pyatspi))
        for row, _, write, _ in self.WRITES:
            with self.subTest(locked=row):
                write(field)
                time.sleep(0.2)
                self.assertEqual(form.field_text(), "600")
        # The count still runs against 600: an edit slipped past the lock would show at once as a
        # jump (42, 1600, 7...), not as the one or two seconds a busy machine may let pass.
        shown, read = form.remaining(), time.monotonic()
        td.wait_for(lambda: form.remaining() != shown, 10, "the next tick")
        later = int(form.remaining())
        self.assertLess(later, int(shown))
        self.assertGreaterEqual(later, int(shown) - 1 - int(time.monotonic() - read))


class DrivingTest(DesktopCase):
    def test_countdown_stop_and_tray_menu_driven_through_the_bus(self):
        d = self.desktop
        program, window, form = self.start_shown()
        pa = form.pyatspi
        form.write_field("2")

        mark = d.recorder.position()
        form.press("Button1")
        seen = form.remaining_changes()
        self.assertEqual([t for _, t in seen], ["0", "1", "0"])
        self.assertEqual({b: form.enabled(b) for b in form.BUTTONS},
                         {"Button1": False, "Button2": True, "Button3": True})
        self.assertFalse(td.is_enabled(form.C_ZaIle, pa))
        d.recorder.wait_for_sound(mark, 20)

        form.press("Button2")
        td.wait_for(lambda: form.enabled("Button1") and td.is_enabled(form.C_ZaIle, pa), 10,
                    "Start and the field to be enabled again")
        stopped = d.recorder.position()
        d.recorder.wait_for_samples(stopped + td.RATE, 20)
        d.recorder.assert_silent(stopped + td.RATE // 2, what="after Stop")

        menus = td.PopupMenus(pa, program.pid)
        self.addCleanup(menus.close)

        def to_tray_and_open_menu():
            form.press("Button3")
            td.wait_for(lambda: d.window_state(window) == "hidden" and d.tray_icons(), 10,
                        "the window hidden and the icon in the tray")
            menu = menus.wait_next(lambda: d.click_window(d.tray_icons()[0], button=3))
            items = children(menu)
            self.assertEqual([(i.getRole(), i.name) for i in items],
                             [(pa.ROLE_MENU_ITEM, "Pokaż"), (pa.ROLE_MENU_ITEM, "Wyjscie")])
            for item in items:
                self.assertIn("Press", action_names(item))
            return {i.name: i for i in items}

        # Twice: the window comes back, and goes again, every time.
        for _ in range(2):
            do_action(to_tray_and_open_menu()["Pokaż"], "Press")
            td.wait_for(lambda: d.window_state(window) == "shown", 10, "the window to come back")
            td.wait_for(lambda: not program.popups(), 10, "the menu to close")
            self.assertEqual(form.field_text(), "2", "the same window, as it was left")

        do_action(to_tray_and_open_menu()["Wyjscie"], "Press")
        self.assertEqual(program.wait_exit(30), 0)


if __name__ == "__main__":
    unittest.main()
