#!/usr/bin/python3
"""The differential test: random SELECTs of the driver's dialect, run through pyodbc
on the driver and on SQLite over the same school rows, compared.

    sqldiff.py --driver LIB --mkdatafile EXE [--preload LIBS] [--seed S | --seeds N]
               [--count N] [--size small|large|huge] [--timeout SECONDS] [--max-rows N]
               [--reduce N] [--json FILE] [--keep DIR]

For each seed: a school data file of the size is generated (rows seeded by the seed),
made with mkdatafile and loaded into SQLite; then COUNT statements of the seed's
sequence run on both. Each statement is, by what happened:

- equal: the driver's rows are SQLite's as a multiset (numbers as both give them,
  unrounded, within an absolute or relative 1e-9), and where ORDER BY fixes
  an order the driver's rows keep it (only the order of the ORDER BY keys that are
  result columns is checked: ties may come in any order);
- documented refusal: a shape the driver's README refuses, refused with the error it
  names (also the SUM of an integer column beyond 32 bits, an INTEGER column by the
  README's rule, fetched as pyodbc fetches INTEGER: "22003");
- slow: no answer within the time limit (the driver's process is ended and started
  again);
- different: other rows, rows out of order, an error SQLite does not give, or the
  driver's process ended (a crash); each difference is reduced (up to --reduce of
  them) to a small statement that still differs the same way, and printed with the
  seed, the reduced SQL and the first rows of both sides;
- invalid: SQLite refused the statement (a fault of the generator);
- too large: SQLite's answer holds more rows than --max-rows (both answers are held
  whole to be compared): not compared, nor run on the driver. A driver's answer with
  more rows than that is a difference.

SQL's answer is SQLite's: its NULL rule (three-valued logic, nulls never meet) is the
expected one. Text is compared as exact text (stored as cp1252 in the data file, UTF-8
at the boundary); the order of texts is the driver's national order, mirrored in
SQLite by the collation in collation.py.

The exit status is 0 when no statement was different or invalid, 1 otherwise, 2 for
a failure of the harness itself.
"""

import argparse
import collections
import ctypes
import json
import math
import os
import re
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # the modules beside this script stay as they are

import collation  # noqa: E402
import schooldata  # noqa: E402
import sqlgen  # noqa: E402

ABS_TOLERANCE = 1e-9
REL_TOLERANCE = 1e-9
SHOW_ROWS = 5

# ---------------------------------------------------------------------------------
# The driver's side


def _end_with_parent():
    """In the driver's process: ended when the runner ends (a statement that hangs
    must not outlive a run that was stopped)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class DriverSession:
    """pyodbc on the driver in a process of its own (so a statement that hangs or
    crashes the driver can be ended), with a private ODBC configuration."""

    def __init__(self, work, driver, datafile, preload, python, timeout, max_rows):
        self.work = work
        self.python = python
        self.timeout = timeout
        self.max_rows = max_rows  # the most rows one answer may hold (run_statement)
        self.preload = preload
        with open(os.path.join(work, "odbcinst.ini"), "w") as f:
            f.write(f"[Velun]\nDescription=Velun data files\nDriver={driver}\n")
        with open(os.path.join(work, "odbc.ini"), "w") as f:
            f.write(f"[diff]\nDriver=Velun\nDataFilePath={datafile}\n")
        self.stderr_path = os.path.join(work, "driver-stderr.txt")
        self.proc = None
        self.buffer = b""
        self.start()

    def start(self):
        env = {"PATH": "/usr/bin:/bin", "HOME": self.work, "ODBCSYSINI": self.work,
               "ODBCINI": os.path.join(self.work, "odbc.ini"), "LANG": "C.UTF-8"}
        if self.preload:
            env["LD_PRELOAD"] = self.preload
            env["ASAN_OPTIONS"] = "detect_leaks=0"
        self.stderr = open(self.stderr_path, "ab")
        self.proc = subprocess.Popen([self.python, os.path.join(HERE, "driverworker.py"), "diff"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr,
                                     env=env, cwd=self.work, preexec_fn=_end_with_parent)
        self.buffer = b""
        # A driver that does not load ends the process before its first line ("").
        ready = self._read_line(120)
        if not ready or not json.loads(ready).get("ready"):
            raise RuntimeError("the driver's process did not start: " + self.stderr_tail())

    def stderr_tail(self, n=3000):
        try:
            with open(self.stderr_path, "rb") as f:
                f.seek(0, os.SEEK_END)
                size = f.tell()
                f.seek(max(0, size - n))
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def _read_line(self, timeout):
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        # An answer can be a gigabyte long: its chunks are gathered in a list and only
        # the newest one is searched for the line's end, so reading it stays linear.
        chunks = [self.buffer]
        while b"\n" not in chunks[-1]:
            left = deadline - time.monotonic()
            if left <= 0:
                self.buffer = b"".join(chunks)
                return None
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                self.buffer = b"".join(chunks)
                return None
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                self.buffer = b"".join(chunks)
                return ""
            chunks.append(chunk)
        line, _, self.buffer = b"".join(chunks).partition(b"\n")
        return line.decode("utf-8")

    def stop(self):
        if self.proc is None:
            return
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.stderr.close()
        self.proc = None

    def _kill(self):
        self.proc.kill()
        self.proc.wait()
        self.stderr.close()
        self.proc = None

    def run(self, sql, params):
        mark = os.path.getsize(self.stderr_path) if os.path.exists(self.stderr_path) else 0
        try:
            request = {"sql": sql, "params": params, "max_rows": self.max_rows}
            self.proc.stdin.write((json.dumps(request) + "\n").encode("utf-8"))
            self.proc.stdin.flush()
            line = self._read_line(self.timeout)
        except (BrokenPipeError, OSError):
            line = ""
        if line is None:
            self._kill()
            self.start()
            return {"slow": True}
        if line == "":
            self.proc.wait()
            with open(self.stderr_path, "rb") as f:
                f.seek(mark)
                text = f.read().decode("utf-8", "replace")
            self.stderr.close()
            self.proc = None
            self.start()
            return {"crash": True, "stderr": text[-4000:]}
        return json.loads(line)


# ---------------------------------------------------------------------------------
# Values and rows


def sqlite_params(params):
    out = []
    for p in params:
        if isinstance(p, list):
            kind, text = p
            out.append(text if kind == "date" else float(text))
        elif isinstance(p, bool):
            out.append(int(p))
        else:
            out.append(p)
    return out


def normal(value):
    """A driver's or SQLite's value in one form: None, int, float or str."""
    if isinstance(value, list):
        kind, text = value
        if kind in ("decimal", "float"):
            return float(text)
        return text
    if isinstance(value, bool):
        return int(value)
    return value


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def values_equal(a, b):
    if a is None or b is None:
        return a is None and b is None
    if is_number(a) and is_number(b):
        if isinstance(a, int) and isinstance(b, int):
            return a == b
        return abs(a - b) <= ABS_TOLERANCE + REL_TOLERANCE * max(abs(a), abs(b))
    return a == b


def rows_equal(a, b):
    return len(a) == len(b) and all(values_equal(x, y) for x, y in zip(a, b))


def canonical(row):
    return tuple(("n", float(v)) if is_number(v) else ("s", v) if v is not None else ("z", None)
                 for v in row)


def coarse(row):
    """A row's numbers rounded far beyond the tolerance: values equal within it almost
    always share this key (those that do not are matched one by one at the end)."""
    return tuple(("n", round(float(v), 6)) if is_number(v) else ("s", v) if v is not None else ("z", None)
                 for v in row)


def _pair_off(rows_a, rows_b):
    """Rows of a and b matched one by one within the tolerance: (a's unmatched, b's)."""
    left_b = list(rows_b)
    rest_a = []
    for r in rows_a:
        for i, s in enumerate(left_b):
            if rows_equal(r, s):
                del left_b[i]
                break
        else:
            rest_a.append(r)
    return rest_a, left_b


def multiset_difference(driver_rows, sqlite_rows):
    """(rows only the driver gave, rows only SQLite gave), numbers within the
    tolerance counting as equal: compared as both sides give them, unrounded."""
    # Most answers are equal value for value (1 and 1.0 alike, as canonical has it):
    # the rows as they are first, the canonical keys only when that fails.
    if collections.Counter(driver_rows) == collections.Counter(sqlite_rows):
        return [], []
    a = collections.Counter(canonical(r) for r in driver_rows)
    b = collections.Counter(canonical(r) for r in sqlite_rows)
    if a == b:
        return [], []
    by_key_a = collections.defaultdict(list)
    for r in driver_rows:
        by_key_a[canonical(r)].append(r)
    by_key_b = collections.defaultdict(list)
    for r in sqlite_rows:
        by_key_b[canonical(r)].append(r)
    only_a, only_b = [], []
    for key, n in (a - b).items():
        only_a += by_key_a[key][:n]
    for key, n in (b - a).items():
        only_b += by_key_b[key][:n]
    # Rows whose numbers differ in their last bits: matched within their coarse key.
    near_a = collections.defaultdict(list)
    for r in only_a:
        near_a[coarse(r)].append(r)
    near_b = collections.defaultdict(list)
    for r in only_b:
        near_b[coarse(r)].append(r)
    rest_a, rest_b = [], []
    for key in set(near_a) | set(near_b):
        x, y = _pair_off(near_a.get(key, []), near_b.get(key, []))
        rest_a += x
        rest_b += y
    if len(rest_a) * len(rest_b) > 4_000_000:
        return rest_a, rest_b
    return _pair_off(rest_a, rest_b)


def _as_number(v):
    """A number column's value handed out as text, as its number."""
    if isinstance(v, str):
        try:
            return float(v)
        except ValueError:
            return v
    return v


def compare_key(a, b, ftype):
    """-1, 0, 1 as SQL orders two values of a column (null first)."""
    if ftype in ("integer", "number"):
        a, b = _as_number(a), _as_number(b)
    if a is None or b is None:
        return 0 if a is None and b is None else (-1 if a is None else 1)
    if ftype == "text" and isinstance(a, str) and isinstance(b, str):
        return collation.compare(a, b)
    # Numbers as the driver gave them, exactly: it sorts by the values it hands out, and
    # two sums that print alike may differ in their last bits (5 + -5.39 and 6 + -6.39),
    # so that a later key does not decide between them.
    return (a > b) - (a < b)


def order_violation(query, rows):
    """The first pair of rows that breaks the ORDER BY, or None."""
    positions = query.order_positions()
    keys = []
    types = query.result_types()
    for item, pos in zip(query.order, positions):
        if pos is None:
            break
        keys.append((pos, bool(item.desc), types[pos]))
    if not keys:
        return None
    for i in range(1, len(rows)):
        for pos, desc, ftype in keys:
            c = compare_key(rows[i - 1][pos], rows[i][pos], ftype)
            if c == 0:
                continue
            if (c > 0) != desc:
                return i - 1
            break
    return None


# ---------------------------------------------------------------------------------
# Causes

# The known deviations a difference is put down to (sqlgen.MIMICS), tried alone and
# in pairs and all three, the fewest first.
MIMIC_SETS = [("null",), ("calc",), ("round",), ("null", "calc"), ("null", "round"), ("calc", "round"),
              ("null", "outer"), ("null", "calc", "round"), ("null", "calc", "outer"), ("null", "outer", "round"),
              ("null", "calc", "outer", "round"), ("cut",), ("datepart",), ("null", "cut"), ("null", "datepart"),
              ("cut", "datepart"), ("calc", "cut"), ("calc", "datepart")]

CAUSES = {
    "null": "NULL rule: a null compared by <, <=, >, >=, =, <>, BETWEEN or IN (or met in a join) counts as a "
            "value below every other and equal to another null",
    "calc": "a calculation takes a null text as an empty text (upper() of a null is empty, length() 0) and a "
            "field of a class an outer join left without a record as 0 or an empty text, instead of giving NULL",
    "round": "a column compared with another column or an expression compared in its own decimals (the right "
             "side rounded to them)",
    "outer": "a text field on the right of a comparison, of a class an outer join left without a record, "
             "counts as an empty text",
    "zero": "DISTINCT keeps equal rows whose computed number is 0 in one and -0 in another",
    "cut": "a text literal or LIKE pattern of more than 255 characters is cut to its first 255",
    "datepart": "the date parts dtd, dtm and dtw give text, not integers",
    "twice": "DISTINCT gives a row twice (texts longer than the sort key that differ only after it)",
    "long-key": "ORDER BY a text puts rows that differ only after the first 255 or 511 characters out of order",
    "text-number": "a number column handed out as text (rows ordered by it in the order of the text)",
    "literal": "an integer literal of 2^31 or more (or -2^31 and less) refused as a syntax error",
    "overflow": "an integer result beyond 32 bits (SUM) refused when fetched (22003)",
    "own-class": "the answer depends on which side of a comparison a field is written, in a join with two fields "
                 "of one class compared",
    "side": "the answer depends on which side of a comparison a field is written",
    "unexplained": "none of the known causes",
}


def big_literal(sql):
    for m in re.finditer(r"(?<![\w.'])(-?\d+)(?![\w.])", _strip_quoted(sql)):
        if abs(int(m.group(1))) >= 2 ** 31:
            return True
    return False


def _strip_quoted(sql):
    out, quoted = [], False
    for ch in sql:
        if ch == "'":
            quoted = not quoted
            out.append(" ")
        elif not quoted:
            out.append(ch)
    return "".join(out)


def order_cause(query, rows, at):
    """The cause of rows at and at + 1 out of order: the key that decided between them
    is a text both share the first 255 characters of, or a number handed out as text."""
    types = query.result_types()
    for item, pos in zip(query.order, query.order_positions()):
        if pos is None:
            break
        a, b = rows[at][pos], rows[at + 1][pos]
        if compare_key(a, b, types[pos]) == 0:
            continue
        if types[pos] in ("integer", "number") and (isinstance(a, str) or isinstance(b, str)):
            return "text-number"
        if isinstance(a, str) and isinstance(b, str) and len(os.path.commonprefix([a, b])) >= sqlgen.CUT_LITERAL:
            return "long-key"
        break
    return "unexplained"


def explain(db, query, outcome, session=None):
    """The cause of a difference: a key of CAUSES ("+"-joined when it takes several
    deviations together). With the driver's session, a difference no known deviation
    explains is run once more with its comparisons written the other way round: when
    the driver answers that otherwise, the side is the cause."""
    if outcome.kind.startswith("error"):
        sql = query.render(True)[0]
        if outcome.detail.get("state") == "42000" and big_literal(sql):
            return "literal"
        if outcome.detail.get("state") == "22003":
            return "overflow"
        return "unexplained"
    if outcome.kind == "order":
        return order_cause(query, outcome.detail["driver_rows"], outcome.detail["order_at"])
    if outcome.kind != "rows":
        return "unexplained"
    driver_rows = outcome.detail["driver_rows"]
    zero = []
    if query.distinct and any(v == 0 and math.copysign(1.0, v) < 0 for row in driver_rows for v in row
                              if isinstance(v, float)):
        # DISTINCT kept rows that differ only in the sign of a zero: count each once.
        unique = {}
        for row in driver_rows:
            key = canonical(tuple(0.0 if isinstance(v, float) and v == 0 else v for v in row))
            unique.setdefault(key, row)
        driver_rows = list(unique.values())
        zero = ["zero"]
        only_driver, only_sqlite = multiset_difference(driver_rows, outcome.detail["sqlite_rows"])
        if not only_driver and not only_sqlite:
            return "zero"
    if query.distinct and len({canonical(r) for r in driver_rows}) < len(driver_rows):
        return "twice"
    types = query.result_types()
    if any(isinstance(v, str) and t in ("integer", "number") for row in driver_rows for v, t in zip(row, types)):
        # Number columns handed out as text: their numbers give SQLite's rows.
        as_numbers = [tuple(_as_number(v) if t in ("integer", "number") else v for v, t in zip(row, types))
                      for row in driver_rows]
        only_driver, only_sqlite = multiset_difference(as_numbers, outcome.detail["sqlite_rows"])
        if not only_driver and not only_sqlite:
            return "text-number"
    for mimic in MIMIC_SETS:
        sql, params = query.render(False, frozenset(mimic))
        try:
            rows = [tuple(normal(v) for v in row) for row in db.execute(sql, sqlite_params(params)).fetchall()]
        except sqlite3.Error:
            continue
        only_driver, only_sqlite = multiset_difference(driver_rows, rows)
        if not only_driver and not only_sqlite:
            return "+".join(list(mimic) + zero)
    other = sqlgen.mirrored(query)
    if session is not None and other is not None:
        sql, params = other.render(True)
        answer = session.run(sql, params)
        if answer.get("ok"):
            rows = [tuple(normal(v) for v in row) for row in answer["rows"]]
            only_a, only_b = multiset_difference(rows, driver_rows)
            if only_a or only_b:
                return "own-class" if sqlgen.own_class_comparison_in_join(query) else "side"
    return "unexplained"


# ---------------------------------------------------------------------------------
# One statement on both sides


class Outcome:
    def __init__(self, verdict, kind="", detail=None):
        self.verdict = verdict  # equal, different, refused, slow, invalid
        self.kind = kind  # for different: rows, order, error:<state>/<native>, crash
        self.detail = detail or {}


def run_statement(session, db, query):
    driver_sql, driver_params = query.render(True)
    sqlite_sql, params = query.render(False)
    try:
        # Both answers are held whole to be compared: a statement that gives more rows
        # than session.max_rows is not compared (nor run on the driver), rather than
        # taking all of the machine's memory.
        cursor = db.execute(sqlite_sql, sqlite_params(params))
        lite = []
        while len(lite) <= session.max_rows:
            chunk = cursor.fetchmany(10000)
            if not chunk:
                break
            lite.extend(tuple(normal(v) for v in row) for row in chunk)
        if len(lite) > session.max_rows:
            return Outcome("large", "", {})
    except sqlite3.Error as e:
        return Outcome("invalid", "sqlite", {"sqlite_error": str(e)})
    except (OverflowError, ValueError) as e:
        return Outcome("invalid", "sqlite", {"sqlite_error": repr(e)})
    answer = session.run(driver_sql, driver_params)
    detail = {"sqlite_rows": lite}
    if answer.get("slow"):
        return Outcome("slow", "", detail)
    if answer.get("crash"):
        detail["stderr"] = answer["stderr"]
        return Outcome("different", "crash", detail)
    if not answer["ok"]:
        detail.update(state=answer["state"], native=answer["native"], message=answer["message"])
        code = answer["state"] if answer["state"] == "42000" else str(answer["native"])
        if code in query.documented_refusals() or integer_sum_beyond_32_bits(query, answer["state"], lite):
            return Outcome("refused", code, detail)
        return Outcome("different", f"error:{answer['state']}/{answer['native']}", detail)
    rows = [tuple(normal(v) for v in row) for row in answer["rows"]]
    detail["driver_rows"] = rows
    only_driver, only_sqlite = multiset_difference(rows, lite)
    if only_driver or only_sqlite:
        detail.update(only_driver=only_driver, only_sqlite=only_sqlite)
        return Outcome("different", "rows", detail)
    bad = order_violation(query, rows)
    if bad is not None:
        detail["order_at"] = bad
        return Outcome("different", "order", detail)
    return Outcome("equal", "", detail)


def integer_sum_beyond_32_bits(query, state, lite):
    """The README's rule for SUM: it keeps its argument's type, so the SUM of an
    integer column is an INTEGER column, and a sum beyond 32 bits fetched as that type
    (pyodbc's choice for INTEGER) is "22003"."""
    if state != "22003":
        return False
    for index, item in enumerate(query.items):
        if isinstance(item, sqlgen.Agg) and item.fn == "SUM" and item.ftype == "integer":
            if any(isinstance(row[index], int) and not -2 ** 31 <= row[index] < 2 ** 31 for row in lite):
                return True
    return False


def reduce_difference(session, db, query, outcome, budget):
    """A smaller statement that differs the same way, for the same cause (greedy: take
    the first smaller statement that still does, until none does or the budget of
    runs is spent)."""
    cause = explain(db, query, outcome, session)
    runs = 0
    progress = True
    while progress and runs < budget:
        progress = False
        for cand in sqlgen.reductions(query):
            if runs >= budget:
                break
            runs += 1
            try:
                got = run_statement(session, db, cand)
            except RuntimeError:
                raise
            if got.verdict == "different" and got.kind == outcome.kind and explain(db, cand, got, session) == cause:
                query, outcome = cand, got
                progress = True
                break
    return query, outcome, runs


# ---------------------------------------------------------------------------------
# Reporting


# Texts longer than this are shown by their start, their length and their end.
SHOW_TEXT = 60


def shown(row):
    """A row as the report prints it, long texts shortened."""
    def one(v):
        if isinstance(v, str) and len(v) > SHOW_TEXT:
            return f"{v[:30]}...({len(v)} characters)...{v[-12:]}"
        return v
    return repr(tuple(one(v) for v in row))


def show_rows(rows):
    return "\n".join("    " + shown(r) for r in rows[:SHOW_ROWS]) + (
        f"\n    ... ({len(rows)} rows)" if len(rows) > SHOW_ROWS else "") if rows else "    (none)"


def describe(seed, number, query, outcome, cause, original=None):
    driver_sql, params = query.render(True)
    sqlite_sql, _ = query.render(False)
    d = outcome.detail
    lines = [f"== seed {seed}, statement {number}: {outcome.kind}, cause {cause}",
             f"  driver: {driver_sql}"]
    if params:
        lines.append(f"  params: {params!r}")
    lines.append(f"  sqlite: {sqlite_sql}")
    if outcome.kind == "crash":
        lines.append("  the driver's process ended:\n" + "\n".join("    " + l for l in d.get("stderr", "").splitlines()[-25:]))
    elif outcome.kind.startswith("error"):
        lines.append(f"  driver error: {d.get('state')} ({d.get('native')}) {d.get('message')}")
        lines.append(f"  sqlite rows ({len(d['sqlite_rows'])}):\n{show_rows(d['sqlite_rows'])}")
    else:
        lines.append(f"  driver rows ({len(d['driver_rows'])}):\n{show_rows(d['driver_rows'])}")
        lines.append(f"  sqlite rows ({len(d['sqlite_rows'])}):\n{show_rows(d['sqlite_rows'])}")
        if outcome.kind == "rows":
            lines.append(f"  only the driver ({len(d['only_driver'])}):\n{show_rows(d['only_driver'])}")
            lines.append(f"  only sqlite ({len(d['only_sqlite'])}):\n{show_rows(d['only_sqlite'])}")
        if outcome.kind == "order":
            at = d["order_at"]
            lines.append(f"  out of order at rows {at} and {at + 1}: {shown(d['driver_rows'][at])} then "
                         f"{shown(d['driver_rows'][at + 1])}")
    if original is not None:
        lines.append(f"  (reduced from: {original.render(True)[0]})")
    return "\n".join(lines)


def describe_json(seed, number, query, outcome, cause, original):
    driver_sql, params = query.render(True)
    d = outcome.detail

    def cut(rows):
        return [list(r) for r in rows[:SHOW_ROWS]]
    return {"seed": seed, "statement": number, "kind": outcome.kind, "cause": cause, "driver_sql": driver_sql,
            "sqlite_sql": query.render(False)[0], "params": params,
            "original": original.render(True)[0] if original is not None else driver_sql,
            "original_params": original.render(True)[1] if original is not None else params,
            "driver_rows": cut(d.get("driver_rows", [])), "driver_count": len(d.get("driver_rows", [])),
            "sqlite_rows": cut(d.get("sqlite_rows", [])), "sqlite_count": len(d.get("sqlite_rows", [])),
            "only_driver": cut(d.get("only_driver", [])), "only_sqlite": cut(d.get("only_sqlite", [])),
            "error": d.get("message"), "stderr": d.get("stderr", "")[-2000:]}


# ---------------------------------------------------------------------------------


def run_seed(args, seed, work, out):
    rows = schooldata.generate(args.size, seed, nulls=not args.no_nulls)
    folder = os.path.join(work, f"seed{seed}")
    os.makedirs(folder, exist_ok=True)
    description = schooldata.write_datafile_source(rows, folder)
    datafile = os.path.join(folder, "school.df1")
    made = subprocess.run([args.mkdatafile, "--replace", datafile, description], capture_output=True, text=True,
                          env={"PATH": "/usr/bin:/bin", "HOME": folder, "LANG": "C.UTF-8",
                               "ASAN_OPTIONS": "detect_leaks=0"})
    if made.returncode != 0:
        raise RuntimeError(f"mkdatafile failed: {made.stdout}{made.stderr}")
    db = schooldata.sqlite_database(rows)
    session = DriverSession(folder, args.driver, datafile, args.preload, args.python, args.timeout, args.max_rows)
    gen = sqlgen.QueryGenerator(rows, seed)
    counts = collections.Counter()
    differences = []
    slow = []
    invalid = []
    started = time.monotonic()
    try:
        for number in range(1, args.count + 1):
            query = gen.generate()
            if args.statements and number not in args.statements:
                continue
            outcome = run_statement(session, db, query)
            counts[outcome.verdict] += 1
            if outcome.verdict == "different":
                differences.append((number, query, outcome))
            elif outcome.verdict in ("slow", "large"):
                slow.append((number, query, outcome.verdict))
            elif outcome.verdict == "invalid":
                invalid.append((number, query, outcome))
            if args.verbose:
                print(f"{number} {outcome.verdict} {outcome.kind} {query.render(True)[0]}", file=sys.stderr)
        elapsed = time.monotonic() - started
        kinds = collections.Counter(o.kind for _, _, o in differences)
        causes = [explain(db, q, o, session) for _, q, o in differences]
        by_cause = collections.Counter(causes)
        print(f"seed {seed} ({args.size}{', no nulls' if args.no_nulls else ''}: {len(rows['KLASSEN'])} classes, {len(rows['SCHUELER'])} pupils, "
              f"{len(rows['NOTEN'])} grades): {sum(counts.values())} statements in {elapsed:.0f} s: "
              f"{counts['equal']} equal, {counts['different']} different, {counts['refused']} documented refusals, "
              f"{counts['slow']} slow, {counts['invalid']} invalid"
              + (f", {counts['large']} too large to compare" if counts['large'] else ""), flush=True)
        if kinds:
            print("  differences by kind: " + ", ".join(f"{k} {n}" for k, n in kinds.most_common()), flush=True)
            print("  differences by cause: " + ", ".join(f"{k} {n}" for k, n in by_cause.most_common()), flush=True)
        # The first difference of each cause is reduced first, then the others in turn.
        firsts, rest, seen = [], [], set()
        for entry, cause in zip(differences, causes):
            (firsts if cause not in seen else rest).append((entry, cause))
            seen.add(cause)
        reduced = []
        for index, ((number, query, outcome), cause) in enumerate(firsts + rest):
            if index < args.reduce:
                small, small_outcome, runs = reduce_difference(session, db, query, outcome, args.budget)
                print(describe(seed, number, small, small_outcome, cause, query), flush=True)
                reduced.append(describe_json(seed, number, small, small_outcome, cause, query))
            else:
                print(describe(seed, number, query, outcome, cause), flush=True)
                reduced.append(describe_json(seed, number, query, outcome, cause, None))
        for number, query, verdict in slow:
            why = f"slow (over {args.timeout:g} s)" if verdict == "slow" else f"too large (over {args.max_rows} rows)"
            print(f"== seed {seed}, statement {number}: {why}\n"
                  f"  driver: {query.render(True)[0]}  params: {query.render(True)[1]!r}", flush=True)
        for number, query, outcome in invalid:
            print(f"== seed {seed}, statement {number}: invalid (SQLite: {outcome.detail['sqlite_error']})\n"
                  f"  sqlite: {query.render(False)[0]}", flush=True)
        out.append({"seed": seed, "size": args.size, "count": args.count, "counts": dict(counts),
                    "causes": dict(by_cause),
                    "seconds": elapsed, "differences": reduced,
                    "slow": [{"statement": n, "driver_sql": q.render(True)[0], "params": q.render(True)[1]}
                             for n, q, verdict in slow if verdict == "slow"],
                    "large": [{"statement": n, "driver_sql": q.render(True)[0], "params": q.render(True)[1]}
                              for n, q, verdict in slow if verdict == "large"]})
    finally:
        session.stop()
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--driver", required=True, help="libvlodbc32.so")
    parser.add_argument("--mkdatafile", required=True)
    parser.add_argument("--preload", default="", help="LD_PRELOAD for the driver's process (a sanitized driver)")
    parser.add_argument("--python", default="/usr/bin/python3", help="the interpreter with pyodbc")
    parser.add_argument("--seed", type=lambda t: [int(n) for n in t.split(",")],
                        help="one seed, or several, comma-separated")
    parser.add_argument("--seeds", type=int, default=1, help="seeds 1..N (unless --seed)")
    parser.add_argument("--count", type=int, default=300, help="statements per seed")
    parser.add_argument("--size", choices=sorted(schooldata.SIZES), default="small")
    parser.add_argument("--no-nulls", action="store_true",
                        help="fill the nullable fields (to look past the NULL rule at other causes)")
    parser.add_argument("--timeout", type=float, default=20.0, help="seconds per statement")
    parser.add_argument("--max-rows", type=int, default=2000000,
                        help="rows an answer may hold; a statement SQLite answers with more is not compared")
    parser.add_argument("--reduce", type=int, default=10, help="differences reduced per seed")
    parser.add_argument("--budget", type=int, default=150, help="statements run per reduction at most")
    parser.add_argument("--statements", type=lambda t: {int(n) for n in t.split(",")},
                        help="run only these statements of the sequence (numbers, comma-separated)")
    parser.add_argument("--json", help="write the figures and differences to this file")
    parser.add_argument("--keep", help="work in this folder and keep it")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    # The driver's path goes into the configuration of a process that runs in another
    # folder.
    args.driver = os.path.abspath(args.driver)
    if not os.path.isfile(args.driver):
        print(f"sqldiff: no driver library at {args.driver}", file=sys.stderr)
        return 2
    seeds = args.seed if args.seed is not None else list(range(1, args.seeds + 1))
    work = args.keep or tempfile.mkdtemp(prefix="velun-sqldiff-")
    os.makedirs(work, exist_ok=True)
    out = []
    total = collections.Counter()
    try:
        for seed in seeds:
            total += run_seed(args, seed, work, out)
    except RuntimeError as e:
        print(f"sqldiff: {e}", file=sys.stderr)
        return 2
    finally:
        if args.json:
            with open(args.json, "w", encoding="utf-8") as f:
                json.dump(out, f, ensure_ascii=False, indent=1)
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    if len(seeds) > 1:
        print(f"all seeds: {sum(total.values())} statements: {total['equal']} equal, {total['different']} different, "
              f"{total['refused']} documented refusals, {total['slow']} slow, {total['invalid']} invalid"
              + (f", {total['large']} too large to compare" if total['large'] else ""))
    return 1 if total["different"] or total["invalid"] else 0


if __name__ == "__main__":
    sys.exit(main())
