#!/bin/sh
# Checks the Debian package that cpack made: its name, version and
# computed dependencies, the files it holds, and lintian's verdict (no
# error and no hardening lost, notes included; the rest is shown).
#
#   tests/package/check-deb.sh PACKAGE.deb VERSION
set -eu
[ $# = 2 ] || { echo "usage: $0 PACKAGE.deb VERSION" >&2; exit 2; }
deb=$1 version=$2
failed=0
fail() { echo "$deb: $*"; failed=1; }

[ "$(dpkg-deb -f "$deb" Package)" = gif-note-kit ] || fail "not the gif-note-kit package"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= ' || fail "no dependencies computed from the programs"

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
doc=./usr/share/doc/gif-note-kit
expected="$doc/copyright $doc/changelog.gz $doc/README.md $doc/examples/upload-note"
for program in isgif jotter pixnote notepost noteclr; do
    expected="$expected ./usr/bin/$program ./usr/share/man/man1/$program.1.gz"
done
expected="$expected ./usr/share/man/man5/gif-note-kit.5.gz"
for path in $expected; do
    printf '%s\n' "$contents" | grep -qx "$path" || fail "$path missing"
done
extra=$(printf '%s\n' "$contents" | grep -v '/$' | grep -vxF "$(printf '%s\n' $expected)" || true)
[ -z "$extra" ] || fail "files that do not belong: $extra"
# The upload script is run as it is installed, as the README shows.
mode=$(dpkg-deb -c "$deb" | awk -v path="$doc/examples/upload-note" '$6 == path { print $1 }')
[ "$mode" = -rwxr-xr-x ] || fail "$doc/examples/upload-note has mode $mode, not -rwxr-xr-x"

# The copyright file in Debian's machine-readable form, with the licence.
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "$doc/copyright")
printf '%s\n' "$copyright" | head -n 1 | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
printf '%s\n' "$copyright" | grep -qx 'License: Expat' || fail "copyright names no MIT (Expat) licence"
printf '%s\n' "$copyright" | grep -q 'Permission is hereby granted, free of charge' || fail "copyright lacks the licence's text"

report=$(lintian -I --fail-on error "$deb" 2>&1) || fail "lintian reports errors"
hardening=$(printf '%s\n' "$report" | grep -e 'hardening-' || true)
[ -z "$hardening" ] || fail "programs built without the hardening Debian expects: $hardening"
printf '%s\n' "$report" | grep -v -e '^running with root privileges' -e '^$' || true
[ "$failed" = 0 ] || exit 1
echo "$deb: version $version, five programs and pages, gif-note-kit(5), README, upload script, MIT licence; no lintian error, hardened"
