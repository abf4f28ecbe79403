# SPDX-License-Identifier: GPL-3.0-or-later
"""What every end-to-end test module begins with: the built program (CZASOMIERZAK), a run that
a ctest timeout (SIGTERM) ends through the cleanups, one desktop for the module, and a test case
that starts the program in it."""

import os
import signal
import unittest

from .fixture import Desktop

EXE = os.environ.get("CZASOMIERZAK", "")


def end_on_sigterm():
    """Makes SIGTERM end the run as an exception does, so that every cleanup still runs."""

    def terminated(signum, frame):
        raise SystemExit(f"ended by signal {signum}")

    signal.signal(signal.SIGTERM, terminated)


def require_program():
    """Fails when CZASOMIERZAK is not an executable: a missing program is no skip."""
    if not os.access(EXE, os.X_OK):
        raise AssertionError(f"set CZASOMIERZAK to the built program (got {EXE!r})")


def module_desktop(desktop_class=Desktop, **desktop_args):
    """For a test module's setUpModule: one desktop of desktop_class for the whole module (the
    accessibility library binds to the first bus it meets), ended by the module's cleanup also
    when a ctest timeout ends the run. It becomes every DesktopCase's desktop."""
    end_on_sigterm()
    require_program()
    desktop = desktop_class(**desktop_args)
    desktop.__enter__()
    unittest.addModuleCleanup(desktop.stop)
    DesktopCase.desktop = desktop
    return desktop


class DesktopCase(unittest.TestCase):
    """Every test starts the program afresh in the module's desktop."""

    desktop = None
    # syrena.mp3 of start() by default, as Desktop.start takes it (a function as a staticmethod).
    SOUND = True

    def start(self, sound=None, *, args=(), prefix=()):
        """The program in a fresh working folder (program.cwd) holding sound as syrena.mp3 (see
        Desktop.start; False for none), ended when the test ends."""
        program = self.desktop.start(EXE, self.SOUND if sound is None else sound or None, args=args, prefix=prefix,
                                     name=self.id().rsplit(".", 1)[1])
        self.addCleanup(program.stop)
        return program

    def start_shown(self):
        """(program, window, form): the program started, once its window is shown."""
        program = self.start()
        return (program, *self.desktop.wait_shown(program))
