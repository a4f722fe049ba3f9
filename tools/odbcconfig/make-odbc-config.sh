#!/usr/bin/env bash
# Makes a private unixODBC configuration that registers the Velun driver and one data
# source, from the templates in odbc/driver/templates:
#
#   tools/odbcconfig/make-odbc-config.sh FOLDER DRIVER DATAFILE [DSN]
#
# FOLDER   the configuration folder to write (made when missing): odbcinst.ini, odbc.ini
# DRIVER   the path of libvlodbc32.so
# DATAFILE the path of a data file (.df1)
# DSN      the data source's name (default: school)
#
# Then use it with:  export ODBCSYSINI=FOLDER ODBCINI=FOLDER/odbc.ini
#                    isql -v DSN
#
# Names are written as given, whatever characters they hold ("&", "\", "|"); a line
# break, which no line of the files can hold, is refused. --help prints this usage.
set -euo pipefail
usage="usage: $0 FOLDER DRIVER DATAFILE [DSN]"
if [ $# -eq 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
  echo "$usage"
  echo "Writes FOLDER/odbcinst.ini (the driver DRIVER) and FOLDER/odbc.ini (the data source DSN,"
  echo "default school, for the data file DATAFILE); then: export ODBCSYSINI=FOLDER ODBCINI=FOLDER/odbc.ini"
  exit 0
fi
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "$usage" >&2
  exit 1
fi
folder=$1
driver=$(realpath -- "$2")
datafile=$(realpath -- "$3")
dsn=${4:-school}
templates="$(dirname "$0")/../../odbc/driver/templates"
if [ ! -f "$driver" ]; then
  echo "$0: no driver library at $driver" >&2
  exit 1
fi
if [ ! -f "$datafile" ]; then
  echo "$0: no data file at $datafile" >&2
  exit 1
fi
case "$driver$datafile$dsn" in
  *$'\n'*) echo "$0: names with line breaks are not taken" >&2; exit 1 ;;
esac
# A text as sed's replacement takes it literally: "\", "&" and the delimiter "|"
# escaped.
literal() { printf '%s' "$1" | sed -e 's/[\\&|]/\\&/g'; }
mkdir -p -- "$folder"
# The templates' comment lines (starting with ";") are left out.
sed -e '/^;/d' -e "s|@DRIVER@|$(literal "$driver")|g" "$templates/odbcinst.ini" > "$folder/odbcinst.ini"
sed -e '/^;/d' -e "s|@DSN@|$(literal "$dsn")|g" -e "s|@DATAFILE@|$(literal "$datafile")|g" \
  "$templates/odbc.ini" > "$folder/odbc.ini"
echo "wrote $folder/odbcinst.ini and $folder/odbc.ini (data source $dsn)"
