#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: installs the Debian packages the build
# needs when they are missing, then configures and builds into $BUILD_DIR.
# Sourced, not run: it sets nothing but BUILD_DIR's contents.
set -euo pipefail

PLISK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$PLISK_ROOT/build}"

plisk_packages=(
  cmake make g++ pkg-config
  libpng-dev zlib1g-dev libjpeg62-turbo-dev libtiff-dev libdeflate-dev
  nlohmann-json3-dev libtinyobjloader-dev libtinygltf-dev libcpp-httplib-dev libfast-float-dev
  libassimp-dev libmeshoptimizer-dev libdraco-dev gltfpack draco
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
)

# What the browser tests need besides: the browser and the page's font.
# Node.js and npm come from Debian only when the machine has no npm at all.
plisk_browser_packages=(chromium fonts-dejavu-core)

plisk_install_missing() {
  plisk_install_packages "${plisk_packages[@]}"
}

# Installs chromium and the pinned npm packages of tests/browser (Playwright,
# without a browser of its own) when they are missing.
plisk_install_browser_tests() {
  local wanted=("${plisk_browser_packages[@]}")
  command -v npm >/dev/null 2>&1 || wanted+=(nodejs npm)
  plisk_install_packages "${wanted[@]}"
  local dir="$PLISK_ROOT/tests/browser"
  local pinned installed=""
  pinned="$(sed -n 's/.*"@playwright\/test": *"\([^"]*\)".*/\1/p' "$dir/package.json")"
  if [ -f "$dir/node_modules/@playwright/test/package.json" ]; then
    installed="$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$dir/node_modules/@playwright/test/package.json")"
  fi
  [ "$installed" = "$pinned" ] && return 0
  echo "Installing the browser tests' npm packages into tests/browser/node_modules" >&2
  (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
}

plisk_install_packages() {
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
      echo "These Debian packages are missing and this user cannot install them: ${missing[*]}" >&2
      echo "Install them as root (apt-get install -y ${missing[*]}) and run again." >&2
      return 1
    fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null
}

# The build's parallel jobs: PLISK_JOBS, or one per core.
plisk_jobs() { echo "${PLISK_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# Configures with the arguments given and builds; with PLISK_TARGETS set (a
# space-separated list) only those targets are built.
plisk_build() {
  local jobs
  jobs="$(plisk_jobs)"
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S "$PLISK_ROOT" -B "$BUILD_DIR" -DPLISK_WERROR="$werror" "$@" >/dev/null
  local targets=()
  for t in ${PLISK_TARGETS:-}; do targets+=(--target "$t"); done
  cmake --build "$BUILD_DIR" -j "$jobs" "${targets[@]}"
}
