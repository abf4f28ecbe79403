# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/install-deps (without --tests) installs every build dependency that debian/control
names, so that the README's package route, install-deps and then dpkg-buildpackage, finds them all."""

import os
import re
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Virtual packages in Build-Depends and the package install-deps names for them.
PROVIDED_BY = {"debhelper-compat": "debhelper"}


def build_depends(control):
    """The source paragraph's Build-Depends: a list of alternatives, each a list of package names."""
    lines = [line for line in control.splitlines() if not line.startswith("#")]
    source = "\n".join(lines).split("\n\n")[0]
    field = re.search(r"^Build-Depends:(.*(?:\n[ \t].*)*)", source, re.MULTILINE)
    if not field:
        raise AssertionError("debian/control has no Build-Depends")
    relations = []
    for relation in field.group(1).split(","):
        # Versions, architectures and build profiles say when, not what.
        names = [re.sub(r"\(.*?\)|\[.*?\]|<.*?>", "", alt).strip() for alt in relation.split("|")]
        if any(names):
            relations.append([PROVIDED_BY.get(name, name) for name in names])
    return relations


def install_deps_build_list(script):
    found = re.search(r'^build="([^"]*)"', script, re.MULTILINE)
    if not found:
        raise AssertionError('scripts/install-deps has no build="..." list')
    return set(found.group(1).split())


class BuildDependsTest(unittest.TestCase):
    def test_install_deps_installs_every_build_dependency(self):
        with open(os.path.join(ROOT, "debian/control"), encoding="utf-8") as f:
            relations = build_depends(f.read())
        with open(os.path.join(ROOT, "scripts/install-deps"), encoding="utf-8") as f:
            installed = install_deps_build_list(f.read())
        self.assertIn(["debhelper"], relations)
        missing = [" | ".join(names) for names in relations if not installed.intersection(names)]
        self.assertEqual(missing, [], "in debian/control's Build-Depends but not installed by scripts/install-deps")


if __name__ == "__main__":
    unittest.main()
