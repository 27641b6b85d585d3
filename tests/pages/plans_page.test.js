// The plans page in a real browser over the service on the fake robot cloud, whose one robot
// keeps the seeded yard (two areas and a plan naming both): a plan built from two area tiles,
// renamed in place, and, once the robot's plans are gone, missed and written back from the copy;
// a command the robot's reports never show is said not to have taken.
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser, openPage, pageErrors} = require("./browser.js");
const {startSetupSite} = require("./setup_site.js");

const SERIAL = "SERIALW0001";
let site;

const test = require("node:test");

test.before(async () => {
  if (SKIP_REASON) return;
  site = await startSetupSite({settings: {robots: [{serial: SERIAL, name: "Front yard"}]}});
  // The service reads the yard map once the robot's recorder is made.
  for (let tries = 0; tries < 100; tries++) {
    const areas = await (await fetch(site.address + "/api/plans/areas?serial=" + SERIAL)).json();
    if (areas.areas && areas.areas.length === 2) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail("the yard map never arrived");
});

test.after(async () => {
  if (site) await site.stop();
});

browserTest("a plan is built, renamed, missed after a wipe and written back", async () => {
  const browser = await launchBrowser();
  try {
    const {page, problems} = await openPage(browser, site.address + "/plans");
    await page.waitForSelector("#planList .plan");
    assert.equal(await page.isVisible("#coreBox"), false, "one robot: no core picker");

    await page.click("#newPlan");
    await page.fill("#planName", "Both lawns");
    const tiles = page.locator(".editor .tile input");
    assert.equal(await tiles.count(), 2);
    await tiles.nth(0).check();
    await tiles.nth(1).check();
    assert.equal(await page.textContent(".editor .count"), "2 areas chosen");
    await page.click("#editorSave");
    await page.waitForFunction(() => document.getElementById("notice").textContent === "Saved.");
    const row = page.locator("#planList .plan", {hasText: "Both lawns"});
    assert.equal(await row.locator(".zones").textContent(), "2 zones");

    await row.locator("button", {hasText: "Rename"}).click();
    assert.equal(await page.locator("#planList .plan button.start").first().isDisabled(), true,
      "Start is locked while a rename is open");
    await page.fill(".renaming input", "Front and back");
    await page.press(".renaming input", "Enter");
    await page.waitForFunction(() => document.getElementById("notice").textContent.startsWith("Renamed to"));
    assert.match(await page.textContent("#planList"), /Front and back/);
    assert.equal(await page.locator("#planList .plan button.start").first().isDisabled(), false);

    // The robot loses its plans (a firmware update would): both are deleted behind the page.
    const plans = (await (await fetch(site.address + "/api/plans?serial=" + SERIAL)).json()).plans;
    assert.equal(plans.length, 2);
    for (const plan of plans) {
      const gone = await site.post("/api/plans/delete", {serial: SERIAL, id: plan.id, force: true});
      assert.equal(gone.ok, true, JSON.stringify(gone));
    }
    await page.reload();
    await page.waitForFunction(() => document.getElementById("backupLead").textContent.includes("missing"));
    assert.equal(await page.textContent("#backupLead"), "1 plan is missing from your Yarbo. It had 1 and now has 0.");

    page.on("dialog", (dialog) => dialog.accept());
    await page.locator("#copies .copy button", {hasText: "Restore"}).first().click();
    await page.waitForFunction(() => document.getElementById("backupSaid").textContent.includes("back on the Yarbo"));
    assert.equal(await page.textContent("#backupSaid"), "1 plan is back on the Yarbo.");
    await page.waitForSelector("#planList .plan");
    assert.match(await page.textContent("#planList"), /Whole yard/, "the newest copy with plans held it");
    assert.deepEqual(pageErrors(problems), []);
  } finally {
    await browser.close();
  }
});

browserTest("a pause the robot's reports never show is said not to have taken", async () => {
  const browser = await launchBrowser();
  try {
    // The pause is answered ok, as a command sent is; the robot reports mowing throughout.
    const mowing = {machines: [{serial: SERIAL, state: "mowing", areaName: "Front", progress: 0.3, remainingS: 600, battery: 80}]};
    const {page, problems} = await openPage(browser, site.address + "/plans", {
      prepare: async (tab) => {
        await tab.clock.install();
        const answer = (body) => (route) => route.fulfill({status: 200, contentType: "application/json", body: JSON.stringify(body)});
        await tab.route((url) => url.pathname === "/api/wall", answer(mowing));
        await tab.route((url) => url.pathname === "/api/control/pause", answer({ok: true}));
      },
    });
    await page.waitForSelector("#runCard:not(.hidden)");
    const sent = page.waitForRequest((request) => new URL(request.url()).pathname === "/api/control/pause");
    await page.click("#pause");
    await sent;
    await page.clock.runFor(24000);
    assert.doesNotMatch(await page.textContent("#notice"), /has not taken/, "within its time the page waits");
    await page.clock.runFor(12000);
    await page.waitForFunction(() =>
      /That has not taken: \d+ seconds on, the robot still says it is mowing\./.test(document.getElementById("notice").textContent));
    assert.deepEqual(pageErrors(problems), []);
  } finally {
    await browser.close();
  }
});
