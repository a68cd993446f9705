// Playwright drives Debian's chromium (no browser of its own is downloaded).
// run.sh sets TAVO_HOST and the folders; see tests/CMakeLists.txt.
const { defineConfig } = require("@playwright/test");
const os = require("os");
const path = require("path");

const root = typeof process.getuid === "function" && process.getuid() === 0;

module.exports = defineConfig({
  testDir: __dirname,
  testMatch: "*.test.js",
  outputDir: process.env.PLISK_BROWSER_OUT || path.join(os.tmpdir(), "plisk-browser-tests"),
  timeout: 60000,
  workers: 2,
  reporter: [["list"]],
  use: {
    browserName: "chromium",
    headless: true,
    viewport: { width: 1000, height: 760 },
    launchOptions: {
      executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
      // Chromium's sandbox cannot start as root. WebGL (the 3D view) runs
      // on SwiftShader, the CPU renderer, which Chromium falls back to only
      // when asked; forcing ANGLE onto it (--use-angle=swiftshader) would
      // also put the page's compositing there and slow every first paint.
      args: [...(root ? ["--no-sandbox"] : []), "--enable-unsafe-swiftshader"],
    },
  },
});
