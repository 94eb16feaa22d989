#!/usr/bin/env bash
# cross_test.sh BUILD_DIR: builds the pixel pipeline and its tests for aarch64 (cmake/cross/) in
# BUILD_DIR and runs them under qemu-user. Exits 77 (skipped) when the cross compiler, qemu or
# GoogleTest's sources are missing (tools/dev/setup.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:?usage: cross_test.sh BUILD_DIR}
missing=()
command -v aarch64-linux-gnu-g++ >/dev/null || missing+=("aarch64-linux-gnu-g++ (g++-aarch64-linux-gnu)")
command -v qemu-aarch64 >/dev/null || missing+=("qemu-aarch64 (qemu-user)")
[[ -d /usr/aarch64-linux-gnu/lib ]] || missing+=("/usr/aarch64-linux-gnu/lib (libc6-dev-arm64-cross)")
[[ -f /usr/src/googletest/CMakeLists.txt ]] || missing+=("/usr/src/googletest (googletest)")
if ((${#missing[@]})); then
    echo "cross_test: skipped, missing: ${missing[*]}"
    exit 77
fi
cmake -S "$root/cmake/cross/pixel" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/cross/aarch64-linux-gnu.cmake" >/dev/null
cmake --build "$build" -j "${CROSS_JOBS:-4}" --target pixel_pipeline_test
cd "$build" && ctest --output-on-failure
