// The settings page's robots section in Chromium over a running service on loopback (serve
// with the fake robot cloud, and a simulated recording where a test needs one): the robot
// cards with their states and renames, typing through status rounds, the account check
// that adds the account's robot, and the removal with its footprint.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser, openPage, pageErrors} = require("./browser.js");
const {ACCOUNT, withSite} = require("./setup_site.js");

let browser;

test.before(async () => {
  if (SKIP_REASON) return;
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
});

// Answers /api/status as the service does, with each robot's state set by its label.
async function statesByLabel(page, states) {
  await page.route("**/api/status", async (route) => {
    const reply = await route.fetch();
    const status = await reply.json();
    status.robots = Object.entries(states).map(([label, state]) => ({label, state, host: null, connected: state !== "stopped"}));
    await route.fulfill({response: reply, json: status});
  });
}

browserTest("two account robots show their own states, and Enter renames the right one", async () => {
  const robots = [{serial: "SNPAIR01", name: "Front"}, {serial: "SNPAIR02", name: ""}];
  await withSite({settings: {robots}}, async (site) => {
    const browserPage = await browser.context.newPage();
    await browserPage.clock.install();
    await statesByLabel(browserPage, {Front: "recording", SNPAIR02: "waiting"});
    await browserPage.goto(site.address + "/setup");
    const page = browserPage;
    await page.waitForSelector('.robot[data-key="SNPAIR02"] .dot.wait');
    const words = await page.$$eval(".robot .who > span:first-child", (spans) => spans.map((s) => s.textContent));
    assert.deepEqual(words, ["connected", "connected, but it has gone quiet"]);
    assert.ok(await page.$('.robot[data-key="SNPAIR01"] .dot.on'));
    assert.equal(await page.$('.robot[data-key="SNPAIR01"] button[data-act="reconnect"]'), null);
    assert.ok(await page.$('.robot[data-key="SNPAIR02"] button[data-act="reconnect"]'));
    assert.equal(await page.isHidden("#findPanel"), true, "with robots the find panel starts hidden");
    assert.equal(await page.isVisible("#mapLink"), true);

    // Typing slowly while status rounds run keeps every character.
    const field = '.robot[data-key="SNPAIR02"] input[data-key]';
    await page.click(field);
    for (const ch of "Back lawn") {
      await page.keyboard.type(ch);
      await page.clock.runFor(10000);
    }
    assert.equal(await page.inputValue(field), "Back lawn");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() =>
      document.querySelector('.robot[data-key="SNPAIR02"] button[data-act="name"]').textContent === "Saved");
    const stored = (await site.config()).robots;
    assert.deepEqual(stored.map((r) => [r.serial, r.name]), [["SNPAIR01", "Front"], ["SNPAIR02", "Back lawn"]]);
    await page.clock.runFor(1900);
    assert.equal(await page.textContent('.robot[data-key="SNPAIR02"] button[data-act="name"]'), "Save name");
    await page.close();
  });
});

browserTest("a rename the service refuses shows Failed", async () => {
  await withSite({settings: {robots: [{serial: "SNGONE01"}]}}, async (site) => {
    const {page} = await openPage(browser, site.address + "/setup");
    await page.waitForSelector('.robot[data-key="SNGONE01"]');
    await site.post("/api/robot-forget", {serial: "SNGONE01"});  // removed meanwhile elsewhere
    await page.fill('.robot input[data-key="SNGONE01"]', "Late name");
    await page.click('.robot button[data-act="name"]');
    await page.waitForFunction(() => document.querySelector('.robot button[data-act="name"]').textContent !== "Save name");
    assert.equal(await page.textContent('.robot button[data-act="name"]'), "Failed");
  });
});

browserTest("an account check adds the account's robot and draws it; a second finds nothing new", async () => {
  await withSite({settings: {robots: [{serial: "SNKNOWN1", name: "Old one"}]}}, async (site) => {
    const {page, problems} = await openPage(browser, site.address + "/setup");
    await page.waitForSelector('.robot[data-key="SNKNOWN1"]');
    await page.click("#findAnother");
    await page.click("#checkAccount");
    await page.waitForSelector("#findResults:not(.hidden)", {timeout: 20000});
    assert.match(await page.textContent("#findResults"), /^Added 1 robot/);
    assert.match(await page.textContent("#findResults"), new RegExp(site.accountSerial));
    assert.match(await page.textContent("#findResults"), /Up to 8 robots can be recorded\./);
    const keys = await page.$$eval(".robot", (cards) => cards.map((c) => c.dataset.key));
    assert.deepEqual(keys, ["SNKNOWN1", site.accountSerial]);
    assert.match(await page.textContent('.robot[data-key="SNKNOWN1"]'), /Old one/, "the known robot keeps its name");
    assert.equal(await page.textContent("#launchHint"),
      "Saved. Recording starts on its own; the map fills in once the robot moves.");

    await page.click("#findAnother");
    await page.click("#checkAccount");
    await page.waitForFunction(() => /Nothing new/.test(document.getElementById("findResults").textContent) &&
      !document.getElementById("findResults").classList.contains("hidden"), null, {timeout: 20000});
    assert.match(await page.textContent("#findResults"), /Your account has 1 robot, and Corvale already has it\. If you have just added/);
    assert.equal(await page.$$eval(".robot", (cards) => cards.length), 2);
    assert.deepEqual(pageErrors(problems), []);
  });
});

browserTest("removing a robot reads its footprint and deletes its recordings", async () => {
  await withSite({settings: {robots: [{serial: "SIMROBOT1"}, {serial: "SNOTHER1"}]}, recordedSerial: "SIMROBOT1"},
    async (site) => {
      const before = await site.get("/api/robot-forget?serial=SIMROBOT1");
      assert.ok(before.samples > 0 && before.sessions > 0, "the simulated recording is there");
      const {page} = await openPage(browser, site.address + "/setup");
      await page.waitForSelector('.robot[data-key="SIMROBOT1"]');
      let asked = null;
      page.once("dialog", (dialog) => {
        asked = dialog.message();
        dialog.accept();
      });
      await page.click('.robot[data-key="SIMROBOT1"] button[data-act="remove"]');
      await page.waitForFunction(() => !document.querySelector('.robot[data-key="SIMROBOT1"]'));
      const scope = before.sessions === 1 ? "1 recording" : before.sessions + " recordings";
      assert.match(asked, new RegExp('^Remove "SIMROBOT1" and permanently delete ' + scope));
      assert.match(asked, /This cannot be undone\.$/);
      const after = await site.get("/api/robot-forget?serial=SIMROBOT1");
      assert.equal(after.samples, 0);
      assert.deepEqual((await site.config()).robots.map((r) => r.serial), ["SNOTHER1"]);
    });
});


browserTest("the account card signs in through the service and shows what the account state says", async () => {
  await withSite({settings: {robots: [{serial: "SERIALW0001"}], yarbo_password: ""}}, async (site) => {
    const page = await browser.context.newPage();
    await page.goto(site.address + "/setup");
    await page.waitForSelector("#signedOut:not(.hidden)");
    assert.equal(await page.inputValue("#yarboEmail"), "owner@example.com", "prefilled with the stored e-mail");
    await page.click("#signInBtn");
    assert.equal(await page.textContent("#accountSaid"), "Enter your Yarbo email and password.");
    await page.fill("#yarboPassword", "not the password");
    await page.click("#signInBtn");
    await page.waitForFunction(() => /did not accept/.test(document.getElementById("accountSaid").textContent));
    await page.fill("#yarboPassword", ACCOUNT.password);
    await page.click("#signInBtn");
    await page.waitForFunction(() => /^Signed in\. /.test(document.getElementById("accountSaid").textContent));
    assert.equal(await page.textContent("#accountSaid"), "Signed in. Robot SERIALW0001. Open the editor here or from the map.");
    assert.equal(await page.inputValue("#yarboPassword"), "", "the password leaves the page");
    await page.waitForSelector("#signedIn:not(.hidden)");
    assert.equal(await page.textContent("#signedInAs"), "Signed in as owner@example.com.");
    assert.equal(await page.evaluate(() => SETTINGS.yarbo_email), "owner@example.com");
    assert.equal((await site.config()).has_yarbo_password, true);
    await page.close();
  });
});
