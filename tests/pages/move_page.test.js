// The move page in a real browser against the real move routes and a fake hosted edition
// (tests/pages/move_site.cpp): what comes along, a refused code, then the code typed as an
// owner types it, the move running, and the done stage.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser, openPage, artifactPath} = require("./browser.js");
const {startSite} = require("./programs.js");

let browser;
let site;
let baseUrl;

test.before(async () => {
  if (SKIP_REASON) return;
  site = await startSite("CORVALE_MOVE_SITE");
  baseUrl = site.address;
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

browserTest("the move page walks from the code to the done stage", async () => {
  const {page, problems} = await openPage(browser, baseUrl + "/move");
  assert.equal(await page.title(), "Move to Corvale Anywhere");
  await page.waitForFunction(() => document.getElementById("whatLead").textContent.startsWith("The last 90 days"));
  assert.match(await page.textContent("#tiles"), /120readings/);
  assert.match(await page.textContent("#tiles"), /1map snapshots/);
  assert.ok(await page.isVisible("#codeCard"));
  assert.ok(!(await page.isVisible("#progressCard")));

  // A code the hosted edition does not know: its words under the input, the card stays.
  await page.fill("#code", "");
  await page.type("#code", "wxyz-1234");
  assert.equal(await page.inputValue("#code"), "WXYZ-1234");
  await page.click("#startBtn");
  await page.waitForFunction(() => document.getElementById("codeError").textContent !== "");
  assert.equal(await page.textContent("#codeError"), "That code is not valid. Get a new one in Corvale Anywhere.");
  assert.ok(await page.isVisible("#codeCard"));

  // The code as an owner types it: lower case, a blank, too long.
  await page.fill("#code", "");
  await page.type("#code", "abcd efgh99");
  assert.equal(await page.inputValue("#code"), "ABCD-EFGH");
  await page.click("#startBtn");
  await page.waitForSelector("#doneCard:not(.hidden)", {timeout: 30000});
  assert.ok(!(await page.isVisible("#codeCard")), "no code card once the yard moved");
  assert.ok(!(await page.isVisible("#progressCard")));
  assert.equal(await page.textContent("#doneCard h2"), "Your yard is on Corvale Anywhere");
  assert.match(await page.textContent("#doneTiles"), /120readings/);
  assert.equal(await page.textContent("#schedulingNote"), "Scheduling on this computer was switched off.");
  assert.equal(await page.textContent("#codeError"), "");
  await page.screenshot({path: artifactPath("move-done.png"), fullPage: true});

  const state = await page.evaluate(async () => (await fetch("api/move/state")).json());
  assert.equal(state.stage, "done");
  assert.equal(state.handedOver, true);
  assert.deepEqual(state.handedOverSerials, ["Front"]);
  assert.ok(state.parts > 1, "the yard went up in several parts: " + state.parts);
  assert.deepEqual(problems, []);
});

test("the code input keeps letters and digits, at most eight, with a dash after the fourth", () => {
  const {loadPageScript} = require("./page_script.js");
  const {formatCode, barPercent, tilesHtml} = loadPageScript(
    ["shared/text.js", "move/move.js"], ["formatCode", "barPercent", "tilesHtml"], {});
  assert.equal(formatCode("abcd"), "ABCD");
  assert.equal(formatCode("abcde"), "ABCD-E");
  assert.equal(formatCode("ab-cd_ef!gh12"), "ABCD-EFGH");
  assert.equal(formatCode("ÄBC"), "BC");
  assert.equal(barPercent(0, 0), 8);
  assert.equal(barPercent(50, 200), 25);
  assert.equal(barPercent(500, 200), 99);
  assert.equal(tilesHtml({samples: 0, maps: 0}), "");
  assert.equal(tilesHtml({alerts: 2, samples: 1234}),
    '<div class="stat"><b>1,234</b><span>readings</span></div><div class="stat"><b>2</b><span>alerts</span></div>');
});
