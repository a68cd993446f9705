// What every browser test does with tavo-host: start it with --panel web in
// a fresh folder, stop it, and send raw requests past the page.
const { expect } = require("@playwright/test");
const { spawn } = require("child_process");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");

const host = process.env.TAVO_HOST;
const examples = process.env.PLISK_EXAMPLES;
const shots = process.env.PLISK_SCREENSHOTS;
const crate = path.join(examples || "", "crate", "crate.obj");

// Starts tavo-host --panel web in a fresh folder; resolves once it printed
// the page's address.
async function startHost(args = [], saveAs = "", model = crate) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "plisk-web-"));
  const child = spawn(host, [model, "--panel", "web", "--save-as", saveAs || path.join(dir, "template.png"), ...args], {
    cwd: dir,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let err = "";
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  const url = await new Promise((resolve, reject) => {
    child.stderr.on("data", (chunk) => {
      err += chunk;
      const m = /the panel is at (http:\/\/\S+)/.exec(err);
      if (m) resolve(m[1]);
    });
    exited.then((code) => reject(new Error(`tavo-host ended with ${code}: ${err}`)));
  });
  const u = new URL(url);
  return { dir, child, url, port: Number(u.port), token: u.searchParams.get("t"), exited, stderr: () => err };
}

function stop(run) {
  if (run.child.exitCode === null) run.child.kill("SIGTERM");
  fs.rmSync(run.dir, { recursive: true, force: true });
}

// One raw request, so that Host and Origin can be anything. Resolves with
// the status, the headers, the body as text and as bytes.
function request(port, { method = "GET", path: p, headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, method, path: p, headers }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => {
        const bytes = Buffer.concat(chunks);
        resolve({ status: res.statusCode, headers: res.headers, body: bytes.toString(), bytes });
      });
    });
    req.on("error", reject);
    if (body) req.write(body);
    req.end();
  });
}

// The accessibility rules axe-core checks, on the page as it is now: resolves
// to a readable list of what it found (empty when nothing), so that a test can
// expect(await axe(page)).toEqual([]) and see each finding by its rule and
// its elements.
async function axe(page, { exclude = [] } = {}) {
  // Evaluated by the browser's debugger, which the page's CSP does not bind.
  await page.evaluate(fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8"));
  const violations = await page.evaluate(async (skipped) => {
    const context = skipped.length ? { include: [document], exclude: skipped.map((s) => [s]) } : document;
    const result = await window.axe.run(context, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({ id: v.id, help: v.help, targets: v.nodes.map((n) => n.target.join(" ")) }));
  }, exclude);
  return violations.map((v) => `${v.id}: ${v.help} (${v.targets.join(", ")})`);
}

// Opens the page and the module's panel on it: the panel at once when a run
// is already under way, else by pressing Run Plisk.
async function openPanel(page, run) {
  await page.goto(run.url);
  const runPlisk = page.getByRole("button", { name: "Run Plisk" });
  await expect(page.locator("#dialog:visible, #run-plisk:visible").first()).toBeVisible();
  if (!(await page.locator("#dialog").isVisible())) await runPlisk.click();
  await expect(page.locator("#dialog")).toBeVisible();
  await expect(page.getByRole("tree", { name: "Texture Layer" })).toBeVisible();
}

const state = async (run) => JSON.parse((await request(run.port, { path: "/state?t=" + run.token })).body);

module.exports = { host, examples, shots, crate, startHost, stop, request, state, axe, openPanel };
