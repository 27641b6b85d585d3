// The map editor's shape tools in a real browser over the service on the fake robot cloud
// (the seeded yard: two areas sharing the edge y = 8, a pathway through both): snapping and
// Alt, a direction line held near its area, growing a zone, then a split saved with the
// source's mower settings copied and the shared border bent in both zones after a reload.
// The tests that save run last: the fake robot keeps what they write.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser} = require("./browser.js");
const {startEditorSite, openEditor, statusMatching, mapLoaded, shapePoint, shapeOf} = require("./editor_site.js");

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

// Where a robot-frame point is on screen.
function screenOf(page, x, y) {
  return page.evaluate(([wx, wy]) => {
    const box = document.getElementById("drawing").getBoundingClientRect();
    const u = unit();
    return {x: box.left + (-wx - state.view.x) / u, y: box.top + (-wy - state.view.y) / u};
  }, [x, y]);
}

async function selectAt(page, x, y) {
  const at = await screenOf(page, x, y);
  await page.mouse.click(at.x, at.y);
}

// Presses at one robot-frame point and drags to another in small steps; `during` runs
// before the release.
async function dragWorld(page, from, to, during = null) {
  const a = await screenOf(page, ...from);
  const b = await screenOf(page, ...to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, {steps: 10});
  const seen = during ? await during() : null;
  await page.mouse.up();
  return seen;
}

const guides = (page) => page.locator("#drawing line.guide").count();
const near = (a, b, tol = 0.06) => Math.abs(a - b) <= tol;

browserTest("a dragged point snaps with a guide, and with Alt held it goes where it is put", async () => {
  const {page, problems} = await openEditor(browser, site);
  await mapLoaded(page);
  await selectAt(page, -9, 2);
  assert.equal(await page.textContent("#status"), "Work area: Front lawn");
  assert.equal(await page.locator("#drawing [data-handle='vertex']").count(), 4);

  const snapped = await dragWorld(page, [-12, 0], [-12.1, 3], () => guides(page));
  assert.equal(snapped, 1, "one guide, on the snapped axis");
  let point = (await shapeOf(page, "areas", 1)).range[1];
  assert.equal(point.x, -12, "x snapped to the corner above it");
  assert.ok(near(point.y, 3), JSON.stringify(point));
  assert.equal(await guides(page), 0, "the guides go with the release");

  await page.keyboard.press("Control+z");
  await page.keyboard.down("Alt");
  const free = await dragWorld(page, [-12, 0], [-12.1, 3], () => guides(page));
  await page.keyboard.up("Alt");
  assert.equal(free, 0);
  point = (await shapeOf(page, "areas", 1)).range[1];
  assert.ok(near(point.x, -12.1) && point.x !== -12, JSON.stringify(point));

  // The corner on the border shared with the back lawn anchors it.
  await page.keyboard.press("Control+z");
  await dragWorld(page, [-12, 8], [-13, 9]);
  assert.equal(await page.textContent("#status"), 'That point anchors the border shared with "Back lawn" and stays ' +
    "where it is. Drag the orange rings between the anchors to bend the border.");
  assert.deepEqual((await shapeOf(page, "areas", 1)).range[2], {x: -12, y: 8, phi: 0});
  assert.equal(await page.isEnabled("#save"), false, "nothing changed");

  // Remove point takes a free corner, refuses the last three, and an anchor stays.
  await page.click("#toolDelv");
  await selectAt(page, 0, 0);
  assert.equal((await shapeOf(page, "areas", 1)).range.length, 3);
  await selectAt(page, -12, 0);
  assert.equal(await page.textContent("#status"), "A polygon needs at least 3 points.");
  assert.ok(await page.locator("#status.err").count());
  assert.equal((await shapeOf(page, "areas", 1)).range.length, 3);
  await page.keyboard.press("Control+z");
  assert.equal((await shapeOf(page, "areas", 1)).range.length, 4);

  // Escape drops a cut in progress.
  await page.click("#split");
  const start = await screenOf(page, -6, 0);
  await page.mouse.click(start.x, start.y);
  await page.keyboard.press("Escape");
  assert.equal(await page.textContent("#status"), "Split canceled.");
  assert.equal(await page.evaluate(() => state.tool), "select");
  assert.equal(await page.isEnabled("#save"), false);
  assert.deepEqual(problems, []);
  await page.close();
});

browserTest("a throw line is drawn on the area and held within 3 m of it; Zone size grows the area", async () => {
  const {page, problems} = await openEditor(browser, site);
  await mapLoaded(page);
  await selectAt(page, -9, 2);
  assert.equal(await page.textContent("#throwLine"), "+ Throw line");
  await page.click("#throwLine");
  assert.equal(await page.textContent("#status"), "Click points along the direction snow is thrown; double-click to " +
    "finish, Esc to cancel.");
  for (const [x, y] of [[-9, 2], [6, 4]]) {
    const at = await screenOf(page, x, y);
    await page.mouse.click(at.x, at.y);
  }
  assert.equal(await page.textContent("#status"), "Throw line: 2 point(s). Double-click to finish, Esc to cancel.");
  const end = await screenOf(page, 6, 4);
  await page.mouse.dblclick(end.x, end.y);
  assert.equal(await page.textContent("#status"), "Throw line added (2 points). Nothing is saved until you press Save changes.");
  const area = await shapeOf(page, "areas", 1);
  assert.equal(area.snowPiles.length, 1);
  const [inside, pulled] = area.snowPiles[0].range;
  assert.ok(near(inside.x, -9) && near(inside.y, 2), "a point inside stays");
  assert.ok(near(pulled.x, 3, 0.002) && near(pulled.y, 4), "6 m out is held 3 m from the border: " + JSON.stringify(pulled));
  assert.deepEqual(area.snowPiles[0].ref, {latitude: 52.0, longitude: 4.0}, "the line takes its area's reference");
  assert.deepEqual(await page.evaluate(() => state.selection.line), {index: 0, pileKey: "snowPiles"});

  // A dragged corner takes the line's point beside its edge along, unless the lines are unlinked.
  const lineEnd = async () => (await shapeOf(page, "areas", 1)).snowPiles[0].range[1];
  await selectAt(page, -9, 6);
  await page.keyboard.down("Alt");
  await dragWorld(page, [0, 0], [1, -1]);
  assert.ok((await lineEnd()).x > pulled.x + 0.2, "the line followed its area: " + JSON.stringify(await lineEnd()));
  await page.keyboard.press("Control+z");
  await page.click("#layerLink");
  await dragWorld(page, [0, 0], [1, -1]);
  assert.deepEqual(await lineEnd(), pulled, "unlinked, the line stays put");
  await page.keyboard.up("Alt");
  await page.keyboard.press("Control+z");
  await page.click("#layerLink");
  await selectAt(page, -9, 2);
  assert.equal(await page.textContent("#status"), "Throw line 1 of 1 on Front lawn — drag its points, or use Add/Remove point.");
  assert.deepEqual(await page.evaluate(() => state.selection.line), {index: 0, pileKey: "snowPiles"}, "a press on the line picks it");
  await page.click("#deleteThrow");
  assert.equal(await page.textContent("#status"), "Throw line removed. Press Save changes to write it to the robot.");

  await page.click("#zoneGrow");
  assert.equal(await page.textContent("#status"), "Grew Front lawn by 1 inch — 1,044 ft²  ·  39.5 ft × 26.4 ft");
  const grown = (await shapeOf(page, "areas", 1)).range;
  assert.deepEqual(grown[0], {x: 0.025, y: -0.025, phi: 0}, "every edge moved out by an inch");
  assert.equal(await page.textContent("#zoneSize .zone-readout"), "1,044 ft²  ·  39.5 ft × 26.4 ft");
  assert.deepEqual(problems, []);
  await page.close();
});

browserTest("a split saved over the service copies the mower settings, and its border bends in both zones", async () => {
  const mower = {first_clean_params: {route_angle: 30.0, blade_height: 55, speed: 0.6}, edge_mowing: false};
  const stored = await site.post("/api/terrasculpt/area-params", {id: 1, head: "mower", params: mower});
  assert.equal(stored.error, undefined, JSON.stringify(stored));
  const {page, problems, dialogs} = await openEditor(browser, site);
  await mapLoaded(page);
  await selectAt(page, -9, 2);
  await page.click("#split");
  assert.match(await page.textContent("#status"), /^Split: click where the cut starts, on the border\./);
  const a = await screenOf(page, -6, 0);
  await page.mouse.click(a.x, a.y + 3);
  const b = await screenOf(page, -6, 8);
  await page.mouse.move(b.x, b.y - 3, {steps: 4});
  await statusMatching(page, /^Split: blue and gold are the two zones you will get\. .* Locked to the border\.$/);
  assert.equal(await page.locator("#drawing .cut-left").count(), 1);
  await page.mouse.click(b.x, b.y - 3);
  assert.equal(await page.textContent("#status"), 'Split into "Front lawn A" and "Front lawn B". Rename each (select ' +
    "it, edit the name box), then Save. To bend the new border, drag one of the orange rings on it: both zones follow. " +
    '"Front lawn B" gets the same settings as "Front lawn A" when you save.');
  const halves = await page.evaluate(() => state.working.areas.map((s) => [s.id, s.name, s.cv_from ?? null, s.range.length]));
  assert.deepEqual(halves, [[1, "Front lawn A", null, 4], [2, "Back lawn", null, 4], [-1, "Front lawn B", 1, 4]]);

  await site.script("clear");
  await page.click("#save");
  const saved = await statusMatching(page, /^Saved/);
  assert.equal(saved, 'Saved 2 change(s). Verified against a fresh read. "Front lawn B": settings copied for the mower.');
  assert.equal(dialogs.at(-1), "Save 2 change(s) to the robot? A backup is taken first.");
  const log = await site.robotLog();
  const copied = log.filter((c) => c.name === "save_mower_area_params");
  assert.equal(copied.length, 1, JSON.stringify(log.map((c) => c.name)));
  const newId = (await page.evaluate(() => state.working.areas.find((s) => s.name === "Front lawn B").id));
  assert.ok(newId > 2);
  assert.deepEqual(copied[0].payload, {...mower, id: newId}, "the source's settings on the new area");

  // Bend the shared border: a ring adds a point to both zones, which the drag moves.
  await selectAt(page, -9, 2);
  const ring = await page.locator("#drawing [data-handle='border']").first().boundingBox();
  assert.ok(ring, "the shared border has rings");
  await page.mouse.move(ring.x + ring.width / 2, ring.y + ring.height / 2);
  await page.mouse.down();
  await page.mouse.move(ring.x + ring.width / 2 - 40, ring.y + ring.height / 2, {steps: 6});
  await page.mouse.up();
  assert.equal(await page.textContent("#status"), 'That point is on the border shared with "Front lawn B", so both zones ' +
    "moved. Ctrl+Z puts it back.");
  const bent = await page.evaluate((id) => {
    const areas = state.working.areas;
    return [areas.find((s) => s.id === 1).range, areas.find((s) => s.id === id).range];
  }, newId);
  assert.equal(bent[0].length, 5);
  assert.equal(bent[1].length, 5);
  const inner = bent[0].find((p) => p.x > -6);
  assert.ok(inner && bent[1].some((p) => p.x === inner.x && p.y === inner.y), JSON.stringify(bent));
  await page.click("#save");
  assert.equal(await statusMatching(page, /^Saved/), "Saved 2 change(s). Verified against a fresh read.");

  // After a reload the border is recognised from the points alone: its inner point drags both.
  await page.click("#reload");
  await mapLoaded(page);
  await selectAt(page, -9, 2);
  await dragWorld(page, [inner.x, inner.y], [inner.x + 1, inner.y]);
  assert.match(await page.textContent("#status"), /^That point is on the border shared with "Front lawn B", so both zones moved\./);
  const after = await page.evaluate(([id, y]) => [shapesOf(state.working, "areas").find((s) => s.id === 1),
    shapesOf(state.working, "areas").find((s) => s.id === id)].map((s) => s.range.find((p) => p.y === y)), [newId, inner.y]);
  assert.ok(near(after[0].x, inner.x + 1, 0.1), JSON.stringify(after));
  assert.deepEqual(after[0], after[1], "the twin moved with it");
  assert.deepEqual(problems, []);
  await page.close();
});
