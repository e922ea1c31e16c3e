#!/bin/sh
# The Windows suite: cross-builds the programs with mingw-w64 as static .exe
# files (build-check-windows), then the Windows half of the platform layer with
# its tests (build-check-windows/suite), and a Linux build that runs the .exe
# programs under wine beside the Linux ones and compares their bytes
# (build-check-windows/host).  Then the zip for Windows boards (cpack -G ZIP),
# unpacked and checked, and the road of one picture run under wine with the
# programs from it.  One wineserver is kept running for the whole suite.
# Installs nothing.
#
# Where mingw-w64, wine or script is missing it says so and ends with
# status 77, the customary "skipped": not a pass, and not a failure of the
# kit (check.sh names the suite among the parts it skipped).
set -eu
cd "$(dirname "$0")"
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

missing=
command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 || missing="mingw-w64 (x86_64-w64-mingw32-g++)"
# Debian keeps the 64-bit loader and the server in /usr/lib/wine.
wine=$(command -v wine64 2>/dev/null || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; } || true
wineserver=$(command -v wineserver 2>/dev/null || true)
[ -n "$wineserver" ] || { [ -x /usr/lib/wine/wineserver ] && wineserver=/usr/lib/wine/wineserver; } || true
if [ -z "$wine" ] || [ -z "$wineserver" ]; then
    missing="${missing:+$missing and }wine64"
fi
command -v script >/dev/null 2>&1 || missing="${missing:+$missing and }script (util-linux)"
if [ -n "$missing" ]; then
    echo "Windows suite skipped: $missing not installed"
    exit 77
fi

toolchain=$root/cmake/mingw-w64.cmake
echo "== build-check-windows"
cmake -S . -B build-check-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_TESTING=OFF -DKIT_WERROR=ON >/dev/null
cmake --build build-check-windows -j "$jobs"
cmake -S tests/windows -B build-check-windows/suite -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKIT_WERROR=ON \
      -DKIT_PROGRAMS="$root/build-check-windows" >/dev/null
cmake --build build-check-windows/suite -j "$jobs"
# Only the comparison and what it runs: the Linux tests are check.sh's.
cmake -S . -B build-check-windows/host -G Ninja -DBUILD_TESTING=ON -DKIT_WERROR=ON -DKIT_WINDOWS_PROGRAMS="$root/build-check-windows" >/dev/null
cmake --build build-check-windows/host -j "$jobs" --target wine_suite demo_board

# One prefix, made once; one server, started before the first run, for
# every run of the suite.  The server keeps none of our output open.
export WINEPREFIX="$root/build-check-windows/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1 || true   # 2: one is running already
trap '"$wineserver" -k </dev/null >/dev/null 2>&1 || true' EXIT
[ -f "$WINEPREFIX/system.reg" ] || echo "== making the wine prefix (once)"
# The first run starts wine's own services, which live as long as the
# server: started here, they hold no test's output open.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true

echo "== windows suite under wine"
(cd build-check-windows/suite && ctest --output-on-failure -j "$jobs")
echo "== the Windows programs against the Linux ones, under wine"
(cd build-check-windows/host && ctest --output-on-failure -j "$jobs" -L wine)

# The zip for Windows boards, checked as the .deb is, by a script of its
# own; then the road of one picture under wine with the programs unpacked
# from it, and UPLOAD.BAT run by wine's cmd.
echo "== the zip for Windows boards"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-check-windows/CMakeCache.txt)
zip=build-check-windows/gif-note-kit-$version-windows.zip
rm -f "$zip"
(cd build-check-windows && cpack -G ZIP >/dev/null)
unpacked=$root/build-check-windows/unpacked
tests/package/check-zip.sh "$zip" "$version" "$unpacked"
folder=$unpacked/gif-note-kit-$version-windows
(cd build-check-windows/host && KIT_WINDOWS_PROGRAM_DIR=$folder tests/wine/wine_kit_test --gtest_brief=1 \
    --gtest_filter='wine.the_road_of_one_picture_gives_the_same_bytes_at_every_step')

# The README's UPLOAD.BAT on the demo board, its D: a link in dosdevices,
# the programs found on the PATH: the record gets the typed description.
echo "== UPLOAD.BAT under wine's cmd, with the programs from the zip"
board=$root/build-check-windows/upload-board
rm -rf "$board"
mkdir -p "$board"
build-check-windows/host/tests/road/demo_board make "$board" >/dev/null
ln -sfn "$board/drive-d" "$WINEPREFIX/dosdevices/d:"
kit="Z:$(printf '%s' "$folder" | tr / '\\')"
status=0
(cd "$board/node1" && printf 'Sunset over the bay\r\r' |
    WINEPATH="$kit" "$wine" cmd /c "$kit\\UPLOAD.BAT" SUNSET.GIF >"$board/out" 2>&1) || status=$?
rm -f "$WINEPREFIX/dosdevices/d:"
record=$(build-check-windows/host/tests/road/demo_board show "$board/drive-d/FILES/ALLFILES.DAT" SUNSET.GIF)
if [ "$status" != 0 ] || [ "$record" != 'length 31: "320x200x256 Sunset over the bay"' ]; then
    echo "UPLOAD.BAT: status $status, the record's description field: $record"
    tr -d '\r' <"$board/out"
    exit 1
fi
echo "UPLOAD.BAT: the record holds 320x200x256 Sunset over the bay"
echo "== windows suite passed"
