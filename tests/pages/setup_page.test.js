// The settings page's frame and Recording section in Chromium over a running service on
// loopback (serve with the fake robot cloud): the section rail and its remembered section,
// the theme, the general save sending only its own keys, and the restart wait under the
// page's own clock. The service routes get canned answers there, so a slow restart is staged
// without restarting anything.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser, openPage, pageErrors, realProblems, artifactPath} = require("./browser.js");
const {withSite, capturePosts, flip, saidAfter} = require("./setup_site.js");

let browser;

test.before(async () => {
  if (SKIP_REASON) return;
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
});

async function visibleSection(page) {
  return page.$$eval("main > section.sec", (sections) =>
    sections.filter((s) => !s.classList.contains("hidden")).map((s) => s.id));
}

browserTest("the fragment wins over the remembered section, and an unknown one shows Your Yarbo", async () => {
  await withSite({}, async (site) => {
    const {page, problems} = await openPage(browser, site.address + "/setup");
    assert.deepEqual(await visibleSection(page), ["sRobot"]);
    await page.click('#rail button[data-sec="sRec"]');
    assert.deepEqual(await visibleSection(page), ["sRec"]);
    assert.equal(new URL(page.url()).hash, "#sRec");
    assert.equal(await page.evaluate(() => localStorage.getItem("cv-setup-sec")), "sRec");
    assert.equal(await page.getAttribute('#rail button[data-sec="sRec"]', "aria-current"), "true");
    assert.equal(await page.getAttribute('#rail button[data-sec="sRobot"]', "aria-current"), "false");

    const cases = [
      {url: "/setup", shown: "sRec"},           // the remembered one
      {url: "/setup#sStore", shown: "sStore"},  // the fragment wins
      {url: "/settings#sSoft", shown: "sSoft"},
      {url: "/setup#nowhere", shown: "sRobot"}, // an unknown fragment
    ];
    for (const c of cases) {
      const opened = await openPage(browser, site.address + c.url);
      assert.deepEqual(await visibleSection(opened.page), [c.shown], c.url);
      assert.deepEqual(realProblems(opened.problems), [], c.url);
      await opened.page.close();
    }
    // Storage refused: the page still opens on the fragment's section, and the rail works.
    const refused = await openPage(browser, site.address + "/setup#sRec", {refuseStorage: true});
    assert.deepEqual(await visibleSection(refused.page), ["sRec"]);
    await refused.page.click('#rail button[data-sec="sRobot"]');
    assert.deepEqual(await visibleSection(refused.page), ["sRobot"]);
    assert.deepEqual(pageErrors(refused.problems), []);

    assert.equal(await page.textContent("#themeLabel"), "Dark");
    await page.click("#themeToggle");
    assert.equal(await page.getAttribute("html", "data-theme"), "light");
    assert.equal(await page.textContent("#themeLabel"), "Light");
    assert.equal(await page.evaluate(() => localStorage.getItem("corvale-theme")), "light");
    assert.deepEqual(realProblems(problems), []);
  });
});

browserTest("Save settings sends only its own keys, so a change made elsewhere survives it", async () => {
  await withSite({settings: {robots: [{serial: "SNSAVE01"}]}}, async (site) => {
    const {page, problems} = await openPage(browser, site.address + "/setup#sRec");
    const posts = capturePosts(page, "/api/config");
    assert.equal(await page.inputValue("#cellSize"), "4.9", "1.5 m shows as 4.9 feet");
    // Changed through other routes while the page is open.
    await site.post("/api/config", {stop_if_off_map: true, wall_show_radar: true, yarbo_email: "new@example.com",
      intro_acknowledged: false, fall_step: 0.75});

    await page.click("details.adv summary");
    await page.fill("#port", "");
    await page.fill("#cellSize", "");
    await flip(page, "#keepRaw");
    assert.equal(await page.isChecked("#keepRaw"), false);
    assert.equal(await saidAfter(page, "saveRecSaid", () => page.click("#saveRec")), "Saved.");

    assert.equal(posts.length, 1);
    assert.deepEqual(Object.keys(posts[0]).sort(),
      ["auto_start", "auto_update", "cell_size", "data_saver", "fault_min_seconds", "https_port", "idle_interval_s", "keep_awake", "keep_raw",
        "port", "trusted_https"]);
    assert.equal(posts[0].port, 8477, "a cleared port saves 8477");
    assert.ok(Math.abs(posts[0].cell_size - 1.524) < 1e-9, `a cleared detail saves 5 feet, got ${posts[0].cell_size}`);
    const stored = await site.config();
    assert.equal(stored.keep_raw, false);
    assert.equal(stored.stop_if_off_map, true);
    assert.equal(stored.wall_show_radar, true);
    assert.equal(stored.yarbo_email, "new@example.com");
    assert.equal(stored.intro_acknowledged, false);
    assert.equal(stored.fall_step, 0.75);
    // The copy is in step with what was saved.
    assert.equal(await page.evaluate(() => SETTINGS.keep_raw), false);
    assert.equal(await page.evaluate(() => JSON.stringify(PAGE).includes("has_yarbo_password")), true);
    assert.equal(await page.evaluate(() => JSON.stringify(PAGE).includes("correct horse")), false);
    assert.deepEqual(realProblems(problems), []);
  });
});

browserTest("a slow restart waits three minutes before it says so", async () => {
  await withSite({}, async (site) => {
    const page = await browser.context.newPage();
    await page.clock.install();
    let restarted = false;
    await page.route("**/api/service", (route) => {
      if (restarted) return route.abort();
      return route.fulfill({json: {bootNote: "Starts at boot.", autostart: true, canRestart: true}});
    });
    await page.route("**/api/service/restart", (route) => {
      restarted = true;
      return route.fulfill({json: {ok: true, message: "", slow: true}});
    });
    await page.goto(site.address + "/setup#sRec");
    await page.waitForFunction(() => !document.getElementById("restartBtn").disabled);
    assert.equal(await page.textContent("#bootNote"), "Starts at boot.");
    assert.equal(await page.isChecked("#bootSwitch"), true);
    // The page's clock stands still from here but for the test's own steps: a busy machine
    // must not add a second to the count.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    page.once("dialog", (dialog) => dialog.accept());
    await page.click("#restartBtn");
    await page.waitForSelector("#waitPanel:not(.hidden)");
    assert.equal(await page.textContent("#waitTitle"), "Corvale is restarting");
    await page.clock.runFor(65000);
    assert.equal(await page.textContent("#waitElapsed"), "Waiting 1m 5s");
    assert.equal(await page.getAttribute("#waitPanel", "class"), "waitpanel");
    await page.clock.runFor(120000);
    await page.waitForSelector("#waitPanel.is-late");
    assert.equal(await page.textContent("#waitTitle"), "It has not come back yet");
    assert.match(await page.textContent("#waitText"), /has not answered for 3 minutes/);
    assert.match(await page.textContent("#waitElapsed"), /^Took 18\ds$/);
    assert.equal(await page.isDisabled("#restartBtn"), false);
    await page.screenshot({path: artifactPath("setup-restart-late.png"), fullPage: true});
    await page.close();
  });
});
