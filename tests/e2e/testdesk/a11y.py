# SPDX-License-Identifier: GPL-3.0-or-later
"""The accessibility bus (AT-SPI) as a test reads and drives a program through it.

pyatspi binds to the first bus it meets: one desktop per process. Accessibility is the
desktop's part (wants self.bus_address and self.display_name); ProgramAccessible is the
program's (wants self.desktop and self.pid)."""

import os
import warnings

from .processes import wait_for

_atspi_bus = None  # the bus pyatspi was first bound to


class Accessibility:
    _atspi = None

    def atspi(self):
        """pyatspi, bound to this desktop's bus (it reads the environment when first imported)."""
        global _atspi_bus
        if _atspi_bus not in (None, self.bus_address):
            raise AssertionError("pyatspi is bound to an earlier desktop's bus: one desktop per process")
        _atspi_bus = self.bus_address
        if self._atspi is None:
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
            os.environ["DISPLAY"] = self.display_name
            # The bindings' own deprecation chatter would bury a test's output.
            warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyatspi")
            warnings.filterwarnings("ignore", category=ImportWarning)
            import pyatspi

            self._atspi = pyatspi
        return self._atspi


class ProgramAccessible:
    def a11y_app(self, timeout=30):
        """The program's application object on the accessibility bus."""
        pyatspi = self.desktop.atspi()

        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                try:
                    if app is not None and app.get_process_id() == self.pid:
                        return app
                except Exception:
                    continue
            return None

        return wait_for(find, timeout, "the program on the accessibility bus", interval=0.2)

    def a11y_find(self, role, name=None, root=None, timeout=30):
        """The first accessible with the role (pyatspi ROLE_*) and, if given, the name, in tree order."""
        self.desktop.atspi()

        def find():
            start = root or self.a11y_app()
            for acc in walk(start):
                if acc.getRole() == role and (name is None or acc.name == name):
                    return acc
            return None

        return wait_for(find, timeout, f"an accessible {role} {name or ''}".rstrip())

    def a11y_all(self, role, root=None):
        return [acc for acc in walk(root or self.a11y_app()) if acc.getRole() == role]


def walk(acc, depth=0):
    """acc and its descendants, depth first."""
    if acc is None or depth > 20:
        return
    yield acc
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


# The accessible reads below go to the application every time: the library's cache is
# refreshed only by events, which no one dispatches in a test.
def children(acc):
    acc.clear_cache()
    return [acc.getChildAtIndex(i) for i in range(acc.childCount)]


def text_of(acc):
    """The text an accessible shows: its Text interface when it has one, else its name."""
    acc.clear_cache()
    try:
        t = acc.queryText()
        return t.getText(0, -1)
    except NotImplementedError:
        return acc.name


def is_enabled(acc, pyatspi):
    acc.clear_cache()
    return acc.getState().contains(pyatspi.STATE_ENABLED)


def is_showing(acc, pyatspi):
    acc.clear_cache()
    states = acc.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def press(acc):
    """Presses through the accessible action (Qt animates it: it lands about 100 ms later)."""
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            action.doAction(i)
            return
    action.doAction(0)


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


def extents_center(acc, pyatspi):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x + e.width // 2, e.y + e.height // 2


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

        return wait_for(pumped, timeout, "a popup menu on the accessibility bus", interval=0.02)
