// A settings-page site for browser tests: `serve` on a fresh data folder on loopback, whose
// account calls go to the fake robot cloud of serve_fake_cloud (one robot on the account),
// seeded with a settings file and, when asked, a simulated recording of one serial; and what
// the settings page's tests do on it as the owner does (open a section, flip a switch, read
// what a save said).
const assert = require("node:assert/strict");
const {execFileSync} = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {openPage} = require("./browser.js");
const {endProgram, scriptLines, startReady} = require("./programs.js");

// The fake cloud's one account (tests/fakes/fake_cloud_api.h).
const ACCOUNT = {email: "owner@example.com", password: "correct horse battery"};

// A simulated session of `serial` in the data folder's recording. Without `daysAgo` it has
// the simulator's fixed start; with it its times are moved to end that many days before now,
// and the capture is recorded by replaying it.
function record(corvale, folder, data, serial, daysAgo) {
  const env = {...process.env, CORVALE_DATA_DIR: data};
  const db = path.join(data, "corvale.db");
  const capture = path.join(folder, "capture.jsonl");
  if (daysAgo === null) {
    execFileSync(corvale, ["simulate", "--start", "1754000000", "--out", capture, "--db", db, "--serial", serial], {env, stdio: "pipe"});
    return;
  }
  execFileSync(corvale, ["simulate", "--out", capture, "--serial", serial], {env, stdio: "pipe"});
  const lines = fs.readFileSync(capture, "utf8").split("\n").filter((line) => line.trim() !== "").map((line) => JSON.parse(line));
  const shift = Date.now() / 1000 - daysAgo * 86400 - lines.at(-1).ts;
  const moved = path.join(folder, "moved.jsonl");
  fs.writeFileSync(moved, lines.map((line) => JSON.stringify({...line, ts: line.ts + shift})).join("\n") + "\n");
  execFileSync(corvale, ["record", "--db", db, "--replay", moved], {env, stdio: "pipe"});
}

const KEEP_EVERYTHING = {recording_retention_days: 0, raw_retention_days: 0, retention_policy: 2};

// Starts the site; `settings` goes into config.json over an accepted, signed-in base.
async function startSetupSite({settings = {}, recordedSerial = null, recordedDaysAgo = null} = {}) {
  const program = process.env.CORVALE_SERVE_FAKE_CLOUD;
  const corvale = process.env.CORVALE_PROGRAM;
  assert.ok(program && corvale, "CORVALE_SERVE_FAKE_CLOUD and CORVALE_PROGRAM name the programs (CTest sets them)");
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "corvale-setup-page-"));
  const data = path.join(folder, "data");
  fs.mkdirSync(data);
  if (recordedSerial) record(corvale, folder, data, recordedSerial, recordedDaysAgo);
  fs.writeFileSync(path.join(data, "config.json"), JSON.stringify({
    licence_accepted: true,
    intro_acknowledged: true,
    yarbo_email: ACCOUNT.email,
    yarbo_password: ACCOUNT.password,
    auto_start: false,
    enable_https: false,
    // The simulator's session has a fixed date older than the default windows: unkept, the
    // service's first retention sweep would delete it.
    ...(recordedSerial && recordedDaysAgo === null ? KEEP_EVERYTHING : {}),
    ...settings,
    robots: (settings.robots || []).map((robot) => ({host: "", serial: "", name: "", enabled: true, ...robot})),
  }));
  const started = await startReady(program, [data]);
  const [address, email] = started.words;
  // Answers to scripting lines, one line each, in order (serve_fake_cloud.cpp lists them).
  const command = scriptLines(started.child, /^(DONE|LOG|FAILED)/);
  const get = async (route) => (await fetch(address + route)).json();
  assert.equal(email, ACCOUNT.email, "the fake cloud's account is the one seeded");
  assert.match(address, /^http:\/\/127\.0\.0\.1:\d+$/);
  return {
    address,
    folder,
    data,
    accountSerial: started.words.at(-1),
    // The JSON a GET of `route` answers.
    get,
    async config() {
      return get("/api/config");
    },
    // Scripts the fake robot: "refuse <command> <message>", "backups <JSON>", "sample <JSON>", "clear".
    async script(line) {
      await command(line);
    },
    // The commands the robot received since the last "clear": [{name, payload}].
    async robotLog() {
      return JSON.parse((await command("log")).slice(4));
    },
    async post(route, body) {
      const reply = await fetch(address + route, {method: "POST", headers: {"Content-Type": "application/json"},
        body: JSON.stringify(body)});
      return reply.json();
    },
    async stop() {
      await endProgram(started.child);
      fs.rmSync(folder, {recursive: true, force: true});
    },
  };
}

// The JSON bodies a page posts to `route`, in order, as the page sent them.
function capturePosts(page, route) {
  const bodies = [];
  page.on("request", (request) => {
    if (request.method() === "POST" && new URL(request.url()).pathname === route) {
      bodies.push(JSON.parse(request.postData() || "null"));
    }
  });
  return bodies;
}

// Serves the settings page with its inlined payload changed by `change(payload)`, for what a
// test machine cannot have (a trusted secure address, a Public network, no LAN address).
async function changePayload(page, change) {
  await page.route((url) => url.pathname === "/setup" || url.pathname === "/settings", async (route) => {
    const reply = await route.fetch();
    const html = await reply.text();
    const marker = "const PAGE = ";
    const start = html.indexOf(marker) + marker.length;
    const end = html.indexOf(";\nconst DEFAULT_PORT", start);
    const payload = JSON.parse(html.slice(start, end));
    change(payload);
    const written = JSON.stringify(payload).replace(/</g, "\\u003c").replace(/>/g, "\\u003e").replace(/&/g, "\\u0026");
    await route.fulfill({response: reply, body: html.slice(0, start) + written + html.slice(end)});
  });
}

// The ntfy and mail servers alert delivery reaches (tests/pages/alert_fakes.cpp): `settings`
// to seed a site with so its channels reach them, `received()` what each was sent.
async function startAlertFakes() {
  const program = process.env.CORVALE_ALERT_FAKES;
  assert.ok(program, "CORVALE_ALERT_FAKES names the fake delivery servers (CTest sets it)");
  const {child, words} = await startReady(program, []);
  const [ntfy, smtpPort, record] = words;
  return {
    settings: {ntfy_server: ntfy, smtp_host: "127.0.0.1", smtp_port: Number(smtpPort), smtp_tls: false},
    async received() {
      return (await fetch(record + "/received")).json();
    },
    async stop() {
      await endProgram(child);
    },
  };
}

// A site for one test, stopped afterwards whatever happens.
async function withSite(options, fn) {
  const site = await startSetupSite(options);
  try {
    await fn(site);
  } finally {
    await site.stop();
  }
}

// The settings page opened on section `id`, once it has drawn the alert settings it reads.
async function openSection(browser, site, id, prepare = null) {
  const opened = await openPage(browser, site.address + "/setup#" + id, {prepare});
  await opened.page.waitForSelector("#ruleRows input[data-rule]", {state: "attached"});
  return opened;
}

// A switch draws over its box, so a person clicks the switch: the box's label.
const flip = (page, selector) => page.locator(selector).locator("..").click();

// What the line `id` says once `action` is done: the line is emptied first, then read when it
// holds an outcome rather than a step on the way (those end in "…", as "Saving…", "Uploading…").
async function saidAfter(page, id, action) {
  await page.evaluate((line) => { document.getElementById(line).textContent = ""; }, id);
  await action();
  await page.waitForFunction((line) => {
    const text = document.getElementById(line).textContent;
    return text !== "" && !text.endsWith("\u2026");
  }, id);
  return page.textContent("#" + id);
}

module.exports = {ACCOUNT, startSetupSite, withSite, capturePosts, startAlertFakes, changePayload, openSection, flip,
  saidAfter};
