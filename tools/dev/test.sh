#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   --sanitizers   afterwards runs the whole suite once more under AddressSanitizer with
#                  UndefinedBehaviorSanitizer built by clang, and once under ThreadSanitizer
#                  built by GCC (the compiler of the normal build).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
sanitizers=0
for arg in "$@"; do
    case "$arg" in
        --sanitizers) sanitizers=1 ;;
        *) echo "test.sh: unknown option $arg (known: --sanitizers)" >&2; exit 2 ;;
    esac
done

"$root/tools/dev/setup.sh" tests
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

# Every parser of outside bytes under libFuzzer (cmake/fuzz.cmake): a clang build of its own that
# builds only the fuzz targets and what they link, then runs each for QVX_FUZZ_SECONDS (10 s,
# all at once) over its corpus in tests/fuzz/corpus/. A crash, leak, time-out or sanitizer report
# fails the run; its input is left in build-fuzz/fuzz/TARGET/.
fuzz_dir="$root/build-fuzz"
cmake -S "$root" -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVX_WERROR=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQVX_FUZZ=ON -DQVX_BUILD_BENCH=OFF
cmake --build "$fuzz_dir" -j "$jobs" --target qvx_fuzzers
(cd "$fuzz_dir" && ctest -L '^fuzz$' --output-on-failure -j "$jobs")
if ((sanitizers)); then
    supp="$root/tests/sanitizers"
    # No strict_string_checks: system libraries (xkbcommon under X) legitimately hand strndup
    # buffers that are not NUL-terminated within the string it would check.
    # intercept_tls_get_addr=0: clang 14's runtime takes a block of dynamic thread-local storage
    # that happens to start 16 bytes into a page for one with an old glibc's header and reads the
    # two words before it as an address and a length; the leak checker's tracer then crashes at
    # the program's exit ("Tracer caught signal 11") after every test has passed, now and then.
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # Clang for this one: its UndefinedBehaviorSanitizer checks more than GCC's (a pointer sum
    # that wraps, a call through a function pointer of the wrong type), and its AddressSanitizer
    # caught a use of a destroyed object that GCC's let pass. Both compilers take the same
    # warning flags clean, so -Werror stays the same for both. A folder configured by another
    # compiler is configured afresh.
    asan="$root/build-asan"
    if [[ -f "$asan/CMakeCache.txt" ]] &&
        ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$asan/CMakeCache.txt"; then
        echo "test.sh: $asan was configured with another compiler; configuring it afresh with clang"
        rm -rf "$asan"
    fi
    run_suite "$asan" -DCMAKE_BUILD_TYPE=Debug -DQVX_SANITIZE=address -DQVX_BUILD_BENCH=OFF \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
    # The tests under Xvfb stay out of the ThreadSanitizer run: Qt's X11 platform runs its own
    # uninstrumented threads (D-Bus, the painting pool), whose hand-overs the sanitizer cannot see
    # and reports as races inside Qt. Each of them runs on the offscreen platform here too, and
    # under Xvfb in the other two builds.
    CTEST_EXCLUDE='_xvfb$' run_suite "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DQVX_SANITIZE=thread -DQVX_BUILD_BENCH=OFF
fi
