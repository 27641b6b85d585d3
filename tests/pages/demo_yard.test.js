// The live demo yard as scripts/run serves it, on free ports: the demo cloud (the robot
// maker's cloud played on loopback with its simulated robot, tools/demo/) and `corvale serve`
// signed in to the demo account and pointed at the demo cloud by its environment. In Chromium the
// agreement is accepted through its page, the map page of the simulated robot draws its
// grid, and the status says recording and connected, with more messages recorded as the
// robot goes on. Both programs are stopped at the end and the demo cloud answers no more.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {execFileSync} = require("node:child_process");
const {SKIP_REASON, browserTest, launchBrowser, openPage, pageErrors} = require("./browser.js");
const {answering, freePort, startProgram, startReady, stopChild} = require("./programs.js");

let folder;
let cloud;  // {child, url, ca, serial, email, password}
let service;
let base;

async function status() {
  const reply = await fetch(base + "/api/status");
  assert.equal(reply.status, 200);
  return reply.json();
}

test.before(async () => {
  if (SKIP_REASON) return;
  const program = process.env.CORVALE_PROGRAM;
  const demo = process.env.CORVALE_DEMO;
  assert.ok(program && demo, "CORVALE_PROGRAM and CORVALE_DEMO name the programs (CTest sets them)");
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "corvale-demo-yard-"));
  const env = {...process.env, CORVALE_DATA_DIR: folder, TZ: "UTC"};
  const db = path.join(folder, "corvale.db");
  execFileSync(program, ["simulate", "--start", "1754000000", "--out", path.join(folder, "session.jsonl"), "--db", db], {env, stdio: "pipe"});

  const started = await startReady(demo, ["--folder", folder, "--sign-in", folder]);
  const [url, ca, serial, email, ...password] = started.words;
  cloud = {child: started.child, url, ca, serial, email, password: password.join(" ")};
  assert.match(url, /^https:\/\/127\.0\.0\.1:\d+$/, "the demo cloud is on loopback");

  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  service = startProgram(program, ["serve", "--db", db, "--port", String(port), "--bind", "127.0.0.1"], {
    env: {...env, CORVALE_CLOUD_URL: url, CORVALE_CLOUD_CA: ca},
    stdio: ["ignore", "pipe", "inherit"],
  });
  await answering(base + "/api/status", 30000);
});

test.after(async () => {
  if (service) await stopChild(service);
  if (cloud) {
    assert.equal(await stopChild(cloud.child), 0, "the demo cloud stops cleanly");
    await assert.rejects(fetch(cloud.url + "/sdk/config"), "the demo cloud's API is closed");
  }
  if (folder) fs.rmSync(folder, {recursive: true, force: true});
});

browserTest("after the agreement the map shows the simulated robot recording live", async () => {
  const settings = JSON.parse(fs.readFileSync(path.join(folder, "config.json"), "utf8"));
  assert.equal(settings.yarbo_email, cloud.email, "signed in to the demo account");
  assert.ok(!JSON.stringify(settings).includes(cloud.url), "the demo cloud's address stays out of the settings");
  assert.ok(!JSON.stringify(settings).includes(cloud.ca), "so does its CA");

  const browser = await launchBrowser();
  try {
    const {page, problems} = await openPage(browser, base + "/");
    await page.waitForSelector("#doc");
    await page.evaluate(() => { document.getElementById("doc").style.height = "300px"; });
    await page.evaluate(() => { const d = document.getElementById("doc"); d.scrollTop = d.scrollHeight; });
    await page.waitForFunction(() => !document.getElementById("agree").disabled);
    await page.check("#agree");
    await Promise.all([page.waitForURL(base + "/"), page.click("#accept")]);

    await page.waitForSelector("#map rect.cell", {timeout: 60000});
    const cells = await page.$$eval("#map rect.cell", (rects) => rects.length);
    assert.ok(cells > 10, `the grid has ${cells} cells`);
    assert.equal(await page.evaluate(() => DATA.live), true, "served live");
    assert.match(await page.content(), new RegExp(cloud.serial));
    assert.deepEqual(pageErrors(problems), []);
  } finally {
    await browser.close();
  }

  let before = await status();
  const deadline = Date.now() + 30000;
  while (!(before.running && before.connected && before.messages > 0) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 200));
    before = await status();
  }
  assert.equal(before.running, true, JSON.stringify(before));
  assert.equal(before.connected, true, JSON.stringify(before));
  assert.equal(before.state, "recording", JSON.stringify(before));
  // The robot sends a status each second: the recording grows while the test watches.
  let later = before;
  while (later.messages <= before.messages && Date.now() < deadline + 30000) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    later = await status();
  }
  assert.ok(later.messages > before.messages, `${later.messages} messages after ${before.messages}`);
});

browserTest("a newcomer's settings page shows the recording's size and writes a backup to a folder", async () => {
  const target = fs.mkdtempSync(path.join(folder, "backups-"));
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    await page.addInitScript(() => { delete window.showDirectoryPicker; });  // the server's folder list
    await page.goto(base + "/setup#sStore");
    await page.waitForFunction(() => /samples across/.test(document.getElementById("storeCounts").textContent));
    const usage = await (await fetch(base + "/api/storage")).json();
    assert.ok(usage.fileBytes > 0 && usage.samples > 0, JSON.stringify(usage));
    assert.match(await page.textContent("#storeSize"), /^\d+(\.\d+)? (KB|MB|GB)$/);

    await page.click('#rail button[data-sec="sBackup"]');
    await page.check("#whereFolder");
    await page.evaluate((where) => { document.getElementById("backupFolder").value = where; }, target);
    await page.click("#browseBtn");
    await page.waitForFunction((where) => document.getElementById("folderPath").textContent === where, target);
    await page.click("#useFolder");
    await page.click("#makeBackup");
    await page.waitForFunction(() => /^Written to /.test(document.getElementById("backupSaid").textContent), null,
      {timeout: 60000});
    const written = fs.readdirSync(target).filter((name) => /^corvale-backup-.*\.zip$/.test(name));
    assert.equal(written.length, 1, fs.readdirSync(target).join(", "));
    assert.ok(fs.statSync(path.join(target, written[0])).size > 0);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});
