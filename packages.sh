#!/bin/sh
# The Debian packages the kit needs, in two sets: the light one that
# demo.sh needs (a compiler, CMake and Ninja: the demo's other tools, od,
# tr, sed and iconv, are in every Debian system), and the full one that
# check.sh and .ci/run need for every build and test.  The README shows
# both lines.
#
#   ./packages.sh [demo | tests]  install what is missing of the full set
#                                 (or the demo's, or the builds and tests'
#                                 alone) as root, or print the
#                                 apt-get line to run and fail (as anyone else)
#   ./packages.sh --line [demo]   print that apt-get line
#   ./packages.sh --check [demo]  only say what is missing, with the line
#                                 to install it (status 1), as anyone
#
# Where there is no dpkg (not a Debian system) it says so and checks nothing.
set -eu

# The demo: the programs and the demo board's maker.
demo="cmake ninja-build g++"
# Besides: the tests (GoogleTest, giflib, gifsicle), the manual pages, the
# Debian package and its checks; the fuzz targets (clang); the Windows
# suite (mingw-w64 and wine).
build="$demo make libgtest-dev googletest libgif-dev gifsicle"
package="groff-base man-db locales util-linux bsdutils file dpkg-dev lintian"
fuzz="clang libclang-rt-14-dev"
windows="g++-mingw-w64-x86-64-posix mingw-w64 wine wine64"

line_only=
check_only=
case ${1:-} in
    --line) line_only=yes; shift ;;
    --check) check_only=yes; shift ;;
esac
case ${1:-} in
    tests)
        # What every build and test of check.sh needs; the parts beyond
        # (the package, the fuzz targets, the Windows suite) it skips and
        # names where their tools are missing.
        packages=$build
        line=$(printf 'apt-get install -y --no-install-recommends \\\n    %s' "$build")
        ;;
    demo)
        packages=$demo
        line=$(printf 'apt-get install -y --no-install-recommends \\\n    %s' "$demo")
        ;;
    '')
        packages="$build $package $fuzz $windows"
        line=$(printf 'apt-get install -y --no-install-recommends \\\n    %s \\\n    %s \\\n    %s \\\n    %s' \
            "$build" "$package" "$fuzz" "$windows")
        ;;
    *)
        echo "usage: $0 [--line | --check] [demo | tests]" >&2
        exit 2
        ;;
esac

if [ -n "$line_only" ]; then
    printf '%s\n' "$line"
    exit 0
fi

if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "packages.sh: no dpkg here; the kit needs the equivalents of: $packages"
    exit 0
fi

missing=
for package in $packages; do
    case $(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null) in
        ii*) ;;
        *) missing="$missing $package" ;;
    esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ] && [ -z "$check_only" ]; then
    echo "== installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
    exit 0
fi

echo "Not installed:$missing"
echo "Install the kit's packages as root (./packages.sh does), then run this again:"
echo
printf '%s\n' "$line" | sed 's/^/    /'
exit 1
