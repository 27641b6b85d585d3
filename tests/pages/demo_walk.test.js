// A newcomer's walk through the demo yard as scripts/run serves it, on free loopback ports:
// the demo cloud with its robot (tools/demo/), `corvale serve` signed in to the demo account,
// and the pages' imagery and public data pointed at the test fakes (the imagery site), so
// nothing leaves 127.0.0.1. The robot mows from the start: the wall shows its progress, speed
// and time left; the map editor is locked and says so, with Corvale's own way to end the job.
// "Send to the dock" on the phone view sends it home, and the page shows it obeyed; the
// editor unlocks while it rests, and a dragged point is saved and read back from the robot.
// A plan started, paused and docked from the plans page is obeyed and shown, and no page
// draws a character as an empty box.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {execFileSync} = require("node:child_process");
const {SKIP_REASON, browserTest, launchBrowser, openPage, pageErrors} = require("./browser.js");
const {answering, endProgram, freePort, startProgram, startReady, stopChild} = require("./programs.js");
const {emptyBoxGlyphs} = require("./glyphs.js");
const {pictureSettings} = require("./live_site.js");

const DESKTOP = {width: 1366, height: 900};
const HANDSET = {width: 390, height: 844};
const NOT_TAKEN = /has not taken/;

let folder;
let imagery;
let cloud;  // {child, serial}
let service;
let base;
let browser;

test.before(async () => {
  if (SKIP_REASON) return;
  const program = process.env.CORVALE_PROGRAM;
  assert.ok(program && process.env.CORVALE_DEMO && process.env.CORVALE_IMAGERY_SITE, "CTest names the programs");
  imagery = await startReady(process.env.CORVALE_IMAGERY_SITE, []);
  const [imageryUrl, publicDataUrl] = imagery.words;
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "corvale-demo-walk-"));
  // The demo's own sign-in is written over these; the wall keeps to its stats screen.
  fs.writeFileSync(path.join(folder, "config.json"), JSON.stringify({
    licence_accepted: true,
    intro_acknowledged: true,
    ...pictureSettings(imageryUrl, publicDataUrl),
    wall_show_map: false,
    wall_show_radar: false,
  }));
  const env = {...process.env, CORVALE_DATA_DIR: folder, TZ: "UTC"};
  const db = path.join(folder, "corvale.db");
  execFileSync(program, ["simulate", "--out", path.join(folder, "session.jsonl"), "--db", db], {env, stdio: "pipe"});
  // An hour's rest on the dock: the robot does not start again while the test walks.
  const started = await startReady(process.env.CORVALE_DEMO, ["--folder", folder, "--sign-in", folder, "--rest", "3600"]);
  const [url, ca, serial] = started.words;
  cloud = {child: started.child, serial};
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  service = startProgram(program, ["serve", "--db", db, "--port", String(port), "--bind", "127.0.0.1"], {
    env: {...env, CORVALE_CLOUD_URL: url, CORVALE_CLOUD_CA: ca},
    stdio: ["ignore", "ignore", "inherit"],
  });
  await answering(base + "/api/status", 30000);
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (service) await stopChild(service);
  if (cloud) await stopChild(cloud.child);
  if (imagery) await endProgram(imagery.child);
  if (folder) fs.rmSync(folder, {recursive: true, force: true});
});

async function robotState() {
  const wall = await (await fetch(base + "/api/wall")).json();
  return (wall.machines || [])[0] || {};
}

async function until(what, check, limitMs = 60000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const seen = await check();
    if (seen) return seen;
    if (Date.now() > deadline) assert.fail("waited " + limitMs / 1000 + " s for " + what);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

async function open(pathname, viewport) {
  const opened = await openPage(browser, base + pathname, {prepare: (page) => page.setViewportSize(viewport)});
  return opened;
}

const textOf = (page, selector) => page.textContent(selector);

async function noEmptyBoxes(page, where) {
  assert.deepEqual(await emptyBoxGlyphs(page), [], where + " draws every character it shows");
}

browserTest("the empty-box check finds a character no font here holds", async () => {
  const {page} = await open("/wall", DESKTOP);
  await page.evaluate(() => document.body.append(Object.assign(document.createElement("b"), {textContent: "\u26F6 \u2014"})));
  assert.deepEqual(await emptyBoxGlyphs(page), ["\u26F6"]);
  await page.close();
});

browserTest("the demo robot obeys the pages, the pages show what it did, and the editor works while it rests", async () => {
  await until("the robot mowing", async () => (await robotState()).state === "mowing");

  // The wall shows the job's own figures.
  const wall = await open("/wall", DESKTOP);
  await wall.page.waitForFunction(() => /\d+%/.test(document.getElementById("percent").textContent), null, {timeout: 30000});
  for (const tile of ["#speed", "#remaining", "#elapsed", "#areaDone"]) {
    const shown = await textOf(wall.page, tile);
    assert.ok(shown !== "—" && shown !== "0s", `${tile} reads ${shown}`);
  }
  await noEmptyBoxes(wall.page, "the wall");
  assert.deepEqual(pageErrors(wall.problems), []);
  await wall.page.close();

  // While it mows the editor is locked, says so on its status line, and offers the plans page.
  const editor = await open("/terrasculptor", DESKTOP);
  editor.page.on("dialog", (dialog) => dialog.accept());
  await editor.page.waitForFunction(() => /^Map editing is locked/.test(document.getElementById("notice").textContent),
    null, {timeout: 30000});
  assert.equal(await editor.page.getAttribute("#notice a", "href"), "/plans");
  await editor.page.waitForFunction(() => /^Map loaded\. Editing is locked/.test(document.getElementById("status").textContent),
    null, {timeout: 30000});
  await editor.page.click("#shapes li:has-text('Front lawn')");
  const handle = await editor.page.locator("#drawing [data-handle='vertex']").first().boundingBox();
  await editor.page.mouse.click(handle.x + handle.width / 2, handle.y + handle.height / 2);
  assert.match(await textOf(editor.page, "#status"), /^Nothing can be moved while Yarbo has a job in progress/);
  await noEmptyBoxes(editor.page, "the map editor");

  // "Send to the dock" on the phone: the robot heads home and the page shows it.
  const phone = await open("/m", HANDSET);
  await phone.page.waitForFunction(() => document.getElementById("chipText").textContent === "Mowing", null, {timeout: 30000});
  await phone.page.waitForSelector("#controls:not([hidden])");
  await phone.page.click("#dockBtn");
  await phone.page.waitForFunction(() => document.getElementById("message").textContent === "Sending it back to the dock.",
    null, {timeout: 30000});
  await phone.page.waitForFunction(() => document.getElementById("chipText").textContent === "Charging", null,
    {timeout: 30000});
  await noEmptyBoxes(phone.page, "the phone view");
  assert.doesNotMatch(await textOf(phone.page, "#message"), NOT_TAKEN);
  assert.deepEqual(pageErrors(phone.problems), []);
  await phone.page.close();

  // Resting on its dock: the editor unlocks, and a dragged point is saved and read back.
  await editor.page.waitForFunction(() => /^Yarbo is idle/.test(document.getElementById("notice").textContent), null,
    {timeout: 45000});
  await editor.page.click("#toolSelect");
  await editor.page.click("#shapes li:has-text('Front lawn')");
  const point = await editor.page.locator("#drawing [data-handle='vertex']").first().boundingBox();
  await editor.page.mouse.move(point.x + point.width / 2, point.y + point.height / 2);
  await editor.page.mouse.down();
  await editor.page.mouse.move(point.x + point.width / 2 + 30, point.y + point.height / 2 - 20, {steps: 8});
  await editor.page.mouse.up();
  await editor.page.click("#save");
  await editor.page.waitForFunction(() => /^Saved 1 change\(s\)\. Verified/.test(document.getElementById("status").textContent),
    null, {timeout: 60000});
  const read = await (await fetch(base + "/api/terrasculpt/map")).json();
  const front = read.map.areas.find((area) => area.name === "Front lawn");
  assert.notDeepEqual([front.range[0].x, front.range[0].y], [0, 0], "the robot keeps the moved point");
  assert.deepEqual(pageErrors(editor.problems), []);
  await editor.page.close();

  // From the plans page: start, pause, then stop and send it home, each obeyed and shown.
  const plans = await open("/plans", DESKTOP);
  await plans.page.click(".plan:has-text('Whole lawn') button.start");
  await plans.page.waitForFunction(() => /^Started Whole lawn/.test(document.getElementById("notice").textContent), null,
    {timeout: 30000});
  await plans.page.waitForFunction(() => /^(Mowing|Travelling) — /.test(document.getElementById("runState").textContent),
    null, {timeout: 30000});
  await plans.page.click("#pause");
  await plans.page.waitForFunction(() => /^Paused — /.test(document.getElementById("runState").textContent), null,
    {timeout: 30000});
  await plans.page.click("#dock");
  await plans.page.waitForSelector("#runCard.hidden", {state: "attached", timeout: 30000});
  assert.equal((await robotState()).state, "charging");
  assert.doesNotMatch(await textOf(plans.page, "#notice"), NOT_TAKEN);
  await noEmptyBoxes(plans.page, "the plans page");
  assert.deepEqual(pageErrors(plans.problems), []);
  await plans.page.close();
});
