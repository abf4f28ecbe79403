# SPDX-License-Identifier: GPL-3.0-or-later
"""A private Wayland desktop for one test run: a session bus, PulseAudio with its recorder (as
the X11 desktop has), and sway on its headless backend with swaybar as the StatusNotifierItem host.

sway refuses to run as root, so under root it runs as an unprivileged user (USER, made when
missing), and otherwise as the caller, in a folder of its own with its own XDG_RUNTIME_DIR (mode
0700). The program runs as the caller (root in CI), which reaches the compositor's socket by its
full path in WAYLAND_DISPLAY, and the bus admits both users. Nothing here speaks X: the program is
read and driven through the accessibility bus only.

    with WaylandDesktop() as d:
        p = d.start(exe)                         # QT_QPA_PLATFORM=wayland, no DISPLAY
        frame, form = d.wait_shown(p)            # the main window's frame, once shown
        sni.watcher_items(d)                     # swaybar's watcher lists the tray item
"""

import os
import pwd
import subprocess

from .a11y import is_showing, walk
from .fixture import Desktop
from .form import Form
from .processes import Service, wait_for

USER = "czastest"
# The session bus of the tests' own configuration, open to every local user: the compositor's
# user (swaybar is the tray host) and the program's meet on it.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="default"><allow user="*"/></policy>
</busconfig>
"""
# New windows float at the size they ask for, as on a stacking desktop; the bar hosts the tray.
SWAY_CONFIG = """output HEADLESS-1 resolution 1280x1024
for_window [title="Czasomierzak"] floating enable
bar {
    position top
    status_command true
    tray_output *
}
"""


def compositor_user():
    """The caller, unless it is root; then USER, made (a system user without a home) when missing."""
    if os.geteuid() != 0:
        return pwd.getpwuid(os.geteuid())
    try:
        return pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", USER],
                       check=True, timeout=60)
        return pwd.getpwnam(USER)


class WaylandDesktop(Desktop):
    """Starts in order: session bus, [PulseAudio + parec], sway (headless) with swaybar."""

    def __init__(self, sound=True, record=True):
        super().__init__(tray=False, sound=sound, record=record)
        self.display_name = ""  # no X server: nothing may reach for one
        self.wayland_socket = None

    def start_services(self):
        self.make_folders("czasomierzak-wayland-")
        os.chmod(self.root_dir, 0o711)  # the compositor's user passes through to its own folder
        self._start_open_bus()
        if self.want_sound:
            self.start_sound()
        self._start_sway()

    def env(self, extra=None):
        env = super().env()
        env.pop("DISPLAY", None)
        env["QT_QPA_PLATFORM"] = "wayland"
        if self.wayland_socket:
            env["WAYLAND_DISPLAY"] = self.wayland_socket
        env.update(extra or {})
        return env

    def _start_open_bus(self):
        config = os.path.join(self.root_dir, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG)
        self.start_bus(config)

    def _start_sway(self, timeout=30):
        user = compositor_user()
        folder = os.path.join(self.root_dir, "sway")
        runtime = os.path.join(folder, "runtime")
        os.makedirs(runtime)
        with open(os.path.join(folder, "config"), "w") as f:
            f.write(SWAY_CONFIG)
        for path in (folder, runtime, os.path.join(folder, "config")):
            os.chown(path, user.pw_uid, user.pw_gid)
        os.chmod(folder, 0o711)  # the program reaches the socket by its path; nothing else is open
        os.chmod(runtime, 0o700)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": folder, "XDG_RUNTIME_DIR": runtime,
               "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman",
               "DBUS_SESSION_BUS_ADDRESS": self.bus_address, "LANG": "C.UTF-8"}
        log = open(os.path.join(self.root_dir, "sway.log"), "wb")
        as_user = [] if user.pw_uid == os.geteuid() else [
            "setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups"]
        popen = subprocess.Popen(
            [*as_user, "sway", "-c", os.path.join(folder, "config")],
            env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=folder)
        log.close()
        self.services["sway"] = Service("sway", popen)

        def socket_ready():
            self.check_alive("sway")
            names = [n for n in os.listdir(runtime) if n.startswith("wayland-") and not n.endswith(".lock")]
            return os.path.join(runtime, names[0]) if names else None

        self.wayland_socket = wait_for(socket_ready, timeout, "sway's Wayland socket")

    def wait_shown(self, program, timeout=30):
        """(frame, form): the main window's frame on the accessibility bus once it is shown, and
        the form on it; nothing here speaks X."""
        return wait_frame(program, timeout), Form(program)


def wait_frame(program, timeout=30):
    """The program's main window on the accessibility bus, once it is shown."""
    pa = program.desktop.atspi()

    def shown():
        if program.exit_code() is not None:
            raise AssertionError(f"the program ended with {program.exit_code()}: {program.log()}")
        frame = frame_of(program)
        return frame if frame is not None and is_showing(frame, pa) else None

    return wait_for(shown, timeout, "the window shown on the accessibility bus", interval=0.2)


def frame_of(program):
    pa = program.desktop.atspi()
    app = program.a11y_app()
    for acc in walk(app):
        if acc.getRole() == pa.ROLE_FRAME:
            return acc
    return None


def swaymsg(desktop, *args):
    """Asks sway over its IPC socket (as its user: the socket is the user's alone)."""
    runtime = os.path.join(desktop.root_dir, "sway", "runtime")
    socks = [n for n in os.listdir(runtime) if n.startswith("sway-ipc.")]
    return subprocess.run(["swaymsg", "-s", os.path.join(runtime, socks[0]), *args], capture_output=True, text=True,
                          timeout=30, check=True).stdout

