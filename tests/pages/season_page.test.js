// The fall page in a real browser over the service on the fake robot cloud, whose one robot
// keeps the seeded yard (two areas, "Front lawn" and "Back lawn"): a step picked, one zone
// left out, the remaining zone set to the step on the robot and its height shown.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, artifactPath, browserTest, launchBrowser, openPage, pageErrors} = require("./browser.js");
const {startSetupSite} = require("./setup_site.js");

const SERIAL = "SERIALW0001";
let site;

test.before(async () => {
  if (SKIP_REASON) return;
  site = await startSetupSite({settings: {robots: [{serial: SERIAL, name: "Front yard"}]}});
});

test.after(async () => {
  if (site) await site.stop();
});

const lineIs = (page, start) => page.waitForFunction((text) => document.getElementById("line").textContent.startsWith(text),
  start);

browserTest("on the fall page a step is picked and the remaining zones are set to it", async () => {
  const browser = await launchBrowser();
  try {
    const {page, problems} = await openPage(browser, site.address + "/fall");
    await page.waitForSelector("#zones tr.zone");
    await lineIs(page, "Pick the height you are working down to");
    const rows = page.locator("#zones tr.zone");
    assert.deepEqual(await rows.locator(".name span").allTextContents(), ["Back lawn", "Front lawn"]);
    assert.equal(await page.locator("#setRemaining").count(), 0, "no step: nothing to set");
    assert.equal(await page.isVisible("#coreBox"), false, "one robot: no robot picker");
    assert.equal(await page.locator("#step option").first().textContent(), "pick a height");

    await page.selectOption("#step", "3");
    await lineIs(page, "Nothing has finished a cut yet.");
    await page.waitForSelector("#setRemaining");
    assert.equal(await page.textContent("#setRemaining"), "Set the 2 remaining zones to 3.0 in");
    assert.equal(await page.textContent("#nextStep"), "Start the next step (2.8 in)");

    // Front lawn is left out; it stays as it is.
    await rows.filter({hasText: "Front lawn"}).locator("input[type=checkbox]").uncheck();
    await page.waitForSelector("#zones tr.zone.out");
    await page.waitForFunction(() => document.getElementById("setRemaining").textContent === "Set the remaining zone to 3.0 in");

    await site.script("clear");
    await page.click("#setRemaining");
    await page.waitForFunction(() => document.getElementById("message").textContent === "1 zone set.");
    const back = rows.filter({hasText: "Back lawn"});
    await page.waitForFunction(() => document.querySelector("#zones tr.zone.todo .set").textContent === "3.0 in");
    assert.equal(await back.locator(".set").textContent(), "3.0 in");
    assert.equal(await back.locator(".pill").textContent(), "not cut yet");
    assert.equal(await back.locator(".note").textContent(), "still to do");
    const front = rows.filter({hasText: "Front lawn"});
    assert.equal(await front.locator(".set").textContent(), "not read yet");
    assert.equal(await front.locator("td[colspan]").textContent(), "not included");

    const saves = (await site.robotLog()).filter((command) => command.name === "save_mower_area_params");
    assert.equal(saves.length, 1, JSON.stringify(saves));
    assert.equal(saves[0].payload.id, 2);
    assert.equal(saves[0].payload.first_clean_params.blade_height, 34, "3.0 in is blade position 34");
    assert.equal(saves[0].payload.double_clean_params.blade_height, 34, "both passes");
    await page.screenshot({path: artifactPath("season-fall.png"), fullPage: true});
    assert.deepEqual(pageErrors(problems), []);
  } finally {
    await browser.close();
  }
});
