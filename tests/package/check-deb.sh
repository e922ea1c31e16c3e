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
expected="./usr/share/doc/gif-note-kit/copyright ./usr/share/doc/gif-note-kit/changelog.gz"
for program in isgif jotter pixnote notepost noteclr; do
    expected="$expected ./usr/bin/$program ./usr/share/man/man1/$program.1.gz"
done
for path in $expected; do
    printf '%s\n' "$contents" | grep -qx "$path" || fail "$path missing"
done
extra=$(printf '%s\n' "$contents" | grep -v '/$' | grep -vxF "$(printf '%s\n' $expected)" || true)
[ -z "$extra" ] || fail "files that do not belong: $extra"

report=$(lintian -I --fail-on error "$deb" 2>&1) || fail "lintian reports errors"
hardening=$(printf '%s\n' "$report" | grep -e 'hardening-' || true)
[ -z "$hardening" ] || fail "programs built without the hardening Debian expects: $hardening"
printf '%s\n' "$report" | grep -v -e '^running with root privileges' -e '^$' || true
[ "$failed" = 0 ] || exit 1
echo "$deb: version $version, five programs and pages, no lintian error, hardened"
