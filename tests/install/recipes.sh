#!/usr/bin/env bash
# The README's recipes with an installed tavo-host: each shell block of its
# Recipes section (the "  ```sh" blocks, their two spaces of indent taken
# off) run as written with bash -e -o pipefail in FOLDER, which gets a copy
# of EXAMPLES as examples/ and build/tavo-host, a link to HOST, so that the
# recipes' build/tavo-host is the installed one. Fails when a block fails,
# when a block's tavo-host says anything on standard error, or when an image
# the recipes make is missing. A block that reads JSON with python3 is left
# out where there is none.
#
#   tests/install/recipes.sh README.md EXAMPLES FOLDER HOST
set -euo pipefail
readme="$1" examples="$2" folder="$3" host="$4"
fail() {
  echo "recipes: $*" >&2
  exit 1
}

rm -rf "$folder"
mkdir -p "$folder/build" "$folder/blocks"
cp -r "$examples" "$folder/examples"
ln -s "$host" "$folder/build/tavo-host"
awk -v blocks="$folder/blocks" '
  /^## / { inside = ($0 == "## Recipes") }
  inside && $0 == "  ```sh" { n++; file = sprintf("%s/%02d.sh", blocks, n); next }
  file && $0 == "  ```" { close(file); file = ""; next }
  file { sub(/^  /, ""); print > file }
' "$readme"
blocks=("$folder"/blocks/*.sh)
[ -e "${blocks[0]}" ] || fail "no recipes in $readme"

python=0
command -v python3 >/dev/null && python=1
for block in "${blocks[@]}"; do
  if [ "$python" = 0 ] && grep -q python3 "$block"; then
    echo "recipe $(basename "$block" .sh): left out, no python3"
    continue
  fi
  if ! (cd "$folder" && bash -e -o pipefail "$block") >"$block.out" 2>"$block.err" ||
    grep -q 'tavo-host: ' "$block.err"; then
    fail "this recipe failed:
$(cat "$block")
--- its standard error:
$(cat "$block.err")"
  fi
  echo "recipe $(basename "$block" .sh): $(head -n 1 "$block")"
done
for made in out/wood-template.png out/crate/whole-4096.png out/crate-overlay.png out/batch/lantern.glb.png \
  out/batch/crate.obj.json out/lantern/bake-2048.png out/character/skin.1001.png out/character/skin.1002.png; do
  [ -s "$folder/$made" ] || fail "the recipes made no $made"
done
echo "recipes: all ${#blocks[@]} ran as written with $host"
