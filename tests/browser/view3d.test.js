// The 3D view: after a run on the crate the page shows the object with the
// saved template on it; the mouse and the keyboard turn it; a model beyond
// the host's display limit says it was decimated; without WebGL or three.js
// the view says what it needs.
const { test, expect } = require("@playwright/test");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { host, examples, startHost, stop, state } = require("./host");

test.skip(!host || !examples, "TAVO_HOST and PLISK_EXAMPLES are set by run.sh");

const sizes = [
  { width: 1280, height: 800 },
  { width: 1024, height: 640 },
];
const background = [0x3a, 0x3f, 0x47]; // the view's clear colour
const edge = [255, 0, 0]; // the edge colour the crate's run draws with

// The canvas's pixels once it has drawn a frame with the texture `texture`
// (a regular expression on its URL): the counts of background and
// edge-coloured pixels, and the picture as a data: URL.
async function picture(canvas, texture) {
  await expect(canvas).toHaveAttribute("data-frame-texture", texture);
  return canvas.evaluate(
    (el, [bg, red]) => {
      const copy = document.createElement("canvas");
      copy.width = el.width;
      copy.height = el.height;
      const ctx = copy.getContext("2d");
      ctx.drawImage(el, 0, 0);
      const data = ctx.getImageData(0, 0, copy.width, copy.height).data;
      const near = (i, c, d) => Math.abs(data[i] - c[0]) <= d && Math.abs(data[i + 1] - c[1]) <= d && Math.abs(data[i + 2] - c[2]) <= d;
      let back = 0;
      let edges = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (near(i, bg, 2)) back++;
        else if (data[i] > 150 && data[i + 1] < 90 && data[i + 2] < 90 && near(i, red, 105)) edges++;
      }
      return { pixels: data.length / 4, back, edges, url: el.toDataURL() };
    },
    [background, edge]
  );
}

// The next frame after an action, as picture() reads it.
async function nextPicture(canvas, before, act) {
  const frames = Number(await canvas.getAttribute("data-frames"));
  await act();
  await expect.poll(async () => Number(await canvas.getAttribute("data-frames"))).toBeGreaterThan(frames);
  const after = await picture(canvas, /./);
  return { after, changed: after.url !== before.url };
}

// Opens the page, runs Plisk on the crate as the command line set it up and
// waits for the saved template.
async function runCrate(page, run) {
  await page.goto(run.url);
  await page.getByRole("button", { name: "Run Plisk" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "OK" }).click();
  await expect.poll(async () => ((await state(run)).result || { saved: [] }).saved.length, { timeout: 20000 }).toBe(1);
}

for (const viewport of sizes) {
  test.describe(`at ${viewport.width} x ${viewport.height}`, () => {
    test.use({ viewport });

    test("shows the crate with its template, and the mouse and keys turn it", async ({ page }) => {
      const run = await startHost(["--layer", "Wood/Color/UVMap: crate.png", "--edge-color", edge.join(","), "--width", "256", "--height", "256"]);
      try {
        await runCrate(page, run);
        const view = page.getByRole("region", { name: "3D view" });
        await expect(view).toBeVisible();
        await expect(view).toContainText("with the saved template");
        const canvas = view.locator("canvas");
        await canvas.scrollIntoViewIfNeeded();
        const box = await canvas.boundingBox();
        expect(box.width).toBeGreaterThan(200);
        expect(box.height).toBeGreaterThanOrEqual(100);

        const first = await picture(canvas, /^\/image\//);
        expect(first.back).toBeLessThan(first.pixels * 0.97);
        expect(first.back).toBeGreaterThan(first.pixels * 0.2);
        expect(first.edges).toBeGreaterThan(50);

        // A drag orbits: the picture changes.
        const dragged = await nextPicture(canvas, first, async () => {
          await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
          await page.mouse.down();
          await page.mouse.move(box.x + box.width / 2 + 90, box.y + box.height / 2 + 30, { steps: 4 });
          await page.mouse.up();
        });
        expect(dragged.changed).toBe(true);

        // The canvas is in the Tab order; with it focused, 0 puts the first
        // picture back and the arrows, + and - each change it.
        await expect(canvas).toHaveAttribute("tabindex", "0");
        await canvas.focus();
        const reset = await nextPicture(canvas, dragged.after, () => page.keyboard.press("0"));
        expect(reset.after.url).toBe(first.url);
        let last = reset.after;
        for (const key of ["ArrowLeft", "ArrowUp", "ArrowRight", "ArrowDown", "+", "-"]) {
          const turned = await nextPicture(canvas, last, () => page.keyboard.press(key));
          expect(turned.changed, key).toBe(true);
          last = turned.after;
        }
        // The wheel zooms.
        const wheeled = await nextPicture(canvas, last, async () => {
          await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
          await page.mouse.wheel(0, -240);
        });
        expect(wheeled.changed).toBe(true);
      } finally {
        stop(run);
      }
    });

    test("before a run shows the layer's image, follows the page's size, and rests", async ({ page }) => {
      const run = await startHost();
      try {
        await page.goto(run.url);
        const view = page.getByRole("region", { name: "3D view" });
        const canvas = view.locator("canvas");
        const shown = await picture(canvas, /^\/scene\/thumbnail\?object=0&layer=/);
        expect(shown.back).toBeLessThan(shown.pixels * 0.97);
        await expect(view).not.toContainText("with the saved template");
        const before = await canvas.boundingBox();
        await page.setViewportSize({ width: viewport.width - 200, height: viewport.height });
        await expect.poll(async () => (await canvas.boundingBox()).width).toBeLessThan(before.width);
        await expect
          .poll(() => canvas.evaluate((el) => Math.abs(el.width - el.clientWidth * devicePixelRatio)))
          .toBeLessThan(1);

        // Edits in the module's panel change nothing the view shows: no frame.
        const frames = await canvas.getAttribute("data-frames");
        await page.getByRole("button", { name: "Run Plisk" }).click();
        const width = page.getByRole("dialog").getByRole("textbox", { name: "Width" });
        for (const value of ["300", "301", "302"]) {
          await width.fill(value);
          await width.press("Tab");
          await expect.poll(async () => (await state(run)).panel.controls.find((c) => c.label === "Width").value).toBe(Number(value));
        }
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        expect(await canvas.getAttribute("data-frames")).toBe(frames);
      } finally {
        stop(run);
      }
    });
  });
}

test.describe("a model beyond the display limit", () => {
  let model;
  test.beforeAll(() => {
    // A flat grid of 501 x 501 quads: 502 002 triangles, over the 500 000
    // that the host sends.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "plisk-3d-"));
    model = path.join(dir, "big.obj");
    fs.copyFileSync(path.join(examples, "crate", "crate.png"), path.join(dir, "crate.png"));
    fs.writeFileSync(path.join(dir, "big.mtl"), "newmtl Skin\nmap_Kd crate.png\n");
    const cells = 501;
    const lines = ["mtllib big.mtl", "o Big", "usemtl Skin"];
    for (let y = 0; y <= cells; y++) for (let x = 0; x <= cells; x++) lines.push(`v ${x / cells} 0 ${y / cells}`);
    for (let y = 0; y <= cells; y++) for (let x = 0; x <= cells; x++) lines.push(`vt ${x / cells} ${y / cells}`);
    const at = (x, y) => y * (cells + 1) + x + 1;
    for (let y = 0; y < cells; y++)
      for (let x = 0; x < cells; x++) {
        const q = [at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)];
        lines.push("f " + q.map((i) => `${i}/${i}`).join(" "));
      }
    fs.writeFileSync(model, lines.join("\n") + "\n");
  });
  test.afterAll(() => fs.rmSync(path.dirname(model), { recursive: true, force: true }));

  for (const viewport of sizes)
    test(`says it is decimated for display at ${viewport.width} x ${viewport.height}`, async ({ page }) => {
      await page.setViewportSize(viewport);
      const run = await startHost([], "", model);
      try {
        await page.goto(run.url);
        const view = page.getByRole("region", { name: "3D view" });
        await expect(view.locator("canvas")).toHaveAttribute("data-frames", /\d/, { timeout: 20000 });
        await expect(view).toContainText(/Decimated for display: [\d,]+ triangles shown of the object's 251,001 polygons/);
      } finally {
        stop(run);
      }
    });
});

test.describe("without what it needs", () => {
  const cases = [
    {
      name: "WebGL",
      setUp: (page) =>
        page.addInitScript(() => {
          const get = HTMLCanvasElement.prototype.getContext;
          HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
            return /webgl/.test(type) ? null : get.call(this, type, ...rest);
          };
        }),
      text: "The 3D view needs WebGL, which this browser does not offer or has turned off.",
    },
    {
      name: "three.js",
      setUp: (page) => page.route("**/three.min.js", (route) => route.fulfill({ status: 404, body: "" })),
      text: "The 3D view needs Debian's libjs-three",
    },
  ];
  for (const c of cases)
    test(`says so without ${c.name}, and the page goes on`, async ({ page }) => {
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      await c.setUp(page);
      const run = await startHost();
      try {
        await page.goto(run.url);
        const view = page.getByRole("region", { name: "3D view" });
        await expect(view.getByRole("status")).toHaveText(c.text);
        await expect(view.locator("canvas")).toBeHidden();
        await expect(page.getByRole("button", { name: "Run Plisk" })).toBeVisible();
        expect(errors).toEqual([]);
      } finally {
        stop(run);
      }
    });
});
