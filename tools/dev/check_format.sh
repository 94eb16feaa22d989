#!/usr/bin/env bash
# check_format.sh: fails, naming the files, when a tracked C or C++ source differs from what the
# tree's .clang-format makes of it. Fix with: clang-format -i FILE...
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
if ! command -v clang-format >/dev/null; then
    echo "check_format: clang-format is missing (tools/dev/setup.sh installs it)" >&2
    exit 1
fi
# One clang-format per file, several at once; each prints its file's name when it differs.
mapfile -t unformatted < <(git ls-files -z --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h' |
    xargs -0 -r -P "$(nproc)" -n 8 sh -c 'for f; do [ -f "$f" ] || continue;
        clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done' check | sort)
if ((${#unformatted[@]})); then
    echo "check_format: these files are not formatted with .clang-format:" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    echo "fix with: clang-format -i ${unformatted[*]}" >&2
    exit 1
fi
echo "check_format: every source is formatted"
