#!/usr/bin/env bash
# Sets everything up, builds, makes the sample school data file (classes, pupils,
# subjects and grades) with mkdatafile, lists part of it with lsdatafile and connects
# to it through unixODBC with isql and the driver library libvlodbc32.so.
# The data file is build/demo/school.df1; the private ODBC configuration that
# registers the driver and the data source "school" is build/demo/odbc-config.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build/demo -j "$jobs" --target mkdatafile lsdatafile vlodbc32

sample=tools/datafile/sample
datafile=build/demo/school.df1
echo
echo "== Building $datafile from $sample/school.txt"
build/demo/tools/datafile/mkdatafile --replace "$datafile" "$sample/school.txt"
echo
echo "== The classes of pupils, checked against their indexes"
build/demo/tools/datafile/lsdatafile --check --rows 5 --class KLASSEN "$datafile"
echo
echo "== The first pupils"
build/demo/tools/datafile/lsdatafile --rows 8 --class SCHUELER "$datafile"
echo
echo "== Connecting to it with isql through the ODBC driver (data source \"school\")"
tools/odbcconfig/make-odbc-config.sh build/demo/odbc-config build/demo/odbc/driver/libvlodbc32.so "$datafile" school
echo quit | ODBCSYSINI="$PWD/build/demo/odbc-config" ODBCINI="$PWD/build/demo/odbc-config/odbc.ini" isql -v school
echo
echo "== The subjects with three or more lessons, read with a SELECT through isql"
echo "SELECT FACH, NAME, STUNDEN FROM FAECHER WHERE STUNDEN >= 3 ORDER BY STUNDEN DESC, NAME" |
  ODBCSYSINI="$PWD/build/demo/odbc-config" ODBCINI="$PWD/build/demo/odbc-config/odbc.ini" isql -v -b school
echo
echo "== The grades of pupil 1 with the subjects' names, a join of three classes through isql"
echo "SELECT s.NACHNAME, f.NAME, n.DATUM FROM SCHUELER s, NOTEN n, FAECHER f WHERE s.NR = n.SCHUELER AND n.FACH = f.FACH AND s.NR = 1 ORDER BY n.DATUM" |
  ODBCSYSINI="$PWD/build/demo/odbc-config" ODBCINI="$PWD/build/demo/odbc-config/odbc.ini" isql -v -b school
