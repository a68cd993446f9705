#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
# Extra arguments go to cmake's configure step (e.g. -DPLISK_SANITIZE=ON).
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
plisk_install_missing
plisk_install_browser_tests
plisk_build "$@"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)"
