# SPDX-License-Identifier: GPL-3.0-or-later
"""A private sound server for tests that are not in Python (the C++ player tests and benchmarks):
the end-to-end desktop's own, without X.

    /usr/bin/python3 -m testdesk serve pulseaudio|pipewire

starts the server (with a session bus for WirePlumber) in a fresh folder under TMPDIR and prints

    ready <socket> <pid>...        the PulseAudio protocol's socket, the server's processes

then takes one command a line, each answered with a line (`ok`, `ready ...`, or `error <why>`):
kill (SIGKILL, as a crash), start (after kill), stall (SIGSTOP), resume (SIGCONT). At the end of its
input, or on SIGTERM, it ends everything it started and removes its folder."""

import os
import sys

from .fixture import PipeWireDesktop, PulseAudioDesktop
from .harness import end_on_sigterm
from .sound import SOUND_SERVERS


def sound_only(desktop_class):
    class SoundOnly(desktop_class):
        """The desktop with its session bus and sound server only."""

        def start_services(self):
            self.make_folders("czasomierzak-sound-")
            self.start_bus()
            self.start_sound()

    return SoundOnly(record=False)


def serve(kind):
    desktop = sound_only({"pulseaudio": PulseAudioDesktop, "pipewire": PipeWireDesktop}[kind])

    def ready():
        socket_path = os.path.join(desktop.runtime, "pulse/native")
        return " ".join(["ready", socket_path, *map(str, desktop.sound_pids())])

    commands = {"kill": desktop.kill_sound, "start": desktop.start_sound, "stall": desktop.stall_sound,
                "resume": desktop.resume_sound}
    try:
        try:
            desktop.start_services()
            answer = ready()
        except Exception as e:
            print(f"error {e}".replace("\n", " "), flush=True)
            return 1
        while True:
            print(answer.replace("\n", " "), flush=True)
            line = sys.stdin.readline()
            if not line or line.strip() == "quit":
                return 0
            command = commands.get(line.strip())
            try:
                if command is None:
                    raise ValueError(f"unknown command {line.strip()!r}")
                command()
                answer = ready() if line.strip() == "start" else "ok"
            except Exception as e:
                answer = f"error {e}"
    finally:
        desktop.stop()


def main(argv):
    if len(argv) != 3 or argv[1] != "serve" or argv[2] not in SOUND_SERVERS:
        print(f"usage: python3 -m testdesk serve {'|'.join(SOUND_SERVERS)}", file=sys.stderr)
        return 2
    end_on_sigterm()
    return serve(argv[2])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
