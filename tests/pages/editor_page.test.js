// The map editor in a real browser over the service on the fake robot cloud (one robot with
// the seeded yard): signing in from the card, combining the two touching areas, and saves as
// the robot sees them: the automatic backup first, one command per changed shape, a refused
// change stopping the run with what was and was not saved, and full backup slots noted.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser, artifactPath} = require("./browser.js");
const {ACCOUNT} = require("./setup_site.js");
const {startEditorSite, openEditor, statusMatching, mapLoaded, recordStatuses, dragShape, shapePoint, shapeOf} = require("./editor_site.js");

let browser;
let site;

test.before(async () => {
  if (SKIP_REASON) return;
  // Signed out: the account's e-mail is stored, its password not.
  site = await startEditorSite({yarbo_password: ""});
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

const names = (log) => log.map((command) => command.name);
const writes = (log) => names(log).filter((name) => !/^(get_|read_)/.test(name));

browserTest("signed out the card shows; signing in loads the map and offers each drawable kind once", async () => {
  const {page, problems} = await openEditor(browser, site);
  await page.waitForSelector("#signin:not(.hidden)");
  assert.equal(await page.inputValue("#signinEmail"), ACCOUNT.email);
  assert.equal(await page.evaluate(() => document.activeElement.id), "signinPassword");
  await page.click("#signinButton");
  assert.equal(await page.textContent("#signinError"), "Enter your Yarbo email and password.");
  await page.fill("#signinPassword", ACCOUNT.password);
  await page.press("#signinPassword", "Enter");
  await mapLoaded(page);
  assert.ok(await page.isHidden("#signin"));
  const menu = await page.$$eval("#addShape option", (options) => options.map((o) => o.textContent));
  assert.deepEqual(menu, ["Add shape…", "Add work area", "Add no-go zone", "Add no-vision zone", "Add geofence",
    "Add pathway", "Add patrol line", "Add dead end"]);
  assert.equal(await page.locator("#drawing [data-kind='areas']").count(), 2);
  assert.ok(await page.isHidden("#core"), "one core: no picker");
  assert.equal(await page.textContent("#email"), ACCOUNT.email);
  assert.deepEqual(problems, []);
  await page.close();
});

browserTest("combining the seeded areas asks with what else changes and reports it", async () => {
  const {page, problems, dialogs} = await openEditor(browser, site);
  await mapLoaded(page);
  const front = await shapePoint(page, "areas", 1);
  await page.mouse.click(front.x, front.y);
  assert.equal(await page.textContent("#status"), "Work area: Front lawn");
  await page.click("#combine");
  assert.match(await page.textContent("#status"), /^Combine: now click the zone to absorb into "Front lawn"\./);
  await page.click("#drawing [data-kind='pathways']", {force: true});
  assert.equal(await page.textContent("#status"), "Combine only joins two work areas.");
  assert.ok(await page.locator("#status.err").count());
  const back = await shapePoint(page, "areas", 2);
  await page.mouse.click(back.x, back.y);
  const report = await statusMatching(page, /^Combined into/);
  assert.equal(report, 'Combined into "Front lawn", and updated 1 travel path and 1 plan. A backup was taken first if you need to undo it.');
  assert.equal(dialogs.length, 1);
  assert.match(dialogs[0], /^Combine "Back lawn" into "Front lawn"\?\n\n"Front lawn" keeps its name and all of its settings, and grows to 6 points\./);
  assert.match(dialogs[0], /\n\nAlso: 1 travel path re-pointed at it, 1 plan updated\.\n\n/);
  assert.deepEqual(await page.evaluate(() => state.working.areas.map((a) => a.id)), [1]);
  assert.deepEqual(await page.evaluate(() => state.selection), {kind: "areas", id: 1}, "the keeper is selected");
  assert.deepEqual(problems, []);
  await page.close();
});

browserTest("a moved area saves after the automatic backup as one command with the moved points", async () => {
  const {page, problems, dialogs} = await openEditor(browser, site);
  await mapLoaded(page);
  await site.script("clear");
  await page.click("#toolMove");
  const before = await shapeOf(page, "areas", 1);
  await dragShape(page, "areas", 1, 80, 0);
  assert.match(await page.textContent("#status"), /^Moved Front lawn \d+\.\d\d m\. Ctrl\+Z puts it back\.$/);
  const moved = await shapeOf(page, "areas", 1);
  assert.ok(moved.range[0].x < before.range[0].x, "dragged east: x (towards west) went down");
  assert.equal(await page.isEnabled("#save"), true);
  assert.ok(await page.isVisible("#headerSave"));

  // Undo puts it back and the page is clean; drag again and save.
  await page.keyboard.press("Control+z");
  assert.deepEqual(await shapeOf(page, "areas", 1), before);
  assert.equal(await page.isEnabled("#save"), false);
  assert.ok(await page.isHidden("#headerSave"));
  await dragShape(page, "areas", 1, 80, 0);
  const sent = await shapeOf(page, "areas", 1);
  assert.deepEqual(writes(await site.robotLog()), [], "nothing reaches the robot before Save");

  await page.click("#save");
  const done = await statusMatching(page, /^Saved/);
  assert.equal(done, "Saved 1 change(s). Verified against a fresh read.");
  assert.deepEqual(dialogs, ["Save 1 change(s) to the robot? A backup is taken first."]);
  const log = await site.robotLog();
  assert.deepEqual(writes(log), ["save_map_backup_and_get_all_map_backup_nameandid", "rename_map_backup", "save_clean_area"]);
  const save = log.find((command) => command.name === "save_clean_area");
  assert.deepEqual(save.payload.range, sent.range);
  assert.equal(save.payload.id, 1);
  assert.equal(await page.isEnabled("#save"), false, "clean after the fresh read");
  assert.deepEqual(problems, []);
  await page.close();
});

browserTest("a refused second change stops the run and says what was saved; full backup slots are noted", async () => {
  const {page, problems} = await openEditor(browser, site);
  await mapLoaded(page);
  await site.script("clear");
  await site.script("refuse save_nogozone the robot is busy");
  await page.click("#toolMove");
  await dragShape(page, "areas", 1, 0, 40);
  await page.selectOption("#addShape", "nogozones");
  assert.equal(await page.textContent("#status"), "Added a no-go zone in the middle of the view. Drag it into place, then Save.");
  await page.fill("#name", "Pond");
  await dragShape(page, "pathways", 1, 30, 0);
  await page.click("#save");
  const failed = await statusMatching(page, /^Saved 1\/3/);
  assert.equal(failed, "Saved 1/3; failed on No-go zone (new): save_nogozone failed: the robot is busy. Reloading.");
  assert.ok(await page.locator("#status.err").count());
  const log = writes(await site.robotLog());
  assert.ok(log.includes("save_clean_area") && log.includes("save_nogozone"), log.join());
  assert.equal(log.includes("save_pathway"), false, "the third change is never sent");
  assert.equal(await page.isEnabled("#save"), false, "the reload dropped the unsaved edits");
  await site.script("allow save_nogozone");

  // Ten manual backups fill the robot's slots: the save goes on without one.
  const full = Array.from({length: 10}, (_, i) => ({id: i + 1, name: "Owner " + (i + 1), timestamp: 1714000000 + i, is_auto_backup: false}));
  await site.script("backups " + JSON.stringify(full));
  await site.script("clear");
  const statuses = await recordStatuses(page);
  await dragShape(page, "pathways", 1, 30, 0);
  await page.click("#save");
  assert.equal(await statusMatching(page, /^Saved/), "Saved 1 change(s). Verified against a fresh read.");
  assert.ok((await statuses()).includes("Note: backup slots are full (10 manual backups) — the pre-edit backup was " +
    "skipped. Delete a backup to re-enable it. Saving anyway…"), (await statuses()).join("\n"));
  assert.deepEqual(writes(await site.robotLog()), ["save_pathway"]);
  await page.screenshot({path: artifactPath("map-editor.png")});
  assert.deepEqual(problems, []);
  await page.close();
});

browserTest("a save whose fresh read fails says what was saved and that the map was not read back", async () => {
  const {page, problems} = await openEditor(browser, site);
  await mapLoaded(page);
  await site.script("clear");
  await page.click("#toolMove");
  await dragShape(page, "pathways", 1, 30, 0);
  // The save's own commands do not read the map, so refusing the read now hits only the reread.
  await site.script("refuse get_map the map is being rebuilt");
  const statuses = await recordStatuses(page);
  try {
    await page.click("#save");
    const said = await statusMatching(page, /^Saved 1 change\(s\)/);
    const log = names(await site.robotLog());
    assert.ok(log.includes("save_pathway"), log.join());
    assert.ok(log.lastIndexOf("get_map") > log.indexOf("save_pathway"), "the map was asked for after the write: " + log.join());
    assert.match(said, /^Saved 1 change\(s\), but the map could not be read back: .*the map is being rebuilt/);
    assert.ok(await page.locator("#status.err").count(), "said in the error style");
    const seen = await statuses();
    assert.equal(seen.some((text) => text.includes("Verified against a fresh read.")), false, seen.join("\n"));
  } finally {
    await site.script("allow get_map");
  }
  assert.deepEqual(problems.filter((p) => !/status of 5\d\d/.test(p)), []);
  await page.close();
});
