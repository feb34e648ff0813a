#!/usr/bin/env bash
# The longest functions of the product and the simulator, from the first line of a definition to
# its closing brace (a universal-ctags count). Files that hold only data tables (*_tables.cpp)
# are left out.
#   scripts/longest-functions.sh                 the ten longest of app/, eve_layer/, platform/, sim/
#   scripts/longest-functions.sh -n 20           the twenty longest
#   scripts/longest-functions.sh --limit 120     also exit 1 when one is longer than 120 lines
#                                                (-n 0: only that)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
count=10
limit=
while [ $# -gt 0 ]; do
    case $1 in
    -n) count=$2; shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    *) echo "usage: $0 [-n COUNT] [--limit LINES]" >&2; exit 2 ;;
    esac
done
command -v ctags >/dev/null || { echo "$0: needs ctags (Debian package universal-ctags)" >&2; exit 2; }

cd "$top"
lengths=$(ctags -R --languages=C++ --kinds-C++=f --fields=+ne -x --extras=-q \
    --_xformat='%{end}	%n	%F	%{scope}	%N' app eve_layer platform sim |
    awk -F'\t' '$1 ~ /^[0-9]+$/ && $3 !~ /_tables\.cpp$/ {
        printf "%5d  %s:%d  %s%s\n", $1 - $2 + 1, $3, $2, ($4 == "" ? "" : $4 "::"), $5 }' |
    sort -rn)
if [ "$count" -gt 0 ]; then
    echo "$lengths" | head -n "$count" || true
fi
if [ -n "$limit" ]; then
    over=$(echo "$lengths" | awk -v limit="$limit" '$1 > limit')
    if [ -n "$over" ]; then
        echo "functions longer than $limit lines:" >&2
        echo "$over" >&2
        exit 1
    fi
fi
