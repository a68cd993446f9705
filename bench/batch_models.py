#!/usr/bin/python3
"""A batch of other people's models on every core: each model file of
Debian's assimp-testmodels, glmark2-data and minetest-data that tavo-host
reads is listed, and every layer the listing says can be drawn is drawn
with --all-objects, as one job a process, nproc jobs at a time.

  bench/batch_models.py build-bench/tavo-host OUT_FOLDER [SIDE]

Prints "key value" lines for bench/compare: the wall time of the whole
batch and of its two phases, the files, the templates drawn, the exit
statuses seen, and the peak memory of the worst file (the largest resident
set of its processes, the importer child's included, since wait4 counts
the children a process waited for). Exits 3, printing "missing PACKAGES",
when a package is not installed. Each job's report is kept in OUT_FOLDER.
"""

import collections
import concurrent.futures
import json
import os
import subprocess
import sys
import time

PACKAGES = ["assimp-testmodels", "glmark2-data", "minetest-data"]
# The extensions tavo-host reads (docs/model-formats.md).
EXTENSIONS = {".obj", ".gltf", ".glb", ".fbx", ".dae", ".ply", ".3ds"}


def model_files():
    files, missing = [], []
    for package in PACKAGES:
        listed = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
        status = subprocess.run(["dpkg-query", "-W", "-f", "${Status}", package], capture_output=True, text=True)
        if listed.returncode != 0 or "installed" not in status.stdout.split():
            missing.append(package)
            continue
        for path in listed.stdout.splitlines():
            if os.path.splitext(path)[1].lower() in EXTENSIONS and os.path.isfile(path):
                files.append(path)
    return sorted(set(files)), missing


def run(args):
    """Runs a process to its end: (status, stdout, peak resident MiB)."""
    with open(os.devnull, "rb") as nothing:
        child = subprocess.Popen(args, stdin=nothing, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = child.stdout.read()
        child.stdout.close()
        _, wait_status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(wait_status)
    return child.returncode, out, usage.ru_maxrss / 1024.0


def drawable_layers(listing):
    layers = []
    for obj in listing.get("objects", []):
        for row in obj.get("rows", []):
            if row.get("canBeDrawn"):
                layers.append(row["path"])
    return layers


def main():
    host, out, side = sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "1024"
    files, missing = model_files()
    if missing:
        print("missing", " ".join(missing))
        return 3
    os.makedirs(out, exist_ok=True)
    workers = os.cpu_count() or 1
    peak = collections.defaultdict(float)
    statuses, unlisted = collections.Counter(), collections.Counter()
    start = time.monotonic()

    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        listed = list(pool.map(lambda f: run([host, "--list", "--", f]), files))
    listed_at = time.monotonic()
    jobs = []
    for path, (status, text, mib) in zip(files, listed):
        peak[path] = max(peak[path], mib)
        if status != 0:
            unlisted[status] += 1  # a file that cannot be listed draws nothing
            continue
        for layer in drawable_layers(json.loads(text)):
            k = len(jobs)
            jobs.append((path, [host, "--layer", layer, "--all-objects", "--width", side, "--height", side,
                                "--quiet", "-o", os.path.join(out, "%d.png" % k), "--report",
                                os.path.join(out, "%d.json" % k), "--", path]))

    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        drawn = list(pool.map(lambda job: run(job[1]), jobs))
    end = time.monotonic()
    for (path, _), (status, _, mib) in zip(jobs, drawn):
        peak[path] = max(peak[path], mib)
        statuses[status] += 1
    worst = max(peak, key=peak.get)

    print("seconds %.2f" % (end - start))
    print("list_seconds %.2f" % (listed_at - start))
    print("draw_seconds %.2f" % (end - listed_at))
    print("files %d" % len(files))
    print("unlisted %s" % (", ".join("%d: %d" % item for item in sorted(unlisted.items())) or "none"))
    print("layers %d" % len(jobs))
    print("templates %d" % sum(1 for status, _, _ in drawn if status == 0))
    print("statuses %s" % ", ".join("%d: %d" % item for item in sorted(statuses.items())))
    print("peak_mib %.1f" % peak[worst])
    print("worst_file %s" % worst)
    print("workers %d" % workers)
    return 0


if __name__ == "__main__":
    sys.exit(main())
