#!/usr/bin/env bash
# Draws the templates in examples/renders/ from the example scenes, with the
# built tavo-host (BUILD_DIR, default build/). Each line is the command the
# examples page (docs/examples.md) shows under its picture, run from examples/.
set -euo pipefail
cd "$(dirname "$0")"
HOST="${BUILD_DIR:-../build}/tavo-host"
mkdir -p renders

run() {
  echo "tavo-host $*" >&2
  "$HOST" "$@"
}

# OBJ: two materials on one texture; the net's seams come from per-polygon UVs.
run crate/crate.obj --layer "Wood/Color/UVMap: crate.png" --from-image-map \
  --background "Copy Image Map" --edge-color 255,255,0 --save-as renders/crate-wood.png
run crate/crate.obj --layer "Metal/Color/UVMap: crate.png" --from-image-map \
  --background "Copy Image Map" --edges "Invert Background" --save-as renders/crate-metal.png

# glTF: the paper's colour reads UV set 0, the baked shading reads set 1.
run lantern/lantern.gltf --layer "Paper/Color/UVMap: paper.png" --from-image-map \
  --background "Copy Image Map" --edge-color 200,0,0 --save-as renders/lantern-paper.png
run lantern/lantern.gltf --layer "Paper/Diffuse/UVMap: bake.png" --width 256 --height 256 \
  --background "Copy Image Map" --edge-color 0,160,255 --save-as renders/lantern-bake.png
# GLB: the same lantern with its images in the file; the cap on the shared bake.
run lantern/lantern.glb --select Cap --layer "Brass/Diffuse/UVMap: bake.png" --width 256 --height 256 \
  --background "Copy Image Map" --edge-color 255,160,0 --save-as renders/lantern-cap.png

# JSON scene: projected layers on a box, a cylinder and a sphere.
run projections/projections.json --layer "Crate/Color/Planar: grid.png" --from-image-map \
  --background "Copy Image Map" --edge-color 255,0,0 --save-as renders/box-planar.png
run projections/projections.json --layer "Crate/Color/Cubic: grid.png" --from-image-map \
  --background "Copy Image Map" --edge-color 255,0,0 --save-as renders/box-cubic.png
run projections/projections.json --select Cylinder --layer "Can/Color/Cylindrical: grid.png" --from-image-map \
  --background "Copy Image Map" --edge-color 255,0,0 --save-as renders/cylinder-cylindrical.png
run projections/projections.json --select Sphere --layer "Ball/Color/Spherical: grid.png" --from-image-map \
  --background "Copy Image Map" --edge-color 255,0,0 --save-as renders/sphere-spherical.png
