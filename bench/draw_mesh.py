#!/usr/bin/python3
"""plisk.draw_mesh of the 1M-triangle grid at 4096 x 4096 against the
command's own drawing stages on the same grid (scene, catalogue and panel,
canvas, scan and draw, save: everything of tavo-host --timings but the read).

The grid is bench/make_models.cpp's: cells x cells on the unit square, two
triangles a cell, each cell its own UV island (the cell shrunk to 90 %
around its centre). It is written once as an OBJ for tavo-host and handed
to draw_mesh as arrays, its UVs one per corner.

  PYTHONPATH=build bench/draw_mesh.py build/tavo-host [RUNS]
"""

import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import plisk

TRIANGLES = 1_000_000
SIDE = 4096


def grid(triangles):
    cells = math.ceil(math.sqrt(triangles / 2))
    side = cells + 1
    ys, xs = np.meshgrid(np.arange(side, dtype=np.float32), np.arange(side, dtype=np.float32), indexing="ij")
    points = np.stack([xs.ravel() / cells, ys.ravel() / cells, np.zeros(side * side, np.float32)], 1)
    cy, cx = np.meshgrid(np.arange(cells), np.arange(cells), indexing="ij")
    a = (cy * side + cx).ravel().astype(np.uint32)
    b, c, d = a + 1, a + side + 1, a + side
    size, inset = np.float32(1.0 / cells), np.float32(1.0 / cells * 0.05)
    u0 = cx.ravel().astype(np.float32) * size + inset
    v0 = cy.ravel().astype(np.float32) * size + inset
    u1 = (cx.ravel() + 1).astype(np.float32) * size - inset
    v1 = (cy.ravel() + 1).astype(np.float32) * size - inset
    island = np.stack([np.stack([u0, v0], 1), np.stack([u1, v0], 1), np.stack([u1, v1], 1),
                       np.stack([u0, v1], 1)], 1)  # cell, corner, uv
    triangles = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)])
    corner_uvs = np.concatenate([island[:, [0, 1, 2]], island[:, [0, 2, 3]]]).reshape(-1, 2)
    vt = island.reshape(-1, 2)
    cell = np.arange(cells * cells, dtype=np.int64) * 4 + 1
    faces_vt = np.concatenate([np.stack([cell, cell + 1, cell + 2], 1), np.stack([cell, cell + 2, cell + 3], 1)])
    return points, triangles, corner_uvs, vt, faces_vt


def write_obj(path, points, triangles, vt, faces_vt):
    with open(path, "w") as f:
        f.write("".join("v %.9g %.9g %.9g\n" % tuple(p) for p in points.tolist()))
        f.write("".join("vt %.9g %.9g\n" % tuple(t) for t in vt.tolist()))
        v = triangles.astype(np.int64) + 1
        f.write("".join("f %d/%d %d/%d %d/%d\n" % (a, x, b, y, c, z)
                        for (a, b, c), (x, y, z) in zip(v.tolist(), faces_vt.tolist())))


def command_stages(host, obj, out):
    r = subprocess.run([host, "--timings", obj, "--layer", "UVMap: (none)", "--width", str(SIDE), "--height",
                        str(SIDE), "-o", out], capture_output=True, text=True, check=True)
    stages = dict((name.strip(), float(seconds))
                  for name, seconds in re.findall(r"^tavo-host: timing: (.+?)\s+([0-9.]+) s$", r.stderr, re.M))
    drawing = sum(seconds for name, seconds in stages.items() if name != "read")
    return drawing, stages


def main():
    host = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    points, triangles, corner_uvs, vt, faces_vt = grid(TRIANGLES)
    with tempfile.TemporaryDirectory() as folder:
        obj = os.path.join(folder, "grid.obj")
        write_obj(obj, points, triangles, vt, faces_vt)
        out = os.path.join(folder, "grid.png")
        command, stages = [], None
        for _ in range(runs):
            seconds, stages = command_stages(host, obj, out)
            command.append(seconds)
    mesh = []
    for _ in range(runs):
        start = time.perf_counter()
        report, image = plisk.draw_mesh(points, triangles, corner_uvs, corner_uvs=True, width=SIDE, height=SIDE)
        mesh.append(time.perf_counter() - start)
        del image
    print("triangles %d, %d x %d, %d runs each (medians)" % (len(triangles), SIDE, SIDE, runs))
    print("command stages without the read: %.3f s  (last run: %s)" % (
        statistics.median(command), ", ".join("%s %.3f" % kv for kv in stages.items())))
    print("plisk.draw_mesh:                  %.3f s" % statistics.median(mesh))
    print("ratio: %.2f x" % (statistics.median(mesh) / statistics.median(command)))


if __name__ == "__main__":
    main()
