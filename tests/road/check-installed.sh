#!/bin/sh
# Checks an installed kit: the five programs stripped in BIN, their manual
# pages compressed in MAN1 and the page of the board's files in MAN1/../man5,
# each with the kit's version in the footer, and the road of one picture run with those programs (ROAD_TEST is the built
# road_test; it takes the programs from KIT_PROGRAM_DIR).
#
#   tests/road/check-installed.sh BIN MAN1 VERSION ROAD_TEST
set -eu
[ $# = 4 ] || { echo "usage: $0 BIN MAN1 VERSION ROAD_TEST" >&2; exit 2; }
bin=$1 man1=$2 version=$3 road_test=$4
failed=0
for program in isgif jotter pixnote notepost noteclr; do
    if [ ! -x "$bin/$program" ]; then
        echo "$bin/$program: not installed"; failed=1
    elif file "$bin/$program" | grep -q 'not stripped'; then
        echo "$bin/$program: not stripped"; failed=1
    fi
    page=$man1/$program.1.gz
    if [ ! -f "$page" ]; then
        echo "$page: not installed"; failed=1
    elif ! gzip -dc "$page" | head -n 1 | grep -q "^\.TH [A-Z]* 1 \"[^\"]*\" \"GIF note kit $version\""; then
        echo "$page: the footer does not carry version $version"; failed=1
    fi
done
files_page=$(dirname "$man1")/man5/gif-note-kit.5.gz
if [ ! -f "$files_page" ]; then
    echo "$files_page: not installed"; failed=1
elif ! gzip -dc "$files_page" | head -n 1 | grep -q "^\.TH GIF-NOTE-KIT 5 \"[^\"]*\" \"GIF note kit $version\""; then
    echo "$files_page: the footer does not carry version $version"; failed=1
fi
[ "$failed" = 0 ] || exit 1
echo "installed in $bin and $man1: five programs, stripped; five pages and gif-note-kit(5), version $version"
KIT_PROGRAM_DIR=$bin "$road_test" --gtest_brief=1
