// The map page's alert banner and kept-alerts card in the browser, on the service over a
// simulated recording. Canned /api/alerts replies (request interception) fix what is active
// and kept: acknowledged and switched-off alerts stay off the banner, only a fault code offers
// "Never again", a refused mute gives the button back, and the posted bodies are checked. One
// test raises a test alert on the service's own alert route and dismisses it from the banner.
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
  site = await startLiveSite({notify_toast: false, notify_ntfy: false, notify_email: false});
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

test.afterEach(() => pages.closeAll());

// The page's clock stands still at NOW, so ages read the same on every run.
const NOW = 1700003600;

// The canned reply with its active alerts raised 30 s and 4000 s before NOW.
function cannedAlerts() {
  const reply = JSON.parse(fs.readFileSync(path.join(__dirname, "canned", "alerts.json"), "utf8"));
  reply.active[0].at = NOW - 30;
  reply.active[1].at = NOW - 4000;
  return reply;
}

// Answers GET api/alerts with `state.reply` and records the posted ack and mute bodies;
// `mute(body)` gives the mute's answer {status, json}.
function alertRoutes(state, mute) {
  return async (page) => {
    // Installed a little before NOW, so the pause lands ahead of the clock however slow the start.
    await page.clock.install({time: (NOW - 5) * 1000});
    await page.clock.pauseAt(NOW * 1000);
    await page.route("**/api/alerts", (route) => {
      state.asked += 1;
      route.fulfill({contentType: "application/json", body: JSON.stringify(state.reply)});
    });
    await page.route("**/api/alerts/ack", (route) => {
      const body = JSON.parse(route.request().postData());
      state.acks.push(body);
      for (const alert of state.reply.active) if (alert.key === body.key) alert.acknowledged = true;
      route.fulfill({contentType: "application/json", body: JSON.stringify({ok: true, silenced: 1})});
    });
    await page.route("**/api/alerts/mute", async (route) => {
      const body = JSON.parse(route.request().postData());
      state.mutes.push(body);
      const {status, json} = await mute(body);
      route.fulfill({status, contentType: "application/json", body: JSON.stringify(json)});
    });
  };
}

const banner = (page) => page.locator("#alertBanner .alert");
const cellTexts = (page, row) => page.$$eval(`#saidList tbody tr:nth-child(${row}) td`, (cells) => cells.map((c) => c.textContent));

browserTest("the banner shows what is active and unacknowledged; Dismiss and Never again post their bodies", async () => {
  const state = {reply: cannedAlerts(), asked: 0, acks: [], mutes: []};
  const {page, problems} = await pages.open(site.base + "/", {
    prepare: alertRoutes(state, (body) => {
      state.reply.active = state.reply.active.filter((alert) => alert.tag !== body.tag);
      return {status: 200, json: {ok: true, muted: [body.tag]}};
    }),
  });
  await page.waitForSelector("#alertBanner .alert");
  assert.equal(await banner(page).count(), 2, "the acknowledged alert is not drawn");
  assert.deepEqual(await banner(page).evaluateAll((blocks) => blocks.map((b) => b.className)),
    ["alert critical", "alert warning"]);
  const fault = banner(page).nth(0);
  assert.equal(await fault.locator("b").textContent(), "Fault <b>8</b>", "a label is text, never markup");
  assert.equal(await page.locator("#alertBanner b b").count(), 0);
  assert.equal(await fault.locator(".alert-age").textContent(), "30s ago");
  assert.equal(await banner(page).nth(1).locator(".alert-age").textContent(), "67 min ago");
  const never = fault.getByRole("button", {name: "Never again"});
  assert.equal(await never.getAttribute("title"), "Never alert on this code again");
  assert.equal(await banner(page).nth(1).getByRole("button", {name: "Never again"}).count(), 0, "no tag, no Never again");

  // The kept-alerts card shows what happened, also what is no longer active.
  assert.equal(await page.isVisible("#saidCard"), true);
  assert.equal(await page.getAttribute("#saidCard", "open"), "");
  assert.equal(await page.textContent("#saidNote"), "2 alerts kept");
  assert.deepEqual(await page.$$eval("#saidList th", (cells) => cells.map((c) => c.textContent)),
    ["When", "Alert", "What it said", "Lasted", "How it reached you"]);
  const first = await cellTexts(page, 1);
  assert.deepEqual(first.slice(1), ["Stuck", "Sat still for 4 minutes.", "9 minutes",
    "sent to your phone (3 min late); email failed: refused"]);
  assert.ok(first[0].length > 0 && (await page.getAttribute("#saidList tbody tr:nth-child(1) td", "title")).length > 0);
  assert.deepEqual((await cellTexts(page, 2)).slice(3), ["still open", "not recorded"]);
  assert.equal(await page.locator("#saidList tbody tr:nth-child(2) td:nth-child(4) b").textContent(), "still open");
  assert.deepEqual(await page.$$eval("#saidList tbody tr", (rows) => rows.map((r) => r.className)), ["warning", "warning"]);

  const asked = state.asked;
  await banner(page).nth(1).getByRole("button", {name: "Dismiss"}).click();
  await page.waitForFunction(() => document.querySelectorAll("#alertBanner .alert").length === 1);
  assert.deepEqual(state.acks, [{key: "battery_low"}]);
  assert.equal(state.asked, asked + 1, "the alerts are asked again after Dismiss");

  await never.click();
  await page.waitForFunction(() => document.querySelectorAll("#alertBanner .alert").length === 0);
  assert.deepEqual(state.mutes, [{tag: "abnormal_error_code:8", on: true}]);
  assert.equal(state.asked, asked + 2, "and again after a mute that went through");
  assert.deepEqual(problems, []);
});

browserTest("alerts switched off show no banner, and the kept card keeps the owner's folded choice", async () => {
  const reply = cannedAlerts();
  reply.enabled = false;
  reply.recent[0].robot = "Front <i>yard</i>";
  const state = {reply, asked: 0, acks: [], mutes: []};
  const {page, problems} = await pages.open(site.base + "/", {
    prepare: async (p) => {
      await p.addInitScript(() => localStorage.setItem("corvale-said-open", "0"));
      await alertRoutes(state, () => ({status: 200, json: {ok: true}}))(p);
    },
  });
  await page.waitForSelector("#saidCard:not(.hidden)");
  assert.equal(await page.locator("#alertBanner > *").count(), 0);
  assert.equal(await page.evaluate(() => document.getElementById("saidCard").open), false, "folded as it was left");
  assert.equal((await cellTexts(page, 1))[1], "Front <i>yard</i> \u2014 Stuck");
  await page.click("#saidCard summary");
  await page.waitForFunction(() => localStorage.getItem("corvale-said-open") === "1");

  // With nothing kept the card goes away.
  state.reply = {...reply, recent: []};
  await page.evaluate(() => pollAlerts());
  assert.equal(await page.isVisible("#saidCard"), false);
  assert.deepEqual(problems, []);
});

browserTest("a refused mute gives Never again back and asks nothing more", async () => {
  let release;
  const answered = new Promise((resolve) => {
    release = resolve;
  });
  const state = {reply: cannedAlerts(), asked: 0, acks: [], mutes: []};
  const {page} = await pages.open(site.base + "/", {
    prepare: alertRoutes(state, async () => {
      await answered;
      return {status: 400, json: {error: "unknown fault code"}};
    }),
  });
  await page.waitForSelector("#alertBanner .alert.critical");
  const never = page.locator("#alertBanner .alert.critical button.quiet");
  const asked = state.asked;
  await never.click();
  await page.waitForFunction(() => document.querySelector("#alertBanner .alert.critical button.quiet").disabled);
  assert.equal(await never.textContent(), "Silenced");
  release();
  await page.waitForFunction(() => !document.querySelector("#alertBanner .alert.critical button.quiet").disabled);
  assert.equal(await never.textContent(), "Never again");
  assert.deepEqual(state.mutes, [{tag: "abnormal_error_code:8", on: true}]);
  assert.equal(state.asked, asked, "a refused mute reloads nothing");
  assert.equal(await banner(page).count(), 2);
});

browserTest("a test alert raised on the service shows on the banner and Dismiss acknowledges it there", async () => {
  const raised = await fetch(site.base + "/api/alerts/simulate", {method: "POST", headers: {"Content-Type": "application/json"},
    body: JSON.stringify({severity: "warning", seconds: 600})});
  assert.equal(raised.status, 200);
  const acks = [];
  const {page, problems} = await pages.open(site.base + "/", {
    prepare: (p) => p.on("request", (request) => {
      if (request.url().endsWith("/api/alerts/ack")) acks.push(JSON.parse(request.postData()));
    }),
  });
  const block = page.locator("#alertBanner .alert", {hasText: "Test alert"});
  await block.waitFor();
  assert.equal(await block.getAttribute("class"), "alert warning");
  assert.match(await block.textContent(),
    /^Test alert This is a test\. Nothing is wrong with your robot\. It will clear itself in 600 seconds\. \d+s ago/);
  assert.equal(await block.getByRole("button", {name: "Never again"}).count(), 0, "a test alert has no fault code");
  await block.getByRole("button", {name: "Dismiss"}).click();
  await block.waitFor({state: "detached"});
  assert.deepEqual(acks, [{key: "simulated"}]);
  const after = await (await fetch(site.base + "/api/alerts")).json();
  const held = after.active.find((alert) => alert.key === "simulated");
  assert.equal(held.acknowledged, true, "the service holds it acknowledged until it ends");
  assert.deepEqual(problems, []);
});
