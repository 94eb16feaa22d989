#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   --sanitizers   afterwards runs the whole suite once more under AddressSanitizer with
#                  UndefinedBehaviorSanitizer, and once under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
sanitizers=0
for arg in "$@"; do
    case "$arg" in
        --sanitizers) sanitizers=1 ;;
        *) echo "test.sh: unknown option $arg (known: --sanitizers)" >&2; exit 2 ;;
    esac
done

"$root/tools/dev/setup.sh"
"$root/tools/dev/check_format.sh"

jobs=$(nproc)
# run_suite DIR [cmake options...]; CTEST_EXCLUDE, when set, is a regular expression of tests
# that this build does not run.
run_suite() {
    local dir=$1
    shift
    "$root/tools/dev/build.sh" "$dir" -DQVX_WERROR=ON "$@"
    local exclude=()
    if [[ -n "${CTEST_EXCLUDE:-}" ]]; then
        exclude=(-E "$CTEST_EXCLUDE")
        echo "test.sh: this build does not run the tests matching $CTEST_EXCLUDE"
    fi
    (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 "${exclude[@]}")
}

run_suite "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if ((sanitizers)); then
    supp="$root/tests/sanitizers"
    # No strict_string_checks: system libraries (xkbcommon under X) legitimately hand strndup
    # buffers that are not NUL-terminated within the string it would check.
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQVX_SANITIZE=address -DQVX_BUILD_BENCH=OFF
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
    # The tests under Xvfb stay out of the ThreadSanitizer run: Qt's X11 platform runs its own
    # uninstrumented threads (D-Bus, the painting pool), whose hand-overs the sanitizer cannot see
    # and reports as races inside Qt. Each of them runs on the offscreen platform here too, and
    # under Xvfb in the other two builds.
    CTEST_EXCLUDE='_xvfb$' run_suite "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DQVX_SANITIZE=thread -DQVX_BUILD_BENCH=OFF
fi
