// The settings page's Access and login section in Chromium over a running
// service on loopback: the secure address card and its reachability check, the Public-network
// card, the secure-connection save, the login card refusing a login without a password, a
// whole authenticator enrolment whose next visit asks for the code, a refused removal reported
// as refused.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser, openPage, pageErrors, artifactPath} = require("./browser.js");
const {startSetupSite, capturePosts, changePayload, flip, saidAfter} = require("./setup_site.js");
const {freePort} = require("./programs.js");
const {totp} = require("./totp.js");

let browser;
let site;

test.before(async () => {
  if (SKIP_REASON) return;
  browser = await launchBrowser();
  site = await startSetupSite({settings: {port: 8500}});
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

browserTest("the secure address card: hidden without one, and a refused check says so within 3 s", async () => {
  const plain = await openPage(browser, site.address + "/setup#sAccess");
  assert.equal(await plain.page.isHidden("#secureCard"), true, "no trusted address, no card");
  assert.equal(await plain.page.isHidden("#publicCard"), true);
  await plain.page.close();

  const closed = await freePort();  // nothing listens there: the check is refused
  const secureUrl = `https://127.0.0.1:${closed}/`;
  // The page's clock stands still from before it loads, so "within 3 s" is the page's own
  // time: a busy machine can be slow to show the card but cannot make the check wait longer.
  let paused;
  const {page, problems} = await openPage(browser, site.address + "/setup#sAccess", {prepare: async (p) => {
    // Installed well before the pause, so the pause lies ahead of the page's clock however
    // slow the start.
    paused = Date.now();
    await p.clock.install({time: paused - 60000});
    await p.clock.pauseAt(paused);
    await changePayload(p, (payload) => {
      payload.secureUrl = secureUrl;
      payload.secureState = {certError: "the issuer was busy."};
      payload.publicNetworks = ["Home <Wi-Fi>", "Ethernet 2"];
      payload.lanUrls = [];
      payload.httpsLanUrls = [];
    });
  }});
  await page.waitForSelector("#probeBlocked:not(.hidden)", {timeout: 20000});
  assert.ok(await page.evaluate(() => Date.now()) - paused < 3000, "told within 3 s of the page's time");
  assert.equal(await page.isHidden("#probeChecking"), true);
  assert.equal(await page.isHidden("#probeWorks"), true);
  assert.equal(await page.getAttribute("#secureLink", "href"), secureUrl);
  assert.equal(await page.textContent("#secureStale"),
    "The certificate for this address could not be renewed: the issuer was busy. The page still works, but your browser will warn until it succeeds.");
  assert.match(await page.textContent("#publicText"), /network, Home <Wi-Fi>, Ethernet 2, marked as Public/);

  assert.deepEqual(pageErrors(problems), []);
  await page.close();
});

browserTest("Save secure connection settings runs the general save and says when a restart is needed", async () => {
  let restart = false;
  const {page, problems} = await openPage(browser, site.address + "/setup#sAccess", {prepare: (p) =>
    p.route("**/api/config", (route) => route.request().method() === "POST"
      ? route.fulfill({json: {ok: true, restartRequired: restart, recording: false, changed: false}})
      : route.continue())});
  const posts = capturePosts(page, "/api/config");
  assert.equal(await page.inputValue("#httpsPort"), "", "0 shows as blank");
  assert.equal(await page.isChecked("#trustedHttps"), true);
  assert.equal(await saidAfter(page, "secureSaid", () => page.click("#saveSecureBtn")), "Saved.");
  await page.fill("#httpsPort", "9443");
  assert.equal(await saidAfter(page, "secureSaid", () => page.click("#saveSecureBtn")),
    "Saved — restart Corvale for the new secure port to take effect.", "a changed port needs a restart even when the reply does not say so");
  restart = true;
  assert.equal(await saidAfter(page, "secureSaid", () => page.click("#saveSecureBtn")),
    "Saved — restart Corvale for the new secure port to take effect.");
  assert.equal(posts.length, 3);
  assert.equal(posts[1].https_port, 9443);
  assert.equal(posts[1].trusted_https, true);
  assert.equal(posts[1].port, 8500, "the Recording fields on screen go with it");
  assert.equal(posts[0].https_port, 0);
  assert.deepEqual(pageErrors(problems), []);
  await page.close();
});

browserTest("a login without a password is refused and changes nothing", async () => {
  const {page, problems} = await openPage(browser, site.address + "/setup#sAccess");
  await page.waitForFunction(() => document.getElementById("loginState").textContent !== "");
  assert.equal(await page.textContent("#loginState"), "No password set yet. Choose a username and password, then tick the box.");
  await page.fill("#adminUser", "someone");
  await flip(page, "#requireLogin");
  assert.equal(await saidAfter(page, "loginSaid", () => page.click("#saveLoginBtn")), "Set a username and password first.");
  const stored = await site.config();
  assert.equal(stored.require_login, false);
  assert.equal(stored.admin_user, "");
  assert.deepEqual(pageErrors(problems), []);
  await page.close();
});

browserTest("an authenticator enrolment shows the recovery codes once, and the next visit asks for the code", async () => {
  const {page, problems} = await openPage(browser, site.address + "/setup#sAccess");
  const posts = capturePosts(page, "/api/config");
  await page.waitForFunction(() => document.getElementById("loginState").textContent !== "");
  await page.fill("#adminUser", "owner");
  await page.fill("#adminPassword", "pw-setup-123");
  assert.equal(await saidAfter(page, "loginSaid", () => page.click("#saveLoginBtn")), "Saved.");
  assert.deepEqual(posts[0], {adminUser: "owner", requireLogin: false, wallRequiresLogin: false, adminPassword: "pw-setup-123"});
  assert.equal(await page.inputValue("#adminPassword"), "");
  await page.waitForFunction(() => document.getElementById("loginState").textContent.startsWith("A password is set"));

  await page.click("#mfaStartBtn");
  await page.waitForSelector("#mfaSetup:not(.hidden)");
  assert.ok(await page.$("#mfaQr svg"), "the QR code is drawn");
  const secret = await page.evaluate(() => document.getElementById("mfaSecret").textContent);
  await page.fill("#mfaCode", "000000");
  assert.match(await saidAfter(page, "mfaState", () => page.click("#mfaConfirmBtn")), /That code did not match/);
  await page.fill("#mfaCode", totp(secret));
  await page.click("#mfaConfirmBtn");
  await page.waitForSelector("#mfaCodes:not(.hidden)");
  const codes = (await page.innerText("#mfaCodeList")).split("\n").filter((line) => line.trim() !== "");
  assert.equal(codes.length, 10);
  assert.equal(await page.isHidden("#mfaSetup"), true);
  await page.waitForFunction(() => document.getElementById("mfaState").textContent === "On. 10 recovery codes left.");
  assert.equal(await page.textContent("#mfaStartBtn"), "Replace the authenticator");
  assert.equal(await page.isVisible("#mfaOffBtn"), true);

  await flip(page, "#requireLogin");
  assert.equal(await saidAfter(page, "loginSaid", () => page.click("#saveLoginBtn")),
    "Saved. You will be asked to sign in next time you open a page.");
  // This tab holds no session: removing the login from it is refused and says so.
  assert.match(await saidAfter(page, "loginSaid", () => page.click("#clearLoginBtn")), /^Could not remove the login: /);
  assert.equal((await fetch(site.address + "/api/config")).status, 401, "the service asks for a sign-in now");
  assert.deepEqual(pageErrors(problems), []);
  await page.close();

  // The next visit, in a fresh browser: the sign-in asks for the code, and the codes are gone.
  const fresh = await launchBrowser();
  try {
    const visit = await openPage(fresh, site.address + "/setup#sAccess");
    await visit.page.waitForSelector("input[name=user]");
    await visit.page.fill("input[name=user]", "owner");
    await visit.page.fill("input[name=password]", "pw-setup-123");
    await Promise.all([visit.page.waitForNavigation(), visit.page.click("button[type=submit]")]);
    assert.match(await visit.page.textContent("form"), /Code from your authenticator app/);
    await visit.page.fill("input[name=code]", totp(secret));
    await Promise.all([visit.page.waitForNavigation(), visit.page.click("button[type=submit]")]);
    await visit.page.goto(site.address + "/setup#sAccess");
    await visit.page.waitForFunction(() => document.getElementById("mfaState").textContent.startsWith("On."));
    assert.equal(await visit.page.isHidden("#mfaCodes"), true, "recovery codes are shown only once");
    for (const code of codes) assert.equal((await visit.page.content()).includes(code), false);
    assert.equal(await visit.page.isVisible("#signOutBtn"), true, "Sign out shows while a login is required");
    await visit.page.screenshot({path: artifactPath("setup-access.png"), fullPage: true});
    assert.equal(await saidAfter(visit.page, "loginSaid", () => visit.page.click("#clearLoginBtn")),
      "Login removed. Anything on your network can open this again.");
    const stored = await site.config();
    assert.equal(stored.require_login, false);
    assert.equal(stored.has_totp_secret, false);
    assert.deepEqual(pageErrors(visit.problems), []);
  } finally {
    await fresh.close();
  }
});
