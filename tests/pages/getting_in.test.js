// Getting in, in a real browser over a running service whose account sign-ins go to a fake
// robot cloud on loopback: the agreement's reading gate and acceptance, the welcome page's
// sign-in reaching the robot list, and the site login with an authenticator code.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {SKIP_REASON, browserTest, launchBrowser, openPage, pageErrors} = require("./browser.js");
const {startReady} = require("./programs.js");
const {totp} = require("./totp.js");

let service;
let folder;
let site;  // {address, email, password, serial}

// The service prints one READY line once it answers.
async function startService() {
  const program = process.env.CORVALE_SERVE_FAKE_CLOUD;
  assert.ok(program, "CORVALE_SERVE_FAKE_CLOUD names the service helper (CTest sets it)");
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "corvale-getting-in-"));
  const started = await startReady(program, [path.join(folder, "data")]);
  service = started.child;
  const words = started.words;
  return {address: words[0], email: words[1], password: words.slice(2, -1).join(" "), serial: words.at(-1)};
}

test.before(async () => {
  if (SKIP_REASON) return;
  site = await startService();
});

test.after(() => {
  if (service) service.stdin.end();
  if (folder) fs.rmSync(folder, {recursive: true, force: true});
});

browserTest("the agreement opens only once read, and accepting it leads on to the welcome sign-in", async () => {
  const browser = await launchBrowser();
  try {
    const {page, problems} = await openPage(browser, site.address + "/");
    await page.waitForSelector("#doc");
    await page.evaluate(() => { document.getElementById("doc").style.height = "300px"; });
    assert.equal(await page.isDisabled("#agree"), true, "locked until the text is read");
    await page.evaluate(() => { const d = document.getElementById("doc"); d.scrollTop = d.scrollHeight; });
    await page.waitForFunction(() => !document.getElementById("agree").disabled);
    assert.equal(await page.isDisabled("#accept"), true);
    await page.check("#agree");
    assert.equal(await page.isDisabled("#accept"), false);
    await Promise.all([page.waitForURL(site.address + "/"), page.click("#accept")]);
    assert.deepEqual(pageErrors(problems), []);

    const welcome = await openPage(browser, site.address + "/welcome");
    await welcome.page.fill("#email", site.email);
    await welcome.page.fill("#password", site.password);
    await welcome.page.click("#signIn");
    await welcome.page.waitForSelector("#done:not(.hidden)", {timeout: 20000});
    assert.match(await welcome.page.textContent("#robots"), new RegExp(site.serial));
    assert.deepEqual(pageErrors(welcome.problems), []);
  } finally {
    await browser.close();
  }
});

browserTest("with the site login and an authenticator on, signing in needs the current code", async () => {
  const setup = await launchBrowser();
  const api = setup.context.request;
  const post = (route, body) => api.post(site.address + route, {data: body});
  assert.equal((await post("/api/config", {adminUser: "owner", adminPassword: "pw-123"})).status(), 200);
  const started = await (await post("/api/mfa/start", {})).json();
  assert.equal(started.ok, true);
  const confirmed = await (await post("/api/mfa/confirm", {code: totp(started.secret)})).json();
  assert.equal(confirmed.recovery.length, 10);
  assert.equal((await post("/api/config", {requireLogin: true})).status(), 200);
  await setup.close();

  const browser = await launchBrowser();
  try {
    const {page, problems} = await openPage(browser, site.address + "/login");
    await page.fill("input[name=user]", "owner");
    await page.fill("input[name=password]", "pw-123");
    await Promise.all([page.waitForNavigation(), page.click("button[type=submit]")]);
    assert.match(await page.textContent("form"), /Code from your authenticator app/);
    assert.equal((await browser.context.request.get(site.address + "/api/config")).status(), 401);
    await page.fill("input[name=code]", "000000");
    await Promise.all([page.waitForNavigation(), page.click("button[type=submit]")]);
    assert.match(await page.textContent("#message"), /That code did not match\./);
    // A wrong code keeps the code step: the password step it follows still holds.
    await page.fill("input[name=code]", totp(started.secret));
    await Promise.all([page.waitForURL(site.address + "/"), page.click("button[type=submit]")]);
    assert.equal((await browser.context.request.get(site.address + "/api/config")).status(), 200);
    assert.deepEqual(pageErrors(problems), []);
  } finally {
    await browser.close();
  }
});
