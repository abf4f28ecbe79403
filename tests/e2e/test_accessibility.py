# SPDX-License-Identifier: GPL-3.0-or-later
"""The program as assistive technologies meet it: every control read and driven through
the accessibility bus (AT-SPI), the tray menu included. Run by ctest (label e2e) with
CZASOMIERZAK set to the executable in the build tree."""

import os
import shutil
import time
import unittest

import desktop as dk

EXE = os.environ.get("CZASOMIERZAK", "")
DESKTOP = None
TONE = None


def setUpModule():
    global DESKTOP, TONE
    DESKTOP, TONE = dk.module_desktop(EXE, tray=True, sound=True)


class PopupMenus:
    """Popup menus of a program as they are shown. Qt's popups are not children of the
    application on the bus: they can only be met through their 'showing' event."""

    def __init__(self, pyatspi, pid):
        from gi.repository import GLib

        self.pyatspi = pyatspi
        self.pid = pid
        self.shown = []
        self._context = GLib.MainContext.default()
        pyatspi.Registry.registerEventListener(self._on_showing, "object:state-changed:showing")

    def close(self):
        self.pyatspi.Registry.deregisterEventListener(self._on_showing, "object:state-changed:showing")

    def _on_showing(self, event):
        try:
            if (event.detail1 == 1 and event.source.getRole() == self.pyatspi.ROLE_POPUP_MENU
                    and event.source.get_process_id() == self.pid):
                self.shown.append(event.source)
        except Exception:
            pass  # an object gone before its event was read

    def wait_next(self, open_menu, timeout=10):
        """Opens a menu with open_menu() and returns its accessible once it is shown."""
        self.shown.clear()
        open_menu()

        def pumped():
            while self._context.iteration(False):
                pass
            return self.shown[-1] if self.shown else None

        return dk.wait_for(pumped, timeout, "a popup menu on the accessibility bus", interval=0.02)


def action_names(acc):
    try:
        action = acc.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def do_action(acc, name):
    action = acc.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if name not in names:
        raise AssertionError(f"{acc.name!r} offers no {name!r} action, only {names}")
    action.doAction(names.index(name))


def children(acc):
    acc.clear_cache()
    return [acc.getChildAtIndex(i) for i in range(acc.childCount)]


class AccessibilityCase(unittest.TestCase):
    def start(self):
        d = DESKTOP
        cwd = os.path.join(d.root_dir, f"cwd-{self.id().rsplit('.', 1)[1]}-{len(d.programs)}")
        os.makedirs(cwd)
        shutil.copy(TONE, os.path.join(cwd, "syrena.mp3"))
        program = d.launch([EXE], cwd)
        self.addCleanup(program.stop)
        window = program.wait_window()
        return program, window, dk.Form(program)


class ReadingTest(AccessibilityCase):
    def test_every_control_has_a_name_a_role_and_can_take_the_focus(self):
        program, _, form = self.start()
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
        self.assertEqual(dk.text_of(field), "600")
        self.assertEqual(field.queryValue().currentValue, 600.0)
        self.assertEqual(form.remaining(), "0")

        # Each control that takes input can be given the focus from the bus; a disabled one can't.
        for acc in (field, form.buttons["Button1"], form.buttons["Button3"], field):
            do_action(acc, "SetFocus")
            dk.wait_for(lambda: (acc.clear_cache(), acc.getState().contains(pa.STATE_FOCUSED))[1], 10,
                        f"{acc.name!r} to have the focus")
        self.assertFalse(form.enabled("Button2"), "Stop is disabled until Start")
        self.assertEqual(action_names(form.buttons["Button2"]), [], "a disabled button offers no action")


class FieldTest(AccessibilityCase):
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
        program, _, form = self.start()
        field = form.C_ZaIle
        for row, before, write, after in self.WRITES:
            with self.subTest(unlocked=row):
                field.queryEditableText().setTextContents(before)
                dk.wait_for(lambda: form.field_text() == before, 10, f"the field to read {before!r}")
                write(field)
                dk.wait_for(lambda: form.field_text() == after, 10, f"the field to read {after!r}")

        field.queryEditableText().setTextContents("600")
        dk.wait_for(lambda: form.field_text() == "600", 10, "the field to read '600'")
        form.press("Button1")
        dk.wait_for(lambda: form.remaining() == "599", 10, "the count to start")
        self.assertFalse(dk.is_enabled(field, form.pyatspi))
        for row, _, write, _ in self.WRITES:
            with self.subTest(locked=row):
                write(field)
                time.sleep(0.2)
                self.assertEqual(form.field_text(), "600")
        # The count still runs against 600: an edit slipped past the lock would show at once.
        shown = form.remaining()
        dk.wait_for(lambda: form.remaining() != shown, 5, "the next tick")
        self.assertEqual(int(form.remaining()), int(shown) - 1)


class DrivingTest(AccessibilityCase):
    def test_countdown_stop_and_tray_menu_driven_through_the_bus(self):
        d = DESKTOP
        program, window, form = self.start()
        pa = form.pyatspi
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
        self.assertEqual({b: form.enabled(b) for b in form.BUTTONS},
                         {"Button1": False, "Button2": True, "Button3": True})
        self.assertFalse(dk.is_enabled(form.C_ZaIle, pa))
        d.recorder.wait_for_sound(mark, 20)

        form.press("Button2")
        dk.wait_for(lambda: form.enabled("Button1") and dk.is_enabled(form.C_ZaIle, pa), 10,
                    "Start and the field to be enabled again")
        stopped = d.recorder.position()
        d.recorder.wait_for_samples(stopped + dk.RATE, 20)
        self.assertIsNone(d.recorder.first_sound(stopped + dk.RATE // 2), "silent after Stop")

        menus = PopupMenus(pa, program.pid)
        self.addCleanup(menus.close)

        def to_tray_and_open_menu():
            form.press("Button3")
            dk.wait_for(lambda: d.window_state(window) == "hidden" and d.tray_icons(), 10,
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
            dk.wait_for(lambda: d.window_state(window) == "shown", 10, "the window to come back")
            dk.wait_for(lambda: not program.popups(), 10, "the menu to close")
            self.assertEqual(form.field_text(), "2", "the same window, as it was left")

        do_action(to_tray_and_open_menu()["Wyjscie"], "Press")
        self.assertEqual(program.wait_exit(30), 0)


if __name__ == "__main__":
    unittest.main()
