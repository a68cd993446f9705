#!/usr/bin/env python3
"""Writes the example scenes of examples/: a crate (OBJ + MTL, two materials
sharing one texture), a lantern (glTF with two UV sets, as .gltf with its
buffer and images and as one .glb), and a JSON scene that puts planar,
cylindrical, spherical and cubic layers on a box, a cylinder and a sphere.

Python 3 standard library only; the output is the same on every run.
Usage: examples/make_examples.py [OUTPUT_FOLDER]   (default: this folder)
"""

import json
import math
import os
import struct
import sys
import zlib

# ------------------------------------------------------------------ images


def png_bytes(width, height, pixel):
    """An 8-bit RGB PNG; pixel(x, y) gives (r, g, b), row 0 at the top."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            rows.extend(bytes(max(0, min(255, int(c))) for c in pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def noise(x, y, seed=0):
    """A repeatable hash of a pixel position, 0..1."""
    n = (x * 374761393 + y * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    n = ((n ^ (n >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((n ^ (n >> 16)) & 0xFFFF) / 65535.0


def uv_of(x, y, width, height):
    """The host's texture coordinates of a pixel: u across, v up."""
    return x / (width - 1), 1.0 - y / (height - 1)


# ------------------------------------------------------------------ crate

CRATE_CELL = 0.25  # the net's cells are CRATE_CELL square in UV space
CRATE_ROW0 = 0.125  # the net's lowest row starts here in v


def crate_cell(u, v):
    """(column, row) of the crate's net under a UV position, or None."""
    col = int(u / CRATE_CELL)
    row = math.floor((v - CRATE_ROW0) / CRATE_CELL)
    col = min(col, 3)
    if row == 1 and 0 <= col <= 3:
        return col, row
    if row in (0, 2) and col == 1:
        return col, row
    return None


def crate_pixel(x, y, size):
    u, v = uv_of(x, y, size, size)
    cell = crate_cell(u, v)
    if cell is None:
        return (48, 48, 52)
    col, row = cell
    fu = (u - col * CRATE_CELL) / CRATE_CELL
    fv = (v - CRATE_ROW0 - row * CRATE_CELL) / CRATE_CELL
    edge = min(fu, fv, 1 - fu, 1 - fv)
    if row == 1:  # wooden sides: planks with grain, a darker frame
        plank = int(fv * 5)
        shade = 0.8 + 0.2 * noise(plank, col, 3)
        grain = 0.9 + 0.1 * math.sin(fu * 40 + plank * 7 + 6 * noise(x // 4, plank, 1))
        r, g, b = 170 * shade * grain, 120 * shade * grain, 70 * shade * grain
        if edge < 0.08 or abs(fv * 5 - round(fv * 5)) < 0.03:
            r, g, b = r * 0.55, g * 0.55, b * 0.55
        return (r, g, b)
    # metal lids: brushed plate with rivets at the corners
    shade = 150 + 25 * noise(x, y // 2, 5)
    r = g = b = shade
    for cu, cv in ((0.12, 0.12), (0.88, 0.12), (0.12, 0.88), (0.88, 0.88)):
        if (fu - cu) ** 2 + (fv - cv) ** 2 < 0.004:
            r = g = b = 220
    if edge < 0.04:
        r = g = b = 90
    return (r, g * 1.0, b * 1.05)


def write_crate(folder):
    """A crate of 96 quads: four wooden sides and two metal lids, one UV net
    (so its points have one UV per face that meets there: UV seams)."""
    steps = 4
    # (material, column, row, normal, right, up) per face; right x up = normal
    faces = [
        ("Wood", 0, 1, (-1, 0, 0), (0, 0, 1), (0, 1, 0)),
        ("Wood", 1, 1, (0, 0, 1), (1, 0, 0), (0, 1, 0)),
        ("Wood", 2, 1, (1, 0, 0), (0, 0, -1), (0, 1, 0)),
        ("Wood", 3, 1, (0, 0, -1), (-1, 0, 0), (0, 1, 0)),
        ("Metal", 1, 2, (0, 1, 0), (1, 0, 0), (0, 0, -1)),
        ("Metal", 1, 0, (0, -1, 0), (1, 0, 0), (0, 0, 1)),
    ]
    points, point_index = [], {}
    uvs, polygons = [], {"Wood": [], "Metal": []}

    def point(p):
        key = tuple(round(c, 6) for c in p)
        if key not in point_index:
            point_index[key] = len(points)
            points.append(key)
        return point_index[key]

    for material, col, row, n, r, t in faces:
        for j in range(steps):
            for i in range(steps):
                corners = []
                for di, dj in ((0, 0), (1, 0), (1, 1), (0, 1)):
                    a, b = (i + di) / steps, (j + dj) / steps
                    p = [0.5 * n[k] + (a - 0.5) * r[k] + (b - 0.5) * t[k] for k in range(3)]
                    uvs.append((col * CRATE_CELL + a * CRATE_CELL, CRATE_ROW0 + row * CRATE_CELL + b * CRATE_CELL))
                    corners.append((point(p), len(uvs)))
                polygons[material].append(corners)

    lines = ["# A crate: four wooden sides and two metal lids on one UV net.",
             "mtllib crate.mtl", "o Crate"]
    lines += ["v %.6g %.6g %.6g" % p for p in points]
    lines += ["vt %.6g %.6g" % uv for uv in uvs]
    for material in ("Wood", "Metal"):
        lines.append("usemtl " + material)
        for corners in polygons[material]:
            lines.append("f " + " ".join("%d/%d" % (p + 1, t) for p, t in corners))
    write_text(os.path.join(folder, "crate.obj"), "\n".join(lines) + "\n")
    write_text(os.path.join(folder, "crate.mtl"), "\n".join([
        "# Both materials paint from the one texture of the net.",
        "newmtl Wood", "Kd 0.8 0.6 0.4", "map_Kd crate.png", "",
        "newmtl Metal", "Kd 0.6 0.6 0.6", "Ns 200", "map_Kd crate.png", ""]))
    write_bytes(os.path.join(folder, "crate.png"), png_bytes(256, 256, lambda x, y: crate_pixel(x, y, 256)))


# ------------------------------------------------------------------ lantern

SEGMENTS = 16


def lantern_meshes():
    """The paper body (a cylinder with a UV seam) and the brass cap (a cone),
    each with two UV sets: set 0 for its own texture, set 1 for the baked
    shading atlas that the two share. UVs here are the host's (v up)."""
    body = {"positions": [], "uv0": [], "uv1": [], "indices": []}
    rings = 4
    for ring in range(rings + 1):
        h = ring / rings
        for s in range(SEGMENTS + 1):  # the last column repeats the first: the seam
            a = 2 * math.pi * s / SEGMENTS
            body["positions"].append((0.4 * math.sin(a), h - 0.5, 0.4 * math.cos(a)))
            body["uv0"].append((s / SEGMENTS, 0.05 + 0.9 * h))
            body["uv1"].append((0.05 + 0.9 * s / SEGMENTS, 0.45 + 0.5 * h))
    for ring in range(rings):
        for s in range(SEGMENTS):
            a = ring * (SEGMENTS + 1) + s
            b, c, d = a + 1, a + SEGMENTS + 2, a + SEGMENTS + 1
            body["indices"] += [a, b, c, a, c, d]

    cap = {"positions": [(0.0, 0.35, 0.0)], "uv0": [(0.5, 0.5)], "uv1": [(0.25, 0.22)], "indices": []}
    for s in range(SEGMENTS):
        a = 2 * math.pi * s / SEGMENTS
        cap["positions"].append((0.5 * math.sin(a), 0.0, 0.5 * math.cos(a)))
        cap["uv0"].append((0.5 + 0.45 * math.sin(a), 0.5 + 0.45 * math.cos(a)))
        cap["uv1"].append((0.25 + 0.18 * math.sin(a), 0.22 + 0.18 * math.cos(a)))
    for s in range(SEGMENTS):
        cap["indices"] += [0, 1 + s, 1 + (s + 1) % SEGMENTS]
    return [("Body", body), ("Cap", cap)]


def paper_pixel(x, y):
    u, v = uv_of(x, y, 256, 128)
    r, g, b = 236, 214, 160
    if abs(math.sin(u * math.pi * 8)) < 0.08:  # ribs
        r, g, b = 150, 90, 50
    f = 0.93 + 0.07 * noise(x, y, 9)
    return (r * f, g * f, b * f)


def brass_pixel(x, y):
    u, v = uv_of(x, y, 128, 128)
    d = math.hypot(u - 0.5, v - 0.5)
    ring = 0.85 + 0.15 * math.cos(d * 60)
    return (200 * ring, 160 * ring, 70 * ring) if d < 0.47 else (40, 30, 20)


def bake_pixel(x, y):
    u, v = uv_of(x, y, 128, 128)
    light = 0.35 + 0.65 * (0.5 + 0.5 * math.cos((u - 0.3) * 2 * math.pi))
    if 0.05 <= u <= 0.95 and 0.45 <= v <= 0.95:  # the body's island
        return (255 * light, 245 * light, 225 * light)
    if math.hypot(u - 0.25, v - 0.22) < 0.19:  # the cap's island
        return (210, 200, 190)
    return (0, 0, 0)


def lantern_gltf(binary):
    """The lantern's glTF document and its one buffer. binary: images go in
    buffer views (for a .glb) instead of files beside the .gltf."""
    buffer = bytearray()
    views, accessors = [], []

    def add_view(data, target=None):
        while len(buffer) % 4:
            buffer.append(0)
        view = {"buffer": 0, "byteOffset": len(buffer), "byteLength": len(data)}
        if target:
            view["target"] = target
        buffer.extend(data)
        views.append(view)
        return len(views) - 1

    def add_accessor(values, kind, component, target):
        flat = [c for v in values for c in (v if isinstance(v, tuple) else (v,))]
        fmt = "<%d%s" % (len(flat), "f" if component == 5126 else "H")
        accessor = {"bufferView": add_view(struct.pack(fmt, *flat), target), "componentType": component,
                    "count": len(values), "type": kind}
        if kind == "VEC3":
            accessor["min"] = [min(v[k] for v in values) for k in range(3)]
            accessor["max"] = [max(v[k] for v in values) for k in range(3)]
        accessors.append(accessor)
        return len(accessors) - 1

    meshes = []
    for (name, mesh), material in zip(lantern_meshes(), (0, 1)):
        # glTF's v runs down the image.
        uv0 = [(u, 1 - v) for u, v in mesh["uv0"]]
        uv1 = [(u, 1 - v) for u, v in mesh["uv1"]]
        primitive = {
            "attributes": {
                "POSITION": add_accessor(mesh["positions"], "VEC3", 5126, 34962),
                "TEXCOORD_0": add_accessor(uv0, "VEC2", 5126, 34962),
                "TEXCOORD_1": add_accessor(uv1, "VEC2", 5126, 34962),
            },
            "indices": add_accessor(mesh["indices"], "SCALAR", 5123, 34963),
            "material": material,
        }
        meshes.append({"name": name + "Mesh", "primitives": [primitive]})

    pictures = [("paper.png", png_bytes(256, 128, paper_pixel)),
                ("bake.png", png_bytes(128, 128, bake_pixel)),
                ("brass.png", png_bytes(128, 128, brass_pixel))]
    images = []
    for file_name, data in pictures:
        if binary:
            images.append({"name": file_name, "bufferView": add_view(data), "mimeType": "image/png"})
        else:
            images.append({"uri": file_name})

    half = math.sin(math.pi / 32)
    doc = {
        "asset": {"version": "2.0", "generator": "Plisk examples/make_examples.py"},
        "scene": 0,
        "scenes": [{"name": "Lantern", "nodes": [0]}],
        "nodes": [
            {"name": "Lantern", "translation": [0, 0.5, 0], "children": [1, 2]},
            {"name": "Body", "mesh": 0},
            {"name": "Cap", "mesh": 1, "translation": [0, 0.5, 0], "rotation": [0, half, 0, math.cos(math.pi / 32)]},
        ],
        "meshes": meshes,
        "materials": [
            {"name": "Paper",
             "pbrMetallicRoughness": {"baseColorTexture": {"index": 0, "texCoord": 0}, "metallicFactor": 0},
             "occlusionTexture": {"index": 1, "texCoord": 1}},
            {"name": "Brass",
             "pbrMetallicRoughness": {"baseColorTexture": {"index": 2, "texCoord": 0}, "metallicFactor": 1},
             "occlusionTexture": {"index": 1, "texCoord": 1}},
        ],
        "textures": [{"source": 0}, {"source": 1}, {"source": 2}],
        "images": images,
        "accessors": accessors,
        "bufferViews": views,
        "buffers": [{"byteLength": len(buffer)}],
    }
    while len(buffer) % 4:
        buffer.append(0)
    doc["buffers"][0]["byteLength"] = len(buffer)
    return doc, bytes(buffer), pictures


def write_lantern(folder):
    doc, data, pictures = lantern_gltf(binary=False)
    doc["buffers"][0]["uri"] = "lantern.bin"
    write_text(os.path.join(folder, "lantern.gltf"), json.dumps(doc, indent=1) + "\n")
    write_bytes(os.path.join(folder, "lantern.bin"), data)
    for file_name, picture in pictures:
        write_bytes(os.path.join(folder, file_name), picture)

    doc, data, _ = lantern_gltf(binary=True)
    text = json.dumps(doc, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    glb = struct.pack("<4sII", b"glTF", 2, 12 + 8 + len(text) + 8 + len(data))
    glb += struct.pack("<I4s", len(text), b"JSON") + text + struct.pack("<I4s", len(data), b"BIN\0") + data
    write_bytes(os.path.join(folder, "lantern.glb"), glb)


# ------------------------------------------------------------- projections


def box_mesh(surface, steps=3):
    points, index, polygons = [], {}, []

    def point(p):
        key = tuple(round(c, 6) for c in p)
        if key not in index:
            index[key] = len(points)
            points.append(list(key))
        return index[key]

    for n, r, t in (((1, 0, 0), (0, 0, -1), (0, 1, 0)), ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
                    ((0, 1, 0), (1, 0, 0), (0, 0, -1)), ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
                    ((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (-1, 0, 0), (0, 1, 0))):
        for j in range(steps):
            for i in range(steps):
                corners = []
                for di, dj in ((0, 0), (1, 0), (1, 1), (0, 1)):
                    a, b = (i + di) / steps - 0.5, (j + dj) / steps - 0.5
                    corners.append(point([0.5 * n[k] + a * r[k] + b * t[k] for k in range(3)]))
                polygons.append({"surface": surface, "vertices": corners})
    return {"points": points, "polygons": polygons}


def cylinder_mesh(surface, radius=0.5, height=1.5, segments=16, rings=4):
    points, polygons = [], []
    for ring in range(rings + 1):
        y = height * (ring / rings - 0.5)
        for s in range(segments):
            a = 2 * math.pi * s / segments
            points.append([round(radius * math.sin(a), 6), round(y, 6), round(radius * math.cos(a), 6)])
    for ring in range(rings):
        for s in range(segments):
            a, b = ring * segments + s, ring * segments + (s + 1) % segments
            polygons.append({"surface": surface, "vertices": [a, b, b + segments, a + segments]})
    top = list(range(rings * segments, (rings + 1) * segments))
    polygons.append({"surface": surface, "vertices": top})
    polygons.append({"surface": surface, "vertices": list(reversed(range(segments)))})
    return {"points": points, "polygons": polygons}


def sphere_mesh(surface, radius=0.6, segments=16, rings=8):
    points = [[0, -radius, 0]]
    for ring in range(1, rings):
        phi = math.pi * ring / rings - math.pi / 2
        for s in range(segments):
            a = 2 * math.pi * s / segments
            points.append([round(radius * math.cos(phi) * math.sin(a), 6), round(radius * math.sin(phi), 6),
                           round(radius * math.cos(phi) * math.cos(a), 6)])
    points.append([0, radius, 0])
    top = len(points) - 1

    def at(ring, s):
        return 1 + (ring - 1) * segments + s % segments

    polygons = []
    for s in range(segments):
        polygons.append({"surface": surface, "vertices": [0, at(1, s + 1), at(1, s)]})
        polygons.append({"surface": surface, "vertices": [top, at(rings - 1, s), at(rings - 1, s + 1)]})
    for ring in range(1, rings - 1):
        for s in range(segments):
            polygons.append({"surface": surface,
                             "vertices": [at(ring, s), at(ring, s + 1), at(ring + 1, s + 1), at(ring + 1, s)]})
    return {"points": points, "polygons": polygons}


def grid_pixel(x, y):
    u, v = uv_of(x, y, 256, 256)
    cu, cv = int(u * 7.999), int(v * 7.999)
    base = (238, 238, 242) if (cu + cv) % 2 == 0 else (196, 210, 232)
    if min(u * 8 % 1, v * 8 % 1) < 0.04:
        return (150, 150, 160)
    if v > 0.95:  # marks the top of the image
        return (250, 200, 120)
    return base


def projection_layers(size):
    """Planar, cylindrical, spherical and cubic layers around y."""
    layers = []
    for projection in ("Planar", "Cylindrical", "Spherical", "Cubic"):
        layers.append({"projection": projection, "axis": "z" if projection == "Planar" else "y",
                       "center": [0, 0, 0], "size": size, "image": "grid.png"})
    return layers


def write_projections(folder):
    items = [{"type": "camera", "name": "Camera"}, {"type": "light", "name": "Key"}]
    for name, surface, mesh, size in (("Box", "Crate", box_mesh("Crate"), [1, 1, 1]),
                                      ("Cylinder", "Can", cylinder_mesh("Can"), [1, 1.5, 1]),
                                      ("Sphere", "Ball", sphere_mesh("Ball"), [1.2, 1.2, 1.2])):
        items.append({"type": "object", "name": name, "mesh": mesh,
                      "surfaces": [{"name": surface, "channels": {"BaseColor": projection_layers(size)}}]})
    scene = {"selection": ["Box"], "items": items}
    text = json.dumps(scene, separators=(",", ":"))
    # One item per line keeps the file readable and its diffs small.
    text = text.replace('{"type":', '\n {"type":')
    write_text(os.path.join(folder, "projections.json"), text + "\n")
    write_bytes(os.path.join(folder, "grid.png"), png_bytes(256, 256, grid_pixel))


# ------------------------------------------------------------------ output


def write_text(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, writer in (("crate", write_crate), ("lantern", write_lantern), ("projections", write_projections)):
        folder = os.path.join(root, name)
        os.makedirs(folder, exist_ok=True)
        writer(folder)
        print("wrote", folder)


if __name__ == "__main__":
    main()
