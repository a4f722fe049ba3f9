#!/bin/sh
# Installs the driver and vlodbcin of a build into a scratch prefix, copies the
# installer's test program beside the installed vlodbcin and runs the test of the
# registered driver path there: the program registers the driver installed with it.
#
#   installed_prefix.sh CMAKE BUILD_FOLDER TEST_PROGRAM
set -eu
cmake=$1
build=$2
tests=$3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/velun-prefix-XXXXXX")
trap 'rm -rf "$prefix"' EXIT INT TERM
"$cmake" --install "$build" --prefix "$prefix" --component odbc >/dev/null
test -x "$prefix/bin/vlodbcin"
cp "$tests" "$prefix/bin/"
VELUN_INSTALLED_PREFIX=$prefix QT_QPA_PLATFORM=offscreen \
  "$prefix/bin/$(basename "$tests")" --gtest_filter='Vlodbcin.RegistersTheDriverBesideTheProgram'
