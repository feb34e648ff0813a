#!/usr/bin/env bash
# The tree's form, as CI holds it: every C++ source formatted as .clang-format says, and no
# function of app/, eve_layer/, platform/ or sim/ longer than 120 lines (data tables aside).
#   scripts/check-style.sh          check; exit 1 naming what is off
#   scripts/check-style.sh --fix    reformat the sources in place, then check
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
cd "$top"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${sources[@]}"
fi
status=0
clang-format --dry-run --Werror "${sources[@]}" || { echo "check-style: run scripts/check-style.sh --fix" >&2; status=1; }
scripts/longest-functions.sh -n 0 --limit 120 || status=1
exit $status
