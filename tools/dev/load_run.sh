#!/usr/bin/env bash
# Runs a built test folder's whole suite several times with every core kept busy beside it, to
# show that no test's outcome hangs on an idle machine. Not part of the test command: it takes
# the machine for as long as it runs.
#
#   tools/dev/load_run.sh BUILD_FOLDER [ROUNDS] [ctest options...]
#
# The sanitizer folders want the environment tools/dev/test.sh sets for them (ASAN_OPTIONS,
# TSAN_OPTIONS, and -E '_xvfb$' for the thread-sanitizer build). Exits non-zero after the first
# round that fails; its output stays in BUILD_FOLDER/Testing/Temporary/LastTest.log.
set -euo pipefail

if (($# < 1)); then
    echo "usage: $0 BUILD_FOLDER [ROUNDS] [ctest options...]" >&2
    exit 1
fi
build=$1
rounds=${2:-5}
shift $(($# < 2 ? 1 : 2))
if ! command -v stress-ng >/dev/null; then
    echo "load_run: stress-ng is missing (tools/dev/setup.sh installs it)" >&2
    exit 1
fi
cores=$(nproc)
stress-ng --cpu "$cores" --timeout 0 --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null || true' EXIT

for ((round = 1; round <= rounds; round++)); do
    start=$(date +%s)
    if ! (cd "$build" && ctest -j "$cores" --timeout 900 --output-on-failure "$@" >"load_run_$round.log" 2>&1); then
        echo "load_run: round $round of $rounds failed; see $build/load_run_$round.log" >&2
        grep -A20 'The following tests FAILED' "$build/load_run_$round.log" >&2 || true
        exit 1
    fi
    summary=$(grep -E 'tests passed' "$build/load_run_$round.log")
    echo "load_run: round $round of $rounds: $summary in $(($(date +%s) - start)) s, load $(cut -d' ' -f1 /proc/loadavg)"
done
