// The map page served live over a simulated recording, with the aerial photo from the fake
// image services on loopback: the photo and align mode, the polling discipline, the in-place
// data refresh, the reload offer, and replies that must never reach the page as markup or a
// script link. The page written by the map command asks the service nothing.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {execFileSync} = require("node:child_process");
const {pathToFileURL} = require("node:url");
const {SKIP_REASON, browserTest, launchBrowser, openPage} = require("./browser.js");
const {startLiveSite, pageKeeper} = require("./live_site.js");

let browser;
let site;
let base;
const pages = pageKeeper({get: () => browser}, openPage);
const open = (url, options) => pages.open(url, options);

test.before(async () => {
  if (SKIP_REASON) return;
  site = await startLiveSite();
  base = site.base;
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

test.afterEach(() => pages.closeAll());

async function photoPage(options) {
  const opened = await open(base + "/", options);
  await opened.page.waitForSelector("#map image.aerial");
  return opened;
}

// Drags the map from its middle by dx, dy screen pixels.
async function drag(page, dx, dy) {
  assert.equal(await page.evaluate(() => VIEW.aligning), true, "in align mode");
  await page.evaluate(() => document.getElementById("map").scrollIntoView({block: "center"}));
  const box = await (await page.$("#map")).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y + dy / 2);
  await page.mouse.move(x + dx, y + dy);
  await page.mouse.up();
}

const shift = (page) => page.evaluate(() => ({...VIEW.alignShift}));

browserTest("the photo lies under the grid with its credit, and a drag at zoom 4 moves it a quarter as far", async () => {
  const {page, problems} = await photoPage();
  const href = await page.getAttribute("#map image.aerial", "href");
  assert.match(href, /^aerial\.png\?source=usgs/);
  const image = await page.evaluate(async (url) => {
    const reply = await fetch(url);
    return {type: reply.headers.get("Content-Type"), size: (await reply.arrayBuffer()).byteLength};
  }, href);
  assert.match(image.type, /^image\/png/);
  assert.ok(image.size > 1000);
  assert.equal(await page.textContent("#aerialCredit"), "USGS/NAIP imagery.");
  assert.equal(await page.isVisible("#toggleAerial"), true);
  assert.equal(await page.isVisible("#alignHint"), true);

  await page.click("#alignAerial");
  assert.equal(await page.isVisible("#alignBar"), true);
  await drag(page, 120, 0);
  const near = await shift(page);
  assert.ok(near.east > 0.5, "the photo moved east: " + near.east);
  assert.ok(Math.abs(near.north) < 1e-9);
  assert.match(await page.textContent("#alignReadout"), /^\d+\.\d ft east, 0\.0 ft north$/);
  await page.click("#alignCancel");
  assert.deepEqual(await shift(page), {east: 0, north: 0});
  assert.equal(await page.isVisible("#alignBar"), false);

  await page.evaluate(() => {
    VIEW.zoom = {k: 4, x: -1500, y: -900};
    applyZoom();
  });
  await page.click("#alignAerial");
  await drag(page, 120, 0);
  const far = await shift(page);
  assert.ok(Math.abs(far.east - near.east / 4) < 1e-6, `zoom 4 moved ${far.east} m against ${near.east} m`);
  await page.keyboard.press("ArrowUp");
  assert.ok(Math.abs((await shift(page)).north - 0.25) < 1e-9);
  await page.keyboard.press("Shift+ArrowLeft");
  assert.ok(Math.abs((await shift(page)).east - (far.east - 1)) < 1e-9);
  await page.click("#alignCancel");
  assert.deepEqual(problems, []);
});

browserTest("a saved offset moves nothing on screen, and Reset then Save stores 0, 0", async () => {
  const {page, problems} = await photoPage();
  const posted = [];
  page.on("request", (request) => {
    if (request.url().endsWith("/api/aerial/align")) posted.push(JSON.parse(request.postData()));
  });
  const resting = await page.getAttribute("#map image.aerial", "x");
  await page.click("#alignAerial");
  await page.keyboard.press("Shift+ArrowRight");
  await page.keyboard.press("Shift+ArrowRight");
  assert.notEqual(await page.getAttribute("#map image.aerial", "x"), resting);
  await page.click("#alignSave");
  await page.waitForFunction(() => !VIEW.aligning && VIEW.aerial.offsetEast === 2);
  // The saved photo is of the ground 2 m west, laid where the photo lay: the ground that was
  // dragged into place stays there.
  assert.ok(Math.abs(Number(await page.getAttribute("#map image.aerial", "x")) - Number(resting)) < 0.01);
  assert.match(await page.getAttribute("#map image.aerial", "href"), /&n=2\.00_0\.00$/);
  assert.equal(await page.isVisible("#alignHint"), false, "a saved offset shows no hint");

  await page.click("#alignAerial");
  await page.click("#alignReset");
  assert.equal(await page.textContent("#alignReadout"), "No shift");
  await page.click("#alignSave");
  await page.waitForFunction(() => !VIEW.aligning && VIEW.aerial.offsetEast === 0);
  assert.deepEqual(posted, [{east: 2, north: 0}, {east: 0, north: 0}]);
  assert.deepEqual(problems, []);
});

browserTest("a failed save keeps the dragged photo in align mode with the reason", async () => {
  const {page} = await photoPage({
    prepare: (p) => p.route("**/api/aerial/align", (route) =>
      route.fulfill({status: 500, contentType: "application/json", body: JSON.stringify({ok: false, error: "disk full"})})),
  });
  await page.click("#alignAerial");
  await page.keyboard.press("ArrowDown");
  await page.click("#alignSave");
  await page.waitForFunction(() => document.getElementById("alignText").textContent !== "Drag the photo until it lines up with your yard.");
  assert.equal(await page.textContent("#alignText"), "Could not save: disk full");
  assert.equal(await page.isVisible("#alignBar"), true);
  assert.deepEqual(await shift(page), {east: 0, north: -0.25});
});

browserTest("aligning with the photo layer off turns it on and remembers it", async () => {
  const {page} = await photoPage();
  await page.click("#toggleAerial");
  assert.equal(await page.locator("#map image.aerial").count(), 0);
  assert.equal(await page.isVisible("#aerialCredit"), false);
  await page.click("#alignAerial");
  assert.equal(await page.locator("#map image.aerial").count(), 1);
  assert.equal(await page.evaluate(() => localStorage.getItem("corvale-view-aerial")), "1");
  await page.click("#alignCancel");
});

// Requests to the polled routes, by path, from the moment of asking.
function countRequests(page) {
  const seen = [];
  page.on("request", (request) => seen.push(new URL(request.url()).pathname));
  return (route) => seen.filter((p) => p === route).length;
}

browserTest("a hidden page asks nothing and, once shown, each poll once at once", async () => {
  let count;
  const {page, problems} = await open(base + "/", {
    prepare: async (p) => {
      count = countRequests(p);
      await p.clock.install();
      await p.addInitScript(() => {
        window.__hidden = true;
        Object.defineProperty(document, "hidden", {get: () => window.__hidden});
        Object.defineProperty(document, "visibilityState", {get: () => (window.__hidden ? "hidden" : "visible")});
      });
    },
  });
  await page.waitForSelector("#map rect.cell");
  // From here the page's clock moves only by the test's steps: a busy machine's slow second
  // must not bring a poll's next turn.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 500));
  await page.clock.runFor(2000);
  await page.waitForLoadState("networkidle");
  const baseline = {};
  const routes = ["/api/status", "/api/data", "/api/position", "/api/notice", "/api/alerts", "/api/readiness",
    "/api/trouble", "/api/weather"];
  for (const route of routes) baseline[route] = count(route);
  await page.clock.runFor(3600 * 1000);
  for (const route of routes) assert.equal(count(route) - baseline[route], 0, route);
  await page.evaluate(() => {
    window.__hidden = false;
    document.dispatchEvent(new Event("visibilitychange"));
  });
  // The clock stays where it is: the showing itself starts every poll, and any step forward
  // could reach an interval's next turn, whose phase a busy machine's start-up set.
  await page.waitForFunction(() => true);
  await page.waitForLoadState("networkidle");
  for (const route of routes) assert.equal(count(route) - baseline[route], 1, route);
  assert.deepEqual(problems, []);
});

browserTest("an unchanged reply keeps the drawing; a new version replaces cells but keeps metric and zoom", async () => {
  let reply = {unchanged: true};
  const {page, problems} = await open(base + "/#strength", {
    prepare: (p) => p.route("**/api/data*", (route) => route.fulfill({
      contentType: "application/json", headers: {"X-Corvale-Data-Version": "v-two"}, body: JSON.stringify(reply)})),
  });
  await page.waitForSelector("#map rect.cell");
  const before = await page.locator("#map rect.cell").count();
  await page.evaluate(() => {
    VIEW.zoom = {k: 2, x: -100, y: -50};
    applyZoom();
    return refreshData();
  });
  assert.equal(await page.locator("#map rect.cell").count(), before);
  const held = await page.evaluate(() => LIVE.version);
  reply = await page.evaluate(() => ({...DATA, cells: DATA.cells.slice(0, 3)}));
  await page.evaluate(() => refreshData());
  assert.equal(await page.locator("#map rect.cell").count(), 3);
  const after = await page.evaluate(() => ({metric: VIEW.metric, zoom: VIEW.zoom, version: LIVE.version}));
  assert.notEqual(held, "v-two");
  assert.deepEqual(after, {metric: await page.evaluate(() => VIEW.metric), zoom: {k: 2, x: -100, y: -50}, version: "v-two"});
  assert.deepEqual(problems, []);
});

browserTest("a changed build offers the reload; notices and update links from replies stay text and never script", async () => {
  const {page, problems} = await open(base + "/", {
    prepare: async (p) => {
      await p.route("**/api/status", async (route) => {
        const real = await (await route.fetch()).json();
        real.build = "another-build";
        real.update = {available: true, version: "<b>9</b>", url: "javascript:alert(1)"};
        await route.fulfill({contentType: "application/json", body: JSON.stringify(real)});
      });
      await p.route("**/api/notice", (route) => route.fulfill({contentType: "application/json", body: JSON.stringify({
        active: true, id: "n-1", title: "<img src=x onerror=window.__pwned=1>", body: "line one\n<b>line two</b>",
        level: "critical", link: "javascript:window.__pwned=1", linkText: "Click"})}));
    },
  });
  await page.waitForSelector("#reloadBtn:not(.hidden)");
  assert.equal(await page.textContent("#updateLink"), "Corvale <b>9</b> available");
  assert.equal(await page.getAttribute("#updateLink", "href"), null);
  await page.waitForSelector("#noticeVeil:not(.hidden)");
  assert.equal(await page.textContent("#noticeTitle"), "<img src=x onerror=window.__pwned=1>");
  assert.equal(await page.locator("#noticeVeil img, #noticeVeil b").count(), 0);
  assert.equal(await page.isVisible("#noticeLink"), false);
  assert.equal(await page.getAttribute("#noticeLink", "href"), null);
  assert.equal(await page.textContent("#noticeBadge"), "Critical");
  await page.click("#noticeAck");
  assert.equal(await page.evaluate(() => localStorage.getItem("corvale-notice-acked")), "n-1");
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
});

browserTest("the page written by the map command asks the service nothing", async () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), "corvale-map-file-"));
  try {
    execFileSync(process.env.CORVALE_MAKE_MAP_PAGE, [out], {stdio: "pipe"});
    const {page, problems} = await open(pathToFileURL(path.join(out, "map.html")).href, {
      prepare: (p) => p.clock.install(),
    });
    const count = countRequests(page);
    await page.waitForSelector("#map rect.cell");
    await page.clock.runFor(60000);
    for (const route of ["status", "data", "position", "aerial", "notice", "alerts", "readiness", "trouble", "weather"]) {
      assert.equal(count(path.join(out, "api", route)), 0, route);
    }
    assert.equal(await page.isVisible("#liveBar"), false);
    assert.deepEqual(problems, []);
  } finally {
    fs.rmSync(out, {recursive: true, force: true});
  }
});
