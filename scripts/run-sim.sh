#!/usr/bin/env bash
# Builds the program and runs one calibration against the simulated controller, with the
# simulated user tapping. Arguments are passed to evesim (e.g. --chip EVE_1, --user bad).
# The settings go to a scratch configuration directory, never to your own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=$top/build
"$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qx-calibration.XXXXXX")
export XDG_CONFIG_HOME=$scratch/config
trace=$scratch/trace.txt
status=0
"$BUILD_DIR/bin/evesim" --trace "$trace" "$@" -- "$BUILD_DIR/bin/qx-displaycalibration" || status=$?
echo
echo "exit status: $status"
echo "screens drawn (from the trace):"
grep -o 'CMD .* TEXT .*' "$trace" | sed 's/^CMD [^ ]* /  /' || true
settings=$XDG_CONFIG_HOME/Velmora/embeddedDisplay.conf
if [ -f "$settings" ]; then
    echo "settings stored in $settings:"
    sed 's/^/  /' "$settings"
else
    echo "no settings stored"
fi
echo "full trace: $trace"
echo "on a board the same binary runs without the simulator: $BUILD_DIR/bin/qx-displaycalibration (see README)"
exit $status
