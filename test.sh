#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
# Extra arguments go to cmake's configure step (e.g. -DPLISK_SANITIZE=ON).
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
plisk_install_missing
plisk_install_browser_tests
plisk_build_quietly "tavo-host, plisk2.p and the test suites" "$@"
tests="$(ctest --test-dir "$BUILD_DIR" -N | sed -n 's/^Total Tests: *//p')"
plisk_say "Running the $tests tests on $(plisk_jobs) cores (about a minute)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(plisk_jobs)"
