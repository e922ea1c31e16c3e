#!/bin/sh
# The road of one picture on a demo board that this script makes for itself:
# a file area on drive D: with a GIF, ALLFILES.DAT with a few hundred
# records, and a home node whose MAKEWILD.DAT points at it.  At a terminal
# jotter asks you for the description; otherwise it is fed one.
#
# It needs only a compiler, CMake and Ninja (packages.sh demo), and builds
# the programs and the board's maker, without the tests, in build-demo/.
# Each step's program decides: one that fails stops the road with its
# status, whatever shows its output.
set -eu
top=$(cd "$(dirname "$0")" && pwd)
"$top/packages.sh" demo
build="$top/build-demo"
generator=
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
echo "== building the kit"
# shellcheck disable=SC2086
cmake -S "$top" -B "$build" $generator -DBUILD_TESTING=OFF -DKIT_DEMO=ON >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
    --target isgif jotter pixnote notepost noteclr demo_board >/dev/null
PATH="$build/isgif:$build/jotter:$build/pixnote:$build/notepost:$build/noteclr:$PATH"

board="$top/demo-board"
rm -rf "$board"
mkdir -p "$board"
"$build/tests/road/demo_board" make "$board" >/dev/null
export DOSDRIVE_D="$board/drive-d"
cd "$board/node1"

# What a step's program prints goes to a file, then to the screen; the
# program's status is the step's (a pipe would give the filter's).
printed=$(mktemp "${TMPDIR:-/tmp}/gif-note-kit-demo.XXXXXX")
typed=$(mktemp "${TMPDIR:-/tmp}/gif-note-kit-demo.XXXXXX")
trap 'rm -f "$printed" "$typed"' EXIT

stop() { echo "   $1 ended with status $2: the road stops here"; exit "$2"; }
show_record() {
    record=$("$build/tests/road/demo_board" show "$DOSDRIVE_D/FILES/ALLFILES.DAT" SUNSET.GIF) || exit 1
    printf '   SUNSET.GIF record, description field: %s\n' "$record"
}
bytes() { od -An -c "$1" | sed 's/^/   /'; }
# What a program printed, CP437 shown as the terminal's characters.
screen() { tr -d '\r' | { iconv -f CP437 -t UTF-8 2>/dev/null || cat; } | sed '/^$/d; s/^/   /'; }
# shown PROGRAM ARGUMENT...: runs it, shows what it printed, stops on a failure.
shown() {
    status=0
    "$@" >"$printed" || status=$?
    screen <"$printed"
    [ "$status" = 0 ] || stop "$1" "$status"
}
step() { printf '\n== %s\n$ %s\n' "$1" "$2"; }

echo
echo "Demo board: drive D: is $DOSDRIVE_D, home node $board/node1"
echo "   D:\\PICS\\sunset.gif, D:\\FILES\\ALLFILES.DAT (300 records), MAKEWILD.DAT -> D:\\FILES\\"
show_record

step "1. isgif: is the upload a GIF name?" "isgif SUNSET.GIF"
status=0
isgif SUNSET.GIF || status=$?
[ "$status" = 0 ] || stop isgif "$status"
echo "   exit status 0: a GIF name"

step "2. jotter: type the description" "jotter D:\\PICS\\SUNSET.GIF"
if [ -t 0 ] && [ -t 1 ]; then
    status=0
    jotter 'D:\PICS\SUNSET.GIF' || status=$?
    echo
    [ "$status" = 0 ] || stop jotter "$status"
else
    echo "   (not at a terminal: the description and Enter are fed on standard input)"
    printf 'Sunset over the bay\r\r' >"$typed"
    shown jotter 'D:\PICS\SUNSET.GIF' <"$typed"
    echo
fi
echo "   pixnote.sdi, editor form:"
bytes pixnote.sdi

step "3. pixnote -ad: embed it in the GIF, in place of any comment" "pixnote -adv D:\\PICS\\SUNSET.GIF pixnote.sdi"
shown pixnote -adv 'D:\PICS\SUNSET.GIF' pixnote.sdi
echo "   the GIF's comments, listed readably:"
shown pixnote -t 'D:\PICS\SUNSET.GIF'
echo
echo "   files in D:\\PICS: $(ls "$DOSDRIVE_D/PICS")"

step "4. pixnote -v: the extract form" "pixnote -v D:\\PICS\\SUNSET.GIF > pixnote.sdi"
status=0
pixnote -v 'D:\PICS\SUNSET.GIF' >pixnote.sdi || status=$?
[ "$status" = 0 ] || stop pixnote "$status"
bytes pixnote.sdi

step "5. notepost: post it into the record" "notepost D:\\PICS\\SUNSET.GIF"
show_record
shown notepost 'D:\PICS\SUNSET.GIF'
echo
show_record

step "6. noteclr: erase it again, answering y" "noteclr SUNSET.GIF"
echo y >"$typed"
shown noteclr SUNSET.GIF <"$typed"
echo
show_record
echo
echo "== the road is done; the board stays in $board"
echo "   To run the road again on it by hand, see \"The road again on the demo board\""
echo "   in README.md; ./demo.sh makes the board anew."
