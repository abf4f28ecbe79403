# SPDX-License-Identifier: GPL-3.0-or-later
"""The X side of a test desktop: the X server, the window manager and trayer; windows read
from their properties; input through xdotool; and a probe of how long a window keeps its
events waiting.

X11 is the desktop's part (wants self.x, self.env(), self.spawn(), self.services);
ProgramWindows is the program's (wants self.desktop and self.pid)."""

import os
import select
import subprocess
import threading
import time

from Xlib import X, Xatom, display, error
from Xlib.protocol import event as xevent

from .processes import WaitTimeout, wait_for

TITLE = "Czasomierzak"
TRAYER = ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200", "--heighttype",
          "pixel", "--height", "32", "--SetDockType", "true", "--expand", "false", "--transparent", "false"]


class X11:
    # ---- servers ------------------------------------------------------------

    def start_x(self):
        """Xvfb on the first free display; sets display_name and opens self.x."""
        # -displayfd lets the server take the first free display itself: no race with other runs.
        r, w = os.pipe()
        self.spawn(
            "xvfb",
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-dpi", "96", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(w,),
        )
        os.close(w)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            if not select.select([r], [], [], max(0.0, deadline - time.monotonic()))[0]:
                break
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            self.check_alive("xvfb")
            raise AssertionError("Xvfb told no display number")
        self.display_name = ":" + number.decode().strip()
        self.x = display.Display(self.display_name)
        subprocess.run(["xrdb", "-nocpp", "-merge"], input=b"Xft.dpi: 96\n", env=self.env(), check=True,
                       timeout=30)

    def start_wm(self, timeout=30):
        self.spawn("openbox", ["openbox", "--sm-disable"])
        check = self.atom("_NET_SUPPORTING_WM_CHECK")

        def ready():
            self.check_alive("openbox")
            return self.prop(self.x.screen().root, check, Xatom.WINDOW)

        wait_for(ready, timeout, "openbox to set _NET_SUPPORTING_WM_CHECK")

    def close_x(self):
        if self.x is not None:
            try:
                self.x.close()
            except Exception:
                pass
            self.x = None

    # ---- trayer, an XEmbed tray ---------------------------------------------

    def tray_owner(self):
        self.x.sync()
        owner = self.x.get_selection_owner(self.atom("_NET_SYSTEM_TRAY_S0"))
        return None if owner in (0, X.NONE) else owner

    def start_tray(self, timeout=30, tries=3):
        """Starts trayer (again) and waits until it owns the tray selection and shows its panel.

        Started while a window manager runs, trayer now and then leaves its panel unmapped:
        such a start is ended and tried again."""
        for attempt in range(tries):
            service = self.spawn("trayer", TRAYER)

            def ready():
                self.check_alive("trayer")
                if not self.tray_owner():
                    return None
                return [w for w in self.top_windows() if self.pid_of(w) == service.pid and self.is_viewable(w)]

            try:
                wait_for(ready, timeout / tries, "trayer to own _NET_SYSTEM_TRAY_S0 and show its panel")
                return
            except WaitTimeout:
                if attempt == tries - 1:
                    raise
                self.kill_tray()

    def kill_tray(self, timeout=30):
        """Ends the tray host (as a crash would look to clients, it gets SIGKILL) and waits until the tray is gone."""
        self.services.pop("trayer").kill()
        wait_for(lambda: self.tray_owner() is None, timeout, "the tray selection to be released")

    def tray_icons(self):
        """Windows embedded in trayer (they carry _XEMBED_INFO), in tree order."""
        service = self.services.get("trayer")
        if not service:
            return []
        info = self.atom("_XEMBED_INFO")
        icons = []

        def walk(w, depth):
            try:
                children = w.query_tree().children
            except error.XError:
                return
            for c in children:
                if self.prop(c, info) is not None:
                    icons.append(c)
                elif depth < 6:
                    walk(c, depth + 1)

        for top in self.top_windows():
            if self.pid_of(top) == service.pid:
                walk(top, 0)
        return icons

    # ---- windows --------------------------------------------------------------

    def atom(self, name):
        return self.x.intern_atom(name)

    def prop(self, window, atom, type_=X.AnyPropertyType):
        """A window's property value (window or its id), None when it has none or is gone."""
        if isinstance(window, int):
            window = self.x.create_resource_object("window", window)
        try:
            p = window.get_full_property(atom, type_)
        except error.XError:
            return None
        return None if p is None else p.value

    def top_windows(self):
        """Top-level client windows: root's children and, under the window manager's frames, theirs."""
        found = []
        try:
            for child in self.x.screen().root.query_tree().children:
                found.append(child)
                try:
                    found.extend(child.query_tree().children)
                except error.XError:
                    pass
        except error.XError:
            pass
        return found

    def pid_of(self, window):
        v = self.prop(window, self.atom("_NET_WM_PID"), Xatom.CARDINAL)
        return int(v[0]) if v else None

    def title(self, window):
        v = self.prop(window, self.atom("_NET_WM_NAME"), self.atom("UTF8_STRING"))
        if v is None:
            v = self.prop(window, Xatom.WM_NAME)
        if v is None:
            return None
        return v.decode("utf-8", "replace") if isinstance(v, bytes) else str(v)

    def window_type(self, window):
        """'normal', 'dialog', ... from _NET_WM_WINDOW_TYPE (the first listed)."""
        v = self.prop(window, self.atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM)
        if not v:
            return None
        name = self.x.get_atom_name(v[0])
        return name.replace("_NET_WM_WINDOW_TYPE_", "").lower()

    def transient_for(self, window):
        v = self.prop(window, Xatom.WM_TRANSIENT_FOR, Xatom.WINDOW)
        return int(v[0]) if v else None

    def is_viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except error.XError:
            return False

    def is_iconic(self, window):
        v = self.prop(window, self.atom("WM_STATE"))
        if v and int(v[0]) == 3:  # IconicState
            return True
        return "_NET_WM_STATE_HIDDEN" in self.net_wm_state(window)

    def window_state(self, window):
        """'shown' (mapped), 'iconic' (minimised) or 'hidden' (withdrawn, or gone)."""
        if self.is_iconic(window):
            return "iconic"
        return "shown" if self.is_viewable(window) else "hidden"

    def net_wm_state(self, window):
        v = self.prop(window, self.atom("_NET_WM_STATE"), Xatom.ATOM) or []
        return {self.x.get_atom_name(a) for a in v}

    def client_list(self):
        v = self.prop(self.x.screen().root, self.atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
        return [int(w) for w in (v or [])]

    def active_window(self):
        """The id of the window the window manager calls active, 0 for none."""
        return (self.prop(self.x.screen().root, self.atom("_NET_ACTIVE_WINDOW")) or [0])[0]

    def has_taskbar_entry(self, window):
        return window.id in self.client_list() and "_NET_WM_STATE_SKIP_TASKBAR" not in self.net_wm_state(window)

    def geometry(self, window):
        """(x, y, width, height) of the client area in root coordinates."""
        g = window.get_geometry()
        pos = self.x.screen().root.translate_coords(window, 0, 0)
        return pos.x, pos.y, g.width, g.height

    def close_window(self, window):
        """Asks the window manager to close the window, as its close button does."""
        root = self.x.screen().root
        ev = xevent.ClientMessage(window=window, client_type=self.atom("_NET_CLOSE_WINDOW"),
                                  data=(32, [X.CurrentTime, 2, 0, 0, 0]))
        root.send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.x.flush()

    # ---- input ------------------------------------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env(), check=True, timeout=30, stdout=subprocess.DEVNULL)

    def click(self, x, y, button=1):
        # One xdotool call: the server handles the move before the click. No --sync (it hangs
        # when the pointer is already there) and --delay 0 (else it waits after the release).
        self.xdotool("mousemove", str(int(x)), str(int(y)), "click", "--delay", "0", str(button))

    def click_window(self, window, button=1):
        """Clicks the middle of a window, e.g. a tray icon (button 3 opens its menu)."""
        x, y, w, h = self.geometry(window)
        self.click(x + w // 2, y + h // 2, button)

    def type_text(self, text):
        self.xdotool("type", "--delay", "20", "--", text)

    def key(self, *keys):
        self.xdotool("key", "--delay", "20", *keys)


class ProgramWindows:
    """A program's top-level windows, its menus and its error box, as the X server shows them."""

    def windows(self, title=None, kind=None):
        """This process's top-level windows, by exact title and window type ('normal', 'dialog')."""
        d = self.desktop
        found = []
        for w in d.top_windows():
            if d.pid_of(w) != self.pid:
                continue
            t = d.title(w)
            if t is None or (title is not None and t != title):
                continue
            if kind is not None and d.window_type(w) != kind:
                continue
            found.append(w)
        return found

    def shown_windows(self, title=None, kind=None):
        return [w for w in self.windows(title, kind) if self.desktop.is_viewable(w)]

    def wait_window(self, title=TITLE, kind="normal", timeout=30):
        """The window once it is mapped; fails early if the process ends."""

        def shown():
            if self.exit_code() is not None:
                raise AssertionError(f"the program ended with {self.exit_code()}: {self.log()}")
            w = self.shown_windows(title, kind)
            return w[0] if w else None

        return wait_for(shown, timeout, f"a {kind} window titled {title!r}")

    def popups(self):
        """Shown override-redirect windows of this process: its open menus."""
        found = []
        for w in self.desktop.top_windows():
            try:
                if (self.desktop.pid_of(w) == self.pid and w.get_attributes().override_redirect
                        and self.desktop.is_viewable(w)):
                    found.append(w)
            except error.XError:
                pass
        return found

    def wait_error_box(self, timeout=30):
        """The error box: a dialog window of this process (its caption is the title, like the window's)."""
        return wait_for(lambda: (self.shown_windows(kind="dialog") or [None])[0], timeout, "the error box")


class MapWatch:
    """Override-redirect windows (menus, tooltips) mapped and unmapped on the display from now on,
    read on a connection of its own: a menu that opened and closed again before a test looked
    shows here.

        with MapWatch(d.display_name) as watch:
            d.click_window(icon, 3)
            ...
            watch.events()  # [("mapped", id), ("unmapped", id)], in the server's order
    """

    def __init__(self, display_name):
        self.display_name = display_name
        self._overrides = set()
        self._events = []

    def __enter__(self):
        self._x = display.Display(self.display_name)
        self._x.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self._x.sync()
        return self

    def __exit__(self, *exc):
        self._x.close()

    def events(self):
        while self._x.pending_events():
            ev = self._x.next_event()
            if ev.type == X.MapNotify and ev.override:
                self._overrides.add(ev.window.id)
                self._events.append(("mapped", hex(ev.window.id)))
            elif ev.type == X.UnmapNotify and ev.window.id in self._overrides:
                self._events.append(("unmapped", hex(ev.window.id)))
        return list(self._events)


class PingProbe:
    """Sends _NET_WM_PING to a window every period seconds and times the answers.

    Qt's xcb plugin answers the ping on the GUI thread, where it dispatches the window's events,
    so an answer that comes late is a window that was frozen that long. Runs on its own X
    connection in a thread while the test goes on:

        with PingProbe(d.display_name, window.id) as probe:
            form.click("Button2"); time.sleep(1)
            probe.wait_answered(90)  # a frozen window: until it answers again
        probe.longest  # seconds, unanswered pings counted up to the end
    """

    def __init__(self, display_name, window_id, period=0.02):
        self.display_name = display_name
        self.window_id = window_id
        self.period = period
        self.answered = 0
        self._longest = 0.0
        self._waiting = {}
        self._lock = threading.Lock()
        self._done = threading.Event()
        self._thread = None

    @property
    def longest(self):
        """The longest wait for an answer so far, pings still unanswered included."""
        with self._lock:
            now = time.monotonic()
            return max([self._longest] + [now - sent for sent in self._waiting.values()])

    def wait_answered(self, timeout):
        """Waits until every ping sent so far is answered (or timeout seconds), so that a window
        frozen for long shows its whole stall, not only the part the step lasted."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self._thread.is_alive():
            with self._lock:
                now = time.monotonic()
                if all(now - sent < 2 * self.period for sent in self._waiting.values()):
                    return
            time.sleep(self.period)

    def __enter__(self):
        x = display.Display(self.display_name)
        root = x.screen().root
        # Qt sends the answer to the root window for the window manager to see.
        root.change_attributes(event_mask=X.SubstructureNotifyMask | X.StructureNotifyMask)
        self._x, self._root = x, root
        self._protocols = x.intern_atom("WM_PROTOCOLS")
        self._ping = x.intern_atom("_NET_WM_PING")
        self._window = x.create_resource_object("window", self.window_id)
        x.sync()
        self._thread = threading.Thread(target=self._run, name="ping-probe", daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._done.set()
        self._thread.join(10)
        self._x.close()

    def _run(self):
        x = self._x
        sequence = 0
        next_ping = time.monotonic()
        while not self._done.is_set():
            now = time.monotonic()
            if now >= next_ping:
                sequence += 1
                ev = xevent.ClientMessage(window=self._window, client_type=self._protocols,
                                          data=(32, [self._ping, sequence, self.window_id, 0, 0]))
                try:
                    self._window.send_event(ev, event_mask=0)
                    x.flush()
                except (error.XError, OSError):
                    return  # the window, or the X server, is gone
                with self._lock:
                    self._waiting[sequence] = now
                next_ping = now + self.period
            select.select([x.fileno()], [], [], max(0.0, next_ping - time.monotonic()))
            while x.pending_events():
                ev = x.next_event()
                if (ev.type == X.ClientMessage and ev.client_type == self._protocols
                        and ev.data[1][0] == self._ping and ev.data[1][2] == self.window_id):
                    answered_at = time.monotonic()
                    with self._lock:
                        sent = self._waiting.pop(ev.data[1][1], None)
                        if sent is not None:
                            self.answered += 1
                            self._longest = max(self._longest, answered_at - sent)
