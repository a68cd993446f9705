// The scene window of tavo-host's page: the objects and their selection as
// the host gets it, each layer's details as --list gives them, the options
// of whole models, Run Plisk and the modal panel, opening a model from
// --root or uploaded, at both window sizes, by mouse and by keyboard alone,
// with axe-core finding nothing on any view.
const { test, expect } = require("@playwright/test");
const { spawnSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { host, examples, shots, crate, startHost, stop, state, axe } = require("./host");

test.skip(!host || !examples, "TAVO_HOST and PLISK_EXAMPLES are set by run.sh");

const lantern = path.join(examples || "", "lantern", "lantern.glb");
const sizes = [
  { width: 1280, height: 800 },
  { width: 1024, height: 640 },
];

// A model of four one-triangle objects painted from the crate's texture.
function objectsModel(dir, names = ["Alpha", "Beta", "Gamma", "Delta"]) {
  fs.copyFileSync(path.join(examples, "crate", "crate.png"), path.join(dir, "paint.png"));
  fs.writeFileSync(path.join(dir, "objects.mtl"), "newmtl Paint\nmap_Kd paint.png\n");
  let obj = "mtllib objects.mtl\n";
  names.forEach((name, i) => {
    const b = 3 * i;
    obj += `o ${name}\nv ${i} 0 0\nv ${i + 1} 0 0\nv ${i} 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl Paint\n`;
    obj += `f ${b + 1}/${b + 1} ${b + 2}/${b + 2} ${b + 3}/${b + 3}\n`;
  });
  fs.writeFileSync(path.join(dir, "objects.obj"), obj);
  return path.join(dir, "objects.obj");
}

async function openScene(page, run) {
  await page.goto(run.url);
  await expect(page.getByRole("listbox", { name: "Objects" })).toBeVisible();
}

// Every argument of the action that the page posts, in the order it posted them.
function posts(page, action) {
  const posted = [];
  page.on("request", (r) => {
    if (r.method() === "POST" && new URL(r.url()).pathname === "/action" && r.postDataJSON().action === action)
      posted.push(r.postDataJSON().argument);
  });
  return posted;
}
const selections = (page) => posts(page, "select");

// The object the host's listing flags as the first selected one.
const firstOnHost = async (run) => (await state(run)).scene.listing.objects.findIndex((o) => o.selected);

// What a person sees of the page fits the window: no scrolling to reach it.
async function expectAboveTheFold(page, viewport) {
  const names = [
    page.getByRole("listbox", { name: "Objects" }),
    page.getByRole("region", { name: "Layer details" }),
    page.getByRole("button", { name: "Run Plisk" }),
    page.locator("#result-pane:not([hidden])"),
    page.locator("#view3d-pane:not([hidden])"),
  ];
  for (const shown of names) {
    if (!(await shown.count())) continue;
    const b = await shown.boundingBox();
    expect(b.x).toBeGreaterThanOrEqual(0);
    expect(b.y).toBeGreaterThanOrEqual(0);
    expect(b.x + b.width).toBeLessThanOrEqual(viewport.width + 0.5);
    expect(b.y + b.height).toBeLessThanOrEqual(viewport.height + 0.5);
  }
  const scroll = await page.evaluate(() => [document.documentElement.scrollHeight, document.documentElement.scrollWidth]);
  expect(scroll).toEqual([viewport.height, viewport.width]);
}

for (const viewport of sizes) {
  test.describe(`at ${viewport.width}x${viewport.height}`, () => {
    test.use({ viewport });

    test("selection by mouse and keyboard reaches the host in order", async ({ page }) => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), "plisk-objects-"));
      const run = await startHost([], "", objectsModel(dir));
      try {
        const posted = selections(page);
        await openScene(page, run);
        const list = page.getByRole("listbox", { name: "Objects" });
        await expect(list).toHaveAttribute("aria-multiselectable", "true");
        await expect(list.getByRole("option")).toHaveText(["Alpha", "Beta", "Gamma", "Delta"]);
        await expect(list.getByRole("option", { name: "Alpha" })).toHaveAttribute("aria-selected", "true");
        await expectAboveTheFold(page, viewport);

        const option = (name) => list.getByRole("option", { name, exact: true });
        const mod = process.platform === "darwin" ? "Meta" : "Control";
        // Each step: what the person does, and the selection the host then holds, first selected first.
        const steps = [
          [() => option("Gamma").click(), "2"],
          [() => option("Alpha").click({ modifiers: ["Shift"] }), "2,1,0"],
          [() => option("Delta").click({ modifiers: [mod] }), "2,1,0,3"],
          [() => option("Beta").click({ modifiers: [mod] }), "2,0,3"],
          [() => option("Beta").click(), "1"],
          [() => option("Beta").click(), null], // the same selection: nothing to send
          [() => page.keyboard.press("ArrowDown"), null], // moves, selects nothing
          [() => page.keyboard.press("Space"), "2"],
          [() => page.keyboard.press("Shift+ArrowDown"), "2,3"],
          [() => page.keyboard.press("ArrowUp"), null],
          [() => page.keyboard.press("ArrowUp"), null],
          [() => page.keyboard.press(`${mod}+Space`), "2,3,1"],
          [() => page.keyboard.press(`${mod}+Space`), "2,3"],
          [() => page.keyboard.press("Shift+ArrowUp"), "1,0"], // from the last toggled
        ];
        const expected = [];
        for (const [act, selection] of steps) {
          await act();
          if (selection === null) continue;
          expected.push(selection);
          await expect.poll(() => posted.slice()).toEqual(expected);
          const indices = selection.split(",").map(Number);
          await expect.poll(() => firstOnHost(run)).toBe(indices[0]);
          for (const [i, name] of ["Alpha", "Beta", "Gamma", "Delta"].entries())
            await expect(option(name)).toHaveAttribute("aria-selected", String(indices.includes(i)));
        }
        await expect(option("Alpha")).toBeFocused();
        // Enter in the list is Run Plisk, on that selection: the module's tree
        // starts at the first selected object.
        await page.keyboard.press("Enter");
        await expect(page.getByRole("dialog", { name: "Plisk" })).toBeVisible();
        const tree = page.getByRole("tree", { name: "Texture Layer" });
        await expect(tree.getByRole("treeitem").first()).toHaveText("Beta");
        expect(posted.length).toBe(expected.length);
      } finally {
        stop(run);
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });

    test("layer details as --list gives them, with the thumbnail and the preview", async ({ page }) => {
      const run = await startHost([], "", lantern);
      try {
        const listed = JSON.parse(spawnSync(host, [lantern, "--list"], { encoding: "utf8" }).stdout);
        await openScene(page, run);
        await expect(page.locator("#scene-title")).toHaveText("lantern.glb");
        await expect(page.locator("#scene-path")).toHaveText(lantern);
        const list = page.getByRole("listbox", { name: "Objects" });
        await expect(list.getByRole("option")).toHaveText(listed.objects.map((o) => o.name));

        const at = 1;
        const object = listed.objects[at];
        const rows = object.rows;
        const row = rows.filter((r) => r.kind === "layer").at(-1);
        const surface = rows.filter((r) => r.kind === "surface" && row.path.startsWith(r.path + "/")).at(-1);
        await list.getByRole("option", { name: object.name }).click();
        const layers = page.getByRole("listbox", { name: "Surfaces and layers" });
        await layers.getByRole("option", { name: row.text }).click();
        const details = page.getByRole("region", { name: "Layer details" });
        const fact = (name) => details.locator("dt", { hasText: new RegExp(`^${name}$`) }).locator("+ dd");
        await expect(fact("Layer")).toHaveText(row.path);
        await expect(fact("Image")).toHaveText(row.image.name);
        await expect(fact("Image size")).toHaveText(`${row.image.width} × ${row.image.height} pixels`);
        await expect(fact("UV set")).toHaveText(row.uvSet);
        await expect(fact("Polygons")).toHaveText(String(surface.polygons));
        await expect(fact("Polygons with UVs")).toHaveText(String(row.polygonsWithUvs));
        await expect(fact("UDIM tiles")).toHaveText(row.udimTiles.join(", "));
        await expect(fact("Can be drawn")).toHaveText(row.canBeDrawn ? "yes" : /^no/);
        for (const name of [`Image of ${row.text}`, `UV layout of ${row.text}`]) {
          const img = details.getByRole("img", { name });
          await expect.poll(() => img.evaluate((i) => i.complete && i.naturalWidth > 0 && i.naturalHeight > 0)).toBe(true);
        }
        const src = await details.getByRole("img", { name: `UV layout of ${row.text}` }).getAttribute("src");
        expect(new URLSearchParams(src.split("?")[1]).get("layer")).toBe(row.path);
        expect(new URLSearchParams(src.split("?")[1]).get("object")).toBe(String(at));
        await expect(details.locator("figcaption")).toContainText("Preview");
        await expectAboveTheFold(page, viewport);

        expect(await axe(page)).toEqual([]);
        if (shots && viewport.width === 1280) {
          // Both objects selected, the body's paper layer in focus.
          await list.getByRole("option", { name: listed.objects[0].name }).click();
          await list.getByRole("option", { name: object.name }).click({ modifiers: ["Shift"] });
          await page.keyboard.press("ArrowUp");
          await layers.getByRole("option").first().click();
          const preview = details.getByRole("img", { name: /^UV layout of/ });
          await expect.poll(() => preview.evaluate((i) => i.complete && i.naturalWidth > 0)).toBe(true);
          fs.mkdirSync(shots, { recursive: true });
          await page.screenshot({ path: path.join(shots, "web-scene.png") });
        }
      } finally {
        stop(run);
      }
    });

    test("Run Plisk opens the panel as a modal dialog over the inert scene, and a run saves", async ({ page }) => {
      const run = await startHost([], "", lantern);
      try {
        await openScene(page, run);
        const scene = page.locator("#scene-window");
        const runButton = page.getByRole("button", { name: "Run Plisk" });
        await runButton.click();
        const dialog = page.getByRole("dialog", { name: "Plisk" });
        await expect(dialog).toBeVisible();
        await expect(dialog).toHaveAttribute("aria-modal", "true");
        await expect(scene).toHaveAttribute("inert", "");
        await expect.poll(() => dialog.evaluate((d) => d.contains(document.activeElement))).toBe(true);
        // The keyboard stays in the dialog, both ways round.
        for (const key of [...Array(14).fill("Tab"), ...Array(14).fill("Shift+Tab")]) {
          await page.keyboard.press(key);
          expect(await dialog.evaluate((d) => d.contains(document.activeElement)), key).toBe(true);
        }
        await expectAboveTheFold(page, viewport);
        expect(await axe(page)).toEqual([]);

        const tree = page.getByRole("tree", { name: "Texture Layer" });
        for (const name of ["Body", "Paper", "Color"]) {
          const item = tree.getByRole("treeitem", { name, exact: true });
          if ((await item.getAttribute("aria-expanded")) === "false") await item.locator(".twisty").click();
        }
        await tree.getByRole("treeitem", { name: "UVMap: paper.png" }).click();
        await page.getByRole("button", { name: "OK" }).click();
        await expect(dialog).toBeHidden();
        await expect(scene).not.toHaveAttribute("inert", "");
        await expect(runButton).toBeFocused();
        await expect.poll(async () => (await state(run)).result?.saved?.length ?? 0).toBe(1);
        const s = await state(run);
        expect(s.phase).toBe("scene");
        expect(fs.statSync(s.result.saved[0].path).size).toBeGreaterThan(0);
        await expectAboveTheFold(page, viewport);
        expect(await axe(page)).toEqual([]);
      } finally {
        stop(run);
      }
    });

    test("after a run one Run Plisk runs again on the row chosen, Quit beside it, the saved file's whole path", async ({ page }) => {
      const run = await startHost([], "t.png", lantern);
      try {
        await openScene(page, run);
        const runButton = page.getByRole("button", { name: "Run Plisk" });
        await runButton.click();
        const tree = page.getByRole("tree", { name: "Texture Layer" });
        for (const name of ["Body", "Paper", "Color"]) {
          const item = tree.getByRole("treeitem", { name, exact: true });
          if ((await item.getAttribute("aria-expanded")) === "false") await item.locator(".twisty").click();
        }
        await tree.getByRole("treeitem", { name: "UVMap: paper.png" }).click();
        await page.keyboard.press("Enter");
        // Given as a name alone, the file is shown where it is.
        await expect(page.locator("#result-path")).toHaveText(path.join(fs.realpathSync(run.dir), "t.png"));
        await expect(runButton).toBeFocused();

        // The scene window holds the run's buttons, side by side in sight.
        await expect(page.getByRole("button", { name: /run/i })).toHaveCount(1);
        const quit = page.getByRole("button", { name: "Quit" });
        const footer = page.locator("#scene-window footer");
        await expect(footer.getByRole("button", { name: "Run Plisk" })).toBeVisible();
        await expect(footer.getByRole("button", { name: "Quit" })).toBeVisible();
        const [r, q] = [await runButton.boundingBox(), await quit.boundingBox()];
        expect(Math.abs(r.y - q.y)).toBeLessThan(1);
        expect(q.x + q.width).toBeLessThanOrEqual(r.x);
        await expectAboveTheFold(page, viewport);
        expect(await axe(page)).toEqual([]);

        // Pressed again, it opens the panel on the row the last run drew.
        await page.keyboard.press("Enter");
        await expect(tree.getByRole("treeitem", { name: "UVMap: paper.png" })).toHaveAttribute("aria-selected", "true");
        await page.keyboard.press("Escape");
        await expect(runButton).toBeFocused();
        await page.keyboard.press("Shift+Tab");
        await expect(quit).toBeFocused();
        await page.keyboard.press("Enter");
        expect(await run.exited).toBe(3);
      } finally {
        stop(run);
      }
    });

    test("open from --root: the list, its filter and its keys; a link out is not listed", async ({ page }) => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), "plisk-root-"));
      const models = path.join(dir, "models");
      const outside = path.join(dir, "outside");
      fs.mkdirSync(path.join(models, "sub"), { recursive: true });
      fs.mkdirSync(outside);
      objectsModel(path.join(models, "sub"));
      fs.copyFileSync(lantern, path.join(models, "lantern.glb"));
      objectsModel(outside, ["Secret"]);
      fs.symlinkSync(path.join(outside, "objects.obj"), path.join(models, "escape.obj"));
      const run = await startHost(["--root", models], "", lantern);
      try {
        await openScene(page, run);
        const openButton = page.getByRole("button", { name: "Open model" });
        await openButton.click();
        const chooser = page.getByRole("dialog", { name: /^Open a model/ });
        const list = chooser.getByRole("listbox", { name: "Models" });
        await expect(list.getByRole("option")).toHaveText([/^lantern\.glb/, /^sub\/objects\.obj/]);
        await expectAboveTheFold(page, viewport);
        expect(await axe(page)).toEqual([]);

        const filter = chooser.getByRole("combobox", { name: "Filter models" });
        await expect(filter).toBeFocused();
        await page.keyboard.type("OBJ");
        await expect(list.getByRole("option")).toHaveText([/^sub\/objects\.obj/]);
        await page.keyboard.press("Escape");
        await expect(chooser).toBeHidden();
        await expect(openButton).toBeFocused();

        await page.keyboard.press("Enter");
        await expect(filter).toBeFocused();
        await expect(list.getByRole("option")).toHaveCount(2);
        await page.keyboard.press("ArrowDown");
        await expect(list.getByRole("option", { name: /objects\.obj/ })).toHaveAttribute("aria-selected", "true");
        await page.keyboard.press("Enter");
        await expect(chooser).toBeHidden();
        await expect(page.locator("#scene-title")).toHaveText("objects.obj");
        await expect(page.getByRole("listbox", { name: "Objects" }).getByRole("option")).toHaveText(["Alpha", "Beta", "Gamma", "Delta"]);
        expect((await state(run)).scene.file).toBe(path.join(models, "sub", "objects.obj"));
      } finally {
        stop(run);
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });
  });
}

test.describe("at 1024x640", () => {
  test.use({ viewport: sizes[1] });

  test("the options of whole models are posted; projections are refused on a JSON scene", async ({ page }) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "plisk-options-"));
    const run = await startHost([], "", objectsModel(dir));
    try {
      await openScene(page, run);
      const options = () => state(run).then((s) => s.scene.options);
      for (const [name, key] of [
        ["All objects on this texture", "allObjects"],
        ["All surfaces", "allSurfaces"],
        ["UDIM tiles", "udim"],
      ]) {
        const box = page.getByRole("checkbox", { name });
        await box.check();
        await expect.poll(async () => (await options())[key]).toBe(true);
        await box.uncheck();
        await expect.poll(async () => (await options())[key]).toBe(false);
      }
      const revision = (await state(run)).scene.revision;
      const group = page.getByRole("group", { name: /^Projection layers/ });
      await group.getByRole("combobox", { name: "Projection" }).selectOption("Cylindrical");
      await group.getByRole("combobox", { name: "Axis" }).selectOption("y");
      await group.getByRole("button", { name: "Add" }).click();
      await expect.poll(async () => (await options()).projections).toEqual(["Cylindrical,axis=y"]);
      await group.getByRole("combobox", { name: "Projection" }).selectOption("Cubic");
      await group.getByRole("combobox", { name: "Axis" }).selectOption("");
      await group.getByRole("button", { name: "Add" }).click();
      await expect.poll(async () => (await options()).projections).toEqual(["Cylindrical,axis=y", "Cubic"]);
      expect((await state(run)).scene.revision).toBeGreaterThan(revision);
      // The new layers are listed with the others.
      await expect(page.getByRole("listbox", { name: "Surfaces and layers" }).getByRole("option", { name: /^Cubic/ })).toBeVisible();
      await group.getByRole("button", { name: "Remove Cylindrical,axis=y" }).click();
      await expect.poll(async () => (await options()).projections).toEqual(["Cubic"]);
    } finally {
      stop(run);
      fs.rmSync(dir, { recursive: true, force: true });
    }

    const json = await startHost([], "", path.join(examples, "projections", "projections.json"));
    try {
      await openScene(page, json);
      const group = page.getByRole("group", { name: /^Projection layers/ });
      await expect(group.getByRole("button", { name: "Add" })).toBeDisabled();
      await expect(group).toHaveAccessibleDescription(/JSON scene names its own layers/);
    } finally {
      stop(json);
    }
  });

  test("an OBJ uploaded with its .mtl and texture is opened; a refused upload says why", async ({ page }) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "plisk-upload-"));
    const run = await startHost([], "", lantern);
    try {
      const model = objectsModel(dir, ["Uploaded", "Second"]);
      const sent = [];
      page.on("request", (r) => {
        const u = new URL(r.url());
        if (u.pathname === "/scene/upload") sent.push([u.searchParams.get("name"), r.headers()["content-type"]]);
      });
      // The browser's file choosers are caught from the start, not from
      // the moment the test waits for one.
      const choosers = [];
      page.on("filechooser", (chooser) => choosers.push(chooser));
      await openScene(page, run);
      // The keyboard's way: the button opens the file chooser.
      await page.getByRole("button", { name: "Upload model files…" }).focus();
      await page.keyboard.press("Enter");
      await expect.poll(() => choosers.length).toBe(1);
      await choosers[0].setFiles([model, path.join(dir, "objects.mtl"), path.join(dir, "paint.png")]);
      await expect(page.locator("#scene-title")).toHaveText("objects.obj");
      await expect(page.getByRole("listbox", { name: "Objects" }).getByRole("option")).toHaveText(["Uploaded", "Second"]);
      expect(sent.map(([, type]) => type)).toEqual(Array(3).fill("application/octet-stream"));
      expect(sent.at(-1)[0]).toBe("objects.obj"); // the model last
      expect(sent.map(([name]) => name).sort()).toEqual(["objects.mtl", "objects.obj", "paint.png"]);
      const thumbnail = page.getByRole("region", { name: "Layer details" }).getByRole("img", { name: /^Image of/ });
      await expect.poll(() => thumbnail.evaluate((i) => i.complete && i.naturalWidth > 0)).toBe(true);

      // Dropped on the page: the same, by drag and drop.
      const dropped = await page.evaluateHandle(([obj, mtl]) => {
        const t = new DataTransfer();
        t.items.add(new File([obj], "dropped.obj"));
        t.items.add(new File([mtl], "objects.mtl"));
        return t;
      }, [fs.readFileSync(model, "utf8").replace("Uploaded", "Dropped"), fs.readFileSync(path.join(dir, "objects.mtl"), "utf8")]);
      await page.locator("#scene-window").dispatchEvent("dragover", { dataTransfer: dropped });
      await page.locator("#scene-window").dispatchEvent("drop", { dataTransfer: dropped });
      await expect(page.locator("#scene-title")).toHaveText("dropped.obj");
      await expect(page.getByRole("listbox", { name: "Objects" }).getByRole("option").first()).toHaveText("Dropped");

      // A name the host refuses: its reason is on the page, and the scene stays.
      const bad = path.join(dir, "back\\slash.png");
      fs.copyFileSync(path.join(dir, "paint.png"), bad);
      await page.locator("#upload-input").setInputFiles([bad]);
      const alert = page.getByRole("alert").filter({ hasText: "refused" });
      await expect(alert).toContainText("back\\slash.png was refused: ");
      await expect(alert).toContainText(/backslash/i);
      await expect(page.locator("#scene-title")).toHaveText("dropped.obj");
      expect(await axe(page)).toEqual([]);
    } finally {
      stop(run);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test("the keyboard alone: objects, layers, Run Plisk, the panel and back", async ({ page }) => {
    const run = await startHost([], "", lantern);
    try {
      await openScene(page, run);
      await page.keyboard.press("Tab");
      const objects = page.getByRole("listbox", { name: "Objects" });
      await expect(objects.getByRole("option", { name: "Body" })).toBeFocused();
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Space");
      await expect(objects.getByRole("option", { name: "Cap" })).toHaveAttribute("aria-selected", "true");
      await expect.poll(() => firstOnHost(run)).toBe(1);
      await page.keyboard.press("Tab");
      const layers = page.getByRole("listbox", { name: "Surfaces and layers" });
      await expect(layers.getByRole("option").first()).toBeFocused();
      await page.keyboard.press("ArrowDown");
      const second = layers.getByRole("option").nth(1);
      await expect(second).toBeFocused();
      await expect(page.getByRole("region", { name: "Layer details" })).toContainText(await second.getAttribute("data-path"));
      // Enter where no control takes it is Run Plisk.
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name: "Plisk" });
      await expect(dialog).toBeVisible();
      await expect(page.locator("#scene-window")).toHaveAttribute("inert", "");
      await page.keyboard.press("Escape");
      await expect(dialog).toBeHidden();
      await expect(page.getByRole("button", { name: "Run Plisk" })).toBeFocused();
      await expect.poll(async () => (await state(run)).phase).toBe("scene");
    } finally {
      stop(run);
    }
  });

  test("the layer focused opens the run's panel on its row, and the focus follows the row drawn", async ({ page }) => {
    const metal = "Crate/Metal/Color/UVMap: crate.png";
    const run = await startHost();
    try {
      const runs = posts(page, "run");
      await openScene(page, run);
      const layers = page.getByRole("listbox", { name: "Surfaces and layers" });
      await layers.getByRole("group", { name: "Metal · Color" }).getByRole("option", { name: "UVMap: crate.png" }).click();
      const runButton = page.getByRole("button", { name: "Run Plisk" });
      await runButton.click();
      const tree = page.getByRole("tree", { name: "Texture Layer" });
      const chosen = tree.getByRole("treeitem", { selected: true });
      await expect(chosen).toHaveCount(1);
      await expect(chosen).toHaveText("UVMap: crate.png");
      // The row's surface is the nearest row above it one level up.
      const surface = await chosen.evaluate((li) => {
        let up = li.previousElementSibling;
        while (up && up.getAttribute("aria-level") !== "2") up = up.previousElementSibling;
        return up && [up.textContent, up.getAttribute("aria-expanded")];
      });
      expect(surface).toEqual(["Metal", "true"]);
      await page.getByRole("button", { name: "OK" }).click();
      await expect.poll(async () => (await state(run)).result?.saved?.length ?? 0).toBe(1);
      const s = await state(run);
      expect(s.result.layer).toBe(metal);
      const command = path.join(run.dir, "metal.png");
      expect(spawnSync(host, [crate, "--layer", metal, "--save-as", command]).status).toBe(0);
      expect(fs.readFileSync(s.result.saved[0].path).equals(fs.readFileSync(command))).toBe(true);

      // The scene window's focus is on the row drawn, and the next run names it.
      const details = page.getByRole("region", { name: "Layer details" });
      const fact = (name) => details.locator("dt", { hasText: new RegExp(`^${name}$`) }).locator("+ dd");
      await expect(fact("Layer")).toHaveText(metal);
      await runButton.click();
      await expect(chosen).toHaveText("UVMap: crate.png");
      expect(runs).toEqual([metal, metal]);
      await page.getByRole("button", { name: "Cancel" }).click();
      await expect(runButton).toBeFocused();
    } finally {
      stop(run);
    }
  });
});
