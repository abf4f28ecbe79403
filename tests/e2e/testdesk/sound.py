# SPDX-License-Identifier: GPL-3.0-or-later
"""The sound side of a test desktop: PulseAudio, or PipeWire with its PulseAudio service, each
with a null sink whose monitor parec records; the recording read by one rule of silence and sound; stalling, stopping and restarting the server as the user's system may; and
short tones made with sox.

The server classes are the desktop's parts: they want self.root_dir, self.runtime, self.env(),
self.spawn(), self.check_alive(), self.stop_services() and self.want_record. The C++ tests start
the same servers through `python3 -m testdesk serve` (see __main__.py).

What is silence and what is sound is one rule for both, in tests/support/hearing.txt."""

import array
import glob
import math
import os
import shutil
import signal
import subprocess
import time

from .processes import WaitTimeout, accepting, wait_for

def _read_rule(path):
    """key = value lines, # comments: the rule of silence and sound that the C++ tests read too."""
    rule = {}
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                key, value = (part.strip() for part in line.split("=", 1))
                rule[key] = int(value)
    return rule


SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support")
RULE = _read_rule(os.path.join(SUPPORT, "hearing.txt"))
RATE = RULE["rate"]  # recording: mono s16le
FLOOR = RULE["floor"]  # a sample of at most this magnitude is silent
WINDOW = RATE * RULE["window_ms"] // 1000  # samples in a window of the coarser view
SOUND_SERVERS = ("pulseaudio", "pipewire")
# The configuration of PipeWire's PulseAudio service, ours: none is fetched or installed.
PIPEWIRE_PULSE_CONF = os.path.normpath(os.path.join(SUPPORT, "pipewire-pulse.conf"))
WIREPLUMBER_CONF = os.path.normpath(os.path.join(SUPPORT, "wireplumber.conf"))
# Where scripts/install-deps unpacks PulseAudio when the machine's own server (PipeWire's PulseAudio
# service) keeps it from being installed.
PULSEAUDIO_TREE = "/opt/czasomierzak-tests/pulseaudio"


def first_sound(samples):
    """Index of the first sound (not silent) sample, or None: the rule of hearing.txt."""
    for i in range(0, len(samples), WINDOW):
        window = samples[i : i + WINDOW]
        if max(window) > FLOOR or min(window) < -FLOOR:
            return i + next(k for k, x in enumerate(window) if abs(x) > FLOOR)
    return None


def heard_windows(samples):
    """For each whole window: whether it holds sound."""
    return [max(samples[i : i + WINDOW]) > FLOOR or min(samples[i : i + WINDOW]) < -FLOOR
            for i in range(0, len(samples) - WINDOW + 1, WINDOW)]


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

    def levels(self, start=0):
        """RMS of each window from sample start on, in [0, 1]: how loud, not whether heard."""
        s = self.samples(start)
        return [math.sqrt(sum(x * x for x in s[i : i + WINDOW]) / WINDOW) / 32768.0
                for i in range(0, len(s) - WINDOW + 1, WINDOW)]

    def heard(self, start=0):
        """For each window from sample start on: whether it holds sound."""
        return heard_windows(self.samples(start))

    def first_sound(self, start=0):
        """Samples from start to the first sound recorded so far, or None."""
        return first_sound(self.samples(start))

    def wait_for_sound(self, start, timeout):
        """Seconds from mark start to the first sound, waiting up to timeout for it."""
        found = wait_for(lambda: (lambda i: None if i is None else (i,))(self.first_sound(start)), timeout,
                         "sound at the sound server", interval=0.1)[0]
        return found / RATE

    def wait_for_samples(self, count, timeout):
        wait_for(lambda: self.position() >= count, timeout, f"{count} recorded samples")

    def after(self, seconds):
        """The mark seconds from now."""
        return self.position() + int(seconds * RATE)

    def assert_silent(self, start, seconds=None, what="silence"):
        """Fails if any sample from mark start on is sound: up to what is recorded, or for the given
        seconds (waiting until they are recorded)."""
        if seconds is not None:
            end = start + int(seconds * RATE)
            self.wait_for_samples(end, max(0, end - self.position()) / RATE + 20)
        s = self.samples(start)
        if seconds is not None:
            s = s[: int(seconds * RATE)]
        first = first_sound(s)
        if first is not None:
            heard = sum(heard_windows(s)) * RULE["window_ms"]
            raise AssertionError(f"{what}: sound in {heard} ms of {len(s) * 1000 // RATE} ms, "
                                 f"first at {first * 1000 // RATE} ms")


def make_tone(path, seconds=0.5, freq=1000, volume=0.5, rate=RATE, channels=1):
    """An MP3 sine tone made with sox (its LAME encoder): a sound file the program can open. A
    whole number of periods loops without a click."""
    subprocess.run(["sox", "-n", "-r", str(rate), "-c", str(channels), "-C", "128", path, "synth", str(seconds),
                    "sine", str(freq), "vol", str(volume)], check=True, timeout=60, stderr=subprocess.PIPE)


def pulseaudio_command():
    """The command that runs PulseAudio: the machine's own, or the copy unpacked into
    PULSEAUDIO_TREE (where the machine's PipeWire keeps the package out), with its libraries and
    modules. env execs it, so its PID is the daemon's."""
    if shutil.which("pulseaudio"):
        return ["pulseaudio"]
    exe = os.path.join(PULSEAUDIO_TREE, "usr/bin/pulseaudio")
    if not os.path.exists(exe):
        raise AssertionError(f"no pulseaudio on the PATH nor in {PULSEAUDIO_TREE}: run scripts/install-deps --tests")
    modules = glob.glob(os.path.join(PULSEAUDIO_TREE, "usr/lib/pulse-*/modules"))
    libraries = glob.glob(os.path.join(PULSEAUDIO_TREE, "usr/lib/*/pulseaudio")) + modules
    return ["env", "LD_LIBRARY_PATH=" + ":".join(libraries), exe, "--dl-search-path=" + ":".join(modules)]


class PulseAudioServer:
    """PulseAudio with a null sink, and unless want_record is off, a recorder of what it plays."""

    SOUND_SERVICES = ("pulseaudio",)

    def start_sound(self, timeout=30):
        socket_path = os.path.join(self.runtime, "pulse/native")
        # norewinds: the sink never mixes ahead and takes it back, so the recording holds exactly
        # what was played, when it was played.
        self.spawn(
            "pulseaudio",
            [*pulseaudio_command(), "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", "--log-target=stderr",
             f"--load=module-null-sink sink_name=test_out rate={RATE} norewinds=1",
             f"--load=module-native-protocol-unix auth-anonymous=1 socket={socket_path}"],
        )
        wait_for(lambda: self.check_alive("pulseaudio") or accepting(socket_path), timeout, "PulseAudio's socket")
        if self.want_record:
            self.start_recorder(timeout)

    def stop_sound(self):
        self.stop_services("parec", *self.SOUND_SERVICES)

    def kill_sound(self):
        """Ends the server on the spot (SIGKILL), as a crash would; the recorder with it."""
        for name in self.SOUND_SERVICES:
            service = self.services.pop(name, None)
            if service:
                service.kill()
        self.stalled = False
        self.stop_services("parec")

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
        else:
            self.recording_started_at = time.monotonic()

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


# The test sink is part of PipeWire's graph from its start, as a desktop's devices are: a client that
# connects the moment the PulseAudio service answers finds it there, the only one.
PIPEWIRE_SINK = """context.objects = [ { factory = adapter args = { factory.name = support.null-audio-sink
    node.name = test_out node.description = test_out media.class = Audio/Sink
    object.linger = true audio.position = [ FL FR ] } } ]
"""


class PipeWireServer(PulseAudioServer):
    """PipeWire, WirePlumber and PipeWire's PulseAudio service in place of PulseAudio. WirePlumber
    wants the session bus."""

    SOUND_SERVICES = ("pipewire", "wireplumber", "pipewire-pulse")

    def start_sound(self, timeout=30, tries=2):
        # Now and then, on a busy machine, the PulseAudio service takes its socket and then never
        # answers (WirePlumber logs "pending linkable(s) not activated"): such a start is ended
        # and made again, once.
        for attempt in range(tries):
            try:
                return self._start_pipewire(timeout)
            except (WaitTimeout, subprocess.TimeoutExpired):
                if attempt == tries - 1:
                    raise
                self.kill_sound()

    def _start_pipewire(self, timeout):
        # The environment has no XDG_CONFIG_HOME: PipeWire reads its snippets from our HOME.
        snippets = os.path.join(self.env()["HOME"], ".config/pipewire/pipewire.conf.d")
        os.makedirs(snippets, exist_ok=True)
        with open(os.path.join(snippets, "test_out.conf"), "w") as f:
            f.write(PIPEWIRE_SINK)
        self.spawn("pipewire", ["pipewire"])
        wait_for(lambda: self.check_alive("pipewire") or accepting(os.path.join(self.runtime, "pipewire-0")),
                 timeout, "PipeWire's socket")
        self.spawn("wireplumber", ["wireplumber", "-c", WIREPLUMBER_CONF])
        self.spawn("pipewire-pulse", ["pipewire", "-c", PIPEWIRE_PULSE_CONF])
        socket_path = os.path.join(self.runtime, "pulse/native")
        wait_for(lambda: self.check_alive("pipewire-pulse") or accepting(socket_path), timeout,
                 "the PulseAudio service's socket")
        # The default sink is WirePlumber's to choose: it is back once it has chosen ours.
        wait_for(lambda: self.check_alive("wireplumber") or self._pactl("get-default-sink") == "test_out",
                 min(timeout, 8), "test_out as the default sink", interval=0.02)
        self.sound_back_at = time.monotonic()
        if self.want_record:
            self.start_recorder(timeout)
            self.note_recording_start()

    def stop_sound(self):
        self.stop_services("parec", "pipewire-pulse", "wireplumber", "pipewire")

    def _pactl(self, *args):
        try:
            done = subprocess.run(["pactl", *args], env=self.env(), capture_output=True, text=True, timeout=2)
        except subprocess.TimeoutExpired:
            return None
        return done.stdout.strip() if done.returncode == 0 else None
