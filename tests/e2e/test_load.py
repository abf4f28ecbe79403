# SPDX-License-Identifier: GPL-3.0-or-later
"""A short load run of the real program: Start/Stop cycles must leave what the process
holds as it was. bench/load_leaks.py is the long version (1,000 cycles, a long alarm)."""

import unittest

import testdesk as td

WARMUP = 20
CYCLES = 100
# Pages of heap that a run may still touch for the first time; a leak of 1.3 KB a cycle exceeds it.
RSS_SLACK_KIB = 128


def setUpModule():
    td.module_desktop(sound=True)


class LoadTest(td.DesktopCase):
    def test_start_stop_cycles_hold_memory_descriptors_and_threads_flat(self):
        d = self.desktop
        program, _, form = self.start_shown()
        # At 0, every Stop closes and reopens the sound; every tenth cycle waits until the
        # alarm is heard, so that playing (and the stream it makes) is part of the cycles.
        form.set_field("0")

        def cycle(i):
            if i % 10:
                form.start_stop()
                return
            mark = d.recorder.position()
            form.click("Button1")
            d.recorder.wait_for_sound(mark, 10)
            form.stop()

        for i in range(WARMUP):
            cycle(i)
        before = program.resources()
        for i in range(CYCLES):
            cycle(i)
        after = program.resources()
        self.assertEqual(after["fds"], before["fds"], f"open descriptors: {before} -> {after}")
        self.assertEqual(after["threads"], before["threads"], f"threads: {before} -> {after}")
        self.assertLessEqual(after["rss_kib"] - before["rss_kib"], RSS_SLACK_KIB, f"{before} -> {after}")
        self.assertIsNone(program.exit_code())
        d.close_window(program.wait_window())
        self.assertEqual(program.wait_exit(30), 0)


if __name__ == "__main__":
    unittest.main()
