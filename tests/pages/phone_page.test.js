// The phone view: its sentence rules as pure functions, then the page in a handset-sized
// browser against tests/pages/phone_site.cpp (the real control routes and a fake robot on a
// loopback broker, the real wall and wall map routes over a recording of two robots; the
// scheduler and plans routes canned; any of them overridden per case).
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser, openPage} = require("./browser.js");
const {startSite} = require("./programs.js");
const {loadPageScript} = require("./page_script.js");

const words = loadPageScript(
  ["phone/words.js"],
  ["say", "agoText", "stateChip", "progressPercent", "jobLine", "heardLine", "liveAlerts", "pinPlace", "photoFrame", "whenText", "refusalReason"],
);

test("time words step from seconds to minutes to hours", () => {
  const cases = [
    [-3, "0 seconds"], [0, "0 seconds"], [45, "45 seconds"], [59.4, "59 seconds"], [60, "a minute"],
    [89, "a minute"], [90, "2 minutes"], [181, "3 minutes"], [3569, "59 minutes"], [3570, "an hour"],
    [5369, "an hour"], [5399, "2 hours"], [86400, "24 hours"],
  ];
  for (const [seconds, text] of cases) assert.equal(words.agoText(seconds), text, String(seconds));
});

test("the state chip shares the wall's words and reads Offline when nothing is live", () => {
  const live = {connected: true};
  const cases = [
    [{state: "stuck"}, live, "Stuck", "bad"],
    [{state: "Fault"}, live, "Fault", "bad"],
    [{state: "paused"}, live, "Paused", "warn"],
    [{state: "finished"}, live, "Finished", "warn"],
    [{state: "snow blowing"}, live, "Snow blowing", "good"],
    [{state: "planning route"}, live, "Planning route", "good"],
    [{state: "charging"}, live, "Charging", "good"],
    [{state: "idle"}, live, "Idle", "plain"],
    [{state: ""}, live, "Unknown", "plain"],
    [{state: null}, {}, "Unknown", "plain"],
    [{state: "mowing", stale: true}, live, "Offline", "plain"],
    [{state: "mowing"}, {connected: false}, "Offline", "plain"],
  ];
  for (const [machine, status, text, tone] of cases) {
    assert.deepEqual(structuredClone(words.stateChip(machine, status)), {text, tone}, JSON.stringify(machine));
  }
});

test("the job and heard lines follow the machine record", () => {
  const jobs = [
    [{areaName: "Back", progress: 0.426}, "Working on Back, 43% done."],
    [{areaName: "Back", progress: null, remainingS: 20}, "Working on Back. About 1 minutes left."],
    [{areaName: "", state: "Charging"}, "Nothing running."],
    [{state: "finished", remainingS: 0}, "Nothing running."],
    [{state: "mowing", remainingS: 1500}, "About 25 minutes left."],
    [{state: "paused"}, ""],
  ];
  for (const [machine, line] of jobs) assert.equal(words.jobLine(machine), line, JSON.stringify(machine));
  const live = {connected: true, running: true};
  assert.equal(words.heardLine({heardSecondsAgo: 181}, live), "Nothing heard for 3 minutes. It may be asleep or out of range.");
  assert.equal(words.heardLine({heardSecondsAgo: 180}, live), "Heard from 3 minutes ago.");
  assert.equal(words.heardLine({heardSecondsAgo: 45}, live), "Heard from 45 seconds ago.");
  assert.equal(words.heardLine({heardSecondsAgo: null}, live), "");
  for (const status of [{connected: false, running: true}, {connected: true, running: false}]) {
    assert.equal(words.heardLine({heardSecondsAgo: 5}, status), "Corvale is not recording, so nothing here is live.");
  }
  assert.equal(words.progressPercent(1.7), 100);
  assert.equal(words.progressPercent(-0.2), 0);
  assert.equal(words.progressPercent(undefined), null);
  assert.equal(words.say("failed", {}), "That did not work: {why}", "a slot without a value stays as written");
});

test("live alerts leave out acknowledged ones and keep plain text without a key", () => {
  const live = words.liveAlerts([
    {key: "stuck:SN-A", label: "Stuck", detail: "Stuck near the hedge", acknowledged: false},
    {key: "rain", label: "Rain", detail: "Rain", acknowledged: false},
    {key: "low", label: "", detail: "Battery low", acknowledged: false},
    {key: "old", label: "Old", detail: "", acknowledged: true},
    "Blade motor hot",
  ]);
  assert.deepEqual(structuredClone(live), [
    {key: "stuck:SN-A", title: "Stuck", detail: "Stuck near the hedge"},
    {key: "rain", title: "Rain", detail: ""},
    {key: "low", title: "Battery low", detail: ""},
    {key: null, title: "Blade motor hot", detail: ""},
  ]);
  assert.deepEqual(structuredClone(words.liveAlerts(null)), []);
});

test("pins and the photo frame keep the machine in view without empty space", () => {
  const box = {lat0: 50, lat1: 50.002, lon0: 8, lon1: 8.002};
  const pin = words.pinPlace(box, 50.0015, 8.0005);
  assert.ok(Math.abs(pin.x - 25) < 1e-6 && Math.abs(pin.y - 25) < 1e-6, JSON.stringify(pin));
  assert.deepEqual(structuredClone(words.pinPlace({lat0: 1, lat1: 1, lon0: 2, lon1: 2}, 1, 2)), {x: 50, y: 50});
  assert.equal(words.pinPlace(box, null, 8), null);
  // A photo 1000 px high in a window of 800: the box is 496 px.
  const frames = [
    [400, 800, 90, {box: 400, offset: 0}], // fits: no slide
    [1000, 800, 50, {box: 496, offset: -252}], // focus in the middle of the box
    [1000, 800, 2, {box: 496, offset: 0}], // near the top: never below the top edge
    [1000, 800, 99, {box: 496, offset: -504}], // near the bottom: never past the photo's end
    [1000, 800, null, {box: 496, offset: -252}], // no focus: centred
  ];
  for (const [height, windowHeight, focus, frame] of frames) {
    assert.deepEqual(structuredClone(words.photoFrame(height, windowHeight, focus)), frame, `${height} ${focus}`);
  }
  assert.equal(words.photoFrame(0, 800, 50), null);
});

test("run times and refusals read as the owner needs them", () => {
  assert.match(words.whenText("2026-12-18T07:30:00"), /^Fri.*7:30/);
  assert.equal(words.whenText("soon"), "soon");
  assert.equal(words.whenText(undefined), "");
  assert.equal(words.refusalReason(200, {ok: false, error: "Not reachable."}), "Not reachable.");
  assert.equal(words.refusalReason(502, null), "HTTP 502");
  assert.equal(words.refusalReason(500, {ok: false, error: ""}), "HTTP 500");
});

// ---- in the browser ----

const HANDSET = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148";
let browser;
let site;
let baseUrl;

test.before(async () => {
  if (SKIP_REASON) return;
  site = await startSite("CORVALE_PHONE_SITE");
  baseUrl = site.address;
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

function wallMachine(serial, label, fields = {}) {
  return {serial, label, state: "idle", battery: 70, progress: null, areaName: null, remainingS: 0, heardSecondsAgo: 10,
    stale: false, alerts: [], ...fields};
}

// A handset-sized tab on a fake clock, with `routes` ({path: handler}) answering before the site.
async function openPhone({routes = {}, core = null} = {}) {
  await browser.context.clearCookies();
  if (core) await browser.context.addCookies([{name: "corvale-core", value: encodeURIComponent(core), url: baseUrl}]);
  return openPage(browser, baseUrl + "/m", {
    prepare: async (page) => {
      await page.setViewportSize({width: 390, height: 800});
      await page.setExtraHTTPHeaders({"User-Agent": HANDSET});
      await page.clock.install();
      for (const [route, handler] of Object.entries(routes)) {
        await page.route((url) => url.pathname === route, handler);
      }
    },
  });
}

// Console errors beyond the refusals a case asks for.
const unexpected = (problems) => problems.filter((problem) => !problem.includes("Failed to load resource"));

const json = (body, status = 200) => ({status, contentType: "application/json", body: JSON.stringify(body)});

browserTest("a cookie naming the second robot wins although the control status answers first", async () => {
  let releaseWall;
  const wallHeld = new Promise((resolve) => (releaseWall = resolve));
  const {page, problems} = await openPhone({
    core: "SN-B",
    routes: {
      "/api/wall": async (route) => {
        await wallHeld;
        await route.continue();
      },
    },
  });
  // Signed out with a password set: the sign-in block only.
  await page.waitForSelector("#signIn:not([hidden])");
  assert.ok(!(await page.isVisible("#controls")));
  releaseWall();
  await page.waitForFunction(() => document.getElementById("name").textContent === "Back");
  assert.equal(await page.inputValue("#core"), "SN-B");
  assert.ok(await page.isVisible("#pickCard"), "two robots: the picker shows");
  assert.equal(await page.textContent("#chipText"), "Idle");
  assert.equal(await page.textContent("#battery"), "64");
  assert.equal(await page.textContent("#batteryUnit"), "% battery");
  assert.equal(await page.textContent("#job"), "Nothing running.");
  assert.equal(await page.textContent("#coming"), "Nothing is scheduled.");
  await page.waitForSelector("#photo");
  assert.equal(await page.locator(".pin").count(), 2);
  assert.deepEqual(unexpected(problems), []);
  await page.close();
});

browserTest("the status card follows each poll, a kept picker stays the same menu, and Dismiss acknowledges", async () => {
  let machines = [
    wallMachine("SN-A", "Front", {state: "mowing", stale: true, heardSecondsAgo: 181}),
    wallMachine("SN-B", "Back"),
  ];
  // The acknowledgement is held until the test has seen the card hide, then marks the alert
  // acknowledged, as the alert engine does.
  const acknowledged = [];
  let releaseAck;
  const ackHeld = new Promise((resolve) => (releaseAck = resolve));
  const {page, problems} = await openPhone({
    routes: {
      "/api/wall": (route) => route.fulfill(json({machines})),
      "/api/alerts/ack": async (route) => {
        const key = JSON.parse(route.request().postData()).key;
        acknowledged.push(key);
        await ackHeld;
        for (const alert of machines[0].alerts) if (alert.key === key) alert.acknowledged = true;
        await route.fulfill(json({ok: true}));
      },
    },
  });
  await page.waitForFunction(() => document.getElementById("name").textContent === "Front");
  assert.equal(await page.textContent("#chipText"), "Offline", "a stale machine is Offline");
  assert.equal(await page.textContent("#heard"), "Nothing heard for 3 minutes. It may be asleep or out of range.");
  assert.ok(!(await page.isVisible("#faultCard")));
  await page.evaluate(() => (document.getElementById("core").firstElementChild.dataset.mark = "kept"));

  machines = [
    wallMachine("SN-A", "Front", {state: "mowing", areaName: "Back <lawn>", progress: 0.5, remainingS: 20, heardSecondsAgo: 45,
      alerts: [{key: "stuck:SN-A", label: "Stuck <b>here</b>", detail: "Near the hedge", acknowledged: false}, "Blade motor hot"]}),
    wallMachine("SN-B", "Back"),
  ];
  await page.clock.runFor(4100);
  await page.waitForFunction(() => document.getElementById("heard").textContent === "Heard from 45 seconds ago.");
  assert.equal(await page.textContent("#chipText"), "Mowing");
  assert.equal(await page.textContent("#job"), "Working on Back <lawn>, 50% done. About 1 minutes left.");
  assert.equal(await page.getAttribute("#progressFill", "style"), "width: 50%;");
  assert.equal(await page.textContent("#faultList .fault-title"), "Stuck <b>here</b>", "alert text stays text");
  assert.equal(await page.locator("#faultList b").count(), 0);
  assert.equal(await page.locator("#faultList .fault").count(), 2);
  assert.equal(await page.evaluate(() => document.getElementById("core").firstElementChild.dataset.mark), "kept",
    "the same robots do not rebuild the picker");

  // The status is polled again once every acknowledgement went out.
  const polledAgain = page.waitForRequest((request) => new URL(request.url()).pathname === "/api/wall");
  await page.click("#dismissBtn");
  assert.ok(!(await page.isVisible("#faultCard")), "hidden at the tap, before the server answers");
  releaseAck();
  await polledAgain;
  // The acknowledged alert is gone; the plain-text one cannot be dismissed by key and stays.
  // A timed poll may still answer from before the acknowledgement: wait for the card the
  // acknowledged state draws.
  await page.waitForFunction(() => !document.getElementById("faultCard").hidden &&
    document.getElementById("faultList").textContent === "Blade motor hot");
  assert.deepEqual(acknowledged, ["stuck:SN-A"], "plain text has no key to dismiss");
  assert.deepEqual(unexpected(problems), []);
  await page.close();
});

browserTest("a refused command says why, and a robot without plans disables starting", async () => {
  let plans = [];
  const {page, problems} = await openPhone({
    core: "SN-A",
    routes: {
      "/api/control/status": (route) => route.fulfill(json({enabled: true, signedIn: true, robots: [{serial: "SN-A"}, {serial: "SN-B"}]})),
      "/api/plans": (route) => route.fulfill(json({plans})),
      "/api/control/pause": (route) => route.fulfill(json({ok: false, error: "It is not reachable."})),
      "/api/control/resume": (route) => route.fulfill({status: 502, contentType: "text/plain", body: "Bad gateway"}),
    },
  });
  await page.waitForSelector("#controls:not([hidden])");
  await page.waitForSelector("#noPlans:not([hidden])");
  assert.ok(await page.isDisabled("#startBtn"));
  assert.ok(await page.isDisabled("#plan"));

  await page.click("#pauseBtn");
  await page.waitForFunction(() => document.getElementById("message").textContent !== "");
  assert.equal(await page.textContent("#message"), "That did not work: It is not reachable.");
  assert.match(await page.getAttribute("#message", "class"), /bad/);
  await page.click("#resumeBtn");
  await page.waitForFunction(() => document.getElementById("message").textContent.endsWith("HTTP 502"));

  plans = [{id: 3, name: "Front lawn"}];
  await page.selectOption("#core", "SN-B");
  await page.waitForFunction(() => !document.getElementById("startBtn").disabled);
  assert.ok(!(await page.isVisible("#noPlans")));
  assert.equal(await page.inputValue("#plan"), "3");
  const cookies = await browser.context.cookies(baseUrl);
  assert.equal(cookies.find((cookie) => cookie.name === "corvale-core").value, "SN-B");
  assert.deepEqual(unexpected(problems), []);
  await page.close();
});

browserTest("with a control password, Sign in then Send to the dock reaches the robot", async () => {
  const {page, problems} = await openPhone({core: "SN-B"});
  await page.waitForSelector("#signIn:not([hidden])");
  await page.fill("#password", "rose");
  await page.click("#signInBtn");
  await page.waitForFunction(() => document.getElementById("message").textContent !== "");
  assert.equal(await page.textContent("#message"), "That did not work: Wrong password.");
  assert.ok(await page.isVisible("#signIn"), "a wrong password leaves the sign-in showing");

  await page.fill("#password", "tulip");
  await page.click("#signInBtn");
  await page.waitForSelector("#controls:not([hidden])");
  assert.equal(await page.inputValue("#password"), "");
  await page.waitForFunction(() => document.getElementById("plan").value === "7");
  await page.click("#dockBtn");
  await page.waitForFunction(() => document.getElementById("message").textContent === "Sending it back to the dock.",
    null, {timeout: 30000});
  // The robot hears the commands shortly after the answer.
  let commands = [];
  for (let tries = 0; tries < 100 && commands[commands.length - 1] !== "cmd_recharge"; ++tries) {
    if (tries) await new Promise((resolve) => setTimeout(resolve, 100));
    commands = (await (await fetch(baseUrl + "/test/commands")).json()).commands;
  }
  assert.equal(commands[commands.length - 1], "cmd_recharge", commands.join(" "));
  assert.ok(commands.includes("get_controller"), "control was taken first");

  // The full version link marks the handset's wish for the desktop page.
  await page.evaluate(() => document.querySelector("a.full").addEventListener("click", (event) => event.preventDefault()));
  await page.click("a.full");
  // The page writes the cookie; the browser's store shows it a moment later.
  let full;
  for (let tries = 0; tries < 50 && !full; ++tries) {
    if (tries) await new Promise((resolve) => setTimeout(resolve, 100));
    full = (await browser.context.cookies(baseUrl)).find((cookie) => cookie.name === "cv_full");
  }
  assert.equal(full && full.value, "1");
  assert.deepEqual(unexpected(problems), []);
  await page.close();
});

browserTest("a dock the robot's reports never show is said not to have taken; one they show is not", async () => {
  let machines = [wallMachine("SN-A", "Front", {state: "mowing", areaName: "Front", progress: 0.2})];
  const {page, problems} = await openPhone({
    core: "SN-A",
    routes: {
      "/api/wall": (route) => route.fulfill(json({machines})),
      "/api/control/status": (route) => route.fulfill(json({enabled: true, signedIn: true, robots: [{serial: "SN-A"}]})),
      "/api/plans": (route) => route.fulfill(json({plans: [{id: 1, name: "Whole lawn"}]})),
      "/api/control/dock": (route) => route.fulfill(json({ok: true})),
    },
  });
  await page.waitForFunction(() => document.getElementById("chipText").textContent === "Mowing");
  await page.waitForSelector("#controls:not([hidden])");
  await page.click("#dockBtn");
  await page.waitForFunction(() => document.getElementById("message").textContent === "Sending it back to the dock.");
  // The robot goes on mowing: within its time the page waits, after it the page says so.
  await page.clock.runFor(24000);
  assert.equal(await page.textContent("#message"), "Sending it back to the dock.");
  await page.clock.runFor(12000);
  await page.waitForFunction(() => /^That has not taken: \d+ seconds on, the robot still says it is mowing\.$/
    .test(document.getElementById("message").textContent));
  assert.match(await page.getAttribute("#message", "class"), /bad/);

  // Now it obeys: its reports show it heading home, and nothing is said against the command.
  await page.click("#dockBtn");
  await page.waitForFunction(() => document.getElementById("message").textContent === "Sending it back to the dock.");
  machines = [wallMachine("SN-A", "Front", {state: "charging"})];
  await page.clock.runFor(4100);
  await page.waitForFunction(() => document.getElementById("chipText").textContent === "Charging");
  await page.clock.runFor(40000);
  const polled = page.waitForRequest((request) => new URL(request.url()).pathname === "/api/status");
  await page.clock.runFor(4100);
  await polled;
  await page.waitForFunction(() => document.getElementById("chipText").textContent === "Charging");
  assert.equal(await page.textContent("#message"), "Sending it back to the dock.");
  assert.deepEqual(unexpected(problems), []);
  await page.close();
});
