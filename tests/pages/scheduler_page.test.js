// The scheduler page in a real browser against the real scheduler routes over a fake map
// editor (tests/pages/scheduler_site.cpp): switching scheduling on through the sign-in panel,
// a new program and its bar in the week, a clashing save that keeps the editor open, and a
// refresh that waits while an editor is open.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser, openPage, realProblems, artifactPath} = require("./browser.js");
const {startSite} = require("./programs.js");

let browser;
let site;
let baseUrl;

test.before(async () => {
  if (SKIP_REASON) return;
  site = await startSite("CORVALE_SCHEDULER_SITE");
  baseUrl = site.address;
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

// Adds a program through the editor.
async function newProgram(page, name, start) {
  await page.click("text=+ New program");
  await page.fill("#programName", name);
  await page.fill("#programStart", start);
  await page.click("text=+ Front lawn 2z");
  await page.click("#programSave");
}

browserTest("scheduling is switched on, a program drawn in the week, a clash refused", async () => {
  const {page, problems} = await openPage(browser, baseUrl + "/scheduler");
  const alerts = [];
  page.on("dialog", async (dialog) => {
    alerts.push(dialog.message());
    await dialog.accept();
  });
  assert.equal(await page.title(), "Corvale \u2014 scheduler");
  await page.waitForSelector("text=Let Corvale run your mowing");

  // Not signed in: the sign-in panel, then straight on to enabling.
  await page.click("#enableBtn");
  assert.ok(await page.isVisible("#signinPanel"));
  await page.click("#signinBtn");
  assert.equal(await page.textContent("#signinPanel .err"), "Enter your Yarbo email and password.");
  await page.fill("#yarboEmail", "owner@example.com");
  await page.fill("#yarboPassword", "secret");
  await page.click("#signinBtn");
  await page.waitForSelector("text=Corvale is scheduling");
  assert.match(await page.textContent("#toast"), /Corvale is in charge\. Turned off 2 Yarbo schedules\./);
  assert.match(await page.textContent("#body"), /Corvale is the only thing scheduling this robot/);

  // A new program: Monday to Friday preselected, one plan, saved, and its bar in the week.
  await newProgram(page, "Front lawn mow", "09:00");
  await page.waitForSelector("#dialog.hidden", {state: "attached"});
  assert.deepEqual(alerts, []);
  const saved = await page.evaluate(() => state.payload.programs[0]);
  assert.deepEqual(saved.days, [0, 1, 2, 3, 4]);
  assert.deepEqual(saved.plans, [7]);
  const bars = await page.$$eval(`.track .bar[data-program="${saved.id}"]`, (nodes) => nodes.map((n) => n.title));
  assert.ok(bars.length >= 4, `the program's bars on its weekdays: ${bars}`);
  assert.match(bars[0], /^Front lawn mow · 9:00 AM · /);

  // A clashing program: the sentence as a blocking alert, and the editor keeps the work.
  await newProgram(page, "Too close", "09:10");
  for (let i = 0; i < 50 && !alerts.length; i += 1) await page.waitForTimeout(100);
  assert.equal(alerts.length, 1);
  assert.match(alerts[0], /^This clashes with “Front lawn mow”\./);
  assert.ok(await page.isVisible("#programSave"), "the editor stays open");
  assert.equal(await page.inputValue("#programName"), "Too close");
  assert.equal(await page.evaluate(() => state.payload.programs.length), 1);

  // While the editor is open the refresh waits, and it draws again once it is closed.
  assert.equal(await page.evaluate(() => refreshHeld()), true);
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => refreshHeld()), false);
  await page.screenshot({path: artifactPath("scheduler-page.png"), fullPage: true});
  // The clash's refusal is a 400 the browser reports; nothing else may go wrong.
  assert.deepEqual(realProblems(problems, [400]), []);
});
