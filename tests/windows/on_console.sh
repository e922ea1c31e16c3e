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
script -qec "$command --gtest_output=xml:$report" /dev/null >/dev/null </dev/null || true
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
