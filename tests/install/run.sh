#!/usr/bin/env bash
# The install route, from ctest: cmake --install into a new prefix, which is
# then moved, and the installed tavo-host run from another folder: --version
# names the installed module; it draws an OBJ (the module from lib/plisk),
# lists a PLY (the importer from libexec/plisk) and an OBJ whose texture is
# OpenEXR (the decoder from libexec/plisk); the bash completion offers the
# model's layer paths; the man page renders without warnings; the Python
# module, when it is built, draws and lists from the moved prefix; the README's
# recipes run as written with the installed tavo-host (recipes.sh).
#
#   tests/install/run.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build="$1" source="$2" work="$3"
fail() {
  echo "install test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/elsewhere"
cmake --install "$build" --prefix "$work/staged" >"$work/install.log" || fail "cmake --install failed"
for file in bin/tavo-host lib/plisk/plisk2.p lib/plisk/tavo-web.so libexec/plisk/tavo-import \
  libexec/plisk/tavo-decode share/man/man1/tavo-host.1 share/bash-completion/completions/tavo-host \
  share/zsh/vendor-completions/_tavo-host share/fish/vendor_completions.d/tavo-host.fish; do
  [ -f "$work/staged/$file" ] || fail "cmake --install put no $file"
done
# The host finds its files from its own folder, not from the prefix it was
# installed with.
mv "$work/staged" "$work/prefix"
host="$work/prefix/bin/tavo-host"
cd "$work/elsewhere"

version="$("$host" --version)" || fail "--version failed"
grep -q '^tavo-host [0-9.]* (commit [^)]*)$' <<<"$version" || fail "--version says: $version"
grep -qF "module interface 3: $work/prefix/lib/plisk/plisk2.p" <<<"$version" ||
  fail "--version does not name the installed module: $version"

cp "$source/examples/crate/crate.obj" "$source/examples/crate/crate.mtl" "$source/examples/crate/crate.png" .
"$host" crate.obj --layer "Wood/Color/UVMap: crate.png" -o drawn.png 2>draw.log ||
  fail "drawing the crate failed: $(cat draw.log)"
[ -s drawn.png ] || fail "drawing the crate saved nothing"

cat >quad.ply <<'PLY'
ply
format ascii 1.0
element vertex 4
property float x
property float y
property float z
element face 1
property list uchar int vertex_indices
end_header
0 0 0
1 0 0
1 1 0
0 1 0
4 0 1 2 3
PLY
"$host" --list quad.ply >ply.json 2>ply.log || fail "--list of a PLY failed: $(cat ply.log)"
grep -qF '"objects":[{"name"' ply.json || fail "--list of a PLY lists no object: $(cat ply.json)"

cp "$source/fuzz/corpus/image/half-zip-alpha.exr" texture.exr
sed 's/^map_Kd .*/map_Kd texture.exr/' crate.mtl >exr.mtl
sed 's/^mtllib .*/mtllib exr.mtl/' crate.obj >exr.obj
"$host" --list exr.obj >exr.json 2>exr.log || fail "--list with an OpenEXR texture failed: $(cat exr.log)"
grep -q '"name":"texture.exr","file":"[^"]*","width":[1-9]' exr.json ||
  fail "the OpenEXR texture was not decoded: $(cat exr.json) $(cat exr.log)"

layers="$(PATH="$work/prefix/bin:$PATH" bash -c '
  source "$1/share/bash-completion/completions/tavo-host"
  COMP_WORDS=(tavo-host crate.obj --layer "Crate/Wood")
  COMP_CWORD=3
  _tavo_host
  printf "%s\n" "${COMPREPLY[@]}"' - "$work/prefix")"
[ "$layers" = "Crate/Wood/Color/UVMap: crate.png" ] || fail "bash completes --layer Crate/Wood as: $layers"

# The Python module, where Debian's python3 finds it under /usr, finds the
# module and the importer in the same install.
python_folder="$work/prefix/lib/python3/dist-packages"
if compgen -G "$python_folder/plisk.*.so" >/dev/null; then
  # PLISK_PYTHON_ENVIRONMENT: what a sanitizer build's module needs in python3.
  env ${PLISK_PYTHON_ENVIRONMENT:-} PYTHONPATH="$python_folder" /usr/bin/python3 -c '
import sys, plisk
report, image = plisk.draw("crate.obj", layer="Wood/Color/UVMap: crate.png", width=64, height=48)
assert image.shape == (48, 64, 3), image.shape
assert plisk.list("quad.ply")["objects"], "no objects in the PLY"
' 2>python.log || fail "the installed Python module failed: $(cat python.log)"
fi

if command -v man >/dev/null; then
  warnings="$(MANWIDTH=80 man --warnings -l "$work/prefix/share/man/man1/tavo-host.1" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "the man page has warnings: $warnings"
fi
"$source/tests/install/recipes.sh" "$source/README.md" "$source/examples" "$work/recipes" "$host" \
  >"$work/recipes.log" 2>&1 || fail "$(cat "$work/recipes.log")"
echo "install test: passed"
