#!/usr/bin/env bash
# Opens the viewer on the simulated camera: checks for a display, installs what the programs need
# (tools/dev/packages-programs.txt) when it is missing, and builds the programs alone (qvxview,
# qvxavicap, qvxcam) into build/, without the tests and benchmarks.
# Extra simulator options may follow, e.g.: tools/dev/run.sh speed=full
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run.sh: no display; run it in a desktop session, or start an X server first" \
        "(e.g. Xvfb :1 & export DISPLAY=:1) or run it under xvfb-run" >&2
    exit 1
fi
"$root/tools/dev/setup.sh" programs
build="$root/build"
# Configured once; an older build/ configured with the tests keeps them, but only the programs
# are built here.
if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQVX_BUILD_TESTS=OFF -DQVX_BUILD_BENCH=OFF -DQVX_BUILD_SANE=OFF
fi
cmake --build "$build" -j "$(nproc)" --target qvxview qvxavicap qvxcam
options=${1:-}
export QVX_CAMERA=${QVX_CAMERA:-sim${options:+:$options}}
exec "$build/viewer/qvxview"
