# SPDX-License-Identifier: GPL-3.0-or-later
"""The installed Debian package as a user gets it: its files and Depends, and the program started
from its desktop entry's command and working folder shows its window and rings with the sound the
package brought.

It checks the package installed on this machine and fails without one: debian/tests/control runs
it after autopkgtest has installed the package (packaging/check-package does that as CI does)."""

import configparser
import os
import shlex
import subprocess
import unittest

import testdesk as td

PACKAGE = "czasomierzak"
ENTRY = "/usr/share/applications/czasomierzak.desktop"


def dpkg_query(field):
    r = subprocess.run(["dpkg-query", "-W", f"-f=${{{field}}}", PACKAGE], capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else ""


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        td.end_on_sigterm()
        if "ok installed" not in dpkg_query("Status"):
            raise AssertionError(f"{PACKAGE} is not installed: install the package first (or run autopkgtest)")

    def test_depends_on_the_windows_face_and_on_wayland_support(self):
        # The window is laid out for Tahoma (fonts-wine); qt6-wayland lets it run natively on Wayland.
        depends = dpkg_query("Depends")
        names = {alt.strip().split(" ")[0] for part in depends.split(",") for alt in part.split("|")}
        for package in ("fonts-wine", "qt6-wayland", "qt6-qpa-plugins"):
            self.assertIn(package, names, depends)

    def test_holds_the_program_its_sound_entry_and_documents(self):
        files = set(subprocess.run(["dpkg", "-L", PACKAGE], capture_output=True, text=True, check=True)
                    .stdout.split())
        for path in ("/usr/bin/czasomierzak", "/usr/share/czasomierzak/syrena.mp3", ENTRY,
                     "/usr/share/metainfo/io.github.czasomierzak.metainfo.xml",
                     "/usr/share/icons/hicolor/48x48/apps/czasomierzak.png",
                     "/usr/share/icons/hicolor/scalable/apps/czasomierzak.svg",
                     "/usr/share/man/man1/czasomierzak.1.gz", "/usr/share/doc/czasomierzak/copyright",
                     "/usr/share/doc/czasomierzak/changelog.gz"):
            self.assertIn(path, files)

    def test_starts_from_the_desktop_entry_and_rings(self):
        r = subprocess.run(["desktop-file-validate", ENTRY], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(ENTRY, encoding="utf-8")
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


if __name__ == "__main__":
    unittest.main()
