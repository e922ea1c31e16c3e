#!/bin/sh
# Builds the kit twice, plain and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in both builds; runs the
# fuzz targets for a minute each; then the Windows build and its suite
# under wine.  The fuzzing and the Windows suite are skipped, with a line
# saying so, where clang or mingw-w64 and wine are not installed.
set -eu
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
generator=
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"

for flavour in build build-sanitize; do
    sanitize=OFF
    [ "$flavour" = build-sanitize ] && sanitize=ON
    echo "== $flavour"
    # shellcheck disable=SC2086
    cmake -S . -B "$flavour" $generator -DBUILD_TESTING=ON -DKIT_SANITIZE=$sanitize >/dev/null
    cmake --build "$flavour" -j "$jobs"
    (cd "$flavour" && ctest --output-on-failure -j "$jobs")
done
echo "== all Linux tests passed, plain and sanitized"

# The fuzz targets, a bounded time each (FUZZ_SECONDS, a minute by default).
if command -v clang++ >/dev/null 2>&1; then
    tests/fuzz/run-fuzz.sh "${FUZZ_SECONDS:-60}"
else
    echo "Fuzz targets skipped: clang++ not installed"
fi

# The same programs as Windows console programs, tested under wine.
./check-windows.sh
echo "== all tests passed"
