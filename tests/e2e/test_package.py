# SPDX-License-Identifier: GPL-3.0-or-later
"""The Debian package as a user gets it: lintian finds no error, `apt-get install ./czasomierzak_*.deb`
installs it, and the program starts from its desktop entry's command and working folder,
shows its window and rings with the sound the package brought. Removed again at the end.

It installs into this machine, so it runs only as root and never over an install it did
not make; `cmake --build build --target check_package` builds the package and runs it with
CZASOMIERZAK_DEB_DIR and CZASOMIERZAK_VERSION set."""

import configparser
import glob
import os
import shlex
import subprocess
import unittest

import testdesk as td

PACKAGE = "czasomierzak"
DEB_DIR = os.environ.get("CZASOMIERZAK_DEB_DIR", "")
VERSION = os.environ.get("CZASOMIERZAK_VERSION", "*")


def installed():
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True, text=True)
    return r.returncode == 0 and "ok installed" in r.stdout


def apt_get(*args, cwd=None):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return subprocess.run(["apt-get", "-y", "-q", *args], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=600)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        td.end_on_sigterm()
        found = glob.glob(os.path.join(DEB_DIR, f"{PACKAGE}_{VERSION}_*.deb"))
        if len(found) != 1:
            raise unittest.SkipTest(f"want one {PACKAGE}_{VERSION}_*.deb in CZASOMIERZAK_DEB_DIR={DEB_DIR!r}: {found}")
        cls.deb = os.path.abspath(found[0])

    def test_lintian_reports_no_error(self):
        r = subprocess.run(["lintian", "--fail-on", "error", self.deb], capture_output=True, text=True, timeout=600)
        print(f"\nlintian:\n{r.stdout}{r.stderr}")
        self.assertEqual(r.returncode, 0, "lintian reports errors")

    def test_depends_on_the_windows_face_and_on_wayland_support(self):
        # The window is laid out for Tahoma (fonts-wine); qt6-wayland lets it run natively on Wayland.
        r = subprocess.run(["dpkg-deb", "-f", self.deb, "Depends"], capture_output=True, text=True, check=True)
        depends = {alt.strip().split(" ")[0] for part in r.stdout.split(",") for alt in part.split("|")}
        for package in ("fonts-wine", "qt6-wayland", "qt6-qpa-plugins"):
            self.assertIn(package, depends, r.stdout)

    def test_installs_and_starts_from_the_desktop_entry(self):
        if os.geteuid() != 0:
            self.skipTest("installing a package needs root")
        if installed():
            self.skipTest(f"{PACKAGE} is installed already: this test would remove it")

        # As a user types it, from the folder that holds the package.
        r = apt_get("install", "./" + os.path.basename(self.deb), cwd=os.path.dirname(self.deb))
        self.addCleanup(self.remove)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(installed())

        files = set(subprocess.run(["dpkg", "-L", PACKAGE], capture_output=True, text=True, check=True)
                    .stdout.split())
        for path in ("/usr/bin/czasomierzak", "/usr/share/czasomierzak/syrena.mp3",
                     "/usr/share/applications/czasomierzak.desktop",
                     "/usr/share/metainfo/io.github.czasomierzak.metainfo.xml",
                     "/usr/share/icons/hicolor/48x48/apps/czasomierzak.png",
                     "/usr/share/icons/hicolor/scalable/apps/czasomierzak.svg",
                     "/usr/share/man/man1/czasomierzak.1.gz", "/usr/share/doc/czasomierzak/copyright"):
            self.assertIn(path, files)

        r = subprocess.run(["desktop-file-validate", "/usr/share/applications/czasomierzak.desktop"],
                           capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read("/usr/share/applications/czasomierzak.desktop", encoding="utf-8")
        exec_line = entry["Desktop Entry"]["Exec"]
        path = entry["Desktop Entry"]["Path"]
        self.assertEqual(path, "/usr/share/czasomierzak")

        with td.Desktop(sound=True) as d:
            program = d.launch(shlex.split(exec_line), cwd=path)
            window = program.wait_window()
            self.assertEqual(program.shown_windows(kind="dialog"), [], "no error box")
            form = td.Form(program)
            form.set_field("0")
            mark = d.recorder.position()
            form.click("Button1")
            d.recorder.wait_for_sound(mark, 20)  # the installed syrena.mp3, found from the entry's Path
            form.click("Button2")
            d.close_window(window)
            self.assertEqual(program.wait_exit(30), 0)

    def remove(self):
        r = apt_get("remove", "--purge", PACKAGE)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertFalse(installed())


if __name__ == "__main__":
    unittest.main()
