# SPDX-License-Identifier: GPL-3.0-or-later
"""The private desktop for one test run (X server, session bus, optional tray, window manager
and a sound server whose output is recorded) and the program started in it.

Everything runs in fresh temporary directories and is ended by the PIDs started here, so a test
never touches the user's session."""

import os
import shutil
import subprocess
import tempfile

from . import a11y, processes, sound, x11
from .form import Form


class Program(processes.Process, x11.ProgramWindows, a11y.ProgramAccessible):
    """A program started in the desktop, seen through X and through the accessibility bus."""


class Desktop(processes.Services, x11.X11, sound.PulseAudioServer, a11y.Accessibility):
    """Starts in order: Xvfb, session bus, [trayer], openbox, [PulseAudio + parec]."""

    # Stopped last, in this order; services added by other modules go first.
    BASE_SERVICES = ("parec", "pulseaudio", "openbox", "trayer", "dbus", "xvfb")

    def __init__(self, tray=False, sound=True, record=True):
        self.want_tray = tray
        self.want_sound = sound
        self.want_record = record
        self.services = {}
        self.programs = []
        self.root_dir = None
        self.display_name = None
        self.bus_address = None
        self.recorder = None
        self.x = None
        self._tone = None
        self.program_env = {}

    # ---- life cycle -----------------------------------------------------------

    def __enter__(self):
        try:
            self.start_services()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start_services(self):
        self.make_folders("czasomierzak-e2e-")
        self.start_x()
        self.start_bus()
        if self.want_tray:
            self.start_tray()
        self.start_wm()
        if self.want_sound:
            self.start_sound()

    def stop(self):
        for program in self.programs:
            program.stop()
        # Services added by other modules (tray hosts, compositors) go first, while the bus is up.
        self.stop_services(*[n for n in self.services if n not in self.BASE_SERVICES])
        self.stop_services(*self.BASE_SERVICES)
        if self.root_dir:
            # What the bus activated on our behalf (the accessibility bus and registry) was forked
            # away from the bus daemon: only our private HOME identifies it. It usually leaves by
            # itself once the bus is gone.
            processes.end_by_environment(("HOME=" + self.home).encode() + b"\0")
        self.close_x()
        if self.root_dir:
            shutil.rmtree(self.root_dir, ignore_errors=True)
            self.root_dir = None

    def make_folders(self, prefix):
        """A fresh root with home, runtime and services folders, private to this run."""
        self.root_dir = tempfile.mkdtemp(prefix=prefix)
        for d in ("home", "runtime", "runtime/pulse", "services"):
            os.makedirs(os.path.join(self.root_dir, d), mode=0o700, exist_ok=True)
        # No client may start a sound server of its own behind the test's back.
        os.makedirs(os.path.join(self.home, ".config/pulse"), exist_ok=True)
        with open(os.path.join(self.home, ".config/pulse/client.conf"), "w") as f:
            f.write("autospawn = no\n")
        # ALSA's default device is this desktop's sound server, through ALSA's PulseAudio plugin, and
        # never a card of the machine: with the server down, a program finds no device either.
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write(f'pcm.!default {{ type pulse server "{self.pulse_server}" }}\n')

    def play_through_alsa(self):
        """Programs started from now on find no sound server through libpulse, and play through
        ALSA's default device, which leads to this desktop's server all the same."""
        self.program_env["PULSE_SERVER"] = "unix:" + os.path.join(self.runtime, "no-server-here")

    def start_bus(self, config=None):
        """A session bus (of the given configuration file, else the system's session one)."""
        which = f"--config-file={config}" if config else "--session"
        service = self.spawn("dbus", ["dbus-daemon", which, "--nofork", "--print-address=1"],
                             stdout=subprocess.PIPE)
        line = service.popen.stdout.readline().decode().strip()
        if not line:
            self.check_alive("dbus")
            raise AssertionError("dbus-daemon printed no address")
        self.bus_address = line

    @property
    def home(self):
        return os.path.join(self.root_dir, "home")

    @property
    def runtime(self):
        return os.path.join(self.root_dir, "runtime")

    @property
    def pulse_server(self):
        return "unix:" + os.path.join(self.runtime, "pulse/native")

    def env(self, extra=None):
        """The caller's environment without anything that leads to a real session, plus ours."""
        env = {
            k: v
            for k, v in os.environ.items()
            if not k.startswith(("QT_", "XDG_", "DBUS_", "PULSE_"))
            and k not in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "SESSION_MANAGER")
        }
        env.update(
            HOME=self.home,
            XDG_RUNTIME_DIR=self.runtime,
            PULSE_RUNTIME_PATH=os.path.join(self.runtime, "pulse"),
            PULSE_SERVER=self.pulse_server,
            QT_QPA_PLATFORM="xcb",
            LANG="C.UTF-8",
        )
        if self.display_name:
            env["DISPLAY"] = self.display_name
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env.pop("LC_ALL", None)
        env.update(extra or {})
        return env

    # ---- programs -------------------------------------------------------------

    def launch(self, args, cwd, accessibility=True, env=None):
        """Starts a program in working directory cwd, in this desktop's environment."""
        extra = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"} if accessibility else {}
        extra.update(self.program_env)
        extra.update(env or {})
        log = open(os.path.join(self.root_dir, f"program-{len(self.programs)}.log"), "wb")
        popen = subprocess.Popen(args, cwd=cwd, env=self.env(extra), stdin=subprocess.DEVNULL, stdout=log,
                                 stderr=log)
        log.close()
        program = Program(self, popen, log.name, cwd)
        self.programs.append(program)
        return program

    def tone(self):
        """A short MP3 tone in the desktop's folder (made on first use): a sound the program plays."""
        if self._tone is None:
            path = os.path.join(self.root_dir, "tone.mp3")
            sound.make_tone(path)
            self._tone = path
        return self._tone

    def start(self, exe, sound=True, *, args=(), prefix=(), name=None):
        """Czasomierzak (exe with args, after the command prefix) in a fresh working folder of its
        own, program.cwd, whose syrena.mp3 is sound: True for a copy of tone(), a path to copy, a
        function that makes it at the path it is given, or None for none."""
        # A folder of its own also after a start that failed before the program was launched.
        cwd = tempfile.mkdtemp(prefix=f"cwd-{name + '-' if name else ''}{len(self.programs)}-", dir=self.root_dir)
        os.chmod(cwd, 0o755)
        path = os.path.join(cwd, "syrena.mp3")
        if sound is True:
            shutil.copy(self.tone(), path)
        elif callable(sound):
            sound(path)
        elif sound:
            shutil.copy(sound, path)
        return self.launch([*prefix, exe, *args], cwd)

    def wait_shown(self, program, timeout=30):
        """(window, form): the program's main window once it is shown, and the form on it."""
        return program.wait_window(timeout=timeout), Form(program)


class PulseAudioDesktop(sound.ServerControl, Desktop):
    """The desktop with PulseAudio, its server controllable."""


class PipeWireDesktop(sound.PipeWireServer, sound.ServerControl, Desktop):
    """The desktop with PipeWire, WirePlumber and PipeWire's PulseAudio service in place of PulseAudio."""


SOUND_DESKTOPS = {"pulseaudio": PulseAudioDesktop, "pipewire": PipeWireDesktop}


class XEmbedHost:
    """trayer, behind the same few calls as the StatusNotifierItem hosts of sni.py."""

    def __init__(self, desktop):
        self.d = desktop

    def items(self):
        return self.d.tray_icons()

    def start(self):
        self.d.start_tray()

    def stop(self):
        self.d.kill_tray()


TRAY_HOSTS = ("xembed", "context-menu", "xfce")


def tray_host(desktop, kind):
    """The tray host of the kind for the desktop, not started: trayer (xembed; the desktop starts
    it with tray=True), or a StatusNotifierItem host of sni.py."""
    if kind == "xembed":
        return XEmbedHost(desktop)
    from . import sni  # D-Bus through gi: only for the tests that need it

    return sni.HOSTS[kind](desktop)
