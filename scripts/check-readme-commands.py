#!/usr/bin/env python3
"""Runs the commands the READMEs print, from the checkout's root, and checks that
they work as printed.

A README shows a command it means to be typed as a line beginning with "$ " in a
fenced block (```console, ```sh or ```bash). In a ```console block the lines after
the command, up to the next command or the block's end, are what it prints: they
must be its output, line for line (standard output and error together; a line "..."
stands for any number of lines). In a ```sh or ```bash block only the command's
success is checked (exit status 0). Every `--gtest_filter=NAME` a README gives must
select at least one test of the program named before it.

Commands that need a window, the network or a privilege are not run; SKIPPED below
names them with the reason. Commands run with LC_ALL=C.UTF-8, standard input from
/dev/null and a scratch HOME, XDG_CONFIG_HOME and VELUN_CONFIG_DIR, so that they never
touch the user's own settings.

Usage: check-readme-commands.py ROOT BUILD
  ROOT   the checkout
  BUILD  the test build; the READMEs name it build/test, and another folder given
         here takes its place in the commands
Exit status 0 when every command works as printed, 1 otherwise (each failure
named with its README and line).
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile

# (a text in the command, why it is not run)
SKIPPED = [
    ("ftp.example.org", "needs an FTP server on the network"),
    ("MSMAIL_LOGON", "needs a mail provider and its logon window"),
    ("sudo ", "needs root"),
]

FENCE = re.compile(r"^```(\w*)\s*$")
# A program, then (perhaps after a line continuation) its --gtest_filter=NAME, NAME
# perhaps quoted; in prose the command may stand in backticks and brackets.
GTEST_FILTER = re.compile(r"([^\s(`'\"]+)[`'\"]?\s+(?:\\\s*\n\s*)?--gtest_filter=(?:'([^']*)'|\"([^\"]*)\"|([^\s`'\")]+))")
TIMEOUT = 120


def readmes(root):
    """Every README.md below root, build folders and .git left out."""
    found = []
    for current, dirs, files in os.walk(root):
        rel = os.path.relpath(current, root)
        dirs[:] = sorted(d for d in dirs if d != ".git" and not (rel == "." and d == "build"))
        if "README.md" in files:
            found.append(os.path.relpath(os.path.join(current, "README.md"), root))
    return found


def examples(text):
    """(line number, block kind, command, expected output lines) of each "$ " line."""
    found = []
    kind = None
    current = None
    for number, line in enumerate(text.split("\n"), 1):
        fence = FENCE.match(line)
        if fence:
            if kind is None:
                kind = fence.group(1) or "text"
            else:
                if current:
                    found.append(current)
                current = None
                kind = None
            continue
        if kind not in ("console", "sh", "bash"):
            continue
        if line.startswith("$ "):
            if current:
                found.append(current)
            current = (number, kind, line[2:], [])
        elif current:
            current[3].append(line)
    return found


def matches(expected, got):
    """Whether the output lines `got` are the `expected` ones ("..." any lines)."""
    if not expected:
        return not got
    head = expected[0]
    if head.strip() == "...":
        return any(matches(expected[1:], got[i:]) for i in range(len(got) + 1))
    return bool(got) and got[0] == head and matches(expected[1:], got[1:])


def run(command, root, build, scratch):
    command = command.replace("build/test/", build.rstrip("/") + "/") if build else command
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "HOME": scratch,
           "XDG_CONFIG_HOME": os.path.join(scratch, "xdg-config"),
           "VELUN_CONFIG_DIR": os.path.join(scratch, "config"), "TMPDIR": scratch,
           "ASAN_OPTIONS": "detect_leaks=0"}
    try:
        done = subprocess.run(["bash", "-c", command], cwd=root, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, f"no answer within {TIMEOUT} s"
    return done.returncode, done.stdout.decode("utf-8", "replace")


def check_filters(path, text, root, build):
    problems = []
    for found in GTEST_FILTER.finditer(text):
        program = found.group(1)
        name = next(g for g in found.groups()[1:] if g is not None)
        line = text.count("\n", 0, found.start()) + 1
        if build and program.startswith("build/test/"):
            program = os.path.join(build, program[len("build/test/"):])
        full = os.path.join(root, program)
        if not os.path.isfile(full):
            problems.append(f"{path}:{line}: {program} does not exist (for --gtest_filter={name})")
            continue
        listed = subprocess.run([full, "--gtest_list_tests", f"--gtest_filter={name}"], cwd=root,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT,
                                env={**os.environ, "ASAN_OPTIONS": "detect_leaks=0"})
        tests = [l for l in listed.stdout.decode("utf-8", "replace").split("\n") if l.startswith("  ")]
        if listed.returncode != 0 or not tests:
            problems.append(f"{path}:{line}: --gtest_filter={name} selects no test of {program}")
    return problems


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().split("\n\n")[-2], file=sys.stderr)
        return 2
    root, build = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    if build == os.path.join(root, "build", "test"):
        build = None  # the commands run as printed
    problems = []
    ran = skipped = 0
    with tempfile.TemporaryDirectory(prefix="velun-readme-") as scratch:
        for path in readmes(root):
            with open(os.path.join(root, path), encoding="utf-8") as f:
                text = f.read()
            problems += check_filters(path, text, root, build)
            for number, kind, command, expected in examples(text):
                reason = next((why for mark, why in SKIPPED if mark in command), None)
                if reason:
                    print(f"{path}:{number}: not run ({reason}): {command}")
                    skipped += 1
                    continue
                ran += 1
                status, output = run(command, root, build, scratch)
                where = f"{path}:{number}: {command}"
                if status is None:
                    problems.append(f"{where}\n  {output}")
                elif kind == "console":
                    got = output.split("\n")
                    if got and got[-1] == "":
                        got.pop()
                    if not matches(expected, got):
                        problems.append(f"{where}\n  printed:\n" + "\n".join("    " + l for l in expected) +
                                        "\n  gave:\n" + "\n".join("    " + l for l in got))
                elif status != 0:
                    problems.append(f"{where}\n  exit status {status}:\n" +
                                    "\n".join("    " + l for l in output.split("\n")[-15:]))
    for p in problems:
        print("FAIL " + p)
    print(f"{ran} commands run, {skipped} not run, {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
