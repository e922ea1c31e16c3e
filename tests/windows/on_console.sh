#!/bin/sh
# Runs a GoogleTest program under wine on a console: script(1) gives it a
# pseudo-terminal, which wine makes the program's console.  What the program
# prints is redrawn by wine's console, and a program ended by a console event
# may still leave with status 0, so the verdict is its XML report: written
# only by a run that reached its end, with tests run and none failed.
# Usage: on_console.sh REPORT.xml WINE PROGRAM.exe [ARGUMENTS...]
set -eu
report=$1
shift
rm -f "$report"
command=
for word in "$@"; do command="$command '$word'"; done
# Standard input is a FIFO that never ends: at the end of its input script
# sends the terminal's end-of-file character, which a raw console takes for
# a key (NUL) in the middle of the tests.
fifo=$(mktemp -u "${TMPDIR:-/tmp}/on_console.XXXXXX")
mkfifo "$fifo"
exec 3<>"$fifo"
rm -f "$fifo"
script -qec "$command --gtest_output=xml:$report" /dev/null >/dev/null <&3 || true
exec 3<&-
if [ ! -f "$report" ]; then
    echo "no report: the run did not reach its end"
    exit 1
fi
summary=$(grep -m1 '<testsuites' "$report")
echo "$summary"
case $summary in
    *' tests="0"'*) exit 1 ;;
esac
case $summary in
    *' failures="0"'*' errors="0"'*) ;;
    *) grep -A3 '<failure' "$report" || true
       exit 1 ;;
esac
