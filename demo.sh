#!/bin/sh
# The kit at work on a demo board it makes for itself.
set -eu
cd "$(dirname "$0")"
generator=
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
# shellcheck disable=SC2086
cmake -S . -B build $generator >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
bin=build

echo "== isgif: is this upload a GIF picture?  (exit status 0: yes)"
for name in pic.gif D:\\UPLOAD\\SUNSET.GIF Pic.Gif PIC.GIFX README.TXT PICGIF PIC.JPG; do
    if "$bin/isgif/isgif" "$name"; then answer="0 - a GIF name"; else answer="1 - not a GIF name"; fi
    printf '  isgif %-22s -> %s\n' "$name" "$answer"
done
