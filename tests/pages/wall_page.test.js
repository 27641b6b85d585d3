// The wall display in a browser against `serve` on a simulated recording of one robot, with
// the site login and the wall login both on, so the page is opened by its token alone: the
// stats screen shows the robot, an alert raises the alarm that Dismiss acknowledges, and a new
// build of the service reloads the page only once the alarm is dismissed.
const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const {SKIP_REASON, browserTest, launchBrowser, openPage, artifactPath} = require("./browser.js");
const {startSetupSite, capturePosts} = require("./setup_site.js");

const SERIAL = "SN-WALL-1";
const LABEL = "Front <b>lawn</b>";
const TOKEN = "wall-secret";
const PASSWORD = "pw-wall";
// The settings keep a password as "<salt>$<PBKDF2-HMAC-SHA256, 240,000 rounds, hex>".
const SALT = "00";
const PASSWORD_HASH = `${SALT}$${crypto.pbkdf2Sync(PASSWORD, SALT, 240000, 32, "sha256").toString("hex")}`;
let site;
let browser;

// The wall's map answers as for a yard without a photo, so the stats screen is what shows.
async function withoutPhoto(page) {
  await page.route("**/api/wall/map*", (route) => route.fulfill({json: {available: false, machines: []}}));
}

test.before(async () => {
  if (SKIP_REASON) return;
  site = await startSetupSite({
    recordedSerial: SERIAL,
    recordedDaysAgo: 0,
    settings: {
      robots: [{serial: SERIAL, name: LABEL}],
      require_login: true,
      admin_user: "owner",
      admin_password: PASSWORD_HASH,
      wall_requires_login: true,
      wall_token: TOKEN,
    },
  });
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

browserTest("a wall opened by its token shows the robot's figures with its name as text", async () => {
  const refused = await fetch(site.address + "/api/wall");
  assert.equal(refused.status, 401, "the wall's data needs the token");
  const {page, problems} = await openPage(browser, `${site.address}/wall?token=${TOKEN}`, {prepare: withoutPhoto});
  await page.waitForFunction((label) => document.getElementById("label").textContent === label, LABEL);
  assert.equal(await page.$("#label b"), null, "the name is text, not markup");
  assert.notEqual((await page.textContent("#state")).trim(), "");
  assert.match(await page.textContent("#battery"), /^(\d+%|—)$/);
  assert.equal(await page.isVisible("#screen"), true);
  assert.equal(await page.isVisible("#alarm"), false);
  await page.screenshot({path: artifactPath("wall.png")});
  assert.deepEqual(problems, []);
});

browserTest("an unacknowledged alert takes the screen until Dismiss acknowledges every alert", async () => {
  let acknowledged = false;
  const at = Date.now() / 1000 - 180;
  const {page, problems} = await openPage(browser, `${site.address}/wall?token=${TOKEN}`, {
    prepare: async (page) => {
      await withoutPhoto(page);
      // The page reads nothing of the acknowledgement's answer; what it sends is checked below.
      await page.route("**/api/alerts/ack*", (route) => route.fulfill({json: {ok: true, silenced: 1}}));
      // The real answer, with one critical alert on the robot until the page acknowledges it.
      await page.route("**/api/wall?*", async (route) => {
        const reply = await route.fetch();
        const body = await reply.json();
        for (const machine of body.machines) {
          machine.alerts = [{key: "stuck", label: "Robot stuck", detail: "It has not moved for five minutes.",
            severity: "critical", at, acknowledged}];
        }
        await route.fulfill({response: reply, json: body});
      });
    },
  });
  const acks = capturePosts(page, "/api/alerts/ack");
  const ackTokens = [];
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (url.pathname !== "/api/alerts/ack") return;
    ackTokens.push(url.searchParams.get("token"));
    acknowledged = true;
  });
  await page.waitForSelector("#alarm", {state: "visible"});
  assert.equal(await page.textContent("#alarmLabel"), "Robot stuck");
  assert.equal(await page.textContent("#alarmAgo"), "3m ago");
  assert.equal(await page.isVisible("#alarmMachine"), false, "one robot: no machine name over the alarm");
  assert.equal(await page.evaluate(() => document.activeElement.id), "dismiss", "a remote's OK presses Dismiss");
  // The alarm goes at once; the acknowledgement is sent just after it.
  const ackSent = page.waitForRequest((request) => new URL(request.url()).pathname === "/api/alerts/ack");
  await page.keyboard.press("Enter");
  await page.waitForSelector("#alarm", {state: "hidden"});
  await ackSent;
  assert.deepEqual(acks, [{}]);
  assert.deepEqual(ackTokens, [TOKEN], "the acknowledgement carries the wall's token");
  // The next polls see the alert acknowledged and keep the alarm down.
  await page.waitForTimeout(3500);
  assert.equal(await page.isVisible("#alarm"), false);
  assert.deepEqual(problems, []);
});

browserTest("a test alert raised on the service takes the wall's screen through the real routes", async () => {
  const owner = browser.context.request;
  const signedIn = await owner.post(site.address + "/login", {form: {user: "owner", password: PASSWORD}});
  assert.equal(signedIn.status(), 200);
  const raised = await owner.post(site.address + "/api/alerts/simulate", {data: {severity: "critical", seconds: 120}});
  assert.equal((await raised.json()).ok, true, `${raised.status()} ${await raised.text()}`);
  const {page, problems} = await openPage(browser, `${site.address}/wall?token=${TOKEN}`, {prepare: withoutPhoto});
  try {
    await page.waitForSelector("#alarm", {state: "visible"});
    assert.equal(await page.textContent("#alarmLabel"), "Test alert");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#alarm", {state: "hidden"});
    // Acknowledged on the service itself: the next polls keep the alarm down.
    await page.waitForTimeout(3500);
    assert.equal(await page.isVisible("#alarm"), false);
    assert.deepEqual(problems, []);
  } finally {
    await owner.post(site.address + "/api/alerts/ack", {data: {}});
  }
});

browserTest("a new build waits while the alarm shows and reloads the wall once it is dismissed", async () => {
  let acknowledged = false;
  let polls = 0;
  const at = Date.now() / 1000 - 60;
  const {page, problems} = await openPage(browser, `${site.address}/wall?token=${TOKEN}`, {
    prepare: async (p) => {
      await withoutPhoto(p);
      await p.route("**/api/alerts/ack*", (route) => {
        acknowledged = true;
        route.fulfill({json: {ok: true, silenced: 1}});
      });
      // The real answer; from the second poll on it names a newer build of the service.
      await p.route("**/api/wall?*", async (route) => {
        const reply = await route.fetch();
        const body = await reply.json();
        polls += 1;
        if (polls > 1) body.build = "a-newer-build";
        for (const machine of body.machines) {
          machine.alerts = [{key: "stuck", label: "Robot stuck", detail: "It has not moved.", severity: "critical", at, acknowledged}];
        }
        await route.fulfill({response: reply, json: body});
      });
    },
  });
  let reloads = 0;
  page.on("framenavigated", (frame) => {
    if (frame === page.mainFrame()) reloads += 1;
  });
  const pollsAfter = async (count) => {
    const until = polls + count;
    for (let i = 0; i < 200 && polls < until; i += 1) await page.waitForTimeout(100);
    assert.ok(polls >= until, `${count} more polls of /api/wall`);
  };
  await page.waitForSelector("#alarm", {state: "visible"});
  await pollsAfter(2);
  assert.equal(reloads, 0, "no reload while the alarm shows");
  assert.equal(await page.isVisible("#alarm"), true);

  const reloaded = page.waitForEvent("load", {timeout: 20000});
  await page.click("#dismiss");
  await reloaded;
  assert.equal(reloads, 1);
  // The reloaded page starts on the newer build and the alert is acknowledged: it stays put.
  await pollsAfter(2);
  assert.equal(reloads, 1, "one reload only");
  assert.equal(await page.isVisible("#alarm"), false);
  assert.deepEqual(problems, []);
  await page.close();
});
