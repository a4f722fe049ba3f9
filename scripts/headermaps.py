#!/usr/bin/env python3
"""Checks that the file maps of the engine and the driver stay true.

Each map is a Markdown file whose tables list the headers of a folder: the first
cell of a table row names one or more files in backticks (`dmsearch.h`, and the
sources beside it, `dmsearch.cpp`). A bare name is a file of the folder the map
covers, or of the subfolder that the section's heading names ("## store
(`velun_store`)" in engine/README.md means engine/store); a name with a slash is a
path from the repository's root.

The check fails, naming each file, when
  - a header (*.h, outside tests/ folders) under engine/, odbc/ or platform/ is in no map's
    tables, or no map covers its folder;
  - a map's tables name a header or a source (*.cpp) that does not exist.

Usage: headermaps.py [repository root]   (default: the folder above this script)
"""

import os
import re
import sys

# Each map and the folder whose headers (subfolders included) it lists.
MAPS = [
    ("engine/README.md", "engine"),
    ("odbc/sql/README.md", "odbc/sql"),
    ("odbc/driver/FILES.md", "odbc/driver"),
    ("platform/README.md", "platform"),
]

# The folders whose every header must be in a map.
CHECKED_ROOTS = ["engine", "odbc", "platform"]

_BACKTICKED = re.compile(r"`([^`]+)`")
_HEADING = re.compile(r"^#{2,}\s+(\S+)")


def headers_under(root, folder):
    """The headers below folder (paths from root), leaving out tests/ folders."""
    found = []
    for current, dirs, files in os.walk(os.path.join(root, folder)):
        dirs[:] = sorted(d for d in dirs if d != "tests")
        for name in sorted(files):
            if name.endswith(".h"):
                found.append(os.path.relpath(os.path.join(current, name), root))
    return found


def first_cell(line):
    """The first cell of a Markdown table row, None for other lines and rulers."""
    stripped = line.strip()
    if not stripped.startswith("|"):
        return None
    cell = stripped[1:].split("|", 1)[0].strip()
    if not cell or set(cell) <= set("-: "):
        return None
    return cell


def named_files(root, map_path, folder):
    """(path from root, as written) of each header and source the map's tables name."""
    named = []
    section = folder
    with open(os.path.join(root, map_path), encoding="utf-8") as f:
        for line in f:
            heading = _HEADING.match(line)
            if heading:
                sub = os.path.join(folder, heading.group(1))
                section = sub if os.path.isdir(os.path.join(root, sub)) else folder
                continue
            cell = first_cell(line)
            if cell is None:
                continue
            for token in _BACKTICKED.findall(cell):
                if not token.endswith((".h", ".cpp")):
                    continue
                path = token if "/" in token else os.path.join(section, token)
                named.append((os.path.normpath(path), token))
    return named


def check(root):
    """The problems found, one line each; none when every map is true."""
    problems = []
    covered = set()
    for map_path, folder in MAPS:
        if not os.path.isfile(os.path.join(root, map_path)):
            problems.append(f"{map_path}: the map of {folder}/ is missing")
            continue
        listed = set()
        for path, token in named_files(root, map_path, folder):
            if not os.path.isfile(os.path.join(root, path)):
                problems.append(f"{map_path}: names `{token}` ({path}), which does not exist")
            listed.add(path)
        for header in headers_under(root, folder):
            covered.add(header)
            if header not in listed:
                problems.append(f"{header}: missing from the tables of {map_path}")
    for top in CHECKED_ROOTS:
        for header in headers_under(root, top):
            if header not in covered:
                problems.append(f"{header}: no map covers its folder")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problem(s): add a line for each header to its map, "
              "or take out the line of a header that is gone")
        return 1
    print("every header of " + ", ".join(CHECKED_ROOTS) + " is in its map")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
