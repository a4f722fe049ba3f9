#!/usr/bin/env python3
"""The header-map check on small trees made for each case."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "headermaps.py")
sys.path.insert(0, os.path.dirname(SCRIPT))
import headermaps  # noqa: E402

ENGINE_MAP = """# The engine

## base (`velun_base`)

| header | what |
|---|---|
| `errors.h` | errors |
| `fval.h`, `ftyp.h` | values; types |

## store (`velun_store`)

| header | what |
|---|---|
| `dmsearch.h` | a search plan (not `fval.h` in this cell) |

## Start

Prose may name `nothere.h` outside a table.
"""

SQL_MAP = """# SQL

| header | what |
|---|---|
| `sqlparse.h` | the grammar |
"""

DRIVER_MAP = """# Files of the driver

| file | what |
|---|---|
| `odbcstmt.h`, `stmtops.cpp` | the statement |
| `odbc/sql` | the parser: a folder, not a header |
| `engine/store/dmsearch.h` | where it reaches the engine |

## setupdialog

| file | what |
|---|---|
| `setupdialog.h` | the dialog |
"""

PLATFORM_MAP = """# The platform stand-ins

## settings

| header | what |
|---|---|
| `settings.h`, `settings.cpp` | the settings store |
"""

FILES = {
    "engine/README.md": ENGINE_MAP,
    "engine/base/errors.h": "",
    "engine/base/fval.h": "",
    "engine/base/ftyp.h": "",
    "engine/base/tests/fake.h": "",  # tests/ folders are left out
    "engine/store/dmsearch.h": "",
    "odbc/sql/README.md": SQL_MAP,
    "odbc/sql/sqlparse.h": "",
    "odbc/driver/FILES.md": DRIVER_MAP,
    "odbc/driver/odbcstmt.h": "",
    "odbc/driver/stmtops.cpp": "",
    "odbc/driver/setupdialog/setupdialog.h": "",
    "odbc/driver/tests/client/fake.h": "",
    "platform/README.md": PLATFORM_MAP,
    "platform/settings/settings.h": "",
    "platform/settings/settings.cpp": "",
    "platform/msgsink/tests/sinktest.h": "",
}


class headerMaps(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.root = self.scratch.name
        for path, text in FILES.items():
            self.write(path, text)

    def tearDown(self):
        self.scratch.cleanup()

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def remove(self, path):
        os.remove(os.path.join(self.root, path))

    def test_a_true_map_passes(self):
        self.assertEqual(headermaps.check(self.root), [])

    def test_each_fault_is_named(self):
        # (what is done to the tree, the problems expected)
        cases = [
            (lambda: self.write("engine/store/dmjoinlist.h", ""),
             ["engine/store/dmjoinlist.h: missing from the tables of engine/README.md"]),
            (lambda: self.write("odbc/sql/sqlfront.h", ""),
             ["odbc/sql/sqlfront.h: missing from the tables of odbc/sql/README.md"]),
            (lambda: self.write("odbc/driver/rowbuffers.h", ""),
             ["odbc/driver/rowbuffers.h: missing from the tables of odbc/driver/FILES.md"]),
            (lambda: self.write("odbc/driver/setupdialog/page.h", ""),
             ["odbc/driver/setupdialog/page.h: missing from the tables of odbc/driver/FILES.md"]),
            (lambda: self.remove("engine/base/ftyp.h"),
             ["engine/README.md: names `ftyp.h` (engine/base/ftyp.h), which does not exist"]),
            (lambda: self.remove("engine/store/dmsearch.h"),
             ["engine/README.md: names `dmsearch.h` (engine/store/dmsearch.h), which does not exist",
              "odbc/driver/FILES.md: names `engine/store/dmsearch.h` (engine/store/dmsearch.h), which does not exist"]),
            (lambda: self.remove("odbc/driver/stmtops.cpp"),
             ["odbc/driver/FILES.md: names `stmtops.cpp` (odbc/driver/stmtops.cpp), which does not exist"]),
            (lambda: self.write("odbc/other/thing.h", ""),
             ["odbc/other/thing.h: no map covers its folder"]),
            (lambda: self.write("platform/zip/zipcontrol.h", ""),
             ["platform/zip/zipcontrol.h: missing from the tables of platform/README.md"]),
            (lambda: self.remove("platform/settings/settings.cpp"),
             ["platform/README.md: names `settings.cpp` (platform/settings/settings.cpp), which does not exist"]),
            # A header named in the wrong section is looked for in that section's folder.
            (lambda: self.write("engine/README.md",
                                ENGINE_MAP.replace("| `dmsearch.h` |", "| `dmsearch.h`, `errors.h` |")),
             ["engine/README.md: names `errors.h` (engine/store/errors.h), which does not exist"]),
            (lambda: self.remove("odbc/driver/FILES.md"),
             ["odbc/driver/FILES.md: the map of odbc/driver/ is missing",
              "odbc/driver/odbcstmt.h: no map covers its folder",
              "odbc/driver/setupdialog/setupdialog.h: no map covers its folder"]),
        ]
        for change, expected in cases:
            with self.subTest(expected=expected[0]):
                self.tearDown()
                self.setUp()
                change()
                self.assertEqual(headermaps.check(self.root), expected)

    def test_the_command_fails_naming_the_header(self):
        self.write("engine/store/dmjoinlist.h", "")
        run = subprocess.run([sys.executable, SCRIPT, self.root], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("engine/store/dmjoinlist.h: missing from the tables of engine/README.md", run.stdout)
        self.remove("engine/store/dmjoinlist.h")
        run = subprocess.run([sys.executable, SCRIPT, self.root], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout)


if __name__ == "__main__":
    unittest.main()
