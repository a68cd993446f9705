// Times the browser page of tavo-host --panel web on a big model, in Debian's
// chromium driven by Playwright (tests/browser's), and prints the rows of the
// page's table (bench/NOTES.md, "The browser page"):
//
//   node bench/web_page.js [--host build-bench/tavo-host]
//       [--model bench/models/grid1m.obj] [--changes 200] [--opens 5]
//
// - a panel change: from posting --width to the page's receiving the state
//   event with that width, the 95th percentile over the changes;
// - the scene window's first paint after the page is opened (the first frame
//   in which it is shown), the median over the opens;
// - the 3D view's first frame of the model after the page is opened, the
//   median over the opens.
// bench/compare builds the Release tavo-host and bench/make_models the grid.
"use strict";
const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const root = path.resolve(__dirname, "..");
const { chromium } = require(path.join(root, "tests/browser/node_modules/playwright"));

function option(name, fallback) {
  const i = process.argv.indexOf("--" + name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const hostBinary = path.resolve(option("host", path.join(root, "build-bench/tavo-host")));
const model = path.resolve(option("model", path.join(root, "bench/models/grid1m.obj")));
const changes = Number(option("changes", "200"));
const opens = Number(option("opens", "5"));
const layer = option("layer", "UVMap: skin.png");

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};
const median = (values) => quantile(values, 0.5);
const ms = (v) => (v === null || v === undefined ? "-" : v.toFixed(1));

// Debian's chromium with WebGL on SwiftShader, as the browser tests run it.
function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: [
      ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : []),
      "--enable-unsafe-swiftshader",
    ],
  });
}

// Starts tavo-host --panel web on the model; resolves with the page's address.
async function startHost() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "plisk-bench-web-"));
  const args = [model, "--panel", "web", "--layer", layer, "--save-as", path.join(dir, "template.png")];
  const child = spawn(hostBinary, args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
  let err = "";
  const url = await new Promise((resolve, reject) => {
    child.stderr.on("data", (chunk) => {
      err += chunk;
      const m = /the panel is at (http:\/\/\S+)/.exec(err);
      if (m) resolve(m[1]);
    });
    child.on("exit", (code) => reject(new Error(`tavo-host ended with ${code}: ${err}`)));
  });
  return {
    url,
    stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// In the page: resolves once a state document satisfies the test, which is
// given as the source of a function of the document.
function waitForState(page, test, timeout = 120000) {
  return page.evaluate(
    ([source, limit]) =>
      new Promise((resolve, reject) => {
        const ok = new Function("s", "return (" + source + ")(s);");
        if (window.plisk.state() && ok(window.plisk.state())) return resolve(true);
        const timer = setTimeout(() => reject(new Error("no such state in time")), limit);
        window.plisk.onState((s) => {
          if (ok(s)) {
            clearTimeout(timer);
            resolve(true);
          }
        });
      }),
    [test.toString(), timeout]
  );
}

// The scene window's and the 3D view's first frames after one opening of
// the page, in ms from the navigation's start. A browser of its own: no
// cache, compiled scripts included, is warm from the opening before.
async function openOnce(url) {
  const browser = await launch();
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(url, { waitUntil: "commit" });
  const scene = await page
    .waitForFunction(
      () => {
        const el = document.getElementById("scene-window");
        return el && !el.hidden && el.getBoundingClientRect().height > 0 ? performance.now() : null;
      },
      null,
      { polling: "raf", timeout: 10000 }
    )
    .then((h) => h.jsonValue())
    .catch(() => null);
  const paint = await page.evaluate(() => {
    const p = performance.getEntriesByName("first-contentful-paint")[0];
    return p ? p.startTime : null;
  });
  const view = await page
    .waitForFunction(
      () => {
        const mark = performance.getEntriesByName("view3d-first-frame")[0];
        const fetch = performance.getEntriesByType("resource").find((r) => r.name.includes("/scene/mesh"));
        return mark
          ? {
              frame: mark.startTime,
              meshStart: fetch ? fetch.startTime : null,
              meshEnd: fetch ? fetch.responseEnd : null,
              meshBytes: fetch ? fetch.encodedBodySize : null,
            }
          : null;
      },
      null,
      { polling: 50, timeout: 20000 }
    )
    .then((h) => h.jsonValue())
    .catch(() => null);
  await browser.close();
  return { scene, paint, view };
}

// Posts --width `count` times in the open panel; the ms from each post to
// the state event carrying that width.
async function panelChanges(page, count) {
  await waitForState(page, (s) => s.phase === "panel" || s.phase === "scene");
  if (await page.evaluate(() => window.plisk.state().phase === "scene")) {
    await page.evaluate(() => window.plisk.send("run"));
    await waitForState(page, (s) => s.phase === "panel");
  }
  return page.evaluate(async (n) => {
    const widthOf = (s) => {
      const c = s.panel && s.panel.controls.find((x) => x.label === "Width");
      return c ? Number(c.value) : NaN;
    };
    let waiting = null;
    window.plisk.onState((s) => {
      if (waiting && widthOf(s) === waiting.width) {
        const w = waiting;
        waiting = null;
        w.resolve(performance.now() - w.start);
      }
    });
    const times = [];
    for (let i = 0; i < n; i++) {
      const width = 1000 + (i % 2 === 0 ? i : 2 * n - i);
      times.push(
        await new Promise((resolve) => {
          waiting = { width, resolve, start: performance.now() };
          window.plisk.send("--width", String(width));
        })
      );
    }
    return times;
  }, count);
}

async function main() {
  for (const [what, file] of [
    ["tavo-host", hostBinary],
    ["the model", model],
  ])
    if (!fs.existsSync(file)) throw new Error(`${what} is missing: ${file} (bench/compare builds and makes both)`);
  const rows = [];
  {
    // Each opening is a host of its own, which reads the model as it starts,
    // as a person's first opening of the page finds it.
    const opened = [];
    for (let i = 0; i < opens; i++) {
      const host = await startHost();
      try {
        opened.push(await openOnce(host.url));
      } finally {
        host.stop();
      }
    }
    const scene = opened.map((o) => o.scene).filter((v) => v !== null);
    const paint = opened.map((o) => o.paint).filter((v) => v !== null);
    const frame = opened.map((o) => o.view && o.view.frame).filter((v) => v !== null && v !== undefined);
    const fetched = opened.filter((o) => o.view && o.view.meshStart !== null).map((o) => o.view);
    const afterMesh = fetched.map((v) => v.frame - v.meshStart);
    const transfer = fetched.map((v) => v.meshEnd - v.meshStart);
    const drawn = fetched.map((v) => v.frame - v.meshEnd);
    const bytes = fetched.length ? fetched[0].meshBytes : null;
    rows.push(["scene window: first paint after the page opened, ms", scene.length ? median(scene) : null, "<= 1000"]);
    rows.push(["page: first contentful paint, ms", paint.length ? median(paint) : null, "-"]);
    rows.push(["3D view: first frame after the page opened, ms", frame.length ? median(frame) : null, "<= 2000"]);
    rows.push(["3D view: first frame after the mesh was asked for, ms", afterMesh.length ? median(afterMesh) : null, "-"]);
    rows.push([`3D view: the mesh's answer (${bytes} bytes), ms`, transfer.length ? median(transfer) : null, "-"]);
    rows.push(["3D view: from the mesh's last byte to the first frame, ms", drawn.length ? median(drawn) : null, "-"]);

    const host = await startHost();
    const browser = await launch();
    try {
      const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      await page.goto(host.url);
      const times = await panelChanges(page, changes);
      rows.push([`panel change to its state event, 95th percentile of ${times.length}, ms`, quantile(times, 0.95), "<= 20"]);
      rows.push([`panel change to its state event, median of ${times.length}, ms`, median(times), "-"]);
    } finally {
      await browser.close();
      host.stop();
    }
  }
  console.log(`${path.basename(model)}, ${os.cpus().length} cores, load average ${os.loadavg()[0].toFixed(2)}`);
  console.log("| figure | page | target | met |");
  console.log("| --- | --- | --- | --- |");
  for (const [figure, value, target] of rows) {
    const limit = /<= (\d+)/.exec(target);
    const met = value === null ? "not measured" : limit ? (value <= Number(limit[1]) ? "met" : "missed") : "";
    console.log(`| ${figure} | ${ms(value)} | ${target} | ${met} |`);
  }
}

main().catch((e) => {
  console.error("web_page.js: " + e.message);
  process.exit(1);
});
