#!/bin/sh
# What the READMEs show and the files the kit ships must be the same
# bytes: the upload script in README.md and docs/upload-note, UPLOAD.BAT in
# the Windows README and docs/windows/UPLOAD.BAT, and the road in the five
# manual pages, one road everywhere.
#
#   tests/package/check-readme-copies.sh SOURCE_DIR
set -eu
[ $# = 1 ] || { echo "usage: $0 SOURCE_DIR" >&2; exit 2; }
top=$1
failed=0
work=$(mktemp -d "${TMPDIR:-/tmp}/gif-note-kit-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The sh block of README.md that begins with the upload script's name.
awk '/^```sh$/ { block = ""; inside = 1; next }
     /^```$/ && inside { inside = 0; if (block ~ /^#!\/bin\/sh\n# upload-note /) printf "%s", block; next }
     inside { block = block $0 "\n" }' "$top/README.md" >"$work/upload-note"
diff -u "$top/docs/upload-note" "$work/upload-note" ||
    { echo "README.md: the upload script differs from docs/upload-note"; failed=1; }

# The indented copy of UPLOAD.BAT in the Windows README.
awk '/^    @ECHO OFF$/ { inside = 1 }
     inside && !/^    / { inside = 0 }
     inside { print substr($0, 5) }' "$top/docs/windows/README.txt.in" >"$work/UPLOAD.BAT"
diff -u "$top/docs/windows/UPLOAD.BAT" "$work/UPLOAD.BAT" ||
    { echo "docs/windows/README.txt.in: UPLOAD.BAT differs from docs/windows/UPLOAD.BAT"; failed=1; }

# The road in the manual pages' examples.
for page in "$top"/docs/man/*.1; do
    sed -n "/^gif='D:/,/^noteclr SUNSET.GIF/p" "$page" >"$work/$(basename "$page").road"
done
for road in "$work"/*.road; do
    cmp -s "$work/pixnote.1.road" "$road" ||
        { echo "$(basename "$road" .road): its road differs from pixnote.1's"; diff -u "$work/pixnote.1.road" "$road"; failed=1; }
done
grep -q 'pixnote \\-ad "$gif"' "$work/pixnote.1.road" ||
    { echo "pixnote.1: the road does not add with -ad as the upload script does"; failed=1; }

[ "$failed" = 0 ] || exit 1
echo "README copies: the upload script, UPLOAD.BAT and the manual pages' road agree"
