#!/bin/sh
# demo.sh on a copy of the tree whose build is already made: the built
# programs stand in build-demo/, and cmake and packages.sh do nothing.  It
# runs the road to its end, and a step that fails ends it with that
# step's status, also where the step's output goes through a filter.
#
#   tests/road/check-demo.sh DEMO.SH DEMO_BOARD ISGIF JOTTER PIXNOTE NOTEPOST NOTECLR
set -eu
[ $# = 7 ] || { echo "usage: $0 DEMO.SH DEMO_BOARD ISGIF JOTTER PIXNOTE NOTEPOST NOTECLR" >&2; exit 2; }
demo=$1 demo_board=$2
shift 2
tree=$(mktemp -d "${TMPDIR:-/tmp}/gif-note-kit-demo-check.XXXXXX")
trap 'rm -rf "$tree"' EXIT

cp "$demo" "$tree/demo.sh"
printf '#!/bin/sh\nexit 0\n' >"$tree/packages.sh"
mkdir -p "$tree/bin" "$tree/build-demo/tests/road"
printf '#!/bin/sh\nexit 0\n' >"$tree/bin/cmake"
chmod +x "$tree/packages.sh" "$tree/bin/cmake"
ln -s "$demo_board" "$tree/build-demo/tests/road/demo_board"
for program in "$@"; do
    name=$(basename "$program")
    mkdir -p "$tree/build-demo/$name"
    ln -s "$program" "$tree/build-demo/$name/$name"
done

failed=0
# The whole road.
status=0
PATH="$tree/bin:$PATH" sh "$tree/demo.sh" </dev/null >"$tree/out" 2>&1 || status=$?
if [ "$status" != 0 ] || ! grep -q '^== the road is done' "$tree/out"; then
    echo "demo.sh: the road did not run to its end (status $status):"; cat "$tree/out"; failed=1
fi

# notepost fails; its output is shown through the screen filter.
rm "$tree/build-demo/notepost/notepost"
printf '#!/bin/sh\necho "ERROR."\nexit 3\n' >"$tree/build-demo/notepost/notepost"
chmod +x "$tree/build-demo/notepost/notepost"
status=0
PATH="$tree/bin:$PATH" sh "$tree/demo.sh" </dev/null >"$tree/out" 2>&1 || status=$?
if [ "$status" != 3 ]; then
    echo "demo.sh with notepost failing: status $status, not notepost's 3"; failed=1
fi
if grep -q 'the road is done' "$tree/out"; then
    echo "demo.sh with notepost failing: says the road is done"; failed=1
fi
grep -q '^   ERROR\.$' "$tree/out" || { echo "demo.sh with notepost failing: its message is not shown"; failed=1; }
[ "$failed" = 0 ] || exit 1
echo "demo.sh: the road runs to its end, and stops with a failed step's status"
