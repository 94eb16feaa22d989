#!/usr/bin/env bash
# setup.sh [programs|tests]: installs the Debian packages that are missing, as root directly or
# through sudo for a normal user. Installs nothing when everything is present.
#   programs   what the programs need to be built and run (packages-programs.txt): the run command
#   tests      that and what the tests, checks and benchmarks need (packages.txt): the default,
#              the test command
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

case "${1:-tests}" in
    programs) lists=("$here/packages-programs.txt") ;;
    tests) lists=("$here/packages-programs.txt" "$here/packages.txt") ;;
    *) echo "setup: unknown list ${1} (known: programs, tests)" >&2; exit 2 ;;
esac

missing=()
while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done < <(cat "${lists[@]}" | sort -u)

if ((${#missing[@]} == 0)); then
    exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "setup: missing packages (${missing[*]}) and no sudo to install them; install them as root" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
