# SPDX-License-Identifier: GPL-3.0-or-later
"""testdesk: the end-to-end tests' private desktop and the program in it.

Run with Debian's /usr/bin/python3 (python3-xlib, gi and pyatspi exist only for it), with
tests/e2e on the module path: the tests run from that folder, the benchmarks with
PYTHONPATH=tests/e2e. pyatspi binds to the first bus it meets: one desktop per process.

  processes  wait_for, WaitTimeout; the services a desktop starts; the program's process
  x11        Xvfb, openbox, trayer; windows by their properties; xdotool input; PingProbe, MapWatch
  sound      PulseAudio or PipeWire with a recorder (Recorder.assert_silent), heard by the rule of
             tests/support/hearing.txt; make_tone
  __main__   `python3 -m testdesk serve KIND`: the same servers for the C++ tests and benchmarks
  a11y       the accessibility bus: finding, reading and pressing accessibles; PopupMenus
  form       Form, the main window as a page object
  fixture    Desktop and its sound-server variants, Program, the tray hosts
  harness    a test module's preamble (module_desktop) and DesktopCase with its start()
  sni        StatusNotifierItem hosts (sni_host.py, xfce4-panel) and their D-Bus calls
  wayland    WaylandDesktop: sway headless with swaybar

    with Desktop(tray=True) as d:              # sound=False: no sound server at all
        p = d.start(exe)                       # a fresh cwd holding a short tone as syrena.mp3
        window, form = d.wait_shown(p)         # or p.wait_error_box()
        d.geometry(window), d.window_state(window), d.has_taskbar_entry(window)
        mark = d.recorder.position(); form.click("Button1")
        d.recorder.wait_for_sound(mark, 20)    # seconds from the mark to the first sound
        form.click("Button2"); d.recorder.assert_silent(d.recorder.after(0.3), 1.0, "after Stop")
        d.tray_icons(); d.click_window(icon, 3); p.popups(); d.kill_tray(); d.start_tray()
        d.close_window(window); p.wait_exit()  # the exit code

The names below are the package's public face; sni and wayland are imported by the tests
that need them.
"""

from .a11y import PopupMenus, action_names, children, do_action, extents_center, is_enabled, is_showing, press, \
    text_of, walk
from .fixture import SOUND_DESKTOPS, TRAY_HOSTS, Desktop, PipeWireDesktop, Program, PulseAudioDesktop, tray_host
from .form import Form
from .harness import EXE, DesktopCase, end_on_sigterm, module_desktop, require_program
from .processes import WaitTimeout, wait_for
from .sound import RATE, SOUND_SERVERS, WINDOW, Recorder, heard_windows, make_tone
from .x11 import TITLE, MapWatch, PingProbe

__all__ = [
    "PopupMenus", "action_names", "children", "do_action", "extents_center", "is_enabled", "is_showing", "press",
    "text_of", "walk", "SOUND_DESKTOPS", "TRAY_HOSTS", "Desktop", "PipeWireDesktop", "Program", "PulseAudioDesktop",
    "tray_host", "Form", "EXE", "DesktopCase", "end_on_sigterm", "module_desktop", "require_program", "WaitTimeout",
    "wait_for", "RATE", "SOUND_SERVERS", "WINDOW", "Recorder", "heard_windows", "make_tone", "TITLE", "MapWatch", "PingProbe",
]
