// The settings page's Alerts and Robot commands sections in Chromium over a running service on
// loopback: either alert card's save keeping the other's fields, a refused save and a failed
// mute reported as failed, the control switch with a refused save unticking it, and a refused
// "Remove the password" keeping the password. The Notifications card's channels are in
// setup_notify.test.js.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser, realProblems} = require("./browser.js");
const {startSetupSite, capturePosts, openSection, flip, saidAfter} = require("./setup_site.js");

const MUTED = "abnormal_error_code:8";

let browser;
let site;

test.before(async () => {
  if (SKIP_REASON) return;
  browser = await launchBrowser();
  site = await startSetupSite({settings: {alert_times: {not_getting_home: 25}, alert_muted_codes: [MUTED]}});
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

// The failed loads the console may log here: routes the site does not serve and this file's refusals.
const REFUSED = [404, 500, 401];

browserTest("either card's Save posts the whole form, so the other card's fields are kept", async () => {
  const {page, problems} = await openSection(browser, site, "sAlerts");
  const posts = capturePosts(page, "/api/alerts/settings");
  const before = await site.get("/api/alerts");
  const firstRule = before.rules[0].key;
  assert.equal(await page.inputValue('#timeRows input[data-time="not_getting_home"]'), "25", "the stored minutes show");

  // Alerts card: a rule off, a time changed, another time cleared; then saved from Notifications.
  await flip(page, `#ruleRows input[data-rule="${firstRule}"]`);
  const times = before.tunableTimes.map((t) => t.key);
  const cleared = "not_getting_home";
  const changed = times.find((key) => key !== cleared);
  const untouchedDefault = times.find((key) => key !== cleared && key !== changed);
  await page.fill(`#timeRows input[data-time="${changed}"]`, "7");
  await page.fill(`#timeRows input[data-time="${cleared}"]`, "");
  await page.fill(`#timeRows input[data-time="${untouchedDefault}"]`, "");
  await page.click('#rail button[data-sec="sNotify"]');
  await page.fill("#ntfyTopic", "corvale-kept-topic");
  assert.equal(await saidAfter(page, "notifySaid", () => page.click("#saveNotifyBtn")), "Saved.");
  assert.equal(posts.length, 1);
  assert.equal(posts[0].rules[firstRule], false);
  assert.equal(Object.keys(posts[0].rules).length, before.rules.length, "every rule switch is sent");
  assert.equal(posts[0].times[changed], 7);
  assert.equal(posts[0].times[cleared], 25, "a cleared waiting time keeps the stored one");
  assert.ok(!(untouchedDefault in posts[0].times), "a cleared time never stored is not sent");
  assert.equal(posts[0].smtpPassword, undefined, "a blank app password is not sent");
  assert.equal(posts[0].ntfyTopic, "corvale-kept-topic");
  let stored = await site.get("/api/alerts");
  assert.equal(stored.rules.find((r) => r.key === firstRule).enabled, false);
  assert.equal(stored.times[changed], 7);
  assert.equal(stored.times[cleared], 25);

  // And the reverse: the Notifications fields survive a save from the Alerts card.
  await page.fill("#smtpHelo", "  yard-box.lan ");
  await page.click('#rail button[data-sec="sAlerts"]');
  await flip(page, "#stopOffMap");
  assert.equal(await saidAfter(page, "alertsSaid", () => page.click("#saveAlertsBtn")), "Saved.");
  assert.equal(posts[1].smtpHelo, "yard-box.lan");
  assert.equal(posts[1].ntfyTopic, "corvale-kept-topic");
  assert.equal(posts[1].rules[firstRule], false);
  stored = await site.get("/api/alerts");
  assert.equal(stored.stopIfOffMap, true);
  const config = await site.config();
  assert.equal(config.smtp_helo, "yard-box.lan");
  assert.equal(config.ntfy_topic, "corvale-kept-topic");
  assert.equal(await page.evaluate(() => SETTINGS.stop_if_off_map), true, "the copy keeps the off-map stop");
  // The save reads the greeting name back before it says "Saved.".
  assert.equal(await page.textContent("#heloLine"), "Announcing yard-box.lan.");
  assert.deepEqual(realProblems(problems, REFUSED), []);
  await page.close();
});

browserTest("a refused save says so and a test stops at it; a mute that was not saved flips back", async () => {
  let refuse = true;
  const {page} = await openSection(browser, site, "sNotify", async (p) => {
    await p.route("**/api/alerts/settings", (route) => refuse
      ? route.fulfill({status: 500, json: {ok: false, error: "The settings file is read-only."}})
      : route.continue());
    await p.route("**/api/alerts/mute", (route) => route.fulfill({status: 500, body: "boom"}));
  });
  const tests = capturePosts(page, "/api/alerts/test");
  assert.equal(await saidAfter(page, "notifySaid", () => page.click("#saveNotifyBtn")),
    "Could not save: The settings file is read-only.");
  assert.equal(await saidAfter(page, "notifySaid", () => page.click("#testBtn")),
    "Could not save: The settings file is read-only.");
  assert.equal(tests.length, 0, "the test is not sent after a refused save");
  refuse = false;

  // The muted code stays listed with its switch off; unmuting fails here and flips it back.
  await page.click('#rail button[data-sec="sAlerts"]');
  const code = `#codeRows input[data-tag="${MUTED}"]`;
  assert.equal(await page.isChecked(code), false, "a muted code is listed, switched off");
  await flip(page, code);
  await page.waitForFunction((selector) => {
    const input = document.querySelector(selector);
    return !input.disabled && !input.checked;
  }, code);
  assert.deepEqual((await site.config()).alert_muted_codes, [MUTED]);
  await page.unroute("**/api/alerts/mute");
  await flip(page, code);
  await page.waitForFunction((selector) => {
    const input = document.querySelector(selector);
    return !input.disabled && input.checked;
  }, code);
  await page.waitForTimeout(50);
  assert.equal(await page.isChecked(code), true, "a saved unmute stays");
  assert.deepEqual((await site.config()).alert_muted_codes, []);
  await site.post("/api/alerts/mute", {tag: MUTED, on: true});
  await page.close();
});

browserTest("robot commands: a refused Save shows its error and unticks; an untouched Save keeps them allowed", async () => {
  const {page: canned} = await openSection(browser, site, "sCommands", async (p) => {
    await p.route("**/api/control/status", (route) => route.fulfill({json: {enabled: true, passwordSet: true}}));
    await p.route("**/api/control/settings", (route) =>
      route.fulfill({status: 401, json: {ok: false, error: "Sign in to the controls first."}}));
  });
  await canned.waitForSelector("#clearControlBtn:not(.hidden)");
  assert.equal(await canned.isChecked("#controlOn"), true);
  await canned.fill("#controlPassword", "new-pass");
  assert.equal(await saidAfter(canned, "controlSaid", () => canned.click("#saveControlBtn")), "Sign in to the controls first.");
  assert.equal(await canned.isChecked("#controlOn"), false, "a refused save unticks the switch");
  assert.equal(await canned.inputValue("#controlPassword"), "");
  await canned.close();

  const {page, problems} = await openSection(browser, site, "sCommands");
  const posts = capturePosts(page, "/api/control/settings");
  await page.waitForFunction(() => document.getElementById("controlOn").checked);
  assert.equal(await page.isHidden("#clearControlBtn"), true, "no password stored, nothing to remove");
  assert.equal(await saidAfter(page, "controlSaid", () => page.click("#saveControlBtn")),
    "On. Open the drive pad and sign in with that password.");
  assert.deepEqual(posts, [{enabled: true, password: ""}]);
  const status = await site.get("/api/control/status");
  assert.equal(status.enabled, true);
  assert.deepEqual(realProblems(problems, REFUSED), []);
  await page.close();
});

browserTest("Remove the password: a refusal says why and keeps the password; with a control session it goes", async () => {
  assert.deepEqual(await site.post("/api/control/settings", {enabled: true, password: "pad-pass-1"}), {ok: true, enabled: true});
  const controlStatus = () => site.get("/api/control/status");
  const {page, problems} = await openSection(browser, site, "sCommands");
  await page.waitForSelector("#clearControlBtn:not(.hidden)");
  const removeSays = async () => {
    const said = await saidAfter(page, "controlSaid", () => page.click("#clearControlBtn"));
    assert.match(await page.getAttribute("#controlSaid", "class"), /\bsaid-bad\b/, said);
    await page.waitForLoadState("networkidle");
    assert.equal(await page.isVisible("#clearControlBtn"), true, "the stored password is still offered for removal");
    assert.equal((await controlStatus()).passwordSet, true);
    return said;
  };
  // The service refuses without a control session; then an answer with a success status that says no.
  assert.equal(await removeSays(), "Could not remove the password: Sign in to use the controls.");
  await page.route("**/api/control/settings", (route) =>
    route.fulfill({status: 200, json: {ok: false, error: "The settings file is read-only."}}));
  assert.equal(await removeSays(), "Could not remove the password: The settings file is read-only.");
  await page.unroute("**/api/control/settings");

  const login = await page.evaluate(async () => (await fetch("api/control/login", {method: "POST",
    headers: {"Content-Type": "application/json"}, body: JSON.stringify({password: "pad-pass-1"})})).status);
  assert.equal(login, 200);
  assert.equal(await saidAfter(page, "controlSaid", () => page.click("#clearControlBtn")),
    "Password removed — the controls are now open.");
  await page.waitForSelector("#clearControlBtn.hidden", {state: "attached"});
  assert.equal((await controlStatus()).passwordSet, false);
  assert.deepEqual(realProblems(problems, REFUSED), []);
  await page.close();
});
