# SPDX-License-Identifier: GPL-3.0-or-later
"""The README's routes to a running program, as a newcomer takes them.

PrefixInstallTest: `cmake --install BUILD --prefix DIR` (BUILD from CZASOMIERZAK_BUILD_DIR), then
the program started the way a desktop starts it from the installed entry (its Exec, in its Path,
with DIR/bin not on PATH): the window shows.

RunRouteTest: the README's "build and start" command, read from the README itself, run in a fresh
clone of this repository's committed HEAD inside a private desktop: the window shows, then the
program is stopped. It builds the program from scratch (minutes); CI runs it from .ci/run.
"""

import configparser
import os
import re
import shlex
import signal
import subprocess
import tempfile
import unittest

import testdesk as td

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def readme_command(heading):
    """The shell command in the first code block after the README line that starts with heading."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    at = text.index(heading)
    block = re.search(r"```sh\n(.*?)\n```", text[at:], re.S)
    return block.group(1).strip()


def windows_titled(d, title=td.TITLE):
    return [w for w in d.top_windows()
            if d.title(w) == title and d.window_type(w) == "normal" and d.is_viewable(w)]


class PrefixInstallTest(unittest.TestCase):
    def setUp(self):
        td.end_on_sigterm()
        self.build = os.environ.get("CZASOMIERZAK_BUILD_DIR", "")
        if not os.path.isfile(os.path.join(self.build, "cmake_install.cmake")):
            raise AssertionError(f"set CZASOMIERZAK_BUILD_DIR to a build folder (got {self.build!r})")

    def test_the_installed_entry_starts_the_installed_program(self):
        with tempfile.TemporaryDirectory(prefix="czasomierzak-prefix-") as prefix:
            r = subprocess.run(["cmake", "--install", self.build, "--prefix", prefix], capture_output=True,
                               text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            entry_path = os.path.join(prefix, "share/applications/czasomierzak.desktop")
            r = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
            self.assertEqual((r.returncode, r.stdout), (0, ""))
            entry = configparser.ConfigParser(interpolation=None)
            entry.optionxform = str
            entry.read(entry_path, encoding="utf-8")
            command = shlex.split(entry["Desktop Entry"]["Exec"])
            path = entry["Desktop Entry"]["Path"]
            self.assertEqual(command, [os.path.join(prefix, "bin/czasomierzak")])
            self.assertEqual(path, os.path.join(prefix, "share/czasomierzak"))

            with td.Desktop(sound=True, record=False) as d:
                # As a desktop starts it: by the entry's command alone, prefix/bin not on PATH.
                program = d.launch(command, cwd=path, env={"PATH": "/usr/bin:/bin"})
                window = program.wait_window()
                self.assertEqual(program.shown_windows(kind="dialog"), [], "no error box")
                d.close_window(window)
                self.assertEqual(program.wait_exit(30), 0)


class RunRouteTest(unittest.TestCase):
    def test_the_readme_run_command_shows_the_window_on_a_clean_clone(self):
        td.end_on_sigterm()
        command = readme_command("Build and start the program")
        self.assertTrue(command.endswith("./czasomierzak"), command)
        with tempfile.TemporaryDirectory(prefix="czasomierzak-clone-") as tmp, \
                td.Desktop(sound=True, record=False) as d:
            clone = os.path.join(tmp, "czasomierzak")
            subprocess.run(["git", "-c", "advice.detachedHead=false", "clone", "--quiet", ROOT, clone], check=True,
                           timeout=300)
            log_path = os.path.join(tmp, "run.log")
            with open(log_path, "wb") as log:
                # Its own session, so that the shell, the build and the program end together.
                run = subprocess.Popen(["sh", "-c", command], cwd=clone, env=d.env(), stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
            try:
                def shown():
                    if run.poll() is not None:
                        with open(log_path, "rb") as f:
                            tail = f.read()[-4000:].decode(errors="replace")
                        raise AssertionError(f"the run command ended with {run.returncode}:\n{tail}")
                    return windows_titled(d)

                td.wait_for(shown, 1500, "the window", interval=0.5)
                self.assertTrue(os.access(os.path.join(clone, "build/czasomierzak"), os.X_OK))
                self.assertFalse(os.path.exists(os.path.join(clone, "build/tests")), "the run command built the tests")
            finally:
                if run.poll() is None:
                    os.killpg(run.pid, signal.SIGTERM)
                    try:
                        run.wait(30)
                    except subprocess.TimeoutExpired:
                        os.killpg(run.pid, signal.SIGKILL)
                        run.wait()


if __name__ == "__main__":
    unittest.main()
