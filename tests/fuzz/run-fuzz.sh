#!/bin/sh
# Builds the fuzz targets with clang in their own build directory, makes the
# seed corpora with the repository's fixture writers, and runs every target
# for a bounded time.  Any finding (a crash, a sanitizer report, a check
# that did not hold, a leak, a timeout) fails the script.
#
#   tests/fuzz/run-fuzz.sh [SECONDS]      default 60 seconds per target
#
# BUILD_DIR (default build-fuzz), WORK_DIR (default BUILD_DIR/fuzz-work) and
# FUZZ_JOBS (targets at once, default the number of cores) may be set;
# findings are left in WORK_DIR/findings/<target>/.
set -eu

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
work=${WORK_DIR:-$build/fuzz-work}
# The targets work in a directory of their own, so every path given to them
# must be absolute.
mkdir -p "$work"
work=$(cd "$work" && pwd)
targets="list_walk strip_walk add_comment description find_record"

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIT_WERROR=ON >/dev/null
cmake --build "$build" --target fuzz_targets

rm -rf "$work/seeds"
"$build/fuzz_make_seeds" "$work/seeds"

# One target a core at a time: each still has a core for its whole time.
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 1)}
fuzz_one() {
    target=$1
    corpus="$work/corpus/$target"
    findings="$work/findings/$target"
    mkdir -p "$corpus" "$findings"
    # The comment file may pass the 32768-byte chunk, so inputs may be long.
    if "$build/fuzz_$target" -max_total_time="$seconds" -max_len=70000 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$work/seeds/$target" \
        >"$work/$target.log" 2>&1; then
        echo ok >"$work/$target.result"
    else
        echo failed >"$work/$target.result"
    fi
}

running=0
for target in $targets; do
    echo "== fuzz_$target: $seconds s"
    rm -f "$work/$target.result"
    fuzz_one "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait
        running=0
    fi
done
wait

failed=""
for target in $targets; do
    if [ "$(cat "$work/$target.result" 2>/dev/null)" = ok ]; then
        echo "-- fuzz_$target"
        grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added)' \
            "$work/$target.log" || true
    else
        echo "-- fuzz_$target: FINDING"
        tail -n 40 "$work/$target.log"
        failed="$failed $target"
    fi
done

if [ -n "$failed" ]; then
    echo "fuzz findings in:$failed (inputs in $work/findings)"
    exit 1
fi
echo "fuzz: no findings in $seconds s per target"
