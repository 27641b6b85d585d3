// The map editor's settings sheets in a real browser over the service on the fake robot
// cloud: a work area's mowing height written back with every other key as the robot gave
// it, after a backup that must succeed first; labels saved sorted with the saved outline
// while a move stays unsaved; a pathway sheet for the attached leaf blower; a zone the robot
// does not have yet; and the no-vision sheet as a local edit.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser, artifactPath} = require("./browser.js");
const {capturePosts} = require("./setup_site.js");
const {startEditorSite, openEditor, statusMatching, mapLoaded, dragShape, shapePoint, shapeOf} = require("./editor_site.js");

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

const BACKUP = ["save_map_backup_and_get_all_map_backup_nameandid", "rename_map_backup"];
const names = (log) => log.map((command) => command.name);
const writes = (log) => names(log).filter((name) => !/^(get_|read_)/.test(name));
const SAVED_TEXT = "Area settings saved. Check them in the Yarbo app.";

function sheetRow(page, label) {
  return page.locator(`#sheetBody .srow:has(.sname:text-is("${label}"))`);
}

async function rowLabels(page) {
  return page.$$eval("#sheetBody .srow .sname", (spans) => spans.map((s) => s.textContent));
}

// Moves a sheet's slider as a drag would: the value, then its input event.
async function slide(page, label, value) {
  await sheetRow(page, label).locator("input[type=range]").first().evaluate((input, v) => {
    input.value = v;
    input.dispatchEvent(new Event("input", {bubbles: true}));
  }, value);
}

async function openSheetOn(page, kind, id) {
  const at = await shapePoint(page, kind, id, kind === "areas" ? 0.25 : 0.5);
  await page.mouse.click(at.x, at.y);
  await page.click("#settings");
  await page.waitForSelector("#paramSheet:not(.hidden)");
}

async function applied(page) {
  await page.click("#sheetApply");
  assert.equal(await statusMatching(page, /^(Area settings saved|Backup failed|Save failed|Settings saved, but)/), SAVED_TEXT);
  assert.ok(await page.isHidden("#paramSheet"));
}

browserTest("a work area's mowing height is written in both passes with every other key as read, after a backup", async () => {
  const record = {id: 1, blade_speed: 3100, current_index: 0, m1pro_sensor_switch: 87, edge_mowing: true,
    first_clean_params: {blade_height: 43, blade_speed: 3100, plan_speed: 0.5, route_angle: 30, turn_type: 1},
    double_clean_params: {blade_height: 43, blade_speed: 3100, plan_speed: 0.5, route_angle: 120}};
  assert.ok((await site.post("/api/terrasculpt/area-params", {id: 1, head: "mower", params: record})).result);
  const {page, problems} = await openEditor(browser, site);
  await mapLoaded(page);
  await site.script("clear");
  await openSheetOn(page, "areas", 1);
  assert.equal(await page.textContent("#sheetTitle"), "Area settings — Front lawn");
  assert.equal(await page.textContent("#sheetLead"), "Mower. Saves to this area only; a backup is taken first.");
  // The service fetches the map again 30 s after a write (the save above); only reads of settings count.
  assert.deepEqual(names(await site.robotLog()).filter((n) => /params/.test(n)), ["read_mower_area_params"]);
  const height = sheetRow(page, "Mowing Height (in)");
  assert.equal(await height.locator("output").textContent(), "2.7 in");
  assert.equal(await sheetRow(page, "Obstacle Avoidance Mode").locator(".opt.on").textContent(), "Gentle contact");
  assert.ok(await sheetRow(page, "Ultrasonic sensor").locator("input").isChecked());
  assert.ok(await sheetRow(page, "Boundary Obstacle Avoidance").locator("input").isChecked());
  assert.ok(!(await rowLabels(page)).includes("Labels"), "the mower's sheet has no labels row");

  await slide(page, "Mowing Height (in)", "2.6");
  assert.equal(await height.locator("output").textContent(), "2.6 in");
  assert.equal(await height.locator(".shelp").textContent(), " Caution: below 2.7 in may damage the blades.");
  await page.locator("#paramSheet .card").screenshot({path: artifactPath("editor-area-sheet.png")});

  await site.script("refuse save_map_backup_and_get_all_map_backup_nameandid no room left");
  await page.click("#sheetApply");
  assert.match(await statusMatching(page, /^Backup failed/), /^Backup failed, nothing saved: .*no room left/);
  assert.ok(await page.isVisible("#paramSheet"));
  assert.equal(await page.isEnabled("#sheetApply"), true);
  assert.ok(!names(await site.robotLog()).includes("save_mower_area_params"), "nothing is written without a backup");

  await site.script("allow save_map_backup_and_get_all_map_backup_nameandid");
  await site.script("clear");
  await applied(page);
  const log = await site.robotLog();
  assert.deepEqual(writes(log), [...BACKUP, "save_mower_area_params"], "labels and pattern unchanged: no area save");
  const want = structuredClone(record);
  want.first_clean_params.blade_height = 46;
  want.double_clean_params.blade_height = 46;
  assert.deepEqual(log.find((c) => c.name === "save_mower_area_params").payload, want);
  assert.equal(await page.evaluate(() => isDirty()), false);
  assert.deepEqual(problems, []);
  await page.close();
});

browserTest("labels chosen on another head are saved sorted with the saved outline, and a move stays unsaved", async () => {
  const {page, problems} = await openEditor(browser, site);
  await mapLoaded(page);
  const saved = await shapeOf(page, "areas", 2);
  await page.click("#toolMove");
  await dragShape(page, "areas", 2, 60, 0);
  const moved = await shapeOf(page, "areas", 2);
  assert.notDeepEqual(moved.range, saved.range);
  await site.script("clear");
  await page.click("#settings");
  await page.waitForSelector("#paramSheet:not(.hidden)");
  assert.equal(await page.textContent("#sheetTitle"), "Area settings — Back lawn");

  await sheetRow(page, "Module").locator("button", {hasText: "Snow Blower"}).click();
  assert.equal(await statusMatching(page, /^Editing/), "Editing Snow Blower settings for this area.");
  assert.equal(await page.textContent("#sheetLead"), "Snow Blower. Saves to this area only; a backup is taken first.");
  const labels = sheetRow(page, "Labels");
  assert.deepEqual(await labels.locator(".opt.on").allTextContents(), ["Lawn Mower"]);
  await labels.locator("button", {hasText: "Snow Blower"}).click();
  assert.deepEqual(await page.evaluate(() => sheetPage.open.sheet.labels), [3, 1]);
  await applied(page);

  const log = await site.robotLog();
  assert.deepEqual(names(log).filter((n) => /params/.test(n)), ["read_mower_area_params", "read_area_params", "save_area_params"]);
  assert.deepEqual(writes(log), [...BACKUP, "save_area_params", "save_clean_area"]);
  const area = log.find((c) => c.name === "save_clean_area").payload;
  assert.deepEqual(area, {...saved, labels: [1, 3]}, "the saved area, with only its labels changed");
  const now = await shapeOf(page, "areas", 2);
  assert.deepEqual(now.range, moved.range, "the move is still in the working copy");
  assert.deepEqual(now.labels, [1, 3]);
  assert.deepEqual(await page.evaluate(() => operationList(state.working, JSON.parse(state.baseline), state.kinds)
    .map((op) => op.label)), ["Back lawn"], "only the move is left for Save");
  assert.equal(await page.isEnabled("#save"), true);
  assert.deepEqual(problems, []);
  await page.close();
});

browserTest("with the leaf blower attached a pathway's sheet reads and writes the leaf blower's record", async () => {
  await site.script('sample {"head_type": 2}');
  try {
    const {page, problems} = await openEditor(browser, site);
    const posts = capturePosts(page, "/api/terrasculpt/pathway-params");
    await mapLoaded(page);
    await site.script("clear");
    await page.click("#drawing [data-kind='pathways']", {force: true});
    await page.click("#settings");
    await page.waitForSelector("#paramSheet:not(.hidden)");
    assert.equal(await page.textContent("#sheetTitle"), "Path settings — Through the gate");
    assert.equal(await page.textContent("#sheetLead"), "Leaf Blower. Saves to this pathway only; a backup is taken first.");
    assert.deepEqual(await sheetRow(page, "Module").locator("button").allTextContents(),
      ["Mower", "Snow Blower", "Leaf Blower •"]);
    assert.deepEqual(await rowLabels(page), ["Module", "Moving Speed", "Turn Wind On/Off", "Obstacle Avoidance (Beta)",
      "Blowing Speed Mode"]);
    await sheetRow(page, "Moving Speed").locator("button", {hasText: /^Fast$/}).click();
    await applied(page);
    assert.equal(posts.length, 1);
    assert.equal(posts[0].head, "blower");
    const log = await site.robotLog();
    assert.deepEqual(names(log).filter((n) => /params/.test(n)), ["read_blower_pathway_params", "save_blower_pathway_params"]);
    assert.deepEqual(log.find((c) => c.name === "save_blower_pathway_params").payload,
      {id: 1, blade_height: 40, speed: 0.5, plan_speed: 0.4}, "the leaf ladder's Fast is 0.4; the rest as read");
    assert.deepEqual(problems, []);
    await page.close();
  } finally {
    await site.script('sample {"head_type": 3}');
  }
});

browserTest("a zone the robot does not have yet opens no params sheet; a new no-vision zone's sheet is a local edit", async () => {
  const {page, problems} = await openEditor(browser, site);
  await mapLoaded(page);
  await site.script("clear");
  await page.selectOption("#addShape", "areas");
  await page.click("#settings");
  assert.equal(await page.textContent("#status"), "Save this new zone first; its settings can be edited once the robot has it.");
  assert.ok(await page.locator("#status.err").count());
  assert.equal(await page.locator("#paramSheet:not(.hidden)").count(), 0);

  await page.selectOption("#addShape", "nogozones");
  assert.equal(await page.isEnabled("#settings"), false, "a no-go zone has no settings sheet");

  await page.selectOption("#addShape", "novisionzones");
  await page.click("#settings");
  await page.waitForSelector("#paramSheet:not(.hidden)");
  assert.equal(await page.textContent("#sheetTitle"), "No-vision zone — No-vision zone (new)");
  assert.deepEqual(await rowLabels(page), ["Use Vision"]);
  await sheetRow(page, "Use Vision").locator("input").check();
  await sheetRow(page, "Obstacle avoidance mode").locator("button", {hasText: "Moderate Bypass"}).click();
  await page.click("#sheetApply");
  assert.equal(await page.textContent("#status"), "No-vision zone obstacle avoidance set. Use Save to commit it to the robot.");
  const zone = await page.evaluate(() => state.working.novisionzones.at(-1));
  assert.equal(zone.by_pass_level, 2);
  await page.keyboard.press("Control+z");
  assert.equal((await page.evaluate(() => state.working.novisionzones.at(-1))).by_pass_level, undefined, "one undo step");
  // Nothing was written, and nothing was read under a temporary id (a real area's read from
  // elsewhere in the page may still arrive).
  const log = await site.robotLog();
  assert.deepEqual(names(log).filter((n) => /save_|backup/.test(n)), [], "nothing was written to the robot");
  assert.deepEqual(log.filter((c) => /params/.test(c.name) && !(c.payload && c.payload.id > 0)).map((c) => c.name), [],
    "no settings read under a temporary id");
  assert.deepEqual(problems, []);
  await page.close();
});
