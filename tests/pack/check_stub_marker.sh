#!/bin/sh
# Checks a built installer stub: it stores the start marker in upper case only, so that the first
# lower-case marker in a package is the payload's. usage: check_stub_marker.sh KVPak.exe
set -u
exe=$1
upper=KAVINTO_EXEPAK_STARTDATA
lower=$(printf '%s' "$upper" | tr 'A-Z' 'a-z')  # never written out in this repository's sources
[ -f "$exe" ] || { echo "check_stub_marker: no file $exe" >&2; exit 1; }
if grep -q -a -F "$lower" "$exe"; then
  echo "check_stub_marker: $exe holds the lower-case marker: a package built from it would be read from the wrong place" >&2
  exit 1
fi
if ! grep -q -a -F "$upper" "$exe"; then
  echo "check_stub_marker: $exe does not hold the upper-case marker: is it the installer stub?" >&2
  exit 1
fi
echo "check_stub_marker: $exe is fine"
