// The browser panel of tavo-host, in a real browser: the page draws the
// module's own panel where the --print-panel document puts it, plays what a
// person does through the module, shows the result and runs again.
const { test, expect } = require("@playwright/test");
const { spawn, spawnSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { host, examples, shots, crate, startHost, stop, request, state, openPanel } = require("./host");

const layer = "Wood/Color/UVMap: crate.png";

test.skip(!host || !examples, "TAVO_HOST and PLISK_EXAMPLES are set by run.sh");

function printedPanel() {
  const printed = spawnSync(host, [crate, "--print-panel", "--cancel"], { encoding: "utf8" });
  expect(printed.status).toBe(3);
  return JSON.parse(printed.stdout.trim().split("\n")[0]);
}

// The page opens on the scene window, where Run Plisk opens the module's
// panel, unless a run's panel is open already.
async function pickLayer(page) {
  const tree = page.getByRole("tree", { name: "Texture Layer" });
  const wood = tree.getByRole("treeitem", { name: "Wood", exact: true });
  await wood.locator(".twisty").click();
  await expect(wood).toHaveAttribute("aria-expanded", "true");
  const colour = tree.getByRole("treeitem", { name: "Color", exact: true });
  await colour.locator(".twisty").click();
  const row = tree.getByRole("treeitem", { name: "UVMap: crate.png" });
  await row.click();
  await expect(row).toHaveAttribute("aria-selected", "true");
}

test.describe("the panel", () => {
  let run;
  test.beforeEach(async () => (run = await startHost()));
  test.afterEach(() => stop(run));

  test("draws every control at the box of the --print-panel document, with its name", async ({ page }) => {
    const printed = printedPanel();
    await openPanel(page, run);
    const panel = await page.locator("#panel").boundingBox();
    expect(Math.round(panel.height)).toBe(printed.height);
    for (const [i, c] of printed.controls.entries()) {
      const b = await page.locator(`#panel > [data-index="${i}"]`).boundingBox();
      const got = [b.x - panel.x, b.y - panel.y, b.width, b.height].map(Math.round);
      expect(got, `${c.type} ${c.label}`).toEqual([c.x, c.y, c.width, c.height]);
      if (c.labelWidth > 0) {
        const label = await page.locator(`#panel > [data-index="${i}"] > label`).boundingBox();
        expect(Math.round(label.width), c.label).toBe(c.labelWidth);
        // The font's advance is the size model's: the label's text fits its box.
        const text = await page.locator(`#panel > [data-index="${i}"] > label`).evaluate((el) => {
          const r = document.createRange();
          r.selectNodeContents(el);
          return r.getBoundingClientRect().width;
        });
        expect(Math.abs(text - c.label.length * 7), c.label).toBeLessThan(1);
      }
    }
    await expect(page.locator("#dialog-title")).toHaveText("Plisk");
    await expect(page.getByRole("textbox", { name: "Save As" })).toHaveValue(/template\.png$/);
    await expect(page.getByRole("combobox", { name: "Format" })).toBeVisible();
    await expect(page.getByRole("textbox", { name: "Width" })).toHaveValue("512");
    await expect(page.getByRole("textbox", { name: "Height" })).toHaveValue("512");
    await expect(page.getByRole("combobox", { name: "Edges" })).toBeVisible();
    await expect(page.getByRole("combobox", { name: "Background" })).toBeVisible();
    for (const name of ["Edge Color", "Background Color"]) {
      await expect(page.getByRole("group", { name })).toBeVisible();
      await expect(page.getByLabel(name, { exact: true }).and(page.locator('input[type="color"]'))).toBeVisible();
      for (const part of ["Red", "Green", "Blue"])
        await expect(page.getByRole("textbox", { name: `${name} ${part}` })).toBeVisible();
    }
    for (const name of ["From Image Map", "OK", "Cancel"]) await expect(page.getByRole("button", { name })).toBeVisible();

    // Tab order is control order: the tree first, then the fields in turn.
    await page.getByRole("tree").getByRole("treeitem").first().focus();
    await page.keyboard.press("Tab");
    await expect(page.getByRole("textbox", { name: "Save As" })).toBeFocused();
    await page.keyboard.press("Tab");
    await expect(page.getByRole("combobox", { name: "Format" })).toBeFocused();
    await page.keyboard.press("Tab");
    await expect(page.getByRole("textbox", { name: "Width" })).toBeFocused();
  });

  test("folds and unfolds the tree through the module's flags and picks a layer as --layer does", async ({ page }) => {
    await openPanel(page, run);
    const tree = page.getByRole("tree", { name: "Texture Layer" });
    const top = tree.getByRole("treeitem", { name: "Crate" });
    await expect(top).toHaveAttribute("aria-expanded", "true");
    await expect(tree.getByRole("treeitem")).toHaveCount(3); // Crate, Wood, Metal
    await top.locator(".twisty").click();
    await expect(top).toHaveAttribute("aria-expanded", "false");
    await expect(tree.getByRole("treeitem")).toHaveCount(1);
    // The keyboard unfolds too.
    await top.focus();
    await page.keyboard.press("ArrowRight");
    await expect(tree.getByRole("treeitem")).toHaveCount(3);
    expect((await state(run)).treeState[0].expanded).toBe(true);

    await pickLayer(page);
    const s = await state(run);
    expect(s.panel.controls[1].value).toBe("Crate/" + layer);
    expect(s.treeState[3]).toEqual({ expanded: false, selected: true });
  });

  test("Save As follows the format and From Image Map fills Width and Height", async ({ page }) => {
    await openPanel(page, run);
    const saveAs = page.getByRole("textbox", { name: "Save As" });
    await page.getByRole("combobox", { name: "Format" }).selectOption("JPEG (.jpg)");
    await expect(saveAs).toHaveValue(/template\.jpg$/);
    await page.getByRole("combobox", { name: "Format" }).selectOption("TIFF (.tif)");
    await expect(saveAs).toHaveValue(/template\.tif$/);

    await page.getByRole("button", { name: "From Image Map" }).click(); // no layer yet: nothing changes
    await page.getByRole("textbox", { name: "Width" }).fill("100");
    await page.getByRole("textbox", { name: "Width" }).press("Tab");
    await expect.poll(async () => (await state(run)).panel.controls[4].value).toBe(100);
    await pickLayer(page);
    await page.getByRole("button", { name: "From Image Map" }).click();
    await expect(page.getByRole("textbox", { name: "Width" })).toHaveValue("256");
    await expect(page.getByRole("textbox", { name: "Height" })).toHaveValue("256");

    // A bad number is the host's error, and the field shows the panel's value again.
    await page.getByRole("textbox", { name: "Height" }).fill("tall");
    await page.getByRole("textbox", { name: "Height" }).press("Tab");
    await expect(page.locator("#panel-error")).toContainText("not a whole number");
    await expect(page.getByRole("textbox", { name: "Height" })).toHaveValue("256");

    // A TIFF template is saved; the page says that the browser cannot show it.
    await page.getByRole("button", { name: "OK" }).click();
    await expect(page.locator("#result-path")).toHaveText(path.join(run.dir, "template.tif"));
    await expect(page.locator("#image-note")).toContainText("cannot show TIFF");
  });

  test("OK draws and saves with the chosen colours and modes; Run Plisk again keeps them", async ({ page }) => {
    await openPanel(page, run);
    await pickLayer(page);
    await page.getByRole("textbox", { name: "Width" }).fill("64");
    await page.getByRole("textbox", { name: "Height" }).fill("48");
    await page.getByRole("combobox", { name: "Edges" }).selectOption("Use Color");
    for (const [part, v] of [["Red", "255"], ["Green", "0"], ["Blue", "0"]]) {
      await page.getByRole("textbox", { name: `Edge Color ${part}` }).fill(v);
    }
    await page.getByRole("textbox", { name: "Edge Color Blue" }).press("Tab");
    await page.locator('input[type="color"][aria-label="Background Color"]').fill("#00ff00");
    await expect.poll(async () => (await state(run)).panel.controls[10].value).toEqual([0, 255, 0]);
    expect((await state(run)).panel.controls[8].value).toEqual([255, 0, 0]);
    // Enter in a field is OK; the typed height goes to the module first.
    await page.getByRole("textbox", { name: "Height" }).press("Enter");

    await expect(page.locator("#result-pane")).toBeVisible();
    await expect(page.locator("#result-path")).toHaveText(path.join(run.dir, "template.png"));
    await expect(page.locator("#image-size")).toHaveText("64 × 48 pixels");
    const file = fs.readFileSync(path.join(run.dir, "template.png"));
    expect(file.readUInt32BE(16)).toBe(64);
    expect(file.readUInt32BE(20)).toBe(48);
    // Every pixel is the edge colour or the background colour, and both occur.
    const counts = await page.locator("#image").evaluate((img) => {
      const c = document.createElement("canvas");
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const ctx = c.getContext("2d");
      ctx.drawImage(img, 0, 0);
      const d = ctx.getImageData(0, 0, c.width, c.height).data;
      const n = { red: 0, green: 0, other: 0 };
      for (let i = 0; i < d.length; i += 4) {
        const key = `${d[i]},${d[i + 1]},${d[i + 2]}`;
        if (key === "255,0,0") n.red++;
        else if (key === "0,255,0") n.green++;
        else n.other++;
      }
      return n;
    });
    expect(counts.other).toBe(0);
    expect(counts.red).toBeGreaterThan(50);
    expect(counts.green).toBeGreaterThan(counts.red);
    await expect(page.locator("#image")).toHaveCSS("image-rendering", "pixelated");
    const served = await request(run.port, { path: new URL((await state(run)).result.saved[0].url, run.url).pathname + "?t=" + run.token });
    expect(served.status).toBe(200);

    // Run Plisk again: the module's settings live on.
    await page.getByRole("button", { name: "Run Plisk" }).click();
    await expect(page.locator("#dialog")).toBeVisible();
    await expect(page.getByRole("textbox", { name: "Width" })).toHaveValue("64");
    await expect(page.getByRole("textbox", { name: "Height" })).toHaveValue("48");
    await expect(page.getByRole("textbox", { name: "Edge Color Red" })).toHaveValue("255");
    await expect(page.getByRole("textbox", { name: "Background Color Green" })).toHaveValue("255");
    await expect(page.locator("#dialog-run")).toHaveText("run 2");
    await page.keyboard.press("Escape");
    await expect(page.locator("#result-summary")).toHaveText("Nothing was saved.");
    await page.getByRole("button", { name: "Quit" }).click();
    expect(await run.exited).toBe(3); // the last run was cancelled
  });

  test("a document pushed while a commit is on its way leaves the committed value in the field", async ({ page }) => {
    await openPanel(page, run);
    await pickLayer(page);
    // The page's colour is held on its way to the host while another client
    // changes the width, so that the page gets a document made before the
    // colour was played; OK would send the field's text again.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/action?*", async (route) => {
      if (route.request().postDataJSON().action === "--edge-color") await held;
      await route.continue();
    });
    await page.getByRole("textbox", { name: "Edge Color Red" }).fill("255");
    await page.getByRole("textbox", { name: "Edge Color Red" }).press("Tab");
    const posted = await request(run.port, {
      method: "POST",
      path: "/action?t=" + run.token,
      headers: { "Content-Type": "application/json", Host: `127.0.0.1:${run.port}` },
      body: JSON.stringify({ action: "--width", argument: "65" }),
    });
    expect(posted.status).toBe(200);
    await expect(page.getByRole("textbox", { name: "Width" })).toHaveValue("65");
    await expect(page.getByRole("textbox", { name: "Edge Color Red" })).toHaveValue("255");
    release();
    await expect.poll(async () => (await state(run)).panel.controls[8].value).toEqual([255, 0, 0]);
    await expect(page.getByRole("textbox", { name: "Edge Color Red" })).toHaveValue("255");
  });

  test("a second tab sees the same panel", async ({ page, context }) => {
    await openPanel(page, run);
    const other = await context.newPage();
    await openPanel(other, run);
    await page.getByRole("textbox", { name: "Width" }).fill("333");
    await page.getByRole("textbox", { name: "Width" }).press("Tab");
    await expect(other.getByRole("textbox", { name: "Width" })).toHaveValue("333");
    await other.getByRole("button", { name: "OK" }).click();
    await expect(page.locator("#result-pane")).toBeVisible();
    await expect(page.locator("#messages")).toContainText("No texture layer selected");
    await page.getByRole("button", { name: "Quit" }).click();
    expect(await run.exited).toBe(3);
  });
});

test("Cancel saves nothing and Quit ends with status 3", async ({ page }) => {
  const run = await startHost();
  try {
    await openPanel(page, run);
    await pickLayer(page);
    await page.getByRole("button", { name: "Cancel" }).click();
    await expect(page.locator("#result-summary")).toHaveText("Nothing was saved.");
    await expect(page.locator("#viewer")).toBeHidden();
    // The keyboard goes back to Run Plisk when the panel closes.
    await expect(page.getByRole("button", { name: "Run Plisk" })).toBeFocused();
    await page.getByRole("button", { name: "Quit" }).click();
    expect(await run.exited).toBe(3);
    await expect(page.locator("#status-text")).toContainText("exit status 3");
    expect(fs.readdirSync(run.dir)).toEqual([]);
  } finally {
    stop(run);
  }
});

// Also takes the README's pictures when PLISK_SCREENSHOTS names a folder.
test("the command line's actions are played before the page opens", async ({ page }) => {
  const args = ["--layer", layer, "--from-image-map", "--format", "jpg", "--background", "Copy Image Map"];
  const run = await startHost([...args, "--edge-color", "255,220,0"], "crate-template.png");
  try {
    await openPanel(page, run);
    await expect(page.getByRole("treeitem", { name: "UVMap: crate.png" }).first()).toHaveAttribute("aria-selected", "true");
    await expect(page.getByRole("textbox", { name: "Width" })).toHaveValue("256");
    await expect(page.getByRole("textbox", { name: "Save As" })).toHaveValue("crate-template.jpg");
    await page.getByRole("combobox", { name: "Format" }).selectOption("PNG (.png)");
    await expect(page.getByRole("textbox", { name: "Save As" })).toHaveValue("crate-template.png");
    if (shots) {
      fs.mkdirSync(shots, { recursive: true });
      await page.getByRole("treeitem", { name: "UVMap: crate.png" }).first().focus();
      await page.locator("#dialog").screenshot({ path: path.join(shots, "web-panel.png") });
    }
    await page.getByRole("button", { name: "OK" }).click();
    // The module was given the name alone: the page shows where it went.
    await expect(page.locator("#result-path")).toHaveText(path.join(fs.realpathSync(run.dir), "crate-template.png"));
    await expect(page.locator("#image-size")).toHaveText("256 × 256 pixels");
    await page.getByRole("button", { name: "Quit" }).click();
    expect(await run.exited).toBe(0);
  } finally {
    stop(run);
  }
});

test("requests without the token, with a foreign Host or a foreign Origin are refused", async () => {
  const run = await startHost();
  try {
    const t = "?t=" + run.token;
    const own = `127.0.0.1:${run.port}`;
    const json = { "Content-Type": "application/json", Host: own };
    await request(run.port, { method: "POST", path: "/action" + t, headers: json, body: '{"action":"run"}' });
    const cases = [
      [{ path: "/", headers: { Host: own } }, 403],
      [{ path: "/state?t=" + "0".repeat(32), headers: { Host: own } }, 403],
      [{ path: "/state" + t, headers: { Host: `evil.example:${run.port}` } }, 403],
      [{ path: "/state" + t, headers: { Host: "127.0.0.1:1" } }, 403],
      [{ method: "POST", path: "/action" + t, headers: { ...json, Origin: "http://evil.example" }, body: '{"action":"ok"}' }, 403],
      [{ method: "POST", path: "/action" + t, headers: { Host: own, "Content-Type": "text/plain" }, body: '{"action":"ok"}' }, 415],
      [{ path: "/../../etc/passwd" + t, headers: { Host: own } }, 404],
      [{ path: "/image/0" + t, headers: { Host: own } }, 404],
      [{ path: "/" + t, headers: { Host: own } }, 200],
      [{ path: "/state" + t, headers: { Host: `localhost:${run.port}` } }, 200],
    ];
    for (const [req, status] of cases) expect((await request(run.port, req)).status, JSON.stringify(req)).toBe(status);
    // nothing refused reached the panel
    await expect.poll(async () => (await state(run)).phase).toBe("panel");
  } finally {
    stop(run);
  }
});

test("the token leaves the address, and model names are isolated and shown whole", async ({ page }) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "plisk-names-"));
  const long = "Long" + "-and-longer".repeat(20);
  const reversed = "RLO\u202egnp.exe";
  // Two surfaces of those names, painted from the crate's texture.
  fs.copyFileSync(path.join(examples, "crate", "crate.png"), path.join(dir, "crate.png"));
  fs.writeFileSync(path.join(dir, "names.mtl"), `newmtl ${reversed}\nmap_Kd crate.png\nnewmtl ${long}\nmap_Kd crate.png\n`);
  fs.writeFileSync(
    path.join(dir, "names.obj"),
    "mtllib names.mtl\no Names\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n" +
      `usemtl ${reversed}\nf 1/1 2/2 3/3\nusemtl ${long}\nf 3/3 2/2 1/1\n`
  );
  const child = spawn(host, [path.join(dir, "names.obj"), "--panel", "web", "--save-as", path.join(dir, "t.png")], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  try {
    let err = "";
    const url = await new Promise((resolve) => {
      child.stderr.on("data", (chunk) => {
        err += chunk;
        const m = /the panel is at (http:\/\/\S+)/.exec(err);
        if (m) resolve(m[1]);
      });
    });
    await page.goto(url);
    await page.getByRole("button", { name: "Run Plisk" }).click();
    await expect(page.locator("#dialog")).toBeVisible();
    expect(page.url()).not.toContain("t=");
    // The cookie carries the token: the page reloads without it.
    await page.reload();
    await expect(page.locator("#dialog")).toBeVisible();
    for (const name of [reversed, long]) {
      const shown = page.locator("#panel .row .name", { hasText: name.slice(0, 12) });
      await expect(shown).toHaveAttribute("title", name);
      expect(await shown.evaluate((el) => [el.tagName, getComputedStyle(el).unicodeBidi])).toEqual(["BDI", "isolate"]);
    }
  } finally {
    child.kill("SIGTERM");
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
