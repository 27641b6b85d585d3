// Getting in, in a real browser over a running service whose account sign-ins go to a fake
// robot cloud on loopback: the agreement's reading gate, its refusal and an acceptance the
// service cannot save, then the acceptance; the welcome page's sign-in reaching the robot list,
// its refusals (nothing typed, a wrong password, no reason given, the service gone) and the note
// of a robot that stays silent; and the site login with an authenticator code.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {SKIP_REASON, browserTest, launchBrowser, openPage, pageErrors, realProblems} = require("./browser.js");
const {endProgram, startReady} = require("./programs.js");
const {totp} = require("./totp.js");

const DECLINED = "Corvale cannot be used without accepting the License Agreement. If you do not agree, please " +
  "close Corvale and uninstall it.";
const NOT_REPORTED = "Signed in. Your robot has not reported yet \u2014 a docked one is often quiet until it next works.";

let site;  // {address, email, password, serial, child, data, stop()}

// The service helper on a fresh folder; it prints one READY line once it answers.
async function startService() {
  const program = process.env.CORVALE_SERVE_FAKE_CLOUD;
  assert.ok(program, "CORVALE_SERVE_FAKE_CLOUD names the service helper (CTest sets it)");
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "corvale-getting-in-"));
  const data = path.join(folder, "data");
  const {child, words} = await startReady(program, [data]);
  return {
    address: words[0], email: words[1], password: words.slice(2, -1).join(" "), serial: words.at(-1), child, data,
    async stop() {
      await endProgram(child);
      fs.rmSync(folder, {recursive: true, force: true});
    },
  };
}

test.before(async () => {
  if (SKIP_REASON) return;
  site = await startService();
});

test.after(async () => {
  if (site) await site.stop();
});

// Scrolls the agreement to its end, so its box can be ticked.
async function readAgreement(page) {
  await page.waitForSelector("#doc");
  await page.evaluate(() => { document.getElementById("doc").style.height = "300px"; });
  assert.equal(await page.isDisabled("#agree"), true, "locked until the text is read");
  await page.evaluate(() => { const d = document.getElementById("doc"); d.scrollTop = d.scrollHeight; });
  await page.waitForFunction(() => !document.getElementById("agree").disabled);
}

// What the error line says once `press` is done and the page is back on a usable form: the line
// is emptied first, so an earlier failure's words are never read again.
async function failureAfter(page, button, press) {
  await page.evaluate(() => { document.getElementById("error").textContent = ""; });
  await press();
  await page.waitForFunction((id) => {
    const error = document.getElementById("error");
    return error.textContent !== "" && !error.classList.contains("hidden") && !document.getElementById(id).disabled;
  }, button);
  return page.textContent("#error");
}

browserTest("declining only says why, and an acceptance the service cannot save leaves the page usable", async () => {
  const browser = await launchBrowser();
  try {
    const {page, problems} = await openPage(browser, site.address + "/");
    await page.waitForSelector("#doc");
    assert.equal(await failureAfter(page, "decline", () => page.click("#decline")), DECLINED);
    assert.equal(page.url(), site.address + "/", "there is nowhere else to go");

    await readAgreement(page);
    await page.check("#agree");
    // A folder where the settings file goes: the service cannot write its settings.
    const config = path.join(site.data, "config.json");
    const kept = config + ".kept";
    const had = fs.existsSync(config);
    if (had) fs.renameSync(config, kept);
    fs.mkdirSync(path.join(config, "in-the-way"), {recursive: true});
    let said;
    try {
      said = await failureAfter(page, "accept", () => page.click("#accept"));
    } finally {
      fs.rmSync(config, {recursive: true, force: true});
      if (had) fs.renameSync(kept, config);
    }
    assert.equal(said, "That could not be saved: could not be saved");
    assert.equal(await page.textContent("#accept"), "Agree and Continue");
    assert.equal(page.url(), site.address + "/");
    const gate = await browser.context.request.get(site.address + "/");
    assert.match(await gate.text(), /Corvale License Agreement/, "nothing was stored");

    // The browser's own reason when the request never arrives.
    await page.route("**/api/agreement/accept", (route) => route.abort("failed"));
    assert.equal(await failureAfter(page, "accept", () => page.click("#accept")),
      "That could not be saved: Failed to fetch");
    assert.deepEqual(pageErrors(problems), []);
    assert.deepEqual(realProblems(problems, [500]).filter((p) => !/ERR_FAILED/.test(p)), []);
  } finally {
    await browser.close();
  }
});

browserTest("the agreement opens only once read, and accepting it leads on to the welcome sign-in", async () => {
  const browser = await launchBrowser();
  try {
    const {page, problems} = await openPage(browser, site.address + "/");
    await readAgreement(page);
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

// Sign in pressed with `email` and `password` typed; what the error line says.
async function signInFails(page, email, password) {
  await page.fill("#email", email);
  await page.fill("#password", password);
  return failureAfter(page, "signIn", () => page.click("#signIn"));
}

browserTest("the welcome page's refusals come back to the form with the reason and what was typed", async () => {
  const browser = await launchBrowser();
  try {
    const {page, problems} = await openPage(browser, site.address + "/welcome");
    const posted = [];
    page.on("request", (request) => {
      if (new URL(request.url()).pathname === "/api/sign-in") posted.push(request);
    });
    assert.equal(await signInFails(page, "   ", site.password), "Enter your Yarbo email and password.");
    assert.equal(posted.length, 0, "only spaces as the e-mail: nothing is asked");

    // A wrong password comes back as the service's own sentence, unchanged.
    const answered = page.waitForResponse((reply) => new URL(reply.url()).pathname === "/api/sign-in");
    const said = await signInFails(page, site.email, "not-the-password");
    const answer = await (await answered).json();
    assert.equal(answer.ok, false);
    assert.ok(answer.error, "the service says why");
    assert.equal(said, answer.error);
    assert.equal(await page.inputValue("#email"), site.email, "what was typed stays");
    assert.equal(await page.inputValue("#password"), "not-the-password");
    assert.equal(await page.textContent("#signIn"), "Sign in");

    const refusals = [
      [{contentType: "application/json", body: JSON.stringify({ok: false})}, "Sign-in failed."],
      [{status: 502, contentType: "text/html", body: "<html>Bad gateway</html>"}, "Could not reach Corvale. Is it still running?"],
    ];
    for (const [refusal, line] of refusals) {
      await page.route("**/api/sign-in", (route) => route.fulfill(refusal));
      assert.equal(await signInFails(page, site.email, site.password), line);
      await page.unroute("**/api/sign-in");
    }
    assert.deepEqual(pageErrors(problems), []);
  } finally {
    await browser.close();
  }
});

browserTest("a service stopped while the welcome page is open cannot be reached, and the form stays", async () => {
  const gone = await startService();
  const browser = await launchBrowser();
  try {
    const accepted = await fetch(gone.address + "/api/agreement/accept", {method: "POST",
      headers: {"Content-Type": "application/json"}, body: "{}"});
    assert.equal((await accepted.json()).ok, true);
    const {page, problems} = await openPage(browser, gone.address + "/welcome");
    await page.waitForSelector("#signIn");
    await gone.stop();
    assert.equal(await signInFails(page, gone.email, gone.password), "Could not reach Corvale. Is it still running?");
    assert.equal(await page.inputValue("#email"), gone.email);
    assert.equal(await page.inputValue("#password"), gone.password);
    assert.equal(await page.isVisible("#idle"), true);
    assert.deepEqual(pageErrors(problems), []);
  } finally {
    await browser.close();
    await gone.stop();
  }
});

browserTest("a sign-in whose robot stays silent says so after its twentieth look, about 30 s on, not before", async () => {
  const browser = await launchBrowser();
  try {
    const start = Date.now();
    const {page, problems} = await openPage(browser, site.address + "/welcome", {prepare: async (p) => {
      await p.clock.install({time: start});
      await p.clock.pauseAt(start + 1000);
    }});
    let looks = 0;
    page.on("requestfinished", (request) => {
      if (new URL(request.url()).pathname === "/api/status") looks += 1;
    });
    await page.fill("#email", site.email);
    await page.fill("#password", site.password);
    await page.click("#signIn");
    await page.waitForSelector("#done:not(.hidden)", {timeout: 20000});
    const note = () => page.textContent("#note");
    // Time moves only here, in steps, until each look has been answered and the next is due.
    const pump = async (done) => {
      for (let step = 0; step < 400 && !(await done()); step++) {
        await page.clock.runFor(250);
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      assert.ok(await done());
    };
    for (let look = 1; look <= 20; look++) {
      await pump(async () => looks >= look);
      assert.notEqual(await note(), NOT_REPORTED, "not said before the twentieth look");
    }
    await pump(async () => (await note()) === NOT_REPORTED);
    assert.equal(looks, 20, "then it stops looking");
    assert.deepEqual(pageErrors(problems), []);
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
