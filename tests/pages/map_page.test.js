// The map page in a real browser: a page written by the map command from a small simulated
// recording (with a yard map), opened from its file as an owner opens it.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {execFileSync} = require("node:child_process");
const {pathToFileURL} = require("node:url");
const {SKIP_REASON, browserTest, launchBrowser, openPage, artifactPath} = require("./browser.js");

let browser;
let folder;
let pageUrl;

test.before(async () => {
  if (SKIP_REASON) return;
  const maker = process.env.CORVALE_MAKE_MAP_PAGE;
  assert.ok(maker, "CORVALE_MAKE_MAP_PAGE names the page maker (CTest sets it)");
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "corvale-map-page-"));
  execFileSync(maker, [folder], {stdio: "pipe"});
  pageUrl = pathToFileURL(path.join(folder, "map.html")).href;
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (folder) fs.rmSync(folder, {recursive: true, force: true});
});

const cellFills = (page) => page.$$eval("#map rect.cell", (rects) => rects.map((r) => r.getAttribute("fill")));

// Boxes of several elements measured in one go, so a scroll cannot come between them.
function boxes(page, selectors) {
  return page.evaluate((list) => list.map((selector) => {
    const {x, y, width, height} = document.querySelector(selector).getBoundingClientRect();
    return {x, y, width, height};
  }), selectors);
}

async function box(page, selector) {
  const handle = await page.$(selector);
  assert.ok(handle, selector + " is on the page");
  return handle.boundingBox();
}

browserTest("the page draws every cell, the yard and its figures without a console error", async () => {
  const {page, problems} = await openPage(browser, pageUrl);
  const data = await page.evaluate(() => ({cells: DATA.cells.length, zones: DATA.zones.length, live: DATA.live}));
  assert.ok(data.cells > 20, "the simulated yard has cells: " + data.cells);
  assert.equal(data.live, false);
  assert.equal(await page.locator("#map rect.cell").count(), data.cells);
  assert.equal(await page.locator("#map path.zone").count(), data.zones);
  assert.equal(await page.locator("#map circle.dock").count(), 1);
  assert.equal(await page.locator("#map path.driven").count(), 1);
  assert.match(await page.textContent("#subtitle"), /^1,9\d\d positioned samples over \d+ minutes · 6\.6 ft grid · \d+\.\d% fixed RTK$/);
  assert.equal(await page.textContent("#explainName"), "Position degraded");
  assert.match(await page.textContent("#legDir"), /^brighter is worse$/);
  assert.equal(await page.locator("#swatches i").count(), 6);
  assert.equal(await page.title(), "Corvale Central Command");
  assert.ok(await page.isVisible("#toggleYard"), "a yard map shows its button");
  await page.screenshot({path: artifactPath("map-page.png"), fullPage: true});
  assert.ok(fs.statSync(artifactPath("map-page.png")).size > 10000);
  assert.deepEqual(problems, []);
});

browserTest("choosing another metric recolours the grid and names it in the address", async () => {
  const {page, problems} = await openPage(browser, pageUrl);
  const before = await cellFills(page);
  await page.click("#metricButtons button:text-is('Satellites')");
  const after = await cellFills(page);
  assert.equal(after.length, before.length);
  assert.notDeepEqual(after, before);
  assert.equal(await page.textContent("#explainName"), "Satellites");
  assert.equal(await page.getAttribute("#metricButtons button:text-is('Satellites')", "aria-pressed"), "true");
  assert.equal(new URL(page.url()).hash, "#gga_sats");

  const reopened = await openPage(browser, pageUrl + "#gga_hdop");
  assert.equal(await reopened.page.textContent("#explainName"), "HDOP");
  assert.deepEqual([...problems, ...reopened.problems], []);
});

browserTest("wheel zoom changes the zoom label and keeps markers at their screen size", async () => {
  const {page, problems} = await openPage(browser, pageUrl);
  // A row of a findings list that shows a spot, as the trouble card writes them; pinned to
  // the window's corner, so clicking it scrolls nothing but the map into view.
  await page.evaluate(() => {
    const cell = DATA.cells[Math.floor(DATA.cells.length / 2)];
    const row = document.createElement("button");
    row.className = "spot-go";
    row.id = "testSpot";
    row.dataset.east = String((cell.ix + 0.5) * DATA.cellSize);
    row.dataset.north = String((cell.iy + 0.5) * DATA.cellSize);
    row.textContent = "a spot";
    row.style.cssText = "position:fixed;top:0;left:0;z-index:9";
    document.body.appendChild(row);
  });
  await page.emulateMedia({reducedMotion: "reduce"});  // going to the spot scrolls at once
  await page.click("#testSpot");
  assert.equal(await page.textContent("#zoomLabel"), "5.0x");
  const [pinBefore, cellBefore, map] = await boxes(page, ["#map .pinpoint .pin-ring", "#map rect.cell", "#map"]);

  const middle = (b) => ({x: b.x + b.width / 2, y: b.y + b.height / 2});
  const near = (a, b) => Math.abs(a.x - b.x) < 1 && Math.abs(a.y - b.y) < 1;
  assert.ok(near(middle(pinBefore), middle(map)), "the spot is at the centre of the drawing");
  await page.mouse.move(middle(map).x, middle(map).y);
  await page.mouse.wheel(0, -100);
  await page.waitForFunction(() => document.getElementById("zoomLabel").textContent !== "5.0x");
  assert.equal(await page.textContent("#zoomLabel"), "5.8x");  // 5 x 1.15
  const [pinAfter, cellAfter, mapAfter] = await boxes(page, ["#map .pinpoint .pin-ring", "#map rect.cell", "#map"]);
  assert.ok(Math.abs(pinAfter.width - pinBefore.width) < 0.5, `marker ${pinBefore.width} -> ${pinAfter.width}`);
  assert.ok(Math.abs(cellAfter.width / cellBefore.width - 1.15) < 0.01, "cells grow with the zoom");
  // The zoom kept the point under the pointer still: the spot is still at the centre.
  assert.ok(near(middle(pinAfter), middle(mapAfter)), JSON.stringify({pin: middle(pinAfter), map: middle(mapAfter)}));
  assert.deepEqual(problems, []);
});

browserTest("the tooltip shows the cell under the pointer, the gap around a square included", async () => {
  const {page, problems} = await openPage(browser, pageUrl);
  const index = await page.evaluate(() => DATA.cells.reduce((best, c, i, all) => (c.n > all[best].n ? i : best), 0));
  const cell = await page.evaluate((i) => DATA.cells[i], index);
  const expected = await page.evaluate(
    (c) => fixedText((c.ix + 0.5) * DATA.cellSize * 3.280839895, 1) + ", " +
      fixedText((c.iy + 0.5) * DATA.cellSize * 3.280839895, 1) + " ft",
    cell);
  await page.locator("#map").scrollIntoViewIfNeeded();
  const square = await (await page.$$("#map rect.cell"))[index].boundingBox();

  await page.mouse.move(square.x + square.width / 2, square.y + square.height / 2);
  assert.ok(await page.isVisible("#tip"));
  let tip = await page.textContent("#tip");
  assert.ok(tip.startsWith(expected), tip);
  assert.ok(tip.includes("Samples" + cell.n.toLocaleString("en-US")), tip);
  assert.ok(tip.includes("Independent passes" + cell.visits), tip);
  assert.ok(await page.isVisible("#cellFocus"));

  await page.mouse.move(square.x + square.width + 0.8, square.y + square.height / 2);  // in the gap on its right
  tip = await page.textContent("#tip");
  assert.ok(tip.startsWith(expected), "the gap belongs to its cell: " + tip);

  const map = await box(page, "#map");
  await page.mouse.move(map.x + 3, map.y + 3);  // the corner, outside every cell
  assert.equal(await page.isVisible("#tip"), false);
  await page.mouse.move(map.x + map.width / 2, map.y - 40);  // off the map
  assert.equal(await page.isVisible("#tip"), false);
  assert.deepEqual(problems, []);
});

browserTest("layer choices are remembered, and with storage refused the map still draws and toggles", async () => {
  const {page, problems} = await openPage(browser, pageUrl);
  await page.click("#togglePath");
  assert.equal(await page.locator("#map path.driven").count(), 0);
  await page.reload();
  assert.equal(await page.locator("#map path.driven").count(), 0, "the path stays off after a reload");
  assert.equal(await page.getAttribute("#togglePath", "aria-pressed"), "false");

  const refused = await openPage(browser, pageUrl, {refuseStorage: true});
  const cells = await refused.page.evaluate(() => DATA.cells.length);
  assert.equal(await refused.page.locator("#map rect.cell").count(), cells);
  assert.equal(await refused.page.locator("#map path.driven").count(), 1, "defaults apply without storage");
  await refused.page.click("#togglePath");
  assert.equal(await refused.page.locator("#map path.driven").count(), 0);
  await refused.page.click("#toggleUnits");
  assert.equal(await refused.page.textContent("#toggleUnits"), "Units: m");
  assert.match(await refused.page.textContent("#subtitle"), / · 2 m grid · /);
  assert.deepEqual([...problems, ...refused.problems], []);
});
