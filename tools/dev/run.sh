#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the simulated camera.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
"$root/tools/dev/setup.sh"
"$root/tools/dev/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
export QVX_CAMERA=${QVX_CAMERA:-sim}
"$root/build/tools/qvxcam" status
"$root/build/tools/qvxcam" zoom tele 800
