// The map editor's lock, backups card, side panel and preferences in a real browser over the
// service on the fake robot cloud: a running plan locks every editing control and Restore
// while panning still works; backups are kept, renamed, restored and deleted with the right
// confirmations, a refused delete keeping the mark; robot and cloud text stays text; the
// robot's recorded place is drawn; refused storage and a handset are handled.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const {SKIP_REASON, browserTest, launchBrowser, artifactPath} = require("./browser.js");
const {SERIAL, startEditorSite, openEditor, statusMatching, mapLoaded, shapePoint} = require("./editor_site.js");

let browser;
let site;

test.before(async () => {
  if (SKIP_REASON) return;
  site = await startEditorSite();
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

const EDIT_IDS = ["toolSelect", "toolMove", "toolAddv", "toolDelv", "throwLine", "addShape", "outline", "split",
  "combine", "deleteShape", "deleteThrow", "onOff", "settings", "save", "undo", "redo", "headerSave"];

function rowOf(page, id) {
  return page.locator(`#bkList .bk-row[data-id="${id}"]`);
}

browserTest("while the robot runs a plan every editing control and Restore are locked, and panning works", async () => {
  await site.script('sample {"planning_status": 1}');
  const {page, problems} = await openEditor(browser, site);
  await mapLoaded(page);
  await page.waitForSelector("#notice.alarm");
  assert.equal(await page.textContent("#notice strong"), "Map editing is locked — Yarbo has a job in progress.");
  assert.match(await page.textContent("#notice"), /in progress\. a plan is running\. You can pan and look around;/);
  await page.waitForSelector("#bkList .bk-restore");
  // A shape picked from the list does not unlock anything.
  await page.click("#shapes li:first-child");
  assert.equal(await page.evaluate(() => state.selection.kind), "areas");
  for (const id of EDIT_IDS) assert.equal(await page.isDisabled("#" + id), true, id);
  const restores = await page.$$eval(".bk-restore", (buttons) => buttons.map((b) => [b.disabled, b.title]));
  assert.ok(restores.length === 3 && restores.every(([off, title]) => off && title === "Not while Yarbo has a job in progress"));
  assert.equal(await page.isEnabled("#fit"), true);
  assert.equal(await page.evaluate(() => state.tool), "pan");

  const before = await page.evaluate(() => ({...state.view}));
  const at = await shapePoint(page, "areas", 1);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await page.mouse.move(at.x + 60, at.y + 30, {steps: 5});
  await page.mouse.up();
  const after = await page.evaluate(() => ({...state.view}));
  assert.ok(after.x < before.x && after.y < before.y, "the view moved with the pointer");
  assert.equal(await page.evaluate(() => isDirty()), false, "panning changed nothing");

  // The plan ends: the next answer unlocks and says so.
  await site.script('sample {"planning_status": 0}');
  await page.evaluate(() => pollJob());
  assert.equal(await page.textContent("#status"), "Job finished — map editing unlocked.");
  assert.equal(await page.isEnabled("#toolMove"), true);
  assert.equal(await page.isEnabled("#deleteShape"), true);
  assert.equal(await page.isDisabled("#save"), true, "still clean");
  assert.equal(await page.isEnabled(".bk-restore >> nth=0"), true);
  assert.deepEqual(problems, []);
  await page.close();
});

browserTest("backups: newest first, kept, renamed, restored and deleted, refusals shown and marks kept", async () => {
  const {page, problems, dialogs} = await openEditor(browser, site, {answers: ["Spring <i>edge</i>", "Spring"]});
  await mapLoaded(page);
  await page.waitForSelector("#bkList .bk-row");
  assert.deepEqual(await page.$$eval("#bkList .bk-row", (rows) => rows.map((r) => r.dataset.id)), ["3", "2", "1"]);
  assert.equal(await rowOf(page, 3).locator(".bk-keep").count(), 0, "the robot's own backup has no Keep");
  assert.equal(await rowOf(page, 3).locator(".tag").textContent(), "rolling");
  assert.match(await rowOf(page, 3).textContent(), /auto · robot/);

  await rowOf(page, 1).locator(".bk-keep").click();
  assert.equal(await statusMatching(page, /Corvale will not prune/), "Kept. Corvale will not prune this one.");
  await page.waitForSelector('#bkList .bk-row[data-id="1"] .kept');
  assert.equal(await rowOf(page, 1).locator(".bk-keep").textContent(), "Kept");

  // The robot refuses the delete: the stronger question, the error shown, the mark kept.
  await site.script("refuse del_map_backup the robot is busy");
  await rowOf(page, 1).locator(".bk-delete").click();
  await statusMatching(page, /the robot is busy/);
  assert.ok(await page.locator("#status.err").count());
  assert.equal(dialogs.at(-1), 'Delete "Before the new bed"? You marked this one to keep, so nothing else would have removed it.');
  assert.equal(await rowOf(page, 1).locator(".bk-keep").textContent(), "Kept");
  const marks = () => JSON.parse(fs.readFileSync(path.join(site.data, "config.json"), "utf8")).retained_backups[SERIAL] || {};
  assert.ok("1" in marks(), "the kept mark survives a failed delete");
  await site.script("allow del_map_backup");

  // A refused rename shows its error; an accepted one renames, text staying text.
  await site.script("refuse rename_map_backup no such backup");
  await rowOf(page, 2).locator(".bk-rename").click();
  await statusMatching(page, /no such backup/);
  assert.ok(await page.locator("#status.err").count());
  await site.script("allow rename_map_backup");
  await rowOf(page, 2).locator(".bk-rename").click();
  await page.waitForFunction(() => /Spring$/.test(document.querySelector('#bkList .bk-row[data-id="2"] .bk-name').textContent));
  assert.equal(dialogs.filter((d) => d === "New name").length, 2);

  // Restore sends the name and timestamp it showed.
  await rowOf(page, 2).locator(".bk-restore").click();
  assert.equal(await statusMatching(page, /^Restored\.$/), "Restored.");
  assert.equal(dialogs.at(-1), 'Restore "Spring"? This replaces the current map and drops unsaved edits.');

  // The kept backup deleted for real: gone, and its mark with it.
  await rowOf(page, 1).locator(".bk-delete").click();
  await page.waitForFunction(() => !document.querySelector('#bkList .bk-row[data-id="1"]'));
  assert.equal("1" in marks(), false);

  // A new backup with a name of markup: shown as text, never as markup.
  await page.fill("#bkName", "  <b>bold</b>  ");
  await page.click("#bkMake");
  assert.equal(await statusMatching(page, /^Backup created\.$/), "Backup created.");
  assert.equal(await page.inputValue("#bkName"), "");
  assert.ok((await page.textContent("#bkList")).includes("<b>bold</b>"));
  assert.equal(await page.locator("#backups b, #backups i").count(), 0);
  assert.equal(await page.locator("#core option").first().textContent(), "Yard <b>bot</b>");
  assert.deepEqual(problems, []);
  await page.close();
});

browserTest("the side panel counts, folds and remembers; the robot's place is drawn with its age", async () => {
  const {page, problems} = await openEditor(browser, site);
  await mapLoaded(page);
  assert.equal(await page.isChecked("#layer-elec_fence"), false, "the geofence starts off");
  assert.equal(await page.textContent("#layerAerial >> xpath=..//span[@class='count']"), "n/a");
  assert.equal(await page.isDisabled("#layerAerial"), true);
  await page.uncheck("#layer-pathways");
  assert.equal(await page.locator("#drawing [data-kind='pathways']").count(), 0);
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("cv.layers"))).pathways, false);

  await site.script(`sample {"x": -3.0, "y": 2.0, "phi": 0.5, "ago": 45}`);
  await page.check("#layerRobot");
  await statusMatching(page, /^Robot location is on: 4\d s ago\./);
  assert.match(await page.textContent("#drawing .robot text"), /^Robot, 4\d s ago$/);
  assert.equal(await page.locator("#drawing .robot circle").nth(1).getAttribute("fill"), "none", "stale: hollow");
  await page.click("#centreRobot");
  const centre = await page.evaluate(() => [state.view.x + state.view.w / 2, state.view.y + state.view.h / 2]);
  assert.deepEqual(centre.map((v) => Math.round(v * 1000) / 1000), [3, -2]);

  await page.click("#sideToggle");
  assert.equal(await page.evaluate(() => localStorage.getItem("corvale-terrasculpt-side")), "1");
  assert.equal(await page.textContent("#side .rail"), "Layers & shapes");
  await page.reload();
  await mapLoaded(page);
  assert.ok(await page.locator("#side.folded").count(), "folded again after a reload");
  await page.click("#sideToggle");
  assert.equal(await page.isChecked("#layer-pathways"), false, "the layer choice came back");
  assert.equal(await page.isChecked("#layerRobot"), true);
  assert.deepEqual(problems, []);
  await page.close();
});

browserTest("with storage refused the editor still loads, themes and folds", async () => {
  const {page, problems} = await openEditor(browser, site, {refuseStorage: true});
  await mapLoaded(page);
  assert.equal(await page.textContent("#theme"), "Dark");
  await page.click("#theme");
  assert.equal(await page.getAttribute("html", "data-theme"), "light");
  assert.equal(await page.textContent("#theme"), "Light");
  await page.click("#sideToggle");
  assert.ok(await page.locator("#side.folded").count());
  await page.click("#bkFold");
  assert.ok(await page.locator("#backups.folded").count());
  assert.deepEqual(problems, []);
  await page.close();
});

browserTest("on a handset-sized touch screen only the refusal shows", async () => {
  const page = await browser.context.newPage();
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send("Emulation.setDeviceMetricsOverride", {width: 390, height: 844, deviceScaleFactor: 2, mobile: true});
  await cdp.send("Emulation.setTouchEmulationEnabled", {enabled: true, maxTouchPoints: 5});
  await page.goto(site.address + "/terrasculptor");
  assert.equal(await page.evaluate(() => matchMedia("(pointer: coarse)").matches), true);
  assert.ok(await page.isVisible("#handset"));
  assert.equal(await page.textContent("#handset"),
    "The map editor needs a bigger screen. Open Corvale on a computer to edit your map. Everything else works here.");
  assert.ok(await page.isHidden("#app"));
  assert.ok(await page.isHidden("#signin"));
  await page.screenshot({path: artifactPath("map-editor-handset.png")});
  await page.close();
});
