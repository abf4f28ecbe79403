# SPDX-License-Identifier: GPL-3.0-or-later
"""The sound side of a test desktop: PulseAudio, or PipeWire with its PulseAudio service, each
with a null sink whose monitor parec records; the recording read as levels, with one way of
asserting silence; stalling, stopping and restarting the server as the user's system may; and
short tones made with sox.

The server classes are the desktop's parts: they want self.root_dir, self.runtime, self.env(),
self.spawn(), self.check_alive(), self.stop_services() and self.want_record."""

import array
import math
import os
import signal
import subprocess
import tempfile
import time

from .processes import WaitTimeout, accepting, wait_for

RATE = 44100  # recording: mono s16le
SOUND_SERVERS = ("pulseaudio", "pipewire")


class Recorder:
    """What the sound server plays, recorded from the null sink's monitor by parec."""

    LOUD = 0.05  # RMS of a window that counts as sound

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

    def first_sound(self, start=0, threshold=LOUD, window_ms=20):
        """Index (relative to start) of the first window above threshold, or None."""
        for i, level in enumerate(self.levels(start, window_ms)):
            if level >= threshold:
                return i
        return None

    def wait_for_sound(self, start, timeout, threshold=LOUD, window_ms=20):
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

    def after(self, seconds):
        """The mark seconds from now."""
        return self.position() + int(seconds * RATE)

    def assert_silent(self, start, seconds=None, what="silence"):
        """Fails if any 20 ms window from mark start on is loud: up to what is recorded, or for
        the given seconds (waiting until they are recorded)."""
        if seconds is not None:
            end = start + int(seconds * RATE)
            self.wait_for_samples(end, max(0, end - self.position()) / RATE + 20)
        levels = self.levels(start)
        if seconds is not None:
            levels = levels[: max(0, int(seconds * RATE) // (RATE // 50))]
        loud = [i for i, level in enumerate(levels) if level >= self.LOUD]
        if loud:
            raise AssertionError(f"{what}: sound {len(loud) * 20} ms of {len(levels) * 20} ms, "
                                 f"first at {loud[0] * 20} ms")


def make_tone(path, seconds=0.5, freq=1000, volume=0.5, rate=RATE, channels=1):
    """An MP3 sine tone made with sox (its LAME encoder): a sound file the program can open. A
    whole number of periods loops without a click."""
    subprocess.run(["sox", "-n", "-r", str(rate), "-c", str(channels), "-C", "128", path, "synth", str(seconds),
                    "sine", str(freq), "vol", str(volume)], check=True, timeout=60, stderr=subprocess.PIPE)


class PulseAudioServer:
    """PulseAudio with a null sink, and unless want_record is off, a recorder of what it plays."""

    SOUND_SERVICES = ("pulseaudio",)

    def start_sound(self, timeout=30):
        socket_path = os.path.join(self.runtime, "pulse/native")
        self.spawn(
            "pulseaudio",
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", "--log-target=stderr",
             f"--load=module-null-sink sink_name=test_out rate={RATE} norewinds=1",
             f"--load=module-native-protocol-unix auth-anonymous=1 socket={socket_path}"],
        )
        wait_for(lambda: self.check_alive("pulseaudio") or accepting(socket_path), timeout, "PulseAudio's socket")
        if self.want_record:
            self.start_recorder(timeout)

    def stop_sound(self):
        self.stop_services("parec", *self.SOUND_SERVICES)

    def start_recorder(self, timeout=30):
        """parec on test_out's monitor into a new file, so that marks taken on an earlier recording
        never point into this one."""
        self._recordings = getattr(self, "_recordings", 0) + 1
        path = os.path.join(self.root_dir, f"recording-{self._recordings}.raw")
        with open(path, "wb") as out:
            self.spawn("parec", ["parec", "-d", "test_out.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
                                 "--channels=1", "--latency-msec=20"], stdout=out)
        self.recorder = Recorder(path)
        # The monitor streams silence in real time once the recorder is connected.
        wait_for(lambda: self.check_alive("parec") or self.recorder.position() > RATE // 10, timeout,
                 "the recorder's first samples")


class ServerControl:
    """Stalling, stopping and restarting the desktop's sound server, as the user's system may."""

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
        self.note_recording_start()
        self.sound_back_at = self.recording_started_at

    def note_recording_start(self):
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


class PipeWireServer(PulseAudioServer):
    """PipeWire, WirePlumber and PipeWire's PulseAudio service in place of PulseAudio."""

    SOUND_SERVICES = ("pipewire", "wireplumber", "pipewire-pulse")

    def start_sound(self, timeout=30, tries=2):
        # Now and then (once in some thirty starts here) the service took the socket and then never
        # answered pactl: such a start is ended and made again.
        for attempt in range(tries):
            try:
                return self._start_pipewire(timeout)
            except (WaitTimeout, subprocess.TimeoutExpired):
                if attempt == tries - 1:
                    raise
                self.stop_sound()

    def _start_pipewire(self, timeout):
        conf = pipewire_pulse_conf()
        self.spawn("pipewire", ["pipewire"])
        wait_for(lambda: self.check_alive("pipewire") or accepting(os.path.join(self.runtime, "pipewire-0")),
                 timeout, "PipeWire's socket")
        self.spawn("wireplumber", ["wireplumber"])
        self.spawn("pipewire-pulse", ["pipewire", "-c", conf])
        socket_path = os.path.join(self.runtime, "pulse/native")
        wait_for(lambda: self.check_alive("pipewire-pulse") or accepting(socket_path), timeout,
                 "the PulseAudio service's socket")
        self._pactl("load-module", "module-null-sink", "sink_name=test_out", f"rate={RATE}")
        # The default sink is WirePlumber's to keep: wait until it has taken ours.
        wait_for(lambda: self.check_alive("wireplumber") or (self._pactl("set-default-sink", "test_out") is not None
                 and self._pactl("get-default-sink") == "test_out"), timeout, "test_out as the default sink")
        self.sound_back_at = time.monotonic()
        if self.want_record:
            self.start_recorder(timeout)
            self.note_recording_start()

    def stop_sound(self):
        self.stop_services("parec", "pipewire-pulse", "wireplumber", "pipewire")

    def _pactl(self, *args):
        done = subprocess.run(["pactl", *args], env=self.env(), capture_output=True, text=True, timeout=10)
        return done.stdout.strip() if done.returncode == 0 else None
