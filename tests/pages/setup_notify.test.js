// The settings page's Notifications section in Chromium over a running service on loopback,
// its channels reaching fake ntfy and mail servers: the mail password never shown and used by a
// test before any other save, a generated topic stored only on Save, with the service's QR
// code for it, reaching ntfy in a test, and a test the service refuses saying why.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser, realProblems, artifactPath} = require("./browser.js");
const {startSetupSite, capturePosts, startAlertFakes, openSection, flip, saidAfter} = require("./setup_site.js");

const STORED_MAIL_PASSWORD = "stored-app-password-5150";

let browser;
let fakes;
let site;

test.before(async () => {
  if (SKIP_REASON) return;
  browser = await launchBrowser();
  fakes = await startAlertFakes();
  site = await startSetupSite({settings: {
    ...fakes.settings,
    notify_screen: false,
    notify_toast: false,
    notify_email: true,
    smtp_username: "owner@example.com",
    smtp_password: STORED_MAIL_PASSWORD,
    smtp_to: "owner@example.com",
  }});
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
  if (fakes) await fakes.stop();
});

// The failed loads the console may log here: routes the site does not serve and the service's refusals.
const REFUSED = [404, 500, 401];

browserTest("the mail password is never shown, and a newly typed one is what Send a test uses", async () => {
  const {page, problems} = await openSection(browser, site, "sNotify");
  assert.equal((await page.content()).includes(STORED_MAIL_PASSWORD), false, "the stored password is not in the page");
  assert.equal(await page.inputValue("#smtpPassword"), "");
  assert.equal(await page.inputValue("#smtpPort"), String(fakes.settings.smtp_port));

  const sentBefore = (await fakes.received()).mail.length;
  const line = await saidAfter(page, "notifySaid", () => page.click("#testBtn"));
  assert.equal(line, "email: sent");
  let mail = (await fakes.received()).mail;
  assert.equal(mail.length, sentBefore + 1);
  assert.equal(mail.at(-1).password, STORED_MAIL_PASSWORD, "a blank field keeps the stored password");

  await page.fill("#smtpPassword", "typed-just-now");
  assert.equal(await saidAfter(page, "notifySaid", () => page.click("#testBtn")), "email: sent");
  mail = (await fakes.received()).mail;
  assert.equal(mail.at(-1).password, "typed-just-now", "the test used the password typed before any other save");
  assert.equal(mail.at(-1).user, "owner@example.com");
  assert.equal(await page.inputValue("#smtpPassword"), "", "the typed password is cleared");
  assert.equal((await page.content()).includes("typed-just-now"), false);
  assert.equal(JSON.stringify(await site.config()).includes("typed-just-now"), false);
  assert.deepEqual(realProblems(problems, REFUSED), []);
  await page.close();
});

browserTest("a generated topic is kept only on Save, its QR code is the service's, and a test reaches ntfy", async () => {
  const {page, problems} = await openSection(browser, site, "sNotify");
  const storedTopic = (await site.config()).ntfy_topic;
  await page.fill("#ntfyTopic", "corvale-typed-first");
  await page.click("#topicQrBtn");
  const shownFirst = await page.waitForSelector("#topicQr:not(.hidden)");
  assert.ok(shownFirst);
  await page.click("#newTopicBtn");
  await page.waitForFunction(() => document.getElementById("ntfyTopic").value !== "corvale-typed-first");
  const topic = await page.inputValue("#ntfyTopic");
  assert.match(topic, /^corvale-/);
  assert.equal(await page.isChecked("#chNtfy"), true, "generating ticks the ntfy switch");
  assert.equal(await page.textContent("#topicSaid"), "Subscribe to this topic in the ntfy app, then Save and send a test.");
  assert.equal((await site.config()).ntfy_topic, storedTopic, "nothing is stored before Save");

  // The code on screen is the one the service draws for the topic in the field (redrawn at once).
  const expected = await site.post("/api/alerts/topic-qr", {topic});
  assert.equal(expected.ok, true);
  await page.waitForFunction((svg) => {
    const drawn = document.createElement("div");
    drawn.innerHTML = svg;
    return document.getElementById("topicQrSvg").innerHTML === drawn.innerHTML;
  }, expected.svg);

  assert.equal(await saidAfter(page, "notifySaid", () => page.click("#saveNotifyBtn")), "Saved.");
  assert.equal((await site.config()).ntfy_topic, topic);
  await flip(page, "#chEmail");  // only ntfy, so the line is ntfy's alone
  // A sent test reads the alert settings again and redraws the cards; mark the rows so the
  // test knows when that redraw is done and cannot type into a field it then refills.
  await page.evaluate(() => { document.getElementById("ruleRows").firstElementChild.dataset.drawnBefore = "1"; });
  assert.equal(await saidAfter(page, "notifySaid", () => page.click("#testBtn")), "ntfy: sent");
  await page.waitForFunction(() => !document.querySelector("#ruleRows [data-drawn-before]"));
  const posts = (await fakes.received()).ntfy.filter((p) => p.path === "/" + topic);
  assert.equal(posts.length, 1, "the fake ntfy server got the test");

  await page.fill("#ntfyTopic", "");
  await page.click("#topicQrBtn");
  assert.equal(await page.textContent("#topicSaid"), "Set a topic first.");
  await page.screenshot({path: artifactPath("setup-notify.png"), fullPage: true});
  assert.deepEqual(realProblems(problems, REFUSED), []);
  await page.close();
});

browserTest("a test the service refuses says why, and no delivery line", async () => {
  const {page, problems} = await openSection(browser, site, "sNotify");
  const saves = capturePosts(page, "/api/alerts/settings");
  const refusals = [
    [{status: 500, json: {error: "The notifier could not be built."}}, "Could not send: The notifier could not be built."],
    [{status: 502, contentType: "text/html", body: "<html>Bad gateway</html>"}, "Could not send: status 502"],
  ];
  for (const [refusal, line] of refusals) {
    await page.route("**/api/alerts/test", (route) => route.fulfill(refusal));
    assert.equal(await saidAfter(page, "notifySaid", () => page.click("#testBtn")), line);
    assert.match(await page.getAttribute("#notifySaid", "class"), /\bsaid-bad\b/);
    await page.unroute("**/api/alerts/test");
  }
  assert.equal(saves.length, refusals.length, "each test saved the form first");
  assert.deepEqual(realProblems(problems, [...REFUSED, 502]), []);
  await page.close();
});
