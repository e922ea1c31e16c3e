#!/bin/sh
# The Debian packages that building the kit, its demo and all its checks
# need: the one list for demo.sh, check.sh, .ci/run and the README.
#
#   ./packages.sh          install what is missing (as root), or print the
#                          apt-get line to run and fail (as anyone else)
#   ./packages.sh --line   print that apt-get line
#
# Where there is no dpkg (not a Debian system) it says so and checks nothing.
set -eu

# The build, the tests, the manual pages and the Debian package; the fuzz
# targets (clang); the Windows suite (mingw-w64 and wine).
build="cmake ninja-build g++ make libgtest-dev googletest libgif-dev gifsicle"
package="groff-base man-db locales util-linux bsdutils file dpkg-dev lintian"
fuzz="clang libclang-rt-14-dev"
windows="g++-mingw-w64-x86-64-posix mingw-w64 wine wine64"
packages="$build $package $fuzz $windows"

line=$(printf 'apt-get install -y --no-install-recommends \\\n    %s \\\n    %s \\\n    %s \\\n    %s' \
    "$build" "$package" "$fuzz" "$windows")

if [ "${1:-}" = --line ]; then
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

if [ "$(id -u)" = 0 ]; then
    echo "== installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
    exit 0
fi

echo "Not installed:$missing"
echo "Install the kit's packages as root, then run this again:"
echo
printf '%s\n' "$line" | sed 's/^/    /'
exit 1
