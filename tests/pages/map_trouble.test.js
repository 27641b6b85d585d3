// The map page's trouble card, readiness line and weather line in the browser, on the service
// over a simulated recording, with canned replies (request interception) for their routes: the
// spots grouped and pinned as the map's markers, the runs home and the obstructions, the filter
// sentence of a date window, the readiness retry after "warming", and the weather pieces.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const {SKIP_REASON, browserTest, launchBrowser, openPage} = require("./browser.js");
const {startLiveSite, pageKeeper} = require("./live_site.js");

let browser;
let site;
const pages = pageKeeper({get: () => browser}, openPage);

test.before(async () => {
  if (SKIP_REASON) return;
  site = await startLiveSite();
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

test.afterEach(() => pages.closeAll());

const cannedTrouble = () => JSON.parse(fs.readFileSync(path.join(__dirname, "canned", "trouble.json"), "utf8"));

// Answers api/<name> (with or without the page's query) by `answer()`, counting the requests.
async function answerRoute(page, name, answer, counter = {asked: 0}) {
  const handler = (route) => {
    counter.asked += 1;
    const {status = 200, body} = answer();
    route.fulfill({status, contentType: "application/json", body: JSON.stringify(body)});
  };
  await page.route((url) => url.pathname === "/api/" + name, handler);
  return counter;
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));

browserTest("the trouble card groups the spots, pins the map's markers and lists the runs home and what is in the way", async () => {
  const {page, problems} = await pages.open(site.base + "/", {
    prepare: (p) => answerRoute(p, "trouble", () => ({body: cannedTrouble()})),
  });
  await page.waitForSelector("#troubleSpots .spot-go");
  assert.deepEqual(await texts(page, "#troubleSpots h3"), ["GPS reception 2 spots", "RTK corrections 1 spot"]);
  assert.deepEqual(await page.$$eval("#troubleSpots .spot-go", (rows) => rows.map((r) => r.id)), ["row-sp0", "row-sp2", "row-sp1"]);
  assert.deepEqual(await texts(page, "#troubleSpots .spot-where"), ["G1 Front <i>lawn</i>", "G2 Back", "R1 Unnamed area"]);
  assert.equal(await page.locator("#troubleSpots i").count(), 0, "an area name is text");
  assert.deepEqual(await texts(page, "#troubleSpots .spot-count"), ["4/5", "2/3", "3/3"]);
  assert.equal(await page.getAttribute("#row-sp0", "title"), "Show this on the map");
  assert.match(await page.textContent("#troubleNote"), /^Places the robot keeps having trouble with while it is working/);

  // The markers: spots by pin, the positioned stalls numbered in order, the obstructions.
  assert.deepEqual(await texts(page, "#map .marker.spot text"), ["G1", "R1", "G2"]);
  assert.deepEqual(await texts(page, "#map .marker.stall text"), ["S1", "S2"]);
  assert.deepEqual(await texts(page, "#map .marker.obstruction text"), ["1", "2"]);
  assert.equal(await page.isVisible("#toggleTrouble"), true);
  assert.equal(await page.textContent("#troubleBadge"), "3 trouble spots");
  assert.equal(await page.isVisible("#troubleBadge"), true);

  // The runs home: a stall without a position is told without a number.
  const runs = await page.$$eval("#homewardList .run", (entries) => entries.map((e) => [e.querySelector("p b").textContent,
    [...e.querySelectorAll(".stall-line")].map((s) => [s.id, s.querySelector("b") ? s.querySelector("b").textContent : null])]));
  assert.deepEqual(runs, [
    ["120 ft took 12.0 minutes", [["row-hw0", "S1."], ["", null]]],
    ["80 ft took 20.5 minutes", [["row-hw1", "S2."]]],
  ]);
  const first = await page.textContent("#homewardList .run p");
  assert.ok(first.endsWith("120 ft took 12.0 minutes \u2014 never made it, averaging 3.1 m/min."), first);
  assert.match(await page.textContent("#homewardList .run:nth-child(2) p"), / — got there eventually, averaging 1\.2 m\/min\.$/);
  assert.equal(await page.isVisible("#homewardBlock"), true);

  assert.deepEqual(await texts(page, "#obstructionList .spot-go b"), ["1. Seen on 4 visits", "2. Seen on 3 visits"]);
  assert.equal(await page.locator("#obstructionList b b").count(), 0);
  assert.equal(await page.textContent("#obstructionList p.note"),
    "1 more spot was found but not marked \u2014 these are the ones seen most often.");

  // A row takes the map to its spot; the live bar's count opens the folded card, by keyboard too.
  await page.click("#row-sp1");
  assert.deepEqual(await page.evaluate(() => [VIEW.zoom.k, VIEW.pinpoint.east, VIEW.pinpoint.north]), [5, 4, 2]);
  await page.waitForSelector("#troubleCard .fold-toggle");
  await page.click("#troubleCard .fold-toggle");
  assert.equal(await page.isVisible("#troubleSpots"), false);
  await page.focus("#troubleBadge");
  await page.keyboard.press("Enter");
  assert.equal(await page.isVisible("#troubleSpots"), true);
  assert.equal(await page.getAttribute("#troubleBadge", "title"), "Show the trouble spots");
  const count = page.locator("#troubleSpots h3 .count").first();
  assert.deepEqual([await count.getAttribute("role"), await count.getAttribute("tabindex")], ["button", "0"]);
  assert.deepEqual(problems, []);
});

browserTest("a page filtered to a date window says the spots and readiness cover the whole record; an empty reply has nothing", async () => {
  let reply = cannedTrouble();
  for (const spot of reply.spots) delete spot.category;
  const {page, problems} = await pages.open(site.base + "/?from=2000-01-01", {
    prepare: async (p) => {
      await answerRoute(p, "trouble", () => ({body: reply}));
      await answerRoute(p, "readiness", () => ({body: {ready: true, settledFraction: 0.62, days: 1}}));
    },
  });
  await page.waitForSelector("#troubleSpots .spot-go");
  await page.waitForSelector("#readyLine:not(.hidden)");
  // An older service sends no category: every spot is a GPS one.
  assert.deepEqual(await texts(page, "#troubleSpots h3"), ["GPS reception 3 spots"]);
  assert.deepEqual(await texts(page, "#troubleSpots .spot-where b"), ["G1", "G2", "G3"]);
  const label = await page.evaluate(() => DATA.rangeLabel);
  assert.ok(label, "the page names its window");
  assert.ok((await page.textContent("#troubleNote")).startsWith("Counted across the whole record, not just " + label +
    " \u2014 this needs repeat visits to mean anything. Places the robot"));
  assert.equal(await page.textContent("#readyLine b"), "Enough data to draw conclusions.");
  assert.equal(await page.textContent("#readyLine"), "Enough data to draw conclusions. 62% of the yard has been covered " +
    "three or more times, over 1 day (across everything recorded, not just " + label + ").");

  reply = {spots: [], homeward: [], obstructions: [], obstructionsMore: 0};
  await page.evaluate(() => pollTrouble());
  assert.ok((await page.textContent("#troubleNote")).startsWith("Counted across the whole record, not just " + label +
    " \u2014 this needs repeat visits to mean anything. Nothing to report. A place appears here only after going wrong " +
    "on more than half of at least 3 separate visits"));
  assert.equal(await page.locator("#troubleSpots > *").count(), 0);
  assert.equal(await page.locator("#map .marker.spot, #map .marker.stall, #map .marker.obstruction").count(), 0);
  for (const hidden of ["#troubleBadge", "#toggleTrouble", "#homewardBlock", "#obstructionBlock"]) {
    assert.equal(await page.isVisible(hidden), false, hidden);
  }
  assert.equal(await page.isVisible("#troubleCard"), true);
  assert.deepEqual(problems, []);
});

browserTest("readiness waits out warming for one retry; the weather line shows its pieces and hides on failure", async () => {
  let readiness = {body: {warming: true}};
  let weather = {body: {available: true, stale: true, temp: 68, tempUnit: "F", feels: 66, humidity: 40, wind: 11,
    windUnit: "mph", uv: 0, rain: 0, rainUnit: "in", attribution: "National Weather Service", forecast: false}};
  let ready;
  const {page} = await pages.open(site.base + "/", {
    prepare: async (p) => {
      const now = Date.now();
      await p.clock.install({time: now});
      await p.clock.pauseAt(now + 5000);
      ready = await answerRoute(p, "readiness", () => readiness);
      await answerRoute(p, "weather", () => weather);
    },
  });
  await page.waitForSelector("#weatherHdr:not(.hidden)");
  assert.deepEqual(await texts(page, "#weatherHdr > :not(.sep)"),
    ["68\u00b0F", "Feels 66\u00b0", "40% RH", "Wind 11 mph", "National Weather Service"]);
  assert.equal(await page.locator("#weatherHdr b").textContent(), "68\u00b0F");
  assert.equal(await page.getAttribute("#weatherHdr", "class"), "weather stale");

  for (let i = 0; i < 100 && ready.asked < 1; i += 1) await page.waitForTimeout(50);
  await page.waitForLoadState("networkidle");
  assert.equal(ready.asked, 1);
  assert.equal(await page.isVisible("#readyLine"), false, "warming draws nothing");
  readiness = {body: {ready: false, settledFraction: 0.004, days: 1, advice: ["Run it <b>again</b>.", "Later."]}};
  await page.clock.runFor(7000);
  assert.equal(ready.asked, 1);
  await page.clock.runFor(1000);
  await page.waitForSelector("#readyLine:not(.hidden)");
  assert.equal(ready.asked, 2, "one retry after 8 s");
  // A page of the whole record says the share its "Cells with 3+ passes" tile says, not the reply's.
  const tile = await page.$$eval("#tiles .tile", (boxes) => boxes.map((box) => [box.querySelector(".tile-label").textContent,
    box.querySelector(".tile-value").textContent]).find(([label]) => label === "Cells with 3+ passes")[1]);
  assert.match(tile, /^[1-9]\d?%$/, "the simulated session has settled cells");
  assert.equal(await page.textContent("#readyLine"),
    "Building up: " + tile + " of your yard covered three or more times, over 1 day. Run it <b>again</b>.");
  assert.equal(await page.getAttribute("#readyLine .ready-fill", "style"), "width: " + tile + ";");
  assert.equal(await page.locator("#readyLine b").count(), 1, "advice is text");
  await page.clock.runFor(60000);
  assert.equal(ready.asked, 2, "no second retry");

  weather = {status: 500, body: {error: "down"}};
  await page.evaluate(() => pollWeather());
  assert.equal(await page.isVisible("#weatherHdr"), false);
});
