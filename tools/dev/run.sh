#!/usr/bin/env bash
# Installs what is missing, builds, and opens the viewer on the simulated camera.
# Extra simulator options may follow, e.g.: tools/dev/run.sh speed=full
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
"$root/tools/dev/setup.sh"
"$root/tools/dev/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
options=${1:-}
export QVX_CAMERA=${QVX_CAMERA:-sim${options:+:$options}}
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run.sh: no display; start one (e.g. Xvfb :1 & export DISPLAY=:1) or run under xvfb-run" >&2
    exit 1
fi
exec "$root/build/viewer/qvxview"
