#!/bin/sh
# Checks the zip for Windows boards that cpack made: the five programs,
# stripped; the README, the licence, UPLOAD.BAT and the manual pages as
# CP437 (or plain ASCII) text with CR LF line ends and no bare LF, the
# manuals in their Windows rendering.  Unpacks it into DIRECTORY (made
# anew), where the caller finds the programs to run.
#
#   tests/package/check-zip.sh PACKAGE.zip VERSION DIRECTORY
set -eu
[ $# = 3 ] || { echo "usage: $0 PACKAGE.zip VERSION DIRECTORY" >&2; exit 2; }
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
version=$2 unpacked=$3
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
folder=$unpacked/gif-note-kit-$version-windows
failed=0
for program in isgif jotter pixnote notepost noteclr; do
    if [ ! -f "$folder/$program.exe" ]; then
        echo "$1: no $program.exe"; failed=1
    elif ! file "$folder/$program.exe" | grep -q 'stripped'; then
        echo "$1: $program.exe is not stripped"; failed=1   # file(1) says so of a stripped PE only
    fi
done
high=$(printf '[\200-\377]')
for text in README.txt LICENSE.txt UPLOAD.BAT isgif.txt jotter.txt pixnote.txt notepost.txt noteclr.txt gif-note-kit.txt; do
    if [ ! -s "$folder/$text" ]; then
        echo "$1: no $text"; failed=1
    elif ! awk '!/\r$/ { bare = 1 } END { exit bare }' "$folder/$text"; then
        echo "$1: $text has a line that does not end in CR LF"; failed=1
    elif LC_ALL=C grep -q "$high" "$folder/$text" && iconv -f UTF-8 -t UTF-8 "$folder/$text" >/dev/null 2>&1; then
        # TYPE on a CP437 console shows UTF-8 as stray characters.
        echo "$1: $text is UTF-8, not CP437"; failed=1
    fi
done
# jotter's entry line as its screen shows it: the box drawing in CP437.
box=$(printf '\332'; for _ in $(seq 60); do printf '\304'; done; printf '\277')
LC_ALL=C grep -qF "$box" "$folder/jotter.txt" || { echo "$1: jotter.txt lacks the entry line's box in CP437"; failed=1; }
grep -q 'GIF note kit '"$version" "$folder/pixnote.txt" ||
    { echo "$1: pixnote.txt does not carry version $version"; failed=1; }
grep -q 'ALLFILES.DAT, 14 + 2 x 135 = 284 bytes' "$folder/gif-note-kit.txt" ||
    { echo "$1: gif-note-kit.txt lacks the board's files' example"; failed=1; }
# The manuals in the zip are their Windows rendering: no Linux shell line.
for text in isgif.txt jotter.txt pixnote.txt notepost.txt noteclr.txt; do
    if grep -qE 'DOSDRIVE_D=|[$] [a-z]|[|][|] exit|/dev/null' "$folder/$text"; then
        echo "$1: $text shows Linux shell lines:"; grep -nE 'DOSDRIVE_D=|[$] [a-z]|[|][|] exit|/dev/null' "$folder/$text"; failed=1
    fi
done
grep -q 'C:\\BBS>PIXNOTE -DV D:\\PICS\\SUNSET.GIF' "$folder/pixnote.txt" ||
    { echo "$1: pixnote.txt lacks its example at a C:\\BBS> prompt"; failed=1; }
[ "$failed" = 0 ] || exit 1
echo "$1: five programs, stripped; README, licence, UPLOAD.BAT, five manual pages and the board's files as CP437 text, CR LF"
exit 0
