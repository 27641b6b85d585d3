// The map page's insight panels in the browser, on the service over a simulated recording:
// the battery panel warming and then drawn, health, the fault history with its sort and its
// "What happened?" rows, folding, and a kept picture of the whole page with every part open
// (alerts, readiness and trouble too). Canned replies (tests/pages/canned/) give the panels
// fixed content, hostile names included, which must reach the page only as text.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const {SKIP_REASON, browserTest, launchBrowser, openPage, artifactPath} = require("./browser.js");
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

const canned = (name) => fs.readFileSync(path.join(__dirname, "canned", name + ".json"), "utf8");

// Answers the named routes from the canned folder.
function cannedRoutes(names) {
  return async (page) => {
    for (const name of names) {
      await page.route("**/api/" + name + "?*", (route) => route.fulfill({contentType: "application/json", body: canned(name)}));
      await page.route("**/api/" + name, (route) => route.fulfill({contentType: "application/json", body: canned(name)}));
    }
  };
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));

browserTest("the battery panel reads while warming, then shows its tiles", async () => {
  let asked = 0;
  const {page, problems} = await pages.open(site.base + "/", {
    prepare: async (p) => {
      await p.clock.install();
      await p.route("**/api/battery", (route) => {
        asked += 1;
        route.fulfill({contentType: "application/json", body: asked === 1 ? '{"warming": true}' : canned("battery")});
      });
    },
  });
  await page.waitForFunction(() => document.getElementById("batteryNote").textContent !== "");
  assert.equal(await page.textContent("#batteryNote"),
    "Reading the battery history \u2014 this can take a few minutes after a restart on a large recording.");
  assert.equal(await page.locator("#batteryTiles .tile").count(), 0);
  await page.clock.runFor(15000);
  await page.waitForSelector("#batteryTiles .tile");
  assert.equal(asked, 2);
  assert.equal(await page.textContent("#batteryNote"), "On the dock, charging");
  assert.ok(await page.$("#chargeChart svg polyline"), "the charge is drawn");
  assert.equal(await page.locator("#chargeChart rect").count(), 1, "one charging stretch");
  assert.deepEqual(problems, []);
});

browserTest("a charging pack's tiles, bars, warning and runtime blocks, names as text", async () => {
  const {page, problems} = await pages.open(site.base + "/", {prepare: cannedRoutes(["battery"])});
  await page.waitForSelector("#batteryTiles .tile");
  const tiles = await page.$$eval("#batteryTiles .tile", (nodes) =>
    nodes.map((n) => [n.querySelector(".tile-label").textContent, n.querySelector(".tile-value").textContent]));
  assert.deepEqual(tiles, [
    ["Charge now", "83%"], ["Actually about", "80%"], ["Full in about", "45 min"], ["Battery temp", "81 °F"],
    ["Pack health", "96%"], ["Charge cycles", "112"], ["Cell spread", "5.2 °F"], ["Pack voltage", "52.3 V"],
    ["Current", "-4.2 A"]]);
  assert.equal(await page.textContent("#batteryTiles .tile:nth-child(6) .tile-sub"), "2 charged fully");
  // Six cells within 3 °C: every bar blue.
  assert.equal(await page.locator("#cellChart rect.bar").count(), 6);
  assert.equal(await page.locator("#cellChart rect.bar-hot").count(), 0);
  assert.equal(await page.textContent("#batteryWarning"), "Cells are 9.4 °F apart after charging.");
  await page.click("#toggleTemp");
  assert.equal(await page.textContent("#batteryWarning"), "Cells are 5.2 °C apart after charging.");
  assert.deepEqual((await texts(page, "#byAreaTable tbody tr td:first-child")), ["<b>x</b>", "Area 7"]);
  assert.equal(await page.textContent("#byAreaTable tbody tr td:nth-child(2)"), "<i>Front</i>");
  assert.equal(await page.textContent("#byAreaNote"), "the most expensive costs 50% more than the cheapest");
  assert.equal(await page.textContent("#byAreaThin"), "1 other area has been worked too little to rate yet.");
  assert.equal(await page.textContent("#runtimeTable tbody td:nth-child(2)"), "<b>x</b>");
  assert.equal(await page.textContent("#peaksNote"), "2 completed charges, 1 where the two disagree");
  assert.equal(await page.textContent("#verdictSummary"), "<script>window.__pwned=1</script>");
  assert.equal(await page.evaluate(() => [...document.querySelectorAll("#batteryCard *")].some((n) => n.textContent === "x" || n.tagName === "SCRIPT")), false);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.isVisible("#strandedLine"), false);
  assert.deepEqual(problems, []);
});

browserTest("the fault history sorts by its headings and toggles one moment row per episode", async () => {
  const {page, problems} = await pages.open(site.base + "/", {prepare: cannedRoutes(["faults", "moment"])});
  await page.waitForSelector("#faultTable tbody tr");
  assert.equal(await page.textContent("#faultNote"), "3 faults, 1 happening now");
  const labels = () => texts(page, "#faultTable tbody tr:not(.moment) td:nth-child(2)");
  assert.deepEqual(await labels(), ["blade <img src=x onerror=window.__pwned=1>", "Bumper", "Wheel motor"]);
  await page.click("#faultTable th:has-text('What reported it')");
  assert.deepEqual(await labels(), ["blade <img src=x onerror=window.__pwned=1>", "Bumper", "Wheel motor"].sort((a, b) => a.localeCompare(b)));
  await page.click("#faultTable th:has-text('What reported it')");
  assert.equal((await labels())[0], "Wheel motor");
  await page.click("#faultTable th:has-text('Code')");
  assert.deepEqual(await texts(page, "#faultTable tbody td:nth-child(3)"), ["21", "8", "3"]);
  assert.equal(await page.textContent("#faultTable th:nth-child(3)"), "Code ↓");
  await page.click("#faultTable th:has-text('Lasted')");
  assert.deepEqual(await texts(page, "#faultTable tbody td:nth-child(4)"), ["2.0 hr", "45s", ""]);

  const first = page.locator("#faultTable tbody tr:not(.moment)").first().locator("button");
  await first.click();
  await page.waitForSelector("#faultTable tr.moment b");
  assert.equal(await page.textContent("#faultTable tr.moment b"), "The wheel stalled on a slope.");
  assert.match(await page.textContent("#faultTable tr.moment"), /<b>tilt<\/b> 21 degrees/);
  assert.match(await page.textContent("#faultTable tr.moment .note"), /^Read 240 readings from 120s before to 60s after\./);
  await first.click();
  assert.equal(await page.locator("#faultTable tr.moment").count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
});

browserTest("panels open by default and by query, and a folded card keeps its note in its heading", async () => {
  const {page, problems} = await pages.open(site.base + "/", {prepare: cannedRoutes(["battery", "faults"])});
  await page.waitForSelector("#batteryTiles .tile");
  assert.equal(await page.isVisible("#healthCard"), true);
  assert.equal(await page.isVisible("#tableCard"), false);
  await page.waitForSelector("#batteryCard .fold-toggle");
  await page.click("#batteryCard .card-head h2");
  assert.equal(await page.isVisible("#batteryTiles"), false);
  assert.equal(await page.textContent("#batteryCard .fold-summary"), "On the dock, charging");
  assert.equal(await page.getAttribute("#batteryCard .fold-toggle", "aria-label"), "Show Battery");
  assert.equal(await page.evaluate(() => localStorage.getItem("corvale-home-folded")), '["battery"]');
  await page.click("#toggleBattery");
  assert.equal(await page.evaluate(() => localStorage.getItem("corvale-panel-battery")), "0");

  const again = await pages.open(site.base + "/?panel=battery", {prepare: cannedRoutes(["battery", "faults"])});
  await again.page.waitForSelector("#batteryCard.folded");
  assert.equal(await again.page.isVisible("#batteryCard"), true, "the query opens a closed panel");
  await again.page.click("#batteryCard .fold-toggle");
  assert.equal(await again.page.isVisible("#batteryTiles"), true);
  assert.deepEqual(problems, []);
  assert.deepEqual(again.problems, []);
});

browserTest("a browser that refuses storage gets every panel on its defaults", async () => {
  const {page, problems} = await pages.open(site.base + "/", {refuseStorage: true, prepare: cannedRoutes(["battery", "faults"])});
  await page.waitForSelector("#batteryTiles .tile");
  await page.waitForSelector("#faultTable tbody tr");
  await page.click("#batteryCard .fold-toggle");
  assert.equal(await page.isVisible("#batteryTiles"), false);
  assert.deepEqual(problems, []);
});

browserTest("the whole page with every panel open, the alert, readiness and trouble parts too", async () => {
  const alerts = JSON.parse(canned("alerts"));
  const now = Date.now() / 1000;
  alerts.active[0].at = now - 30;
  alerts.active[1].at = now - 4000;
  const {page, problems} = await pages.open(site.base + "/", {
    prepare: async (p) => {
      await p.addInitScript(() => localStorage.clear());
      await cannedRoutes(["battery", "faults", "trouble"])(p);
      const answer = (name, body) => p.route((url) => url.pathname === "/api/" + name,
        (route) => route.fulfill({contentType: "application/json", body: JSON.stringify(body)}));
      await answer("alerts", alerts);
      await answer("readiness", {ready: true, settledFraction: 0.62, days: 1});
    },
  });
  await page.waitForSelector("#batteryTiles .tile");
  await page.waitForSelector("#faultTable tbody tr");
  await page.waitForSelector("#map image.aerial");
  await page.waitForSelector("#alertBanner .alert");
  await page.waitForSelector("#saidList tbody tr");
  await page.waitForSelector("#readyLine:not(.hidden)");
  await page.waitForSelector("#troubleSpots .spot-go");
  await page.click("#toggleTable");
  // What the picture must hold: the two unacknowledged alerts, the kept-alerts card open, the
  // readiness line, the trouble card with its spots, and their markers on the map.
  assert.equal(await page.locator("#alertBanner .alert").count(), 2);
  for (const shown of ["#alertBanner", "#saidCard", "#saidList", "#readyLine", "#troubleCard", "#troubleSpots", "#homewardBlock"]) {
    assert.equal(await page.isVisible(shown), true, shown);
  }
  assert.equal(await page.evaluate(() => document.getElementById("saidCard").open), true);
  assert.equal(await page.textContent("#readyLine b"), "Enough data to draw conclusions.");
  assert.equal(await page.locator("#map .marker.spot").count(), 3);
  await page.screenshot({path: artifactPath("map-page-every-panel.png"), fullPage: true});
  assert.deepEqual(problems, []);
});
