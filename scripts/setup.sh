#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: installs the Debian packages the build
# needs when they are missing, then configures and builds into $BUILD_DIR.
# Sourced, not run: it sets nothing but BUILD_DIR's contents. Each step says
# on standard error what it does; the output of apt-get, npm and the build
# goes to a log that is shown when the step fails.
set -euo pipefail

PLISK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$PLISK_ROOT/build}"

# Installed without their recommended packages: none of those is needed.
plisk_packages=(
  cmake make g++ pkg-config
  libpng-dev zlib1g-dev libjpeg62-turbo-dev libtiff-dev libdeflate-dev
  libwebp-dev libopenexr-dev libstb-dev
  nlohmann-json3-dev libtinyobjloader-dev libboost-dev libfast-float-dev
  libassimp-dev libmeshoptimizer-dev libdraco-dev gltfpack draco
  libjs-three
  libgtest-dev libgmock-dev
  python3-dev python3-numpy python3-pybind11
  clang libclang-rt-14-dev
)

# What the browser tests need besides: the browser and the page's font.
# Node.js and npm come from Debian only when the machine has no npm at all;
# ca-certificates lets npm reach the registry (nodejs only recommends it).
plisk_browser_packages=(chromium fonts-dejavu-core ca-certificates)

# The Node.js that runs the browser tests when the machine's is missing or
# older than the pinned Playwright needs: the npm registry's node-linux-ARCH
# package (its bin/node), checked against these digests as npm checks a
# locked package, and unpacked into tests/browser/.node (tests/browser/run.sh
# prefers it to the machine's node).
plisk_node_version=20.20.2
plisk_node_integrity_x64="sha512-PeHQM8wAdmHtZA1mBocygZxs5LiUWtsJezQTkBd0iY987KpGrD1O2tVEydvMZiuXceRanxt7rjTnDEBwOPujoQ=="
plisk_node_integrity_arm64="sha512-LCXJnNTFiyGuYBw2gZSI5OBFMbkjAPt8sqD/NKrWoE2QmDgSubTqFng6GaNJ9EJ8HpxBMGcWWpbbcs4Vo+CnGg=="

plisk_say() { echo "$*" >&2; }

plisk_install_missing() {
  plisk_install_packages "${plisk_packages[@]}"
}

# Installs chromium, a Node.js that the pinned Playwright runs on, and the
# pinned npm packages of tests/browser (Playwright, without a browser of its
# own) when they are missing.
plisk_install_browser_tests() {
  local wanted=("${plisk_browser_packages[@]}")
  command -v npm >/dev/null 2>&1 || wanted+=(nodejs npm)
  plisk_install_packages "${wanted[@]}"
  local dir="$PLISK_ROOT/tests/browser"
  plisk_browser_node "$dir"
  # node_modules holds what package-lock.json pins once npm ci has run with
  # it; the copy npm ci left beside the packages says which lock that was.
  local stamp="$dir/node_modules/.plisk-package-lock.json"
  if [ -f "$dir/node_modules/@playwright/test/package.json" ] && cmp -s "$dir/package-lock.json" "$stamp"; then
    return 0
  fi
  plisk_say "Installing the browser tests' npm packages into tests/browser/node_modules (npm ci)"
  # npm runs on the tests' node, so that its engine checks are theirs.
  plisk_logged "npm ci" "$BUILD_DIR/npm-ci.log" plisk_npm "$dir" "$(dirname "$plisk_node")" \
    ci --no-audit --no-fund --engine-strict
  cp "$dir/package-lock.json" "$stamp"
}

# Runs npm with the arguments after $2 in folder $1, on the node in folder $2
# (or the first on PATH when $2 is empty), with no browser download, and
# trusting the machine's certificates as Debian's node does: one from the
# registry trusts only the list it carries.
plisk_npm() {
  local dir="$1" bin="$2" certificates="${NODE_EXTRA_CA_CERTS:-}"
  shift 2
  if [ -z "$certificates" ] && [ -f /etc/ssl/certs/ca-certificates.crt ]; then
    certificates=/etc/ssl/certs/ca-certificates.crt
  fi
  (
    cd "$dir" || exit 1
    export PATH="${bin:+$bin:}$PATH" NODE_EXTRA_CA_CERTS="$certificates" PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
    exec npm "$@"
  )
}

# The lowest Node.js version that the packages of a package-lock.json accept,
# from their "engines" (of the form ">=X[.Y[.Z]]"), as X.Y.Z; 0.0.0 if none
# says.
plisk_node_needed() {
  # shellcheck disable=SC2016 # the script is JavaScript, its ${} its own
  node -e '
    const lock = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    let needed = [0, 0, 0];
    for (const [name, entry] of Object.entries(lock.packages || {})) {
      const range = entry.engines && entry.engines.node;
      if (!range) continue;
      const m = /^>=\s*(\d+)(?:\.(\d+))?(?:\.(\d+))?$/.exec(range.trim());
      if (!m) {
        console.error(`${name} needs Node.js "${range}", a range this check does not read`);
        process.exit(1);
      }
      const v = [+m[1], +(m[2] || 0), +(m[3] || 0)];
      if ((v[0] - needed[0] || v[1] - needed[1] || v[2] - needed[2]) > 0) needed = v;
    }
    console.log(needed.join("."));' "$1"
}

# Whether version $1 (X.Y.Z) is at least version $2.
plisk_version_at_least() {
  [ "$(printf '%s\n%s\n' "$2" "$1" | sort -V | head -n1)" = "$2" ]
}

# Whether the node binary $1 runs and is at least version $2.
plisk_node_at_least() {
  local have
  have="$("$1" --version 2>/dev/null)" || return 1
  plisk_version_at_least "${have#v}" "$2"
}

# Sets plisk_node to the node that runs the browser tests of folder $1: its
# own .node when that is the pinned one and new enough, else the machine's
# when new enough, else the pinned one, fetched into .node.
plisk_browser_node() {
  local dir="$1" needed
  needed="$(plisk_node_needed "$dir/package-lock.json")"
  local own="$dir/.node/bin/node" machine
  machine="$(command -v node || true)"
  if plisk_node_at_least "$own" "$needed" && [ "$("$own" --version)" = "v$plisk_node_version" ]; then
    plisk_node="$own"
    return 0
  fi
  if [ -n "$machine" ] && plisk_node_at_least "$machine" "$needed"; then
    plisk_node="$machine"
    return 0
  fi
  local seen="no node"
  [ -n "$machine" ] && seen="node $("$machine" --version 2>/dev/null || echo '(broken)')"
  if ! plisk_version_at_least "$plisk_node_version" "$needed"; then
    plisk_say "The browser tests need Node.js ${needed%.0.0} or later (package-lock.json); this machine has $seen"
    plisk_say "and scripts/setup.sh pins Node.js $plisk_node_version: pin a newer one there."
    return 1
  fi
  plisk_say "Fetching Node.js $plisk_node_version into tests/browser/.node: the browser tests need ${needed%.0.0} or later, this machine has $seen"
  plisk_fetch_node "$dir/.node"
  plisk_node="$own"
}

# Fetches the pinned node-linux-ARCH package with npm, checks it against its
# pinned digest and unpacks bin/node into folder $1, replacing what is there.
plisk_fetch_node() (
  local target="$1" arch integrity
  case "$(uname -m)" in
    x86_64) arch=x64 integrity="$plisk_node_integrity_x64" ;;
    aarch64) arch=arm64 integrity="$plisk_node_integrity_arm64" ;;
    *)
      plisk_say "No Node.js is pinned for $(uname -m): install Node.js 20 or later and run again."
      return 1
      ;;
  esac
  local work
  work="$(mktemp -d "$target.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  local package="node-linux-$arch@$plisk_node_version"
  plisk_logged "npm pack $package" "$BUILD_DIR/npm-pack.log" plisk_npm "$work" "" pack "$package" --silent || return 1
  local tarball="$work/node-linux-$arch-$plisk_node_version.tgz" digest
  digest="$(node -e '
    const data = require("fs").readFileSync(process.argv[1]);
    console.log("sha512-" + require("crypto").createHash("sha512").update(data).digest("base64"));' "$tarball")" || return 1
  if [ "$digest" != "$integrity" ]; then
    plisk_say "$package from the registry is not the one pinned in scripts/setup.sh:"
    plisk_say "  its digest is $digest, pinned $integrity"
    return 1
  fi
  tar -xzf "$tarball" -C "$work" package/bin/node package/LICENSE || return 1
  "$work/package/bin/node" --version >/dev/null || return 1
  rm -rf "$target" && mv "$work/package" "$target"
)

# Runs a command with its output in log file $2; when it fails, shows the end
# of the log and says what failed ($1).
plisk_logged() {
  local what="$1" log="$2"
  shift 2
  mkdir -p "$(dirname "$log")"
  if "$@" >"$log" 2>&1; then return 0; fi
  tail -n 30 "$log" >&2
  plisk_say "$what failed; its whole output is in $log"
  return 1
}

plisk_install_packages() {
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
      plisk_say "These Debian packages are missing and this user cannot install them: ${missing[*]}"
      plisk_say "Install them as root (apt-get install -y --no-install-recommends ${missing[*]}) and run again."
      return 1
    fi
  fi
  local packages="${#missing[@]} Debian packages"
  [ ${#missing[@]} -eq 1 ] && packages="1 Debian package"
  plisk_say "Installing $packages with apt-get (a minute or more): ${missing[*]}"
  local log
  log="$(mktemp "${TMPDIR:-/tmp}/plisk-apt.XXXXXX.log")"
  plisk_logged "apt-get update" "$log" "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  plisk_logged "apt-get install" "$log" "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  rm -f "$log"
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
  cmake -S "$PLISK_ROOT" -B "$BUILD_DIR" -DPLISK_WERROR="$werror" "$@" >/dev/null || return
  local targets=()
  for t in ${PLISK_TARGETS:-}; do targets+=(--target "$t"); done
  cmake --build "$BUILD_DIR" -j "$jobs" "${targets[@]}"
}

# plisk_build with one line before ($1 says what is built) and one after, the
# build's progress in $BUILD_DIR/build.log; compiler messages still show.
plisk_build_quietly() {
  local what="$1"
  shift
  mkdir -p "$BUILD_DIR"
  local log="$BUILD_DIR/build.log" start=$SECONDS
  plisk_say "Building $what in ${BUILD_DIR/#"$PWD"\//}/ on $(plisk_jobs) cores (a minute or more the first time)"
  if ! plisk_build "$@" >"$log"; then
    plisk_say "The build failed; its whole output is in $log"
    return 1
  fi
  plisk_say "Built in $((SECONDS - start)) s"
}
