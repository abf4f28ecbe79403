# SPDX-License-Identifier: GPL-3.0-or-later
"""A private desktop for one test run: X server, session bus, optional tray host,
window manager and a sound server whose output is recorded.

Everything runs in fresh temporary directories and is ended by the PIDs started
here, so a test never touches the user's session. Run with Debian's
/usr/bin/python3: python3-xlib, gi and pyatspi exist only for it.

    with Desktop(tray=True) as d:              # sound=False: no sound server at all
        p = d.launch([exe], cwd)               # cwd holds syrena.mp3 (make_tone) or not
        w = p.wait_window()                    # or p.wait_error_box()
        d.geometry(w), d.window_state(w), d.has_taskbar_entry(w)
        form = Form(p)                         # controls by their design names, over AT-SPI
        mark = d.recorder.position(); form.click("Button1")
        d.recorder.wait_for_sound(mark, 20)    # seconds from the mark to the first sound
        d.tray_icons(); d.click_window(icon, 3); p.popups(); d.kill_tray(); d.start_tray()
        d.close_window(w); p.wait_exit()       # the exit code

pyatspi binds to the first bus it meets: one Desktop per process.
"""

import array
import math
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import warnings

from Xlib import X, Xatom, display, error
from Xlib.protocol import event as xevent

TITLE = "Czasomierzak"
RATE = 44100  # recording: mono s16le
_atspi_bus = None  # the bus pyatspi was first bound to


class TimeoutError_(AssertionError):
    pass


def wait_for(condition, timeout, what, interval=0.05):
    """Polls condition until it returns something truthy; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise TimeoutError_(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def _accepting(socket_path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(socket_path)
        return True
    except OSError:
        return False
    finally:
        s.close()


def _descendants(pid):
    """PIDs started by pid and by its children (e.g. services a bus activated), deepest first."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found = []

    def walk(p):
        for c in children.get(p, []):
            walk(c)
            found.append(c)

    walk(pid)
    return found


def _terminate_pid(pid, grace=3.0):
    """Ends a process that is not our child (no wait() possible): TERM, then KILL."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        if _state(pid) in (None, "Z"):
            return
        time.sleep(0.02)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _state(pid):
    """The process state letter from /proc, None when it is gone. A zombie still answers kill -0."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


class Service:
    """One process the desktop started; stop() ends it, and whatever it spawned, by PID."""

    def __init__(self, name, popen):
        self.name = name
        self.popen = popen
        self.pid = popen.pid

    def running(self):
        return self.popen.poll() is None

    def stop(self, grace=3.0):
        if self.popen.stdout:
            self.popen.stdout.close()
        if self.popen.poll() is None:
            for pid in _descendants(self.pid):
                _terminate_pid(pid, grace)
            self.popen.terminate()
            try:
                self.popen.wait(grace)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        return self.popen.returncode


class Recorder:
    """What the sound server plays, recorded from the null sink's monitor by parec."""

    def __init__(self, path):
        self.path = path

    def samples(self, start=0):
        """Mono s16 samples from sample index start to what has been recorded so far."""
        with open(self.path, "rb") as f:
            f.seek(start * 2)
            data = f.read()
        a = array.array("h")
        a.frombytes(data[: len(data) // 2 * 2])
        return a

    def position(self):
        """The number of samples recorded so far: a mark to analyse from."""
        return os.path.getsize(self.path) // 2

    def levels(self, start=0, window_ms=20):
        """RMS of each window of window_ms from sample start on, in [0, 1]."""
        s = self.samples(start)
        n = RATE * window_ms // 1000
        return [
            math.sqrt(sum(x * x for x in s[i : i + n]) / n) / 32768.0 for i in range(0, len(s) - n + 1, n)
        ]

    def first_sound(self, start=0, threshold=0.05, window_ms=20):
        """Index (relative to start) of the first window above threshold, or None."""
        for i, level in enumerate(self.levels(start, window_ms)):
            if level >= threshold:
                return i
        return None

    def wait_for_sound(self, start, timeout, threshold=0.05, window_ms=20):
        """Seconds from mark start to the first sound, waiting up to timeout for it."""
        window = wait_for(
            lambda: (lambda i: None if i is None else (i,))(self.first_sound(start, threshold, window_ms)),
            timeout,
            "sound at the sound server",
            interval=0.1,
        )[0]
        return window * window_ms / 1000.0

    def wait_for_samples(self, count, timeout):
        wait_for(lambda: self.position() >= count, timeout, f"{count} recorded samples")


class Desktop:
    """Starts in order: Xvfb, session bus, [trayer], openbox, [PulseAudio + parec]."""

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
        self._atspi = None

    # ---- life cycle -------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def _make_folders(self, prefix):
        """A fresh root with home, runtime and services folders, private to this run."""
        self.root_dir = tempfile.mkdtemp(prefix=prefix)
        for d in ("home", "runtime", "runtime/pulse", "services"):
            os.makedirs(os.path.join(self.root_dir, d), mode=0o700, exist_ok=True)
        # No client may start a sound server of its own behind the test's back.
        os.makedirs(os.path.join(self.home, ".config/pulse"), exist_ok=True)
        with open(os.path.join(self.home, ".config/pulse/client.conf"), "w") as f:
            f.write("autospawn = no\n")

    def start(self):
        self._make_folders("czasomierzak-e2e-")
        self._start_x()
        self._start_bus()
        if self.want_tray:
            self.start_tray()
        self._start_wm()
        if self.want_sound:
            self.start_sound()

    def stop(self):
        for program in self.programs:
            program.stop()
        # Services added by other modules (tray hosts, compositors) go first, while the bus is up.
        for name in [n for n in self.services if n not in ("parec", "pulseaudio", "openbox", "trayer", "dbus",
                                                             "xvfb")]:
            self.services.pop(name).stop()
        for name in ("parec", "pulseaudio", "openbox", "trayer", "dbus", "xvfb"):
            service = self.services.pop(name, None)
            if service:
                service.stop()
        if self.root_dir:
            self._end_stragglers()
        if self.x is not None:
            try:
                self.x.close()
            except Exception:
                pass
            self.x = None
        if self.root_dir:
            shutil.rmtree(self.root_dir, ignore_errors=True)
            self.root_dir = None

    def _end_stragglers(self, grace=3.0):
        """Ends what the bus activated on our behalf (the accessibility bus and registry): they
        were forked away from the bus daemon, so only our private HOME identifies them."""
        mark = ("HOME=" + self.home).encode() + b"\0"
        deadline = time.monotonic() + grace
        while True:
            left = []
            for entry in os.listdir("/proc"):
                if not entry.isdigit() or int(entry) == os.getpid():
                    continue
                try:
                    with open(f"/proc/{entry}/environ", "rb") as f:
                        if mark in f.read() and _state(int(entry)) not in (None, "Z"):
                            left.append(int(entry))
                except OSError:
                    continue
            if not left:
                return
            if time.monotonic() > deadline:  # they usually leave by themselves once the bus is gone
                for pid in left:
                    _terminate_pid(pid)
                return
            time.sleep(0.1)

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

    def _spawn(self, name, args, **kw):
        log = open(os.path.join(self.root_dir, name + ".log"), "wb")
        kw.setdefault("stdout", log)
        kw.setdefault("stderr", log)
        popen = subprocess.Popen(args, env=self.env(), stdin=subprocess.DEVNULL, cwd=self.root_dir, **kw)
        log.close()
        service = Service(name, popen)
        self.services[name] = service
        return service

    def _check_alive(self, name):
        service = self.services[name]
        if not service.running():
            with open(os.path.join(self.root_dir, name + ".log"), "rb") as f:
                tail = f.read()[-2000:].decode(errors="replace")
            raise AssertionError(f"{name} ended with {service.popen.returncode}: {tail}")

    def _start_x(self):
        # -displayfd lets the server take the first free display itself: no race with other runs.
        r, w = os.pipe()
        self._spawn(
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
            self._check_alive("xvfb")
            raise AssertionError("Xvfb told no display number")
        self.display_name = ":" + number.decode().strip()
        self.x = display.Display(self.display_name)
        subprocess.run(["xrdb", "-nocpp", "-merge"], input=b"Xft.dpi: 96\n", env=self.env(), check=True,
                       timeout=30)

    def _start_bus(self):
        service = self._spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE)
        line = service.popen.stdout.readline().decode().strip()
        if not line:
            self._check_alive("dbus")
            raise AssertionError("dbus-daemon printed no address")
        self.bus_address = line

    def _atom(self, name):
        return self.x.intern_atom(name)

    def tray_owner(self):
        self.x.sync()
        owner = self.x.get_selection_owner(self._atom("_NET_SYSTEM_TRAY_S0"))
        return None if owner in (0, X.NONE) else owner

    def start_tray(self, timeout=30, tries=3):
        """Starts trayer (again) and waits until it owns the tray selection and shows its panel.

        Started while a window manager runs, trayer now and then leaves its panel unmapped:
        such a start is ended and tried again."""
        for attempt in range(tries):
            service = self._spawn(
                "trayer",
                ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                 "--heighttype", "pixel", "--height", "32", "--SetDockType", "true", "--expand", "false",
                 "--transparent", "false"],
            )

            def ready():
                self._check_alive("trayer")
                if not self.tray_owner():
                    return None
                return [w for w in self._top_windows() if self._pid_of(w) == service.pid and self.is_viewable(w)]

            try:
                wait_for(ready, timeout / tries, "trayer to own _NET_SYSTEM_TRAY_S0 and show its panel")
                return
            except TimeoutError_:
                if attempt == tries - 1:
                    raise
                self.kill_tray()

    def kill_tray(self, timeout=30):
        """Ends the tray host (as a crash would look to clients, it gets SIGKILL) and waits until the tray is gone."""
        service = self.services.pop("trayer")
        service.popen.kill()
        service.popen.wait()
        wait_for(lambda: self.tray_owner() is None, timeout, "the tray selection to be released")

    def _start_wm(self, timeout=30):
        self._spawn("openbox", ["openbox", "--sm-disable"])
        check = self._atom("_NET_SUPPORTING_WM_CHECK")

        def ready():
            self._check_alive("openbox")
            return self._prop(self.x.screen().root, check, Xatom.WINDOW)

        wait_for(ready, timeout, "openbox to set _NET_SUPPORTING_WM_CHECK")

    def start_sound(self, timeout=30):
        """Starts PulseAudio with a null sink and, unless disabled, a recorder of what it plays."""
        socket_path = os.path.join(self.runtime, "pulse/native")
        self._spawn(
            "pulseaudio",
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", "--log-target=stderr",
             f"--load=module-null-sink sink_name=test_out rate={RATE} norewinds=1",
             f"--load=module-native-protocol-unix auth-anonymous=1 socket={socket_path}"],
        )

        wait_for(lambda: self._check_alive("pulseaudio") or _accepting(socket_path), timeout, "PulseAudio's socket")
        if self.want_record:
            # A new file for each server, so marks taken on an earlier recording never point into this one.
            self._recordings = getattr(self, "_recordings", 0) + 1
            path = os.path.join(self.root_dir, f"recording-{self._recordings}.raw")
            out = open(path, "wb")
            self._spawn(
                "parec",
                ["parec", "-d", "test_out.monitor", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=1",
                 "--latency-msec=20"],
                stdout=out,
            )
            out.close()
            self.recorder = Recorder(path)
            # The monitor streams silence in real time once the recorder is connected.
            wait_for(lambda: self._check_alive("parec") or self.recorder.position() > RATE // 10, timeout,
                     "the recorder's first samples")

    def stop_sound(self):
        for name in ("parec", "pulseaudio"):
            service = self.services.pop(name, None)
            if service:
                service.stop()

    # ---- X queries --------------------------------------------------------

    def _prop(self, window, atom, type_=X.AnyPropertyType):
        if isinstance(window, int):
            window = self.x.create_resource_object("window", window)
        try:
            p = window.get_full_property(atom, type_)
        except error.XError:
            return None
        return None if p is None else p.value

    def _window(self, wid):
        return self.x.create_resource_object("window", wid)

    def _top_windows(self):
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

    def _pid_of(self, window):
        v = self._prop(window, self._atom("_NET_WM_PID"), Xatom.CARDINAL)
        return int(v[0]) if v else None

    def title(self, window):
        v = self._prop(window, self._atom("_NET_WM_NAME"), self._atom("UTF8_STRING"))
        if v is None:
            v = self._prop(window, Xatom.WM_NAME)
        if v is None:
            return None
        return v.decode("utf-8", "replace") if isinstance(v, bytes) else str(v)

    def window_type(self, window):
        """'normal', 'dialog', ... from _NET_WM_WINDOW_TYPE (the first listed)."""
        v = self._prop(window, self._atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM)
        if not v:
            return None
        name = self.x.get_atom_name(v[0])
        return name.replace("_NET_WM_WINDOW_TYPE_", "").lower()

    def transient_for(self, window):
        v = self._prop(window, Xatom.WM_TRANSIENT_FOR, Xatom.WINDOW)
        return int(v[0]) if v else None

    def is_viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except error.XError:
            return False

    def is_iconic(self, window):
        v = self._prop(window, self._atom("WM_STATE"))
        if v and int(v[0]) == 3:  # IconicState
            return True
        return "_NET_WM_STATE_HIDDEN" in self.net_wm_state(window)

    def window_state(self, window):
        """'shown' (mapped), 'iconic' (minimised) or 'hidden' (withdrawn, or gone)."""
        if self.is_iconic(window):
            return "iconic"
        return "shown" if self.is_viewable(window) else "hidden"

    def net_wm_state(self, window):
        v = self._prop(window, self._atom("_NET_WM_STATE"), Xatom.ATOM) or []
        return {self.x.get_atom_name(a) for a in v}

    def client_list(self):
        v = self._prop(self.x.screen().root, self._atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
        return [int(w) for w in (v or [])]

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
        ev = xevent.ClientMessage(window=window, client_type=self._atom("_NET_CLOSE_WINDOW"),
                                  data=(32, [X.CurrentTime, 2, 0, 0, 0]))
        root.send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.x.flush()

    # ---- tray -------------------------------------------------------------

    def tray_icons(self):
        """Windows embedded in trayer (they carry _XEMBED_INFO), in tree order."""
        service = self.services.get("trayer")
        if not service:
            return []
        info = self._atom("_XEMBED_INFO")
        icons = []

        def walk(w, depth):
            try:
                children = w.query_tree().children
            except error.XError:
                return
            for c in children:
                if self._prop(c, info) is not None:
                    icons.append(c)
                elif depth < 6:
                    walk(c, depth + 1)

        for top in self._top_windows():
            if self._pid_of(top) == service.pid:
                walk(top, 0)
        return icons

    def click_window(self, window, button=1):
        """Clicks the middle of a window, e.g. a tray icon (button 3 opens its menu)."""
        x, y, w, h = self.geometry(window)
        self.click(x + w // 2, y + h // 2, button)

    # ---- input ------------------------------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env(), check=True, timeout=30, stdout=subprocess.DEVNULL)

    def click(self, x, y, button=1):
        # One xdotool call: the server handles the move before the click. No --sync (it hangs
        # when the pointer is already there) and --delay 0 (else it waits after the release).
        self.xdotool("mousemove", str(int(x)), str(int(y)), "click", "--delay", "0", str(button))

    def type_text(self, text):
        self.xdotool("type", "--delay", "20", "--", text)

    def key(self, *keys):
        self.xdotool("key", "--delay", "20", *keys)

    # ---- programs ---------------------------------------------------------

    def launch(self, args, cwd, accessibility=True, env=None):
        """Starts a program in working directory cwd, in this desktop's environment."""
        extra = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"} if accessibility else {}
        extra.update(env or {})
        log = open(os.path.join(self.root_dir, f"program-{len(self.programs)}.log"), "wb")
        popen = subprocess.Popen(args, cwd=cwd, env=self.env(extra), stdin=subprocess.DEVNULL, stdout=log,
                                 stderr=log)
        log.close()
        program = Program(self, popen, log.name)
        self.programs.append(program)
        return program

    # ---- accessibility ----------------------------------------------------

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


class Program:
    """A program started in the desktop, seen through X and through the accessibility bus."""

    def __init__(self, desktop, popen, log_path):
        self.desktop = desktop
        self.popen = popen
        self.pid = popen.pid
        self.log_path = log_path

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    # ---- process ----------------------------------------------------------

    def exit_code(self):
        """The exit code once the process has ended (and been reaped), else None."""
        return self.popen.poll()

    def wait_exit(self, timeout=30):
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError_(f"the program did not end within {timeout} s") from None

    def resources(self):
        """What the process holds now: resident memory (KiB), open file descriptors, threads."""
        with open(f"/proc/{self.pid}/status") as f:
            status = dict(line.split(":", 1) for line in f)
        return {"rss_kib": int(status["VmRSS"].split()[0]), "fds": len(os.listdir(f"/proc/{self.pid}/fd")),
                "threads": int(status["Threads"])}

    def stop(self):
        if self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(5)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()

    # ---- windows ----------------------------------------------------------

    def windows(self, title=None, kind=None):
        """This process's top-level windows, by exact title and window type ('normal', 'dialog')."""
        d = self.desktop
        found = []
        for w in d._top_windows():
            if d._pid_of(w) != self.pid:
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
        for w in self.desktop._top_windows():
            try:
                if (self.desktop._pid_of(w) == self.pid and w.get_attributes().override_redirect
                        and self.desktop.is_viewable(w)):
                    found.append(w)
            except error.XError:
                pass
        return found

    def wait_error_box(self, timeout=30):
        """The error box: a dialog window of this process (its caption is the title, like the window's)."""
        return wait_for(lambda: (self.shown_windows(kind="dialog") or [None])[0], timeout, "the error box")

    # ---- accessibility ----------------------------------------------------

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
        pyatspi = self.desktop.atspi()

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


def press(acc):
    """Presses through the accessible action (Qt animates it: it lands about 100 ms later)."""
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            action.doAction(i)
            return
    action.doAction(0)


def extents_center(acc, pyatspi):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x + e.width // 2, e.y + e.height // 2


def make_tone(path, seconds=0.5, freq=1000, volume=0.5):
    """A short MP3 sine tone made with sox (its LAME encoder): a sound file the program can open."""
    subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "1", "-C", "128", path, "synth", str(seconds), "sine",
                    str(freq), "vol", str(volume)], check=True, timeout=60, stderr=subprocess.PIPE)


def module_desktop(exe, **desktop_args):
    """For a test module's setUpModule: (desktop, tone), one Desktop for the whole module, ended
    by the module's cleanup also when the run is ended by SIGTERM (a ctest timeout), and a short
    tone to copy as syrena.mp3. Fails when exe is not an executable: a missing program is no skip."""

    def terminated(signum, frame):
        raise SystemExit(f"ended by signal {signum}")

    signal.signal(signal.SIGTERM, terminated)
    if not os.access(exe, os.X_OK):
        raise AssertionError(f"set CZASOMIERZAK to the built program (got {exe!r})")
    desktop = Desktop(**desktop_args)
    desktop.__enter__()
    unittest.addModuleCleanup(desktop.stop)
    tone = os.path.join(desktop.root_dir, "tone.mp3")
    make_tone(tone)
    return desktop, tone


class Form:
    """Czasomierzak's main window as the accessibility bus shows it, controls by their design names."""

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

    def field_text(self):
        return text_of(self.C_ZaIle)

    def remaining(self):
        return text_of(self.Label4)

    def enabled(self, button):
        return is_enabled(self.buttons[button], self.pyatspi)

    def press(self, button):
        press(self.buttons[button])

    def click(self, name):
        """Clicks a control with the pointer at its centre: lands at once, unlike the accessible action."""
        acc = self.buttons.get(name) or getattr(self, name)
        x, y = extents_center(acc, self.pyatspi)
        self.program.desktop.click(x, y)

    def start_stop(self):
        """One Start, then Stop, clicked; returns once Start is enabled again."""
        self.click("Button1")
        wait_for(lambda: not self.enabled("Button1"), 10, "Start to be taken")
        self.click("Button2")
        wait_for(lambda: self.enabled("Button1"), 10, "Stop to be taken")

    def set_field(self, text):
        """Types text into the number field as a user would: click, select all, type."""
        self.click("C_ZaIle")
        d = self.program.desktop
        d.key("ctrl+a")
        d.type_text(text)
        wait_for(lambda: self.field_text() == text, 10, f"the field to read {text!r}")


# ---- sound servers: PulseAudio or PipeWire, stalled, stopped, restarted --------

SOUND_SERVERS = ("pulseaudio", "pipewire")


def _cache_dir():
    return os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "czasomierzak")


def pipewire_pulse_conf():
    """pipewire-pulse.conf of the installed PipeWire, unpacked once into the user's cache.

    Debian's pipewire-pulse package conflicts with pulseaudio, so it is never installed: its
    configuration is taken from the package file, of the same version as the pipewire installed."""
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "pipewire"], check=True, capture_output=True,
                             text=True, timeout=30).stdout.strip()
    folder = os.path.join(_cache_dir(), f"pipewire-pulse-{version}")
    conf = os.path.join(folder, "usr/share/pipewire/pipewire-pulse.conf")
    if os.path.exists(conf):
        return conf
    os.makedirs(_cache_dir(), exist_ok=True)
    with tempfile.TemporaryDirectory(dir=_cache_dir()) as work:
        os.chmod(work, 0o755)  # apt fetches as its own user _apt, which must be able to write here

        def download():
            return subprocess.run(["apt-get", "download", "-q", f"pipewire-pulse={version}"], cwd=work,
                                  capture_output=True, text=True, timeout=600)

        fetched = download()
        if fetched.returncode != 0 and os.geteuid() == 0:
            # A fresh machine may not have read the package lists yet.
            subprocess.run(["apt-get", "update", "-q"], capture_output=True, timeout=600)
            fetched = download()
        if fetched.returncode != 0:
            raise AssertionError(f"apt-get download pipewire-pulse={version} failed: {fetched.stderr[-2000:]}")
        deb = next(os.path.join(work, n) for n in os.listdir(work) if n.endswith(".deb"))
        unpacked = os.path.join(work, "unpacked")
        subprocess.run(["dpkg", "-x", deb, unpacked], check=True, capture_output=True, timeout=120)
        try:
            os.rename(unpacked, folder)  # whole or not at all, also against a run in parallel
        except OSError:
            if not os.path.exists(conf):
                raise
    return conf


class _SoundControl:
    """Stalling, stopping and restarting a desktop's sound server, as the user's system may."""

    SOUND_SERVICES = ("pulseaudio",)
    stalled = False

    def sound_pids(self):
        return [self.services[n].pid for n in self.SOUND_SERVICES if n in self.services]

    def stall_sound(self):
        """Stops the server's processes (SIGSTOP) with their sockets open, as a debugger or a
        suspended machine does: clients' requests get no answer. The recorder stalls with them."""
        for pid in self.sound_pids():
            os.kill(pid, signal.SIGSTOP)
        self.stalled = True

    def resume_sound(self):
        for pid in self.sound_pids():
            os.kill(pid, signal.SIGCONT)
        self.stalled = False

    def restart_sound(self, timeout=30):
        """Ends the server and starts it again; returns the monotonic time it was back (socket
        answering, sink ready). The recorder starts afresh with it."""
        self.stop_sound()
        self.start_sound(timeout)
        return self.sound_back_at

    def start_sound(self, timeout=30):
        super().start_sound(timeout)
        # PulseAudio loads the sink before its socket: it is back as the recorder's first sample comes.
        self._note_recording_start()
        self.sound_back_at = self.recording_started_at

    def _note_recording_start(self):
        if self.recorder is not None:
            self.recording_started_at = time.monotonic() - self.recorder.position() / RATE

    def stop(self):
        if self.stalled:
            self.resume_sound()  # a stopped process would only take SIGKILL
        self.stop_sound()
        super().stop()

    def heard_at(self, mark, timeout):
        """The monotonic time the sound after recorder mark was first heard, from when the
        recording started (its samples come in real time)."""
        seconds = self.recorder.wait_for_sound(mark, timeout)
        return self.recording_started_at + (mark / RATE) + seconds


class PulseAudioDesktop(_SoundControl, Desktop):
    """The desktop with PulseAudio, its server controllable."""


class PipeWireDesktop(_SoundControl, Desktop):
    """The desktop with PipeWire, WirePlumber and PipeWire's PulseAudio service in place of PulseAudio."""

    SOUND_SERVICES = ("pipewire", "wireplumber", "pipewire-pulse")

    def start_sound(self, timeout=30, tries=2):
        # Now and then (once in some thirty starts here) the service took the socket and then never
        # answered pactl: such a start is ended and made again.
        for attempt in range(tries):
            try:
                return self._start_pipewire(timeout)
            except (TimeoutError_, subprocess.TimeoutExpired):
                if attempt == tries - 1:
                    raise
                self.stop_sound()

    def _start_pipewire(self, timeout):
        conf = pipewire_pulse_conf()
        self._spawn("pipewire", ["pipewire"])
        wait_for(lambda: self._check_alive("pipewire") or _accepting(os.path.join(self.runtime, "pipewire-0")),
                 timeout, "PipeWire's socket")
        self._spawn("wireplumber", ["wireplumber"])
        self._spawn("pipewire-pulse", ["pipewire", "-c", conf])
        socket_path = os.path.join(self.runtime, "pulse/native")
        wait_for(lambda: self._check_alive("pipewire-pulse") or _accepting(socket_path), timeout,
                 "the PulseAudio service's socket")
        self._pactl("load-module", "module-null-sink", "sink_name=test_out", f"rate={RATE}")
        # The default sink is WirePlumber's to keep: wait until it has taken ours.
        wait_for(lambda: self._check_alive("wireplumber") or (self._pactl("set-default-sink", "test_out") is not None
                 and self._pactl("get-default-sink") == "test_out"), timeout, "test_out as the default sink")
        self.sound_back_at = time.monotonic()
        if self.want_record:
            _start_recorder(self, timeout)
            self._note_recording_start()

    def stop_sound(self):
        for name in ("parec", "pipewire-pulse", "wireplumber", "pipewire"):
            service = self.services.pop(name, None)
            if service:
                service.stop()

    def _pactl(self, *args):
        done = subprocess.run(["pactl", *args], env=self.env(), capture_output=True, text=True, timeout=10)
        return done.stdout.strip() if done.returncode == 0 else None


SOUND_DESKTOPS = {"pulseaudio": PulseAudioDesktop, "pipewire": PipeWireDesktop}


def _start_recorder(desktop, timeout):
    """parec on test_out's monitor into a new file, as Desktop.start_sound records PulseAudio."""
    desktop._recordings = getattr(desktop, "_recordings", 0) + 1
    path = os.path.join(desktop.root_dir, f"recording-{desktop._recordings}.raw")
    with open(path, "wb") as out:
        desktop._spawn("parec", ["parec", "-d", "test_out.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
                                 "--channels=1", "--latency-msec=20"], stdout=out)
    desktop.recorder = Recorder(path)
    wait_for(lambda: desktop._check_alive("parec") or desktop.recorder.position() > RATE // 10, timeout,
             "the recorder's first samples")


# ---- how long the program's window thread keeps the window waiting --------------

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
