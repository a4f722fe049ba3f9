"""Runs statements on the driver through pyodbc for the differential test.

Started by sqldiff.py with the private ODBC configuration (and, for a sanitized
driver, the sanitizer runtime preloaded). Reads one request a line on standard
input, a JSON object {"sql": text, "params": [tagged values]}, runs it on a fresh
cursor and answers one JSON line: {"ok": true, "rows": [[tagged values]]} or
{"ok": false, "state": SQLSTATE, "native": number or null, "message": text}.
Tagged values: JSON null, booleans, integers, floats and strings as they are;
["date", "yyyy-mm-dd"], ["decimal", "1.25"], ["bytes", hex], ["time", text].
"""

import datetime
import decimal
import json
import re
import sys

import pyodbc


def decode_param(value):
    if isinstance(value, list):
        kind, text = value
        if kind == "date":
            return datetime.date.fromisoformat(text)
        if kind == "decimal":
            return decimal.Decimal(text)
        raise ValueError(f"unknown parameter kind {kind}")
    return value


def encode_value(value):
    if value is None or isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, float):
        if value != value or value in (float("inf"), float("-inf")):
            return ["float", repr(value)]
        return value
    if isinstance(value, decimal.Decimal):
        return ["decimal", str(value)]
    if isinstance(value, datetime.datetime):
        return ["datetime", value.isoformat(sep=" ")]
    if isinstance(value, datetime.date):
        return ["date", value.isoformat()]
    if isinstance(value, (bytes, bytearray)):
        return ["bytes", bytes(value).hex()]
    return ["other", repr(value)]


def error_answer(error):
    state = error.args[0] if error.args else ""
    message = error.args[1] if len(error.args) > 1 else str(error)
    native = None
    found = re.search(r"\((-?\d+)\) \(SQL", message)
    if found:
        native = int(found.group(1))
    return {"ok": False, "state": state, "native": native, "message": message}


def main():
    dsn = sys.argv[1]
    try:
        connection = pyodbc.connect(f"DSN={dsn}", autocommit=True)
    except pyodbc.Error as error:
        # Said on one line: the runner shows it as the reason its worker did not start.
        print(f"the driver did not load or connect: {error}", file=sys.stderr, flush=True)
        sys.exit(1)
    print(json.dumps({"ok": True, "ready": True}), flush=True)
    for line in sys.stdin:
        request = json.loads(line)
        cursor = connection.cursor()
        try:
            params = [decode_param(p) for p in request.get("params", [])]
            if params:
                cursor.execute(request["sql"], params)
            else:
                cursor.execute(request["sql"])
            # At most max_rows rows are taken: the runner compares only answers that
            # SQLite gives within them, so one more already differs from SQLite's.
            limit = request.get("max_rows")
            rows = []
            while limit is None or len(rows) <= limit:
                chunk = cursor.fetchmany(10000)
                if not chunk:
                    break
                rows.extend([encode_value(v) for v in row] for row in chunk)
            if limit is not None and len(rows) > limit:
                answer = {"ok": False, "state": "client", "native": None,
                          "message": f"more than {limit} rows"}
            else:
                answer = {"ok": True, "rows": rows}
        except pyodbc.Error as error:
            answer = error_answer(error)
        except Exception as error:  # a client-side failure, reported as such
            answer = {"ok": False, "state": "client", "native": None, "message": repr(error)}
        finally:
            try:
                cursor.close()
            except pyodbc.Error:
                pass
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()
