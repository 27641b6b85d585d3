// The wall display's slides in a browser against `serve` on a simulated recording, with the
// aerial photo and the radar's pictures from the fakes of the imagery site: the map slide
// places the photo and the robot's marker from the real /api/wall/map, and the stats, map and
// radar slides, the radar from the real /api/wall/radar, take turns under the test's clock.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser, openPage} = require("./browser.js");
const {startLiveSite} = require("./live_site.js");

const ROTATE_SECONDS = 12;
let site;
let browser;

test.before(async () => {
  if (SKIP_REASON) return;
  site = await startLiveSite({
    robots: [{host: "127.0.0.1", serial: "SIMULATED0001"}],  // the simulated recording's robot
    wall_show_map: true,
    wall_show_radar: true,
    wall_rotate_seconds: ROTATE_SECONDS,
  });
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

// Which slide the wall shows.
function shown(page) {
  return page.evaluate(() => {
    if (!document.getElementById("mapview").hidden) return "map";
    if (!document.getElementById("radarview").hidden) return "radar";
    return document.getElementById("screen").hidden ? "none" : "stats";
  });
}

browserTest("the map slide lays the yard's photo with the robot's marker from the real route", async () => {
  const map = await (await fetch(site.base + "/api/wall/map?a=1.7778")).json();
  assert.equal(map.available, true, JSON.stringify(map));
  assert.match(map.imageUrl, /^\/aerial\.png\?source=usgs&scope=all&a=1\.7778&z=fit$/);
  assert.equal(map.machines.length, 1);
  assert.equal(map.machines[0].color, "#39d353");
  assert.ok(map.geoBox.lat0 < map.machines[0].lat && map.machines[0].lat < map.geoBox.lat1);
  assert.ok(map.geoBox.lon0 < map.machines[0].lon && map.machines[0].lon < map.geoBox.lon1);
  const photo = await fetch(site.base + map.imageUrl);
  assert.equal(photo.status, 200);
  assert.equal(photo.headers.get("content-type"), "image/png");

  const {page, problems} = await openPage(browser, site.base + "/wall", {prepare: (p) => p.clock.install()});
  try {
    for (let i = 0; i < 40 && (await shown(page)) !== "map"; i++) {
      await page.clock.runFor(1000);
      await page.waitForTimeout(50);
    }
    assert.equal(await shown(page), "map");
    await page.waitForFunction(() => {
      const img = document.getElementById("mapPhoto");
      return img.complete && img.naturalWidth > 0;
    });
    assert.equal(await page.locator("#markers > *").count(), 1);
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});

// Resolves once no request of the page is in flight, and the page has drawn their answers.
async function settled(page) {
  while (page.inFlight > 0) await new Promise((resolve) => setTimeout(resolve, 10));
  await new Promise((resolve) => setTimeout(resolve, 20));
}

browserTest("the stats, map and radar slides each hold 12 to 15 seconds in turn", async () => {
  const radar = await (await fetch(site.base + "/api/wall/radar?a=1.7778")).json();
  assert.equal(radar.available, true, JSON.stringify(radar));
  assert.equal((await fetch(site.base + radar.imageUrl)).status, 200, "the radar picture comes through the service");
  const {page, problems} = await openPage(browser, site.base + "/wall", {
    prepare: async (p) => {
      p.inFlight = 0;
      p.on("request", () => p.inFlight++);
      p.on("requestfinished", () => p.inFlight--);
      p.on("requestfailed", () => p.inFlight--);
      await p.clock.install();
    },
  });
  try {
    await settled(page);
    // From here the page's clock moves only by the test's steps.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 500));
    await settled(page);
    // Sampled every half second of the page's clock, so a change is seen up to 0.5 s late. The
    // clock moves on only once the page's requests are answered, as they would be within a
    // second on a real wall, however slowly this machine answers them.
    const seen = [];
    for (let tick = 0; tick <= 150; tick++) {
      const kind = await shown(page);
      if (!seen.length || seen.at(-1).kind !== kind) seen.push({kind, at: tick / 2});
      await page.clock.runFor(500);
      await settled(page);
    }
    const order = seen.map((s) => s.kind);
    assert.ok(order.includes("stats") && order.includes("map") && order.includes("radar"), order.join(" "));
    // From the changes after the first two polls, once every answer is in and the slide list
    // is whole; the last slide is still showing.
    const steady = seen.filter((s) => s.at >= 6);
    const holds = steady.slice(0, -1).map((s, i) => steady[i + 1].at - s.at);
    assert.ok(holds.length >= 3, JSON.stringify(seen));
    for (const hold of holds) assert.ok(hold >= ROTATE_SECONDS - 0.5 && hold <= 15.5, JSON.stringify(seen));
    for (let i = 1; i < steady.length; i++) {
      const next = {stats: "map", map: "radar", radar: "stats"}[steady[i - 1].kind];
      assert.equal(steady[i].kind, next, JSON.stringify(seen));
    }
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});
