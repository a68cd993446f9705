// The result viewer in a real browser: the saved template fitted, zoomed at
// the pointer, panned, downloaded; what the run saved and said; the progress
// of a long drawing; the dark theme; the colour swatch of the panel.
const { test, expect } = require("@playwright/test");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { host, examples, shots, startHost, stop, request, state, openPanel } = require("./host");

const layer = "Wood/Color/UVMap: crate.png";
const sizes = [
  { width: 1280, height: 800 },
  { width: 1024, height: 640 },
];

test.skip(!host || !examples, "TAVO_HOST and PLISK_EXAMPLES are set by run.sh");

// Opens the page and runs the module once with the panel's values as they
// stand: Run Plisk when the page waits on the scene, then
// OK by the keyboard. Resolves once the template is in the stage.
async function runOnce(page, run) {
  if (!page.url().startsWith(run.url.split("?")[0])) await page.goto(run.url);
  await expect.poll(async () => (await state(run)).phase).toMatch(/^(scene|result|panel)$/);
  if ((await state(run)).phase !== "panel") {
    await runButton(page).click();
  }
  await expect(page.locator("#dialog")).toBeVisible();
  await page.getByRole("button", { name: "OK" }).focus();
  await page.keyboard.press("Enter");
  await expect(page.locator("#result-pane")).toBeVisible();
  await imageLoaded(page);
}

async function imageLoaded(page) {
  await expect
    .poll(() => page.locator("#image").evaluate((img) => img.complete && img.naturalWidth))
    .toBeGreaterThan(0);
}

const boxOf = (locator) => locator.boundingBox();

// The button that starts a run from the scene, before a result and after.
const runButton = (page) => page.getByRole("button", { name: "Run Plisk" });

// The template pixel under a point of the page, from where the image lies.
async function pixelAt(page, x, y) {
  const img = page.locator("#image");
  const box = await boxOf(img);
  const n = await img.evaluate((el) => [el.naturalWidth, el.naturalHeight]);
  return [((x - box.x) / box.width) * n[0], ((y - box.y) / box.height) * n[1]];
}

const scaleOf = async (page) => {
  const img = page.locator("#image");
  const [w, nat] = [(await boxOf(img)).width, await img.evaluate((el) => el.naturalWidth)];
  return w / nat;
};

function inside(inner, outer, slack = 0.5) {
  return (
    inner.x >= outer.x - slack &&
    inner.y >= outer.y - slack &&
    inner.x + inner.width <= outer.x + outer.width + slack &&
    inner.y + inner.height <= outer.y + outer.height + slack
  );
}

// The relative luminance of a CSS rgb() colour.
function luminance(css) {
  const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map(Number).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// axe-core's contrast rule on the page as it stands; its script is
// evaluated by the browser's debugger, which the page's CSP does not bind.
async function noContrastFault(page) {
  await page.evaluate(fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8"));
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: ["color-contrast"], resultTypes: ["violations"] });
    return result.violations.flatMap((v) => v.nodes.map((n) => n.target.join(" ") + ": " + n.failureSummary));
  });
  expect(found).toEqual([]);
}

// A square grid of about a million triangles with its UVs, painted with the
// crate's texture: reading and drawing it take long enough to be seen.
function writeGrid(dir, cells) {
  fs.copyFileSync(path.join(examples, "crate", "crate.png"), path.join(dir, "crate.png"));
  fs.writeFileSync(path.join(dir, "grid.mtl"), "newmtl Skin\nmap_Kd crate.png\n");
  const lines = ["mtllib grid.mtl"];
  for (let j = 0; j <= cells; j++)
    for (let i = 0; i <= cells; i++) lines.push(`v ${i / cells} 0 ${j / cells}`);
  for (let j = 0; j <= cells; j++)
    for (let i = 0; i <= cells; i++) lines.push(`vt ${i / cells} ${j / cells}`);
  lines.push("o Grid", "usemtl Skin");
  for (let j = 0; j < cells; j++)
    for (let i = 0; i < cells; i++) {
      const a = j * (cells + 1) + i + 1;
      const b = a + 1;
      const c = a + cells + 1;
      const d = c + 1;
      lines.push(`f ${a}/${a} ${b}/${b} ${d}/${d}`, `f ${a}/${a} ${d}/${d} ${c}/${c}`);
    }
  const file = path.join(dir, "grid.obj");
  fs.writeFileSync(file, lines.join("\n") + "\n");
  return file;
}

for (const viewport of sizes) {
  test.describe(`the result viewer at ${viewport.width}x${viewport.height}`, () => {
    test.use({ viewport });

    test("Fit shows the whole template, the wheel zooms at the pointer, a drag pans", async ({ page }) => {
      const run = await startHost(["--layer", layer, "--width", "1024", "--height", "1024"]);
      try {
        await runOnce(page, run);
        const stage = page.locator("#stage");
        const img = page.locator("#image");
        const fit = page.getByRole("button", { name: "Fit" });
        await expect(fit).toHaveAttribute("aria-pressed", "true");
        await expect(img).toHaveCSS("image-rendering", "pixelated");

        // Fit: the whole template inside the stage, touching it both ways
        // that the stage is tighter.
        const s = await boxOf(stage);
        const i = await boxOf(img);
        expect(inside(i, s)).toBe(true);
        expect(Math.min(s.width - i.width, s.height - i.height)).toBeLessThan(3);

        // The wheel: the template pixel under the pointer stays under it,
        // zooming in by steps and out again.
        // A whole screen pixel: the events' coordinates are whole pixels.
        const at = { x: Math.round(s.x + s.width * 0.6), y: Math.round(s.y + s.height * 0.4) };
        await page.mouse.move(at.x, at.y);
        const before = await pixelAt(page, at.x, at.y);
        let scale = await scaleOf(page);
        for (const deltaY of [-100, -100, -100, 100]) {
          await page.mouse.wheel(0, deltaY);
          await expect.poll(() => scaleOf(page)).not.toBeCloseTo(scale, 3);
          const now = await scaleOf(page);
          expect(deltaY < 0 ? now > scale : now < scale).toBe(true);
          scale = now;
          const after = await pixelAt(page, at.x, at.y);
          expect(Math.abs(after[0] - before[0])).toBeLessThan(1);
          expect(Math.abs(after[1] - before[1])).toBeLessThan(1);
        }
        await expect(fit).toHaveAttribute("aria-pressed", "false");
        // A touchpad's small deltas add up to one step.
        const still = await scaleOf(page);
        await page.mouse.wheel(0, -20);
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        expect(await scaleOf(page)).toBeCloseTo(still, 5);
        await page.mouse.wheel(0, -20);
        await page.mouse.wheel(0, -20);
        await expect.poll(() => scaleOf(page)).toBeCloseTo(still * Math.SQRT2, 3);

        // A drag moves the template by as much as the pointer.
        const from = await boxOf(img);
        await page.mouse.move(s.x + s.width / 2, s.y + s.height / 2);
        await page.mouse.down();
        await page.mouse.move(s.x + s.width / 2 - 90, s.y + s.height / 2 - 60, { steps: 5 });
        await page.mouse.up();
        const to = await boxOf(img);
        expect(to.x - from.x).toBeCloseTo(-90, 0);
        expect(to.y - from.y).toBeCloseTo(-60, 0);

        // 1:1 and the fixed steps: whole pixels, the button pressed.
        for (const [name, factor] of [["1:1", 1], ["2×", 2], ["4×", 4], ["8×", 8]]) {
          await page.getByRole("button", { name, exact: true }).click();
          await expect.poll(() => scaleOf(page)).toBeCloseTo(factor, 3);
          await expect(page.getByRole("button", { name, exact: true })).toHaveAttribute("aria-pressed", "true");
        }
        await fit.click();
        expect(inside(await boxOf(img), await boxOf(stage))).toBe(true);
      } finally {
        stop(run);
      }
    });

    test("the keyboard zooms, fits and pans the focused stage", async ({ page }) => {
      const run = await startHost(["--layer", layer, "--width", "1024", "--height", "1024"]);
      try {
        await runOnce(page, run);
        const img = page.locator("#image");
        // Tab from Fit through the zoom buttons and Download to the stage.
        await page.getByRole("button", { name: "Fit" }).focus();
        for (let n = 0; n < 6; n++) await page.keyboard.press("Tab");
        await expect(page.locator("#stage")).toBeFocused();
        const fitted = await scaleOf(page);
        await page.keyboard.press("+");
        await page.keyboard.press("+");
        await expect.poll(() => scaleOf(page)).toBeGreaterThan(fitted * 1.4);
        const zoomed = await scaleOf(page);
        await page.keyboard.press("-");
        await expect.poll(() => scaleOf(page)).toBeLessThan(zoomed);
        const from = await boxOf(img);
        await page.keyboard.press("ArrowRight");
        await page.keyboard.press("ArrowDown");
        const to = await boxOf(img);
        expect(to.x).toBeLessThan(from.x);
        expect(to.y).toBeLessThan(from.y);
        await page.keyboard.press("1");
        await expect.poll(() => scaleOf(page)).toBeCloseTo(1, 3);
        await page.keyboard.press("0");
        await expect.poll(() => scaleOf(page)).toBeCloseTo(fitted, 3);
        await expect(page.getByRole("button", { name: "Fit" })).toHaveAttribute("aria-pressed", "true");
      } finally {
        stop(run);
      }
    });

    test("the result's file, size, seconds and status; Download; run 2 opens at Fit", async ({ page }) => {
      const run = await startHost(["--layer", layer, "--width", "300", "--height", "200"]);
      try {
        await runOnce(page, run);
        const s = await state(run);
        const saved = s.result.saved[0];
        const bytes = fs.readFileSync(path.resolve(run.dir, saved.path));
        const pathShown = page.locator("#result-path");
        await expect(pathShown).toHaveText(saved.path);
        // The path is text a person can select and copy.
        expect(await pathShown.evaluate((el) => getComputedStyle(el).userSelect)).not.toBe("none");
        await expect(page.locator("#image-size")).toHaveText("300 × 200 pixels");
        await expect(page.locator("#result-bytes")).toContainText(`${bytes.length.toLocaleString("en")} bytes`);
        await expect(page.locator("#result-status")).toHaveText("status 0");
        expect(typeof s.result.seconds).toBe("number");
        await expect(page.locator("#result-seconds")).toHaveText(`${s.result.seconds.toFixed(2)} s`);

        // Download: the saved file's bytes, as an attachment of its name.
        const link = page.getByRole("link", { name: "Download" });
        const href = await link.getAttribute("href");
        expect(href).toMatch(/^\/image\/\d+\?download=1$/);
        const served = await request(run.port, { path: href + "&t=" + run.token });
        expect(served.status).toBe(200);
        expect(served.headers["content-disposition"]).toBe(`attachment; filename="${path.basename(saved.path)}"`);
        expect(served.bytes.equals(bytes)).toBe(true);
        // By the keyboard, as a person saves it.
        await link.focus();
        const [file] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
        expect(file.suggestedFilename()).toBe(path.basename(saved.path));
        expect(fs.readFileSync(await file.path()).equals(bytes)).toBe(true);

        // Run 1 left at 8x; run 2 opens at Fit.
        await page.getByRole("button", { name: "8×" }).click();
        await expect.poll(() => scaleOf(page)).toBeCloseTo(8, 3);
        const first = saved.url;
        await runOnce(page, run);
        await expect.poll(async () => (await state(run)).result?.saved?.[0]?.url).not.toBe(first);
        await imageLoaded(page);
        await expect(page.getByRole("button", { name: "Fit" })).toHaveAttribute("aria-pressed", "true");
        expect(inside(await boxOf(page.locator("#image")), await boxOf(page.locator("#stage")))).toBe(true);
      } finally {
        stop(run);
      }
    });

    test("every button is on the screen without scrolling, Reload and run again too", async ({ page }) => {
      // A copy of the crate, so that its model can change on disk.
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), "plisk-viewer-"));
      for (const f of ["crate.obj", "crate.mtl", "crate.png"])
        fs.copyFileSync(path.join(examples, "crate", f), path.join(dir, f));
      const model = path.join(dir, "crate.obj");
      const run = await startHost(["--layer", layer, "--width", "1024", "--height", "1024"], "", model);
      try {
        await runOnce(page, run);
        const later = new Date(Date.now() + 5000);
        fs.appendFileSync(model, "\n");
        fs.utimesSync(model, later, later);
        const reload = page.getByRole("button", { name: "Reload and run again" });
        await expect(reload).toBeVisible({ timeout: 10000 });
        const screen = { x: 0, y: 0, ...viewport };
        const shown = {
          "Reload and run again": reload,
          "Run Plisk": runButton(page),
          Quit: page.getByRole("button", { name: "Quit" }),
          Fit: page.getByRole("button", { name: "Fit" }),
          "1:1": page.getByRole("button", { name: "1:1" }),
          Download: page.getByRole("link", { name: "Download" }),
        };
        for (const [name, control] of Object.entries(shown)) expect(inside(await boxOf(control), screen), name).toBe(true);
        expect(await page.evaluate(() => [scrollX, scrollY])).toEqual([0, 0]);
        expect(await page.evaluate(() => document.documentElement.scrollHeight)).toBeLessThanOrEqual(viewport.height);
      } finally {
        stop(run);
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });
  });
}

test("a .png name with JPEG chosen is listed as a warning, not an alert", async ({ page }) => {
  const run = await startHost(["--layer", layer, "--format", "jpg", "--save-as", "t.png"]);
  try {
    await runOnce(page, run);
    const warning = page.locator("#messages li.warning", { hasText: "t.png" });
    await expect(warning).toBeVisible();
    await expect(warning).toContainText("Warning:");
    await expect(warning).toContainText("JPEG");
    await expect(page.getByRole("alert")).toHaveCount(0);
  } finally {
    stop(run);
  }
});

test("the module's error is listed with its kind and is an alert", async ({ page }) => {
  // No layer chosen: the module says so and saves nothing.
  const run = await startHost();
  try {
    await openPanel(page, run);
    await page.getByRole("button", { name: "OK" }).click();
    const alert = page.getByRole("alert").filter({ hasText: "No texture layer selected" });
    await expect(alert).toBeVisible();
    await expect(alert).toContainText("Error:");
    await expect(alert).not.toContainText("error: ");
    await expect(page.locator("#result-summary")).toContainText(/nothing was saved/i);
    await expect(page.locator("#viewer")).toBeHidden();
    await expect(page.getByRole("link", { name: "Download" })).toBeHidden();
  } finally {
    stop(run);
  }
});

test("a model that fails to open is an alert on the scene window, and the pane stays small", async ({ page }) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "plisk-root-"));
  fs.writeFileSync(path.join(root, "broken.obj"), "f 1 2 3\n");
  const run = await startHost(["--root", root]);
  try {
    await page.goto(run.url);
    await expect(page.getByRole("button", { name: "Run Plisk" })).toBeVisible();
    await expect(page.locator("#result-pane")).toBeHidden();
    const posted = await request(run.port, {
      method: "POST",
      path: "/action?t=" + run.token,
      headers: { "Content-Type": "application/json", Host: `127.0.0.1:${run.port}` },
      body: JSON.stringify({ action: "open", argument: "broken.obj" }),
    });
    expect(posted.status).toBe(200);
    const alert = page.getByRole("alert").filter({ hasText: "broken.obj" });
    await expect(alert).toBeVisible();
    await expect(alert).toContainText("Error:");
    await expect(page.getByRole("region", { name: "Messages" })).toBeVisible();
    await expect(page.locator("#viewer")).toBeHidden();
    const pane = await boxOf(page.locator("#result-pane"));
    expect(pane.height).toBeLessThan(120);
  } finally {
    stop(run);
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test("progress is shown while a big model is drawn", async ({ page }) => {
  test.setTimeout(120000);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "plisk-grid-"));
  const model = writeGrid(dir, 708);
  // The texture copied under the edges makes the save of the big image slow.
  const big = ["--width", "8192", "--height", "8192", "--background", "Copy Image Map"];
  const run = await startHost(["--layer", "Skin/Color/UVMap: crate.png", ...big], "", model);
  try {
    await page.goto(run.url);
    const bar = page.getByRole("progressbar", { name: "Progress" });
    await expect.poll(async () => (await state(run)).phase, { timeout: 60000 }).toMatch(/^(scene|result|panel)$/);
    if ((await state(run)).phase !== "panel") await runButton(page).click();
    await expect(page.locator("#dialog")).toBeVisible({ timeout: 60000 });
    // Every look of the strip while it comes and goes.
    await page.evaluate(() => {
      const strip = document.getElementById("progress");
      const bar = strip.querySelector('[role="progressbar"]');
      window.progressSeen = [];
      new MutationObserver(() => {
        if (!strip.hidden)
          window.progressSeen.push({ text: strip.textContent, now: bar.getAttribute("aria-valuenow") });
      }).observe(strip, { attributes: true, childList: true, subtree: true, characterData: true });
    });
    await page.getByRole("button", { name: "OK" }).click();
    await expect(page.locator("#result-pane")).toBeVisible({ timeout: 60000 });
    await expect(page.locator("#result-path")).toBeVisible();
    await expect(bar).toBeHidden();
    const seen = await page.evaluate(() => window.progressSeen);
    const drawing = seen.filter((p) => /^(Drawing…|Saving…)/.test(p.text));
    expect(drawing.length, JSON.stringify(seen)).toBeGreaterThan(0);
    for (const p of seen) {
      // A fraction is a percentage in words and in aria-valuenow; without one
      // the bar is indeterminate and says only the stage.
      if (p.now === null) expect(p.text).toMatch(/^(Reading the model|Drawing|Saving)…$/);
      else expect(p.text).toBe(p.text.replace(/ \d+%$/, "") + ` ${p.now}%`);
    }
  } finally {
    stop(run);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test.describe("the themes", () => {
  test.use({ viewport: sizes[0] });

  test("the dark theme follows the system; both pass the contrast check", async ({ page }) => {
    // The README's picture: the crate's template over its texture.
    const look = ["--from-image-map", "--background", "Copy Image Map", "--edge-color", "255,220,0"];
    const run = await startHost(["--layer", layer, ...look], "crate-template.png");
    try {
      for (const scheme of ["light", "dark"]) {
        await page.emulateMedia({ colorScheme: scheme });
        if (scheme === "light") await runOnce(page, run);
        // The page's background and the pane's: dark with light text, or
        // the other way round.
        const colours = await page.evaluate(() => {
          const pane = document.getElementById("result-pane");
          const probe = document.createElement("div");
          probe.style.background = "var(--bg)";
          document.body.append(probe);
          const page = getComputedStyle(probe).backgroundColor;
          probe.remove();
          return { page, pane: getComputedStyle(pane).backgroundColor, text: getComputedStyle(pane).color };
        });
        const dark = scheme === "dark";
        for (const part of ["page", "pane"])
          expect(luminance(colours[part]) < 0.1, `${scheme} ${part} ${colours[part]}`).toBe(dark);
        expect(luminance(colours.text) > 0.5, `${scheme} text ${colours.text}`).toBe(dark);
        await noContrastFault(page);
        // The README's picture is the light one; both are kept with the results.
        await page.screenshot({ path: test.info().outputPath(`result-${scheme}.png`) });
        if (shots && scheme === "light") await page.screenshot({ path: path.join(shots, "web-result.png") });
      }
      // The module's panel stays readable in both.
      await runButton(page).click();
      await expect(page.locator("#dialog")).toBeVisible();
      for (const scheme of ["dark", "light"]) {
        await page.emulateMedia({ colorScheme: scheme });
        await noContrastFault(page);
        await page.locator("#dialog").screenshot({ path: test.info().outputPath(`panel-${scheme}.png`) });
      }
    } finally {
      stop(run);
    }
  });
});

test("the colour swatch shows a typed colour at once", async ({ page }) => {
  const run = await startHost();
  try {
    await openPanel(page, run);
    const swatch = page.locator('input[type="color"][aria-label="Edge Color"]');
    const value = () => swatch.evaluate((el) => el.value);
    expect(await value()).toBe("#000000");
    // By the keyboard: type 255 in Red, Tab on.
    await page.getByRole("textbox", { name: "Edge Color Red" }).focus();
    await page.keyboard.press("Control+A");
    await page.keyboard.type("255");
    await page.keyboard.press("Tab");
    await expect(page.getByRole("textbox", { name: "Edge Color Green" })).toBeFocused();
    expect(await value()).toBe("#ff0000");
    await expect.poll(async () => (await state(run)).panel.controls[8].value).toEqual([255, 0, 0]);
    expect(await value()).toBe("#ff0000");
    // Each change shows at once, not one change later.
    for (const [part, typed, shown] of [
      ["Green", "128", "#ff8000"],
      ["Blue", "64", "#ff8040"],
      ["Red", "0", "#008040"],
    ]) {
      const field = page.getByRole("textbox", { name: `Edge Color ${part}` });
      await field.fill(typed);
      await field.press("Tab");
      expect(await value(), part).toBe(shown);
    }
    await expect.poll(async () => (await state(run)).panel.controls[8].value).toEqual([0, 128, 64]);
    expect(await value()).toBe("#008040");
  } finally {
    stop(run);
  }
});
