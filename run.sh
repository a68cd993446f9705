#!/usr/bin/env bash
# Installs what is missing, builds, and draws a template of the bundled
# example scene. Arguments go to tavo-host in place of the defaults.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
plisk_install_missing
# The tool and the module only: the test suites are test.sh's to build.
PLISK_TARGETS="tavo-host plisk2" plisk_build_quietly "tavo-host and plisk2.p"

if [ $# -eq 0 ]; then
  mkdir -p "$PLISK_ROOT/out"
  set -- "$PLISK_ROOT/examples/crate/crate.obj" --layer "Wood/Color/UVMap: crate.png" --from-image-map \
    --background "Copy Image Map" --edge-color 255,255,0 --save-as "$PLISK_ROOT/out/plisked.png"
  plisk_say "Drawing the template of examples/crate/crate.obj's Wood surface"
fi
"$BUILD_DIR/tavo-host" "$@"
