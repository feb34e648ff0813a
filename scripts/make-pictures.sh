#!/usr/bin/env bash
# Remakes the README's pictures of the panel (docs/pictures/) from the real program under the
# simulator: the calibration screens, a verification target, each failure screen the program
# can be brought to from outside and three frames of the logo; and from eve-widgets-demo a screen
# of the coprocessor's widgets and a photo loaded with LOADIMAGE.
#
#   scripts/make-pictures.sh        builds (build/) and writes docs/pictures/*.png
#
# BUILD_DIR selects another build. The settings go to a scratch directory, never to your own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$top/build}
"$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
evesim=$BUILD_DIR/bin/evesim
qx=$BUILD_DIR/bin/qx-displaycalibration
out=$top/docs/pictures
mkdir -p "$out"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qx-pictures.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config

# The run's last picture, whatever the program's status.
screenshot() { # NAME EVESIM-OPTIONS...
    local name=$1
    shift
    "$evesim" --screenshot "$out/$name.png" "$@" -- "$qx" 2>/dev/null || true
}

# A good run: frame 1 is the bring-up's clear, frames 2 to 4 the prompt with each dot.
"$evesim" --frames "$scratch/run" --screenshot "$out/well-done.png" -- "$qx" 2>/dev/null
cp "$scratch/run/frame-00002.png" "$out/calibration-first-dot.png"
cp "$scratch/run/frame-00003.png" "$out/calibration-second-dot.png"
"$evesim" --frames "$scratch/check" --tap-delay 0 -- "$qx" --verify 2>/dev/null
cp "$scratch/check/frame-00005.png" "$out/verification-target.png" # after the third dot
# --points 9: frame 1 is the bring-up's clear, then one frame a target.
"$evesim" --frames "$scratch/points" --tap-delay 0 -- "$qx" --points 9 2>/dev/null
cp "$scratch/points/frame-00003.png" "$out/points-target.png" # the second of nine

screenshot calibration-failed --user bad --tap-delay 0
screenshot calibration-timed-out --user never --call-us 10000
screenshot display-failure --fault cmd-fault=CALIBRATE
# --verify with a user who misses the second dot: inaccurate three times over.
"$evesim" --screenshot "$out/calibration-inaccurate.png" --user misclick --tap-delay 0 \
    --frames "$scratch/verify" -- "$qx" --verify 2>/dev/null || true

# Logo frame n is picture n + 2 (after the bring-up's clear); frame 119 is the last.
"$evesim" --frames "$scratch/logo" -- "$BUILD_DIR/bin/eve-logo-demo" >/dev/null
for n in 0 60 119; do
    cp "$scratch/logo/$(printf 'frame-%05d.png' $((n + 2)))" "$out/$(printf 'logo-frame-%03d.png' "$n")"
done
# The widgets, and a photo-like JPEG of the panel's size decoded by the coprocessor.
"$evesim" --screenshot "$out/widgets.png" -- "$BUILD_DIR/bin/eve-widgets-demo" >/dev/null
"$BUILD_DIR/bin/eve-sample-image" "$scratch/photo.jpg"
"$evesim" --screenshot "$out/loaded-image.png" -- "$BUILD_DIR/bin/eve-widgets-demo" \
    --image "$scratch/photo.jpg" >/dev/null
ls "$out"
