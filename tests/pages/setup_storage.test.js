// The settings page's Storage and Backup sections in Chromium over a running service on
// loopback with a recording made a day ago: the retention windows (a stored odd window
// shown as it is, the confirmation only for a new window, a save carrying only its two
// keys), the one-off deletion's preview, and a backup written through the server's folder
// list that the service itself reads back as a backup.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const {SKIP_REASON, browserTest, launchBrowser, openPage, pageErrors, realProblems, artifactPath} = require("./browser.js");
const {startSetupSite, capturePosts} = require("./setup_site.js");

let browser;
let site;

test.before(async () => {
  if (SKIP_REASON) return;
  browser = await launchBrowser();
  site = await startSetupSite({
    settings: {robots: [{serial: "SIMSTORE1"}], raw_retention_days: 1, recording_retention_days: 90},
    recordedSerial: "SIMSTORE1",
    recordedDaysAgo: 1,
  });
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

// No browser-side folder picker, so the page offers the server's list, as it always must.
function openWithoutPicker(url) {
  return openPage(browser, url, {prepare: (page) => page.addInitScript(() => { delete window.showDirectoryPicker; })});
}

browserTest("a stored one-day window shows as it is and survives the retention save, which sends only its keys", async () => {
  const {page, problems} = await openPage(browser, site.address + "/setup#sStore");
  const posts = capturePosts(page, "/api/config");
  await page.waitForFunction(() => /samples across/.test(document.getElementById("storeCounts").textContent));
  assert.equal(await page.inputValue("#rawDays"), "1");
  assert.equal(await page.$eval("#rawDays", (s) => s.selectedOptions[0].textContent), "1 day");
  assert.equal(await page.$eval("#rawDays", (s) => s.options.length), 8, "one option added at the end");
  assert.match(await page.textContent("#storeSize"), /^\d+(\.\d)? (KB|MB)$/);

  await site.post("/api/config", {stop_if_off_map: true, yarbo_email: "elsewhere@example.com"});
  let asked = 0;
  page.on("dialog", (dialog) => {
    asked += 1;
    dialog.accept();
  });
  await page.click("#saveRetention");
  await page.waitForFunction(() => /^Saved\./.test(document.getElementById("retentionSaid").textContent));
  assert.equal(asked, 0, "the stored windows again need no confirmation");
  assert.deepEqual(posts, [{recording_retention_days: 90, raw_retention_days: 1}]);
  const stored = await site.config();
  assert.equal(stored.raw_retention_days, 1);
  assert.equal(stored.stop_if_off_map, true);
  assert.equal(stored.yarbo_email, "elsewhere@example.com");
  assert.deepEqual(realProblems(problems), []);
  await page.close();
});

browserTest("the confirmation comes only for a new window above 0, and cancelling sends nothing", async () => {
  // The page's clock stands still, so the re-reads after a save never overwrite the line.
  const page = await browser.context.newPage();
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await page.goto(site.address + "/setup#sStore");
  const posts = capturePosts(page, "/api/config");
  const cases = [
    {window: "30", answer: false, asks: true, sends: false},
    {window: "0", answer: true, asks: false, sends: true},
    {window: "0", answer: true, asks: false, sends: true},   // now the stored one
    {window: "180", answer: true, asks: true, sends: true},
    {window: "180", answer: true, asks: false, sends: true}, // the stored one again
  ];
  for (const c of cases) {
    const sentBefore = posts.length;
    let question = null;
    const onDialog = (dialog) => {
      question = dialog.message();
      if (c.answer) dialog.accept();
      else dialog.dismiss();
    };
    page.on("dialog", onDialog);
    await page.selectOption("#recDays", c.window);
    await page.click("#saveRetention");
    if (c.sends) {
      await page.waitForFunction(() => document.getElementById("retentionSaid").textContent.startsWith("Saved"));
    } else {
      await page.waitForTimeout(200);  // a post would have left at once
      assert.equal(await page.textContent("#retentionSaid"), "");
    }
    page.off("dialog", onDialog);
    assert.equal(question !== null, c.asks, `window ${c.window}: asked ${question}`);
    if (c.asks) {
      assert.match(question, new RegExp("^Delete recordings older than " + c.window + " days, from now on\\?\\n\\nAnything already older"));
    }
    assert.equal(posts.length - sentBefore, c.sends ? 1 : 0, `window ${c.window}`);
    await page.evaluate(() => { document.getElementById("retentionSaid").textContent = ""; });
  }
  assert.equal((await site.config()).recording_retention_days, 180);
  await page.close();
});

browserTest("a preview older than every sample offers no delete button; everything counts them all", async () => {
  const {page} = await openPage(browser, site.address + "/setup#sStore");
  const previews = capturePosts(page, "/api/purge/preview");
  await page.selectOption("#purgeDays", "30");
  await page.click("#purgePreview");
  await page.waitForSelector("#purgeBox:not(.hidden)");
  assert.equal(await page.textContent("#purgeText"), "Nothing matches — there is no data that old.");
  assert.equal(await page.isHidden("#purgeGo"), true);

  await page.selectOption("#purgeDays", "");
  await page.click("#purgePreview");
  await page.waitForFunction(() => /permanently deletes/.test(document.getElementById("purgeText").textContent));
  assert.match(await page.textContent("#purgeText"),
    /^This permanently deletes [\d,]+ samples recorded up to \d{4}-\d\d-\d\d — that is everything Corvale has ever recorded\. There is no undo\.$/);
  assert.equal(await page.isVisible("#purgeGo"), true);
  await page.click("#purgeCancel");
  assert.equal(await page.isHidden("#purgeBox"), true);
  assert.deepEqual(previews, [{olderThanDays: 30, rawOnly: false}, {olderThanDays: null, rawOnly: false}]);
  await page.close();
});

browserTest("a backup written through the server's folder list is a backup the service reads", async () => {
  const target = fs.mkdtempSync(path.join(site.folder, "backups-"));
  fs.mkdirSync(path.join(target, "inner"));
  const {page, problems} = await openWithoutPicker(site.address + "/setup#sBackup");
  await page.waitForFunction(() => /^Roughly /.test(document.getElementById("backupEstimate").textContent));
  await page.check("#whereFolder");
  await page.click("#makeBackup");
  assert.equal(await page.textContent("#backupSaid"), "Press Browse and choose a folder first.");

  assert.equal(await page.getAttribute("#backupFolder", "readonly"), "", "typed only once chosen from the list");
  await page.evaluate((folder) => { document.getElementById("backupFolder").value = folder; }, target);
  await page.click("#browseBtn");
  await page.waitForSelector("#folderList:not(.hidden)");
  assert.match(await page.textContent("#folderHint"), /cannot open a folder dialog/);
  assert.equal(await page.textContent("#folderPath"), target);
  await page.click('#folderNames button:has-text("inner")');
  await page.waitForFunction((p) => document.getElementById("folderPath").textContent === p, path.join(target, "inner"));
  await page.click('#folderPlaces button:has-text("up a level")');
  await page.waitForFunction((p) => document.getElementById("folderPath").textContent === p, target);
  await page.click("#useFolder");
  assert.equal(await page.inputValue("#backupFolder"), target);
  assert.equal(await page.textContent("#folderHint"), "On the computer running Corvale.");
  await page.click("#makeBackup");
  await page.waitForFunction(() => /^Written to /.test(document.getElementById("backupSaid").textContent), null, {timeout: 30000});
  const written = fs.readdirSync(target).filter((name) => name.endsWith(".zip"));
  assert.equal(written.length, 1);
  assert.match(written[0], /^corvale-backup-/);
  assert.match(await page.textContent("#backupSaid"), new RegExp("^Written to " + path.join(target, written[0]).replace(/[.]/g, "\\.") + " \\(\\d"));

  // The service's own reader takes it as a backup with recordings.
  const reply = await fetch(site.address + "/api/restore", {method: "POST", headers: {"Content-Type": "application/zip"},
    body: fs.readFileSync(path.join(target, written[0]))});
  const answer = await reply.json();
  assert.equal(answer.ok, true, JSON.stringify(answer));
  assert.equal(answer.recordings, true);
  await page.screenshot({path: artifactPath("setup-backup.png"), fullPage: true});
  assert.deepEqual(pageErrors(problems), []);
  await page.close();
});

browserTest("a folder the service cannot write to cannot be chosen", async () => {
  const {page} = await openWithoutPicker(site.address + "/setup#sBackup");
  await page.check("#whereFolder");
  // Root may write almost anywhere; a read-only mount it may not.
  const readOnly = ["/proc/1", "/sys"].find((p) => {
    try { fs.accessSync(p, fs.constants.W_OK); return false; } catch (error) { return true; }
  });
  assert.ok(readOnly, "a folder nobody may write to");
  await page.evaluate((folder) => { document.getElementById("backupFolder").value = folder; }, readOnly);
  await page.click("#browseBtn");
  await page.waitForFunction(() => /\(cannot write here\)$/.test(document.getElementById("folderPath").textContent));
  assert.equal(await page.isDisabled("#useFolder"), true);
  await page.click("#useFolder", {force: true});
  assert.equal(await page.inputValue("#backupFolder"), readOnly, "nothing was chosen");
  assert.equal(await page.isVisible("#folderList"), true);
  await page.close();
});

browserTest("a folder the service refuses to list shows the service's reason", async () => {
  const {page} = await openWithoutPicker(site.address + "/setup#sBackup");
  await page.check("#whereFolder");
  await page.evaluate(() => { document.getElementById("backupFolder").value = "backups"; });
  await page.click("#browseBtn");
  await page.waitForFunction(() => /whole path/.test(document.getElementById("folderSaid").textContent));
  assert.equal(await page.textContent("#folderSaid"),
    "Give the folder's whole path, beginning with \"/\" or \"~/\": \"backups\" is not one.");
  await page.close();
});
