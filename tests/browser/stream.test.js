// The page's event stream: its first state reaches every script of the page
// however late one loads, and a stream that brings no state, held back or
// refused, is replaced by the state fetched and a stream opened again.
const { test, expect } = require("@playwright/test");
const { host, examples, startHost, stop } = require("./host");

test.skip(!host || !examples, "TAVO_HOST and PLISK_EXAMPLES are set by run.sh");

let run;
test.beforeEach(async () => (run = await startHost()));
test.afterEach(() => stop(run));

// The scene window as the page draws it from a state: its objects listed.
const sceneShown = (page) => expect(page.getByRole("listbox", { name: "Objects" })).toBeVisible();

// The paths the page asked for, in order.
function requested(page) {
  const paths = [];
  page.on("request", (r) => paths.push(new URL(r.url()).pathname));
  return paths;
}

test("the first state reaches a script that loads after the stream opened", async ({ page }) => {
  // The scene window's script arrives long after the page's own has run.
  await page.route("**/scene.js", async (route) => {
    await new Promise((resolve) => setTimeout(resolve, 700));
    await route.continue();
  });
  await page.goto(run.url);
  await sceneShown(page);
  await expect(page.locator("#status")).toBeHidden();
});

for (const [name, first] of [
  // Never answered: the stream stays open, and silent.
  ["held back", () => {}],
  // Refused: the browser does not open it again on its own.
  ["refused", (route) => route.fulfill({ status: 503, contentType: "application/json", body: '{"error":"busy"}' })],
]) {
  test(`a first stream ${name} is replaced by the fetched state and another stream`, async ({ page }) => {
    const paths = requested(page);
    let streams = 0;
    await page.route("**/events", async (route) => {
      streams += 1;
      if (streams === 1) return first(route);
      await route.continue();
    });
    await page.goto(run.url);
    await sceneShown(page);
    expect(paths.filter((p) => p === "/state").length).toBeGreaterThanOrEqual(1);
    expect(streams).toBeGreaterThanOrEqual(2);
    // The stream opened again carries the host's later states.
    const shown = () => page.evaluate(() => window.plisk.state().scene.options.allObjects);
    const before = await shown();
    await page.getByRole("checkbox", { name: "All objects on this texture" }).click();
    await expect.poll(shown).toBe(!before);
  });
}
