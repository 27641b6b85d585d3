// The map editor's aerial photo in a real browser: the service over a simulated recording of
// the editor's robot, its image services faked on loopback (the imagery site), so
// /api/terrasculpt/aerial places a real photo in the robot's map frame and the editor draws
// it under the shapes, where its layer switch takes it away and brings it back.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser} = require("./browser.js");
const {endProgram, startReady} = require("./programs.js");
const {startSetupSite} = require("./setup_site.js");
const {SERIAL, openEditor, mapLoaded} = require("./editor_site.js");

let browser;
let imagery;
let site;

test.before(async () => {
  if (SKIP_REASON) return;
  imagery = await startReady(process.env.CORVALE_IMAGERY_SITE, []);
  const imageryUrl = imagery.words[0];
  site = await startSetupSite({
    settings: {robots: [{serial: SERIAL, name: "Yard"}], aerial_usgs_url: imageryUrl, aerial_google_url: imageryUrl},
    recordedSerial: SERIAL,
  });
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
  if (imagery) await endProgram(imagery.child);
});

browserTest("an available photo is drawn under the shapes in the robot's frame and follows its layer switch", async () => {
  const placed = await (await fetch(site.address + "/api/terrasculpt/aerial")).json();
  assert.equal(placed.available, true, JSON.stringify(placed));
  const {x0, x1, y0, y1} = placed.box;
  assert.ok(x1 > x0 && y1 > y0, JSON.stringify(placed.box));
  const photo = await fetch(new URL(placed.imageUrl, site.address));
  assert.equal(photo.status, 200);
  assert.equal(photo.headers.get("content-type"), "image/png");

  const {page, problems} = await openEditor(browser, site);
  await mapLoaded(page);
  const image = page.locator("#drawing image.aerial");
  await image.waitFor({state: "attached"});
  assert.equal(await image.getAttribute("href"), placed.imageUrl);
  // Robot x grows towards the west, so the drawing's x runs from -x1 to -x0.
  const placedAt = await image.evaluate((node) => ["x", "y", "width", "height"].map((name) => Number(node.getAttribute(name))));
  assert.deepEqual(placedAt, [-x1, -y1, x1 - x0, y1 - y0]);
  assert.ok(await page.waitForFunction((src) => {
    const probe = new Image();
    probe.src = src;
    return probe.decode().then(() => probe.naturalWidth === 256, () => false);
  }, placed.imageUrl), "the photo loads as a picture");
  const under = await page.evaluate(() => {
    const photo = document.querySelector("#drawing image.aerial");
    const shape = document.querySelector("#drawing [data-kind='areas']");
    return Boolean(photo.compareDocumentPosition(shape) & Node.DOCUMENT_POSITION_FOLLOWING);
  });
  assert.equal(under, true, "the shapes are drawn after the photo, over it");

  await page.locator("#layerAerial").uncheck();
  await image.waitFor({state: "detached"});
  await page.locator("#layerAerial").check();
  await image.waitFor({state: "attached"});
  assert.deepEqual(problems, []);
  await page.close();
});
