#!/bin/sh
# Checks only: it installs nothing.  It stops at once where a Debian
# package the builds need is missing, with the line that installs it
# (./packages.sh, as root, does).  Builds the kit twice, plain and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in both builds; builds it
# the README's way (Release, Ninja), and linked whole (KIT_STATIC_PIE),
# with the tests of each; installs the first stripped into a temporary
# prefix and runs the road of one picture with the installed programs;
# makes the Debian package and checks it with lintian; runs the fuzz
# targets for a minute each, beside the Windows build and its suite under
# wine.  Warnings are errors in every build here.
#
# It builds in directories of its own, build-check*: the README's build/
# stays the user's, with the options the user gave it.
#
# A part whose tools are missing (the Debian package, the fuzz targets, the
# Windows suite) is skipped, and the last line names every part skipped:
# "all tests passed" means that nothing was.  With --all a part skipped is
# a failure (status 1, after the rest has run): CI runs it so.
#
#   ./check.sh [--all]
set -eu
cd "$(dirname "$0")"
require_all=
case ${1:-} in
    --all) require_all=yes ;;
    '') ;;
    *) echo "usage: $0 [--all]" >&2; exit 2 ;;
esac
skipped=
skip() {
    echo "$1 skipped: $2"
    skipped="${skipped:+$skipped, }$1 ($2)"
}
./packages.sh --check tests
jobs=$(nproc 2>/dev/null || echo 2)
generator=
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"

for flavour in build-check build-check-sanitize; do
    sanitize=OFF
    [ "$flavour" = build-check-sanitize ] && sanitize=ON
    echo "== $flavour"
    # shellcheck disable=SC2086
    cmake -S . -B "$flavour" $generator -DBUILD_TESTING=ON -DKIT_SANITIZE=$sanitize -DKIT_WERROR=ON >/dev/null
    cmake --build "$flavour" -j "$jobs"
    (cd "$flavour" && ctest --output-on-failure -j "$jobs")
done
echo "== all Linux tests passed, plain and sanitized"

# The README's build and install, the programs run from the install prefix.
echo "== build-check-release"
cmake -S . -B build-check-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIT_WERROR=ON >/dev/null
cmake --build build-check-release -j "$jobs"
(cd build-check-release && ctest --output-on-failure -j "$jobs")
# The programs linked whole, as a board may build them for speed.
echo "== build-check-static"
cmake -S . -B build-check-static -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIT_STATIC_PIE=ON -DKIT_WERROR=ON >/dev/null
cmake --build build-check-static -j "$jobs"
(cd build-check-static && ctest --output-on-failure -j "$jobs")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-check-release/CMakeCache.txt)
# The install prefix and the fuzz log are removed on every way out.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/gif-note-kit-install.XXXXXX")
fuzz_log=
trap 'rm -rf "$prefix"; [ -z "$fuzz_log" ] || rm -f "$fuzz_log"' EXIT
cmake --install build-check-release --strip --prefix "$prefix" >/dev/null
tests/road/check-installed.sh "$prefix/bin" "$prefix/share/man/man1" "$version" build-check-release/tests/road/road_test

# The Debian package, from the same build.
if command -v dpkg-deb >/dev/null 2>&1; then
    echo "== Debian package"
    (cd build-check-release && cpack -G DEB >/dev/null)
    tests/package/check-deb.sh "build-check-release/gif-note-kit_${version}_$(dpkg --print-architecture).deb" "$version"
else
    skip "the Debian package" "dpkg-deb not installed"
fi

# The fuzz targets, a bounded time each (FUZZ_SECONDS, a minute by default),
# run beside the Windows build and its suite: the fuzzers spend their
# minutes on cores of their own, the cross build and wine on the rest.
# Their report follows the Windows suite's.
if command -v clang++ >/dev/null 2>&1; then
    fuzz_log=$(mktemp "${TMPDIR:-/tmp}/gif-note-kit-fuzz.XXXXXX")
    tests/fuzz/run-fuzz.sh "${FUZZ_SECONDS:-60}" >"$fuzz_log" 2>&1 &
    fuzz=$!
else
    skip "the fuzz targets" "clang++ not installed"
fi

# The same programs as Windows console programs, tested under wine.
windows=0
./check-windows.sh || windows=$?

if [ -n "$fuzz_log" ]; then
    fuzzed=0
    wait "$fuzz" || fuzzed=$?
    cat "$fuzz_log"
    [ "$fuzzed" = 0 ] || exit "$fuzzed"
fi
case $windows in
    0) ;;
    77) skip "the Windows suite" "its tools not installed, named above" ;;
    *) exit "$windows" ;;
esac
if [ -z "$skipped" ]; then
    echo "== all tests passed"
    exit 0
fi
echo "== the tests that ran passed; skipped: $skipped"
[ -z "$require_all" ] || exit 1
