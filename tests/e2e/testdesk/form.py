# SPDX-License-Identifier: GPL-3.0-or-later
"""Czasomierzak's main window as a page object: its controls by their design names, read over
the accessibility bus, pressed there or clicked with the X pointer."""

import time

from .a11y import extents_center, is_enabled, press, text_of, walk
from .processes import WaitTimeout, wait_for


class Form:
    BUTTONS = {"Button1": "Start", "Button2": "Stop", "Button3": "Do Traya"}

    def __init__(self, program, timeout=30):
        self.program = program
        self.pyatspi = pa = program.desktop.atspi()
        app = program.a11y_app(timeout)
        self.buttons = {n: program.a11y_find(pa.ROLE_PUSH_BUTTON, caption, app, timeout)
                        for n, caption in self.BUTTONS.items()}
        self.C_ZaIle = wait_for(
            lambda: next((a for a in walk(app) if a.getRole() in (pa.ROLE_SPIN_BUTTON, pa.ROLE_TEXT)), None),
            timeout, "the number field")
        self.Label4 = self._label_right_of(program.a11y_find(pa.ROLE_LABEL, "Do konca: ", app, timeout), app)

    def _label_right_of(self, label3, app):
        # Labels carry no name of their own on the bus: Label4 is the next label on Label3's row.
        pa = self.pyatspi
        e3 = label3.queryComponent().getExtents(pa.DESKTOP_COORDS)
        row = []
        for acc in walk(app):
            if acc.getRole() != pa.ROLE_LABEL:
                continue
            e = acc.queryComponent().getExtents(pa.DESKTOP_COORDS)
            if abs(e.y - e3.y) <= 3 and e.x > e3.x:
                row.append((e.x, acc))
        if not row:
            raise AssertionError("no label right of 'Do konca: '")
        return min(row, key=lambda r: r[0])[1]

    # ---- reading ------------------------------------------------------------------

    def field_text(self):
        return text_of(self.C_ZaIle)

    def remaining(self):
        return text_of(self.Label4)

    def enabled(self, button):
        return is_enabled(self.buttons[button], self.pyatspi)

    def remaining_changes(self, count=3, last="0", timeout=20, since=None):
        """Label4's texts as it changes, each with the seconds since `since` (a monotonic time,
        by default now): from what it shows now until it has shown count texts, the last of them
        `last`. Polled every 20 ms; fails after timeout seconds with what it has seen."""
        began = time.monotonic() if since is None else since
        seen = [(0.0, self.remaining())]
        while not (len(seen) >= count and seen[-1][1] == last):
            if time.monotonic() - began > timeout:
                raise WaitTimeout(f"label changes so far: {seen}")
            text = self.remaining()
            if text != seen[-1][1]:
                seen.append((time.monotonic() - began, text))
            time.sleep(0.02)
        return seen

    # ---- driving ------------------------------------------------------------------

    def press(self, button):
        """Presses through the bus (Qt animates it: it lands about 100 ms later)."""
        press(self.buttons[button])

    def click(self, name):
        """Clicks a control with the pointer at its centre: lands at once, unlike the accessible action."""
        acc = self.buttons.get(name) or getattr(self, name)
        x, y = extents_center(acc, self.pyatspi)
        self.program.desktop.click(x, y)

    def write_field(self, text):
        """Replaces the field's text through the bus, as an assistive technology writes it."""
        self.C_ZaIle.queryEditableText().setTextContents(text)
        wait_for(lambda: self.field_text() == text, 10, f"the field to read {text!r}")

    def set_field(self, text):
        """Types text into the number field as a user would: click, select all, type."""
        self.click("C_ZaIle")
        d = self.program.desktop
        d.key("ctrl+a")
        d.type_text(text)
        wait_for(lambda: self.field_text() == text, 10, f"the field to read {text!r}")

    def stop(self):
        """Clicks Stop and returns once it is taken (Start enabled again): a busy machine may take
        a while to deliver the click."""
        self.click("Button2")
        wait_for(lambda: self.enabled("Button1"), 10, "Stop to be taken")

    def start_stop(self):
        """One Start, then Stop, clicked; returns once Start is enabled again."""
        self.click("Button1")
        wait_for(lambda: not self.enabled("Button1"), 10, "Start to be taken")
        self.stop()
