#!/usr/bin/env bash
# make-odbc-config.sh writes every name as given, "&", "\" and "|" included, and
# answers --help with the usage and exit status 0.
#   make-odbc-config-test.sh SCRIPT
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
failed=0
expect() {  # expect FILE LINE: the file holds exactly that line
  if ! grep -qxF -- "$2" "$1"; then
    echo "FAIL: $1 lacks the line: $2" >&2
    sed 's/^/  | /' "$1" >&2
    failed=1
  fi
}

folder="$work/a&b\\c|d"
mkdir -p -- "$folder"
: > "$folder/s.df1"
: > "$folder/lib&vl.so"
"$script" "$work/config" "$folder/lib&vl.so" "$folder/s.df1" 'Noten & Zeugnisse\1' > "$work/out"
expect "$work/config/odbc.ini" '[Noten & Zeugnisse\1]'
expect "$work/config/odbc.ini" "DataFilePath=$folder/s.df1"
expect "$work/config/odbc.ini" "Description=Velun data file $folder/s.df1"
expect "$work/config/odbcinst.ini" "Driver=$folder/lib&vl.so"
expect "$work/config/odbcinst.ini" "Setup=$folder/lib&vl.so"

# Help is not an error; a wrong call is.
if ! "$script" --help > "$work/help" 2> "$work/help.err"; then
  echo "FAIL: --help did not exit 0" >&2
  failed=1
fi
grep -q '^usage: ' "$work/help" || { echo "FAIL: --help printed no usage" >&2; failed=1; }
[ ! -s "$work/help.err" ] || { echo "FAIL: --help wrote to standard error" >&2; failed=1; }
if "$script" only-one 2> /dev/null; then
  echo "FAIL: a call with one argument exited 0" >&2
  failed=1
fi
# A line break cannot be written into a line.
if "$script" "$work/config2" "$folder/lib&vl.so" "$folder/s.df1" $'two\nlines' 2> /dev/null; then
  echo "FAIL: a name with a line break was taken" >&2
  failed=1
fi
[ "$failed" = 0 ] && echo "make-odbc-config: every name written as given"
exit "$failed"
