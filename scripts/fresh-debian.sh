#!/usr/bin/env bash
# Tries the README's set-up as a newcomer would: a minimal Debian 12
# (debootstrap --variant=minbase bookworm, then git and ca-certificates), a
# clone of the repository in it, and ./run.sh then ./test.sh in a chroot.
# Fails when either fails, when run.sh drew no image, or when the browser
# tests did not pass (ctest skips them when something they need is missing).
# Run as root; it takes several minutes, so CI does not run it.
#
#   scripts/fresh-debian.sh REPOSITORY [BRANCH]
#
# REPOSITORY is anything git clone takes (a folder, a bundle, a URL); BRANCH
# defaults to the repository's own. The root is made in a new folder under
# FRESH_PARENT (default /var/tmp) and removed at the end unless FRESH_KEEP=1.
# The script runs in a mount namespace of its own, and unmounts what it
# mounted on any exit before anything is removed.
#
# Environment handed into the chroot: PLISK_JOBS when set (the build's and the
# suite's jobs), and NODE_EXTRA_CA_CERTS as a copy of this machine's
# certificate bundle (FRESH_CERTIFICATES, default
# /etc/ssl/certs/ca-certificates.crt), for networks whose registry
# certificates a fresh Debian does not trust; FRESH_CERTIFICATES= hands in
# none. FRESH_MIRROR is the Debian mirror (default http://deb.debian.org/debian).
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: scripts/fresh-debian.sh REPOSITORY [BRANCH]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "scripts/fresh-debian.sh: run as root (debootstrap, mount and chroot need it)" >&2
  exit 1
fi
if [ -z "${FRESH_IN_NAMESPACE:-}" ]; then
  FRESH_IN_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

repository="$1"
branch="${2:-}"
mirror="${FRESH_MIRROR:-http://deb.debian.org/debian}"
certificates="${FRESH_CERTIFICATES-/etc/ssl/certs/ca-certificates.crt}"
say() { echo "=== $*"; }

if ! command -v debootstrap >/dev/null 2>&1; then
  say "installing debootstrap on this machine"
  apt-get update -q >/dev/null
  apt-get install -y -q debootstrap >/dev/null
fi

root="$(mktemp -d "${FRESH_PARENT:-/var/tmp}/plisk-fresh.XXXXXX")"
chmod 755 "$root"
mounted=()
step_group=""
cleanup() {
  local status=$? i
  if [ -n "$step_group" ]; then
    kill -TERM -- "-$step_group" 2>/dev/null || true
    for ((i = 0; i < 20; i++)); do
      kill -0 -- "-$step_group" 2>/dev/null || break
      sleep 0.5
    done
    kill -KILL -- "-$step_group" 2>/dev/null || true
  fi
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || status=1
  done
  if findmnt -rn -o TARGET | grep -q "^$root/"; then
    echo "scripts/fresh-debian.sh: mounts are left under $root; not removing it" >&2
    exit 1
  fi
  if [ "${FRESH_KEEP:-}" = 1 ]; then
    echo "The root is kept in $root" >&2
  else
    rm -rf --one-file-system "$root" "$root.debootstrap.log"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mount_in() {
  mount "$@"
  mounted+=("${*: -1}")
}
# Runs a command in a process group of its own and waits for it; a signal to
# this script ends the whole group before the mounts are taken down.
step() {
  setsid "$@" &
  step_group=$!
  local status=0
  wait "$step_group" || status=$?
  step_group=""
  return "$status"
}
# Runs a step with its output in log file $1, shown when it fails.
quiet_step() {
  local log="$1"
  shift
  step "$@" >"$log" 2>&1 || {
    tail -n 20 "$log" >&2
    exit 1
  }
}

start=$SECONDS
say "debootstrap --variant=minbase bookworm into $root"
quiet_step "$root.debootstrap.log" debootstrap --variant=minbase bookworm "$root" "$mirror"
rm -f "$root.debootstrap.log"

mount_in -t proc proc "$root/proc"
mount_in -t sysfs sysfs "$root/sys"
mount_in --bind /dev "$root/dev"
mount_in --bind /dev/pts "$root/dev/pts"
mount_in -t tmpfs -o mode=1777 shm "$root/dev/shm"

environment=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb)
[ -n "${PLISK_JOBS:-}" ] && environment+=(PLISK_JOBS="$PLISK_JOBS")
if [ -n "$certificates" ]; then
  cp "$certificates" "$root/root/host-certificates.crt"
  environment+=(NODE_EXTRA_CA_CERTS=/root/host-certificates.crt)
fi
in_root=(chroot "$root" /usr/bin/env -i "${environment[@]}")

say "apt-get install git ca-certificates"
quiet_step "$root/apt.log" "${in_root[@]}" sh -c 'apt-get update -q && apt-get install -y -q git ca-certificates'

say "git clone $repository${branch:+ (branch $branch)}"
git clone -q --no-hardlinks ${branch:+--branch "$branch"} "$repository" "$root/root/plisk"
git -C "$root/root/plisk" log -1 --format='    at %h %s'
packages_before="$("${in_root[@]}" dpkg-query -W -f='.\n' | wc -l)"
ready=$SECONDS

say "./run.sh"
step "${in_root[@]}" sh -c 'cd /root/plisk && ./run.sh'
[ -s "$root/root/plisk/out/plisked.png" ] || {
  echo "scripts/fresh-debian.sh: ./run.sh drew no out/plisked.png" >&2
  exit 1
}
ran=$SECONDS

say "./test.sh"
step "${in_root[@]}" bash -o pipefail -c 'cd /root/plisk && ./test.sh 2>&1 | tee /root/test.log'
if ! grep -Eq "Test +#[0-9]+: browser_panel \.* +Passed" "$root/root/test.log"; then
  echo "scripts/fresh-debian.sh: the browser tests did not pass on the fresh machine" >&2
  exit 1
fi
tested=$SECONDS

packages_after="$("${in_root[@]}" dpkg-query -W -f='.\n' | wc -l)"
size() { du -smx "$1" | cut -f1; }
installed=$(($(size "$root") - $(size "$root/root/plisk") - $(size "$root/var/cache/apt")))
say "both pass: the root takes $installed MiB (apt's cache and the clone aside)," \
  "$((packages_after - packages_before)) packages more than minbase with git;" \
  "debootstrap and clone $((ready - start)) s, ./run.sh $((ran - ready)) s, ./test.sh $((tested - ran)) s"
