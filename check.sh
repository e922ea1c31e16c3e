#!/bin/sh
# Builds the kit twice, plain and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in both builds.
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
echo "== all tests passed, plain and sanitized"
