#!/usr/bin/env bash
# Runs the browser tests from ctest. Without chromium or the npm packages
# (installed by test.sh through scripts/setup.sh) the tests are skipped with
# ctest's skip code, except under CI=true, where that is a failure. The node
# is tests/browser/.node's when test.sh fetched one (the machine's was missing
# or too old), else the machine's.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
chromium="${CHROMIUM:-/usr/bin/chromium}"
node="$here/.node/bin/node"
[ -x "$node" ] || node="$(command -v node || true)"
missing=""
[ -n "$node" ] || missing="node"
[ -x "$chromium" ] || missing="${missing:+$missing, }$chromium"
[ -f "$here/node_modules/@playwright/test/package.json" ] || missing="${missing:+$missing, }$here/node_modules"
if [ -n "$missing" ]; then
  if [ "${CI:-}" = "true" ]; then
    echo "browser tests: missing $missing; ./test.sh installs them" >&2
    exit 1
  fi
  echo "browser tests skipped: missing $missing (./test.sh installs them)"
  exit 77
fi
cd "$here"
exec "$node" node_modules/@playwright/test/cli.js test --config playwright.config.js "$@"
