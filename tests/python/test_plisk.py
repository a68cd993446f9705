"""The Python module plisk against tavo-host: the same listing, the same
pixels, images from arrays, an exception class per exit status, and the GIL
released while drawing.

Run by ctest with Debian's python3; TAVO_HOST names the tavo-host built with
the module, PLISK_EXAMPLES the examples folder."""

import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

import numpy as np

import plisk

HOST = os.environ["TAVO_HOST"]
CRATE = os.path.join(os.environ["PLISK_EXAMPLES"], "crate", "crate.obj")
CRATE_LAYER = "Crate/Wood/Color/UVMap: crate.png"


def read_png(path):
    """The pixels of an 8-bit RGB PNG as tavo-host writes it, height x width x 3."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        (length,) = struct.unpack(">I", data[at : at + 4])
        kind, body = data[at + 4 : at + 8], data[at + 8 : at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 2), "not 8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride = zlib.decompress(idat), width * 3
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1) : (y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for x in range(stride):
            left = row[x - 3] if x >= 3 else 0
            up, corner = previous[x], previous[x - 3] if x >= 3 else 0
            if kind == 1:
                row[x] = (row[x] + left) & 255
            elif kind == 2:
                row[x] = (row[x] + up) & 255
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[x] = (row[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(row))
        previous = row
    return np.frombuffer(b"".join(rows), np.uint8).reshape(height, width, 3)


def host(*args, cwd=None):
    return subprocess.run([HOST, *args], cwd=cwd, capture_output=True, text=True)


def grid(n):
    """An n x n grid of quads over the unit square, each split into two
    triangles, its UVs the positions: points, triangles (m, 3), uvs."""
    u, v = np.meshgrid(np.linspace(0.05, 0.95, n + 1), np.linspace(0.05, 0.95, n + 1))
    uvs = np.stack([u.ravel(), v.ravel()], axis=1).astype(np.float32)
    points = np.concatenate([uvs, np.zeros((len(uvs), 1), np.float32)], axis=1)
    i, j = np.meshgrid(np.arange(n), np.arange(n))
    a = (j * (n + 1) + i).ravel()
    b, c, d = a + 1, a + n + 2, a + n + 1
    triangles = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)]).astype(np.uint32)
    return points, triangles, uvs


def write_obj(path, points, polygons, uvs):
    with open(path, "w") as f:
        for p in points:
            f.write("v %r %r %r\n" % tuple(float(x) for x in p))
        for t in uvs:
            f.write("vt %r %r\n" % tuple(float(x) for x in t))
        for polygon in polygons:
            f.write("f " + " ".join("%d/%d" % (k + 1, k + 1) for k in polygon) + "\n")


class Plisk(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.dir = self.folder.name

    def test_list_is_the_commands_listing(self):
        listed = host("--list", CRATE)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(plisk.list(CRATE), json.loads(listed.stdout))
        # Options go as tavo-host's: select=[...] repeats --select.
        self.assertEqual(plisk.list(CRATE, select=["Crate"]), json.loads(listed.stdout))

    def test_draw_gives_the_commands_pixels_and_writes_nothing(self):
        cases = {
            "one surface": ([], {}),
            # Every surface composed on one canvas, each save but the last held.
            "all surfaces": (["--all-surfaces"], {"all_surfaces": True}),
        }
        for name, (flags, options) in cases.items():
            with self.subTest(name):
                saved = os.path.join(self.dir, "by-host.png")
                r = host(*flags, CRATE, "--layer", CRATE_LAYER, "--width", "300", "--height", "200",
                         "--edge-color", "255,0,0", "-o", saved)
                self.assertEqual(r.returncode, 0, r.stderr)
                before = set(os.listdir(self.dir))
                report, image = plisk.draw(CRATE, layer=CRATE_LAYER, width=300, height=200,
                                           edge_color=(255, 0, 0), **options)
                self.assertEqual(set(os.listdir(self.dir)), before)
                self.assertEqual(image.shape, (200, 300, 3))
                self.assertEqual(image.dtype, np.uint8)
                np.testing.assert_array_equal(image, read_png(saved))
                self.assertEqual(report["status"], 0)
                self.assertEqual(report["runs"][0]["layer"], CRATE_LAYER)
                self.assertGreater(report["runs"][0]["samples"], 0)

    def test_draw_with_an_output_saves_and_returns_the_report(self):
        out = os.path.join(self.dir, "template.png")
        report = plisk.draw(CRATE, layer=CRATE_LAYER, width=64, height=64, output=out)
        self.assertIsInstance(report, dict)
        self.assertEqual(report["runs"][0]["file"], out)
        self.assertEqual(read_png(out).shape, (64, 64, 3))

    def test_draw_mesh_draws_what_the_command_draws_of_that_model(self):
        points, triangles, uvs = grid(6)
        obj = os.path.join(self.dir, "grid.obj")
        write_obj(obj, points, triangles, uvs)
        saved = os.path.join(self.dir, "grid.png")
        r = host(obj, "--layer", "UVMap: (none)", "--width", "128", "--height", "96", "-o", saved)
        self.assertEqual(r.returncode, 0, r.stderr)
        expected = read_png(saved)
        corners = triangles.ravel()
        cases = {
            "a 2-D array of triangles": dict(polygons=triangles, uvs=uvs),
            "a list of polygons": dict(polygons=triangles.tolist(), uvs=uvs.tolist()),
            "one UV per corner": dict(polygons=triangles, uvs=uvs[corners], corner_uvs=True),
        }
        for name, case in cases.items():
            with self.subTest(name):
                before = set(os.listdir(self.dir))
                report, image = plisk.draw_mesh(points, case["polygons"], case["uvs"], width=128, height=96,
                                                corner_uvs=case.get("corner_uvs", False))
                self.assertEqual(set(os.listdir(self.dir)), before)
                np.testing.assert_array_equal(image, expected)
                self.assertEqual(report["runs"][0]["layer"], "Mesh/Default/Color/UVMap: (none)")

    def test_draw_mesh_refuses_bad_arrays(self):
        points, triangles, uvs = grid(2)
        cases = {
            "a corner naming no point": (plisk.InputError, (points, [[0, 1, 99]], uvs), {}),
            "a one-corner polygon": (plisk.InputError, (points, [[0]], uvs), {}),
            "points of 2 columns": (ValueError, (points[:, :2], triangles, uvs), {}),
            "uvs of another length": (ValueError, (points, triangles, uvs[:3]), {}),
            "corner uvs of point length": (ValueError, (points, triangles, uvs), {"corner_uvs": True}),
        }
        for name, (error, args, kwargs) in cases.items():
            with self.subTest(name), self.assertRaises(error):
                plisk.draw_mesh(*args, width=32, height=32, **kwargs)

    def test_each_status_raises_its_own_class(self):
        points, triangles, uvs = grid(2)
        nowhere = np.full_like(uvs, np.nan)  # every edge skipped
        cases = {
            "an unknown option": lambda: plisk.draw(CRATE, no_such_option=1),
            "a layer that is not there": lambda: plisk.draw(CRATE, layer="Nope"),
            "a model that is not there": lambda: plisk.list(os.path.join(self.dir, "none.obj")),
            "a hidden service": lambda: plisk.draw(CRATE, layer=CRATE_LAYER, hide_service="Image Utility"),
            "a cancelled panel": lambda: plisk.draw(CRATE, layer=CRATE_LAYER, cancel=True),
            "nothing drawn": lambda: plisk.draw_mesh(points, triangles, nowhere, width=32, height=32),
        }
        seen = set()
        for name, call in cases.items():
            with self.subTest(name):
                with self.assertRaises(plisk.Error) as caught:
                    call()
                error = caught.exception
                self.assertIs(type(error), plisk.ERRORS[error.status])
                self.assertEqual(type(error).status, error.status)
                self.assertTrue(str(error))
                seen.add(error.status)
        self.assertEqual(seen, {1, 2, 3, 4, 5})
        classes = [plisk.ERRORS[s] for s in range(1, 9)]
        self.assertEqual(len(set(classes)), 8)
        for cls in classes:
            self.assertTrue(issubclass(cls, plisk.Error))

    def test_max_seconds_ends_a_long_draw_and_the_interpreter_goes_on(self):
        # One big triangle a hundred thousand times over, a few times more:
        # some twenty seconds of edges at 4096 x 4096 without a limit.
        slow = os.path.join(self.dir, "slow.obj")
        with open(slow, "w") as f:
            f.write("o Slow\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.001 0.001\nvt 0.999 0.001\nvt 0.001 0.999\n")
            f.write("f 1/1 2/2 3/3\n" * 400000)
        layer = "Slow/Default/Color/UVMap: (none)"
        out = os.path.join(self.dir, "slow.png")
        by_host = host(slow, "--layer", layer, "--width", "4096", "--height", "4096", "--max-seconds", "1",
                       "-o", out)
        self.assertEqual(by_host.returncode, 8, by_host.stderr)
        cases = {
            "held": {},
            "saved": {"output": out},
        }
        for name, options in cases.items():
            with self.subTest(name):
                start = time.perf_counter()
                with self.assertRaises(plisk.LimitError) as caught:
                    plisk.draw(slow, layer=layer, width=4096, height=4096, max_seconds=1, **options)
                seconds = time.perf_counter() - start
                self.assertGreaterEqual(seconds, 1.0)
                self.assertLess(seconds, 8.0)
                error = caught.exception
                self.assertIs(plisk.ERRORS[by_host.returncode], plisk.LimitError)
                self.assertIn("tavo-host: " + str(error) + "\n", by_host.stderr)
                self.assertEqual(error.report["status"], 8)
                self.assertEqual(error.report["runs"][0]["errorKind"], "limit")
                self.assertIsNone(error.image)
                self.assertFalse(os.path.exists(out))
        # The process goes on, and so does the host: the next draws are whole.
        points, triangles, uvs = grid(3)
        report, image = plisk.draw_mesh(points, triangles, uvs, width=64, height=64, max_seconds=30)
        self.assertEqual(report["status"], 0)
        self.assertEqual(report["runs"][0]["file"], "plisked.png")
        saved = os.path.join(self.dir, "crate.png")
        self.assertEqual(host(CRATE, "--layer", CRATE_LAYER, "-o", saved).returncode, 0)
        np.testing.assert_array_equal(plisk.draw(CRATE, layer=CRATE_LAYER, max_seconds=30)[1], read_png(saved))

    def test_a_mesh_without_polygons_raises_with_the_report_and_the_image(self):
        points, triangles, uvs = grid(2)
        with self.assertRaises(plisk.NothingToDrawError) as caught:
            plisk.draw_mesh(points, np.zeros((0, 3), np.uint32), uvs, width=40, height=30)
        self.assertEqual(caught.exception.report["status"], 4)
        self.assertEqual(caught.exception.image.shape, (30, 40, 3))

    def test_drawing_releases_the_gil(self):
        points, triangles, uvs = grid(300)
        started, done = threading.Event(), threading.Event()
        seconds = []

        def draw():
            started.set()
            start = time.perf_counter()
            plisk.draw_mesh(points, triangles, uvs, width=4096, height=4096)
            seconds.append(time.perf_counter() - start)
            done.set()

        thread = threading.Thread(target=draw)
        spins = 0
        thread.start()
        started.wait()
        while not done.is_set():
            spins += 1
        thread.join()
        # Once started, the drawing thread goes into the draw without giving
        # up the GIL; this loop runs in the meantime only if the draw lets go.
        self.assertGreater(seconds[0], 0.05)
        self.assertGreater(spins, 10000, "%d spins in %.3f s" % (spins, seconds[0]))

    def test_the_python_page_examples_run_as_written(self):
        # Each python block of docs/python.md's Examples section, run as
        # written in a folder that holds the examples.
        source = os.path.dirname(os.path.abspath(os.environ["PLISK_EXAMPLES"]))
        with open(os.path.join(source, "docs", "python.md")) as f:
            page = f.read()
        section = page[page.index("\n## Examples\n") :]
        section = section[: section.find("\n## ", 1) if "\n## " in section[1:] else len(section)]
        blocks = re.findall(r"\n  ```python\n(.*?)\n  ```\n", section, re.S)
        self.assertGreaterEqual(len(blocks), 3)
        os.symlink(os.environ["PLISK_EXAMPLES"], os.path.join(self.dir, "examples"))
        for block in blocks:
            code = "\n".join(line[2:] if line.startswith("  ") else line for line in block.split("\n"))
            with self.subTest(code=code):
                run = subprocess.run([sys.executable, "-c", code], cwd=self.dir, capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(read_png(os.path.join(self.dir, "out", "quad.png")).shape, (256, 256, 3))

if __name__ == "__main__":
    unittest.main()
