#!/usr/bin/env bash
# Installs the Debian package as a newcomer would: a minimal Debian 12
# (debootstrap --variant=minbase bookworm), apt-get install ./the.deb in a
# chroot, then tavo-host --version, the crate example drawn from another
# folder, the Python module importing, drawing and listing, and each shell
# block of the README's Recipes section run as written in a copy of
# examples/, with build/tavo-host standing for the installed tavo-host
# (tests/install/recipes.sh). Fails when any of them fails. Run as root; the
# root is made under FRESH_PARENT (default /var/tmp) and removed at the end
# unless FRESH_KEEP=1.
#
#   scripts/fresh-debian-deb.sh PACKAGE.deb
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: scripts/fresh-debian-deb.sh PACKAGE.deb" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "scripts/fresh-debian-deb.sh: run as root (debootstrap, mount and chroot need it)" >&2
  exit 1
fi
if [ -z "${FRESH_IN_NAMESPACE:-}" ]; then
  FRESH_IN_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
package="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
examples="$(cd "$(dirname "$0")/../examples" && pwd)"
source="$(cd "$(dirname "$0")/.." && pwd)"
mirror="${FRESH_MIRROR:-http://deb.debian.org/debian}"
say() { echo "=== $*"; }

root="$(mktemp -d "${FRESH_PARENT:-/var/tmp}/plisk-deb.XXXXXX")"
chmod 755 "$root"
mounted=()
cleanup() {
  local status=$? i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || status=1
  done
  if [ "${FRESH_KEEP:-}" = 1 ]; then
    echo "The root is kept in $root" >&2
  elif ! findmnt -rn -o TARGET | grep -q "^$root/"; then
    rm -rf --one-file-system "$root"
  fi
  exit "$status"
}
trap cleanup EXIT

say "debootstrap --variant=minbase bookworm into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 || {
  tail -n 20 "$root.log" >&2
  exit 1
}
rm -f "$root.log"
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
in_root=(chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb
  DEBIAN_FRONTEND=noninteractive)

cp "$package" "$root/root/"
mkdir -p "$root/root/work"
cp -r "$examples/crate" "$root/root/work/"
# What the README's recipes need: the README, examples/ and their runner.
cp "$source/README.md" "$source/tests/install/recipes.sh" "$root/root/"
cp -r "$examples" "$root/root/examples"
say "apt-get install ./$(basename "$package")"
"${in_root[@]}" sh -c "apt-get update -q >/dev/null && apt-get install -y -q ./root/$(basename "$package")" \
  >"$root/root/apt.log" 2>&1 || {
  tail -n 20 "$root/root/apt.log" >&2
  exit 1
}

say "tavo-host --version, the crate drawn, the Python module"
"${in_root[@]}" sh -ec '
  cd /root/work/crate
  tavo-host --version
  tavo-host crate.obj --layer "Wood/Color/UVMap: crate.png" -o /root/work/crate-template.png
  test -s /root/work/crate-template.png
  python3 -c "
import plisk
report, image = plisk.draw(\"crate.obj\", layer=\"Wood/Color/UVMap: crate.png\", width=128, height=128)
assert image.shape == (128, 128, 3) and report[\"status\"] == 0
assert plisk.list(\"crate.obj\")[\"objects\"][0][\"name\"] == \"Crate\"
print(\"python3: plisk\", plisk.__version__, \"drew and listed the crate\")
"'
say "the README's recipes with the installed tavo-host"
"${in_root[@]}" bash /root/recipes.sh /root/README.md /root/examples /root/recipes /usr/bin/tavo-host
say "the package installs and runs on a fresh Debian 12"
