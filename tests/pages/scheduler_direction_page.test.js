// The mowing-direction card in a real browser against the real scheduler routes and the
// service's mowing-direction keeper over a fake robot of three calibrated zones
// (tests/pages/scheduler_site.cpp, started with "direction"): switched on, the dial dragged,
// saved, re-applied and undone, each checked against what the robot holds.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser, openPage, pageErrors} = require("./browser.js");
const {startSite} = require("./programs.js");

let browser;
let site;

test.before(async () => {
  if (SKIP_REASON) return;
  site = await startSite("CORVALE_SCHEDULER_SITE", ["direction"]);
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

async function robot() {
  const reply = await fetch(site.address + "/test/zones");
  return reply.json();
}

// The heading a zone of constant c takes for a compass bearing under north offset 53: the
// bearing turned back by the offset, then canon(-heading - c) to the whole degree, as a robot value.
function robotValue(bearing, c) {
  const canon = (x) => ((x % 180) + 180) % 180;
  const heading = canon(bearing - 53);
  const h = canon(Math.round(canon(-heading - c)));
  return h >= 90 ? h - 180 : h;
}

// The card, dial and all, is drawn again by every refresh, so the dial read at one moment may be
// gone the next: its box is read again until a drawing stays long enough to be measured.
async function dialBox(page) {
  for (let tries = 0; tries < 50; ++tries) {
    const box = await page.locator("#directionDial").boundingBox();
    if (box) return box;
    await page.waitForTimeout(100);
  }
  throw new Error("the dial never stayed drawn long enough to be measured");
}

async function toastSays(page, pattern) {
  await page.waitForFunction((source) => new RegExp(source).test(document.getElementById("toast").textContent),
                             pattern.source, {timeout: 15000});
}

browserTest("switch on, drag the dial, save, re-apply, and undo puts every zone back", async () => {
  const {page, problems} = await openPage(browser, site.address + "/scheduler");
  const dialogs = [];
  page.on("dialog", async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.accept();
  });
  await page.waitForSelector("text=Keep every area pointing the same way");
  // Off, the card still reads the robot's areas rather than staying on "Loading areas…".
  await page.waitForSelector(".area-tick", {state: "attached"});
  assert.equal(await page.locator("option", {hasText: "Loading areas"}).count(), 0);
  await page.locator('label.sw:has([aria-label="Keep every area pointing the same way"])').click();
  await toastSays(page, /^Mowing direction is on\.$/);
  assert.match(dialogs[0], /first full cycle of mowing after switching on can still look uneven/);
  await page.waitForSelector(".area-tick");
  assert.equal((await robot()).saves, 0, "switching on alone writes nothing: no direction yet");

  // A press at the dial's east-north-east: 60 degrees from north.
  const box = await dialBox(page);
  const r = box.width * 0.3;
  await page.mouse.move(box.x + box.width / 2 + r * Math.sin(Math.PI / 3), box.y + box.height / 2 - r * Math.cos(Math.PI / 3));
  await page.mouse.down();
  await page.mouse.up();
  assert.equal(await page.textContent("#dialMain"), "60°");
  assert.match(await page.textContent("#body"), /Save direction •/);
  assert.equal(await page.evaluate(() => refreshHeld()), true, "pending edits hold the refresh");

  await page.click("text=Save direction •");
  await toastSays(page, /^Direction saved — 3 area\(s\) updated\.$/);
  let zones = (await robot()).zones;
  assert.deepEqual(zones, {"1": robotValue(60, 10), "2": robotValue(60, 20), "3": robotValue(60, 30)});
  assert.equal(await page.evaluate(() => state.payload.stripeway.compass), 60);

  const before = (await robot()).reads;
  await page.click("text=Re-apply");
  await toastSays(page, /^Applied — 0 changed, 3 already right\.$/);
  const after = await robot();
  // The re-apply's three reads, and the survey read again after it: three more.
  assert.ok(after.reads - before >= 3, `reads ${before} then ${after.reads}`);
  assert.equal(after.saves, 3);

  await page.click("text=Undo & turn off");
  await toastSays(page, /^3 area\(s\) restored\. Mowing direction is off\.$/);
  assert.match(dialogs.at(-1), /^Put all 3 area\(s\) back/);
  zones = (await robot()).zones;
  assert.deepEqual(zones, {"1": 0, "2": 0, "3": 0});
  assert.equal(await page.evaluate(() => state.payload.stripeway.enabled), false);
  assert.deepEqual(pageErrors(problems), []);
});

// Withdrawn (a build switch, so the payload is changed on its way to the page): the card turns
// into its notice, and while angles are still recorded its one button puts them back.
browserTest("withdrawn, the card says so and Restore originals puts every zone back", async () => {
  const set = await fetch(site.address + "/api/scheduler/stripeway", {
    method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify({enabled: true, compass: 60})});
  assert.equal(set.status, 200);
  assert.notDeepEqual((await robot()).zones, {"1": 0, "2": 0, "3": 0});
  const {page, problems} = await openPage(browser, site.address + "/scheduler", {
    prepare: (p) => p.route(/\/api\/scheduler(\/stripeway-restore)?(\?.*)?$/, async (route) => {
      const reply = await route.fetch();
      const body = await reply.json();
      body.stripeway.withdrawn = true;
      await route.fulfill({response: reply, json: body});
    }),
  });
  page.on("dialog", (dialog) => dialog.accept());
  await page.waitForSelector("text=This feature has been withdrawn.");
  assert.match(await page.textContent("#body"),
               /Your original angles have not all been put back yet — use Restore originals below\./);
  assert.equal(await page.locator("text=Keep every area pointing the same way").count(), 0);
  await page.click('button:text-is("Restore originals")');
  await toastSays(page, /^3 area\(s\) restored\. Mowing direction is off\.$/);
  assert.deepEqual((await robot()).zones, {"1": 0, "2": 0, "3": 0});
  await page.waitForSelector("text=Any areas it changed have been put back to the angles they had before it was " +
                             "turned on.");
  assert.equal(await page.locator('button:text-is("Restore originals")').count(), 0);
  assert.deepEqual(pageErrors(problems), []);
});
