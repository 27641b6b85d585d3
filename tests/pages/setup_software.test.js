// The settings page's Software and Support sections in Chromium over `serve` as a
// Debian-package install whose release checks read a fake vendor's manifest on loopback:
// an unreadable channel list is never "up to date", "Checking…" shows for 600 ms however fast
// the answer, the package button asks root for the update through the marker file and the
// root-side result ends the wait with its message, the support form refuses a blank
// contact without sending anything, and the cards of vendor services a build lacks say so.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const {SKIP_REASON, browserTest, launchBrowser, openPage, pageErrors} = require("./browser.js");
const {scriptLines, startSite} = require("./programs.js");
const {changePayload} = require("./setup_site.js");

let browser;
let site;
// One scripting line to the site ("offer <version>", "unreadable"), answered "DONE".
let script;

test.before(async () => {
  if (SKIP_REASON) return;
  browser = await launchBrowser();
  site = await startSite("CORVALE_UPDATE_SITE");
  script = scriptLines(site.child);
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

// The page with its clock standing still but for the test's own steps. The clock is the
// browser context's, so this runs last: the other pages keep real time.
function openStill(url) {
  return openPage(browser, url, {prepare: async (page) => {
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
  }});
}

browserTest("the package button writes the marker and the root-side result ends the wait with its message", async () => {
  await script("offer 99.0.0");
  const {page, problems} = await openPage(browser, site.address + "/settings#sSoft");
  await page.click("#checkBtn");
  await page.waitForFunction(() => /Version 99\.0\.0 is out\./.test(document.getElementById("updateLine").textContent));
  await page.waitForSelector("#pkgBtn:not(.hidden)");
  assert.match(await page.textContent("#updateNotes"), /installed from a package/);
  const marker = path.join(site.folder, "update-requested");
  assert.equal(fs.existsSync(marker), false);

  await page.click("#pkgBtn");
  await page.waitForFunction(() => /^Installing Corvale 99\.0\.0\./.test(document.getElementById("updateLine").textContent));
  assert.equal(fs.existsSync(marker), true, "root is asked through the marker");
  assert.equal(await page.isHidden("#pkgBtn"), true);
  await page.waitForFunction(() => /waiting for Corvale to come back \(\d+s\)/.test(document.getElementById("updateLine").textContent),
    null, {timeout: 20000});
  const pressedCheck = await page.textContent("#updateLine");
  assert.match(pressedCheck, /This page reloads itself\./);

  // During the wait a check only says so.
  await page.click("#checkBtn");
  assert.equal(await page.textContent("#updateLine"), "An update is installing. This page will report when it is done.");

  const refusal = "The package's signature did not check out, so nothing was installed.";
  fs.writeFileSync(path.join(site.folder, "update-result"),
    JSON.stringify({at: Date.now() / 1000 + 1, ok: false, message: refusal}));
  await page.waitForFunction((text) => document.getElementById("updateLine").textContent === text, refusal, {timeout: 20000});
  assert.equal(await page.$eval("#updateLine", (el) => el.classList.contains("said-bad")), true);
  assert.deepEqual(pageErrors(problems), []);
  await page.close();
});

browserTest("a contact of spaces sends nothing and turns the field red until typed in", async () => {
  // The form is drawn only by a build with a support intake, which a test build is not.
  const {page, problems} = await openPage(browser, site.address + "/settings#sSupport", {prepare: (p) =>
    changePayload(p, (payload) => { payload.inThisBuild.support = true; })});
  let sent = 0;
  page.on("request", (request) => {
    if (new URL(request.url()).pathname === "/api/support/send") sent += 1;
  });
  await page.fill("#supportContact", "   ");
  await page.click("#supportSend");
  assert.equal(await page.textContent("#supportSaid"), "Enter your email address or a ticket number so we know who sent this.");
  assert.equal(await page.$eval("#supportContact", (el) => el.classList.contains("needs-value") && document.activeElement === el), true);
  await page.type("#supportContact", "T");
  assert.equal(await page.$eval("#supportContact", (el) => el.classList.contains("needs-value")), false);
  assert.equal(await page.textContent("#supportSaid"), "");
  assert.equal(sent, 0);
  assert.deepEqual(pageErrors(problems), []);
  await page.close();
});

browserTest("a build without the vendor's services says so on each of their cards and offers none of them", async () => {
  // What each card shows, read from the page's own copy whatever section is on screen.
  const cards = (page) => page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).classList.contains("hidden");
    return {
      sendForm: shown("sendForm"), sendMissing: shown("sendMissing"), siteLinks: shown("siteLinks"),
      siteMissing: shown("siteMissing"), write: shown("supportWrite"), moveRow: shown("moveRow"),
      moveMissing: shown("moveMissing"), trustedOff: document.getElementById("trustedHttps").disabled,
      trustedSays: document.getElementById("trustedSub").textContent,
    };
  });
  const open = (inThisBuild) => openPage(browser, site.address + "/settings#sSupport", {prepare: (p) =>
    changePayload(p, (payload) => { payload.inThisBuild = inThisBuild; })});

  const none = await open({trustedCert: false, anywhere: false, support: false, website: false});
  const missing = await cards(none.page);
  assert.deepEqual({...missing, trustedSays: undefined}, {sendForm: false, sendMissing: true, siteLinks: false, siteMissing: true,
    write: false, moveRow: false, moveMissing: true, trustedOff: true, trustedSays: undefined});
  assert.match(missing.trustedSays, /^Not available in this build\./);
  assert.equal(await none.page.textContent("#sendMissing"), "Sending diagnostics is not available in this build.");
  assert.equal(await none.page.textContent("#siteMissing"), "The Corvale website is not available in this build.");
  assert.equal(await none.page.textContent("#moveMissing"), "Corvale Anywhere is not available in this build.");
  assert.deepEqual(pageErrors(none.problems), []);
  await none.page.close();

  const all = await open({trustedCert: true, anywhere: true, support: true, website: true});
  assert.deepEqual(await cards(all.page), {sendForm: true, sendMissing: false, siteLinks: true, siteMissing: false, write: true,
    moveRow: true, moveMissing: false, trustedOff: false, trustedSays: "A secure address with no browser warning. On by default."});
  await all.page.close();
});

browserTest("an unreadable channel list says it could not check, after Checking… held 600 ms", async () => {
  await script("unreadable");
  const {page, problems} = await openStill(site.address + "/settings#sSoft");
  const answered = page.waitForResponse((reply) => reply.url().endsWith("/api/update/check"));
  await page.click("#checkBtn");
  await answered;
  assert.equal(await page.textContent("#checkBtn"), "Checking\u2026");
  await page.clock.runFor(500);
  assert.equal(await page.textContent("#checkBtn"), "Checking\u2026", "a fast answer still waits");
  assert.equal(await page.textContent("#updateLine"), "");
  await page.clock.runFor(200);
  await page.waitForFunction(() => document.getElementById("checkBtn").textContent === "Check for updates");
  const line = await page.textContent("#updateLine");
  assert.match(line, /^Could not check for updates\. You are on \S+\. The list of releases for the Stable channel could not be read/);
  assert.doesNotMatch(line, /No updates available/);
  assert.equal(await page.$eval("#updateLine", (el) => el.classList.contains("said-bad")), true);
  assert.deepEqual(pageErrors(problems), []);
  await page.close();
});
