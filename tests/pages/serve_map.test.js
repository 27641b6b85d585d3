// The map page as an owner's browser gets it from the running service: `corvale serve` on a
// simulated recording, on a free loopback port, opened in headless Chromium. The page must
// draw the coverage grid from its inlined data, in live mode with its live bar, without a
// console error.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {execFileSync} = require("node:child_process");
const {SKIP_REASON, browserTest, launchBrowser, openPage} = require("./browser.js");
const {answering, freePort, startProgram, stopChild} = require("./programs.js");

let browser;
let folder;
let server;
let base;

test.before(async () => {
  if (SKIP_REASON) return;
  const program = process.env.CORVALE_PROGRAM;
  assert.ok(program, "CORVALE_PROGRAM names the corvale executable (CTest sets it)");
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "corvale-serve-map-"));
  const env = {...process.env, CORVALE_DATA_DIR: folder, TZ: "UTC"};
  const db = path.join(folder, "corvale.db");
  execFileSync(program, ["simulate", "--start", "1754000000", "--out", path.join(folder, "capture.jsonl"), "--db", db], {env, stdio: "pipe"});
  // Set up as an owner leaves it: agreement accepted, signed in, nothing recording, no HTTPS.
  fs.writeFileSync(
    path.join(folder, "config.json"),
    JSON.stringify({
      licence_accepted: true,
      yarbo_email: "owner@example.com",
      yarbo_password: "secret",
      auto_start: false,
      enable_https: false,
      // The simulated season is older than the default windows: the first sweep would delete it.
      recording_retention_days: 0,
      raw_retention_days: 0,
      retention_policy: 2,
    }),
  );
  const port = await freePort();
  server = startProgram(program, ["serve", "--db", db, "--port", String(port), "--bind", "127.0.0.1"], {env, stdio: "pipe"});
  base = `http://127.0.0.1:${port}`;
  await answering(base + "/api/status", 20000);
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) await stopChild(server);
  if (folder) fs.rmSync(folder, {recursive: true, force: true});
});

browserTest("the service's map page draws the grid in live mode", async () => {
  const {page, problems} = await openPage(browser, base + "/");
  await page.waitForSelector("#map rect.cell");
  const cells = await page.$$eval("#map rect.cell", (rects) => rects.length);
  assert.ok(cells > 10, `the grid has ${cells} cells`);
  // Served live: the page carries the live bar, which the live-mode script fills.
  assert.equal(await page.evaluate(() => DATA.live), true);
  assert.ok(await page.$("#liveBar #recText"), "the live bar is on the page");
  assert.deepEqual(problems, []);
});
