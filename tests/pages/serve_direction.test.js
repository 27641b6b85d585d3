// Mowing direction through the running service (tests/pages/serve_fake_mower.cpp: `serve` on a
// fake clock over a robot that mows): the owner switches it on on the scheduler page, the robot
// mows its two areas over three runs, the service learns how each area's setting lies on the
// ground, lines the areas up and turns the master area on after each of its mows, writing every
// angle to the robot with read-back, and the direction card shows what the robot mows; then the
// owner undoes it and each area gets its own angle back.
const assert = require("node:assert/strict");
const {browserTest, openPage, pageErrors} = require("./browser.js");
const {mowerSite} = require("./mower_site.js");

const NORTH_OFFSET = 53;  // the service's default: the compass bearing of the robot frame's north
const square = (x0) => [{x: x0, y: 0}, {x: x0 + 10, y: 0}, {x: x0 + 10, y: 10}, {x: x0, y: 10}];
// Two 10 m squares and a plan of both; each area stripes along its setting plus its own constant,
// which the service is never told and has to learn from the routes the robot plans. With no
// stored map the service counts a master's mow once 50 m2 of it were cut; an 8 m square measured
// 51-57 m2, so one reading lost under load left a mow uncounted.
const YARD = {
  start: Date.UTC(2026, 5, 1, 8, 50) / 1000,
  map: {areas: [{id: 3, name: "Front", range: square(0)}, {id: 9, name: "Back", range: square(12)}],
        allchargingData: [{id: 1, name: "Dock", range: [{x: 0, y: -1.5, phi: 1.57}]}]},
  plans: [{id: 1, name: "Whole yard", areaIds: [3, 9], enable_self_order: false}],
  angles: {3: -20, 9: 30},
  constants: {3: 25, 9: 70},
  settings: {scheduling_enabled: true, yarbo_schedules_cleared: true},
};

const site = mowerSite(YARD);

const fold = (x) => ((x % 180) + 180) % 180;
// Degrees between two stripe axes.
const apart = (a, b) => Math.min(fold(a - b), 180 - fold(a - b));
// The compass bearing of stripes along a robot-frame axis (atan2(dx, dy), x to the west).
const compassOf = (axis) => fold(NORTH_OFFSET - axis);
// The axis an area's stripes take for a setting.
const axisFor = (id, angle) => fold(fold(angle) + YARD.constants[id]);

const robot = (line) => site.robot(line);
const post = (path, body) => site.post(path, body);

// One run of the plan, started the way the owner's Start button does, then the rest of the
// hour on the dock, in which the service's passes over the recording come round. The robot as
// it docked, and `writes`: how many area settings the service wrote since the run before, each
// of which it has to have read back.
async function run() {
  await post("/api/control/start-plan", {planId: 1});
  const lived = [await robot("until mowing 60"), await robot("until docked 3000 5"), await robot("live 900 5")];
  const params = lived.flatMap((r) => r.commands).filter((c) => c.endsWith("_mower_area_params"));
  const writes = params.filter((c) => c.startsWith("save_")).length;
  const unread = params.filter((c, i) => c.startsWith("save_") && params[i + 1] !== "read_mower_area_params");
  assert.equal(unread.length, 0, "every write is read back: " + params.join(" "));
  return {...lived[1], writes};
}

async function openScheduler() {
  const {page, problems} = await openPage(site.browser, site.address + "/scheduler");
  page.on("dialog", (dialog) => dialog.accept());
  await page.waitForSelector(".area-tick");
  return {page, problems};
}

async function toastSays(page, pattern) {
  await page.waitForFunction((source) => new RegExp(source).test(document.getElementById("toast").textContent),
                             pattern.source, {timeout: 15000});
}

// What the page shows for an area: its chip beside its name.
async function chip(page, name) {
  return page.locator(".area-tick", {hasText: name}).locator(".chip").textContent();
}

// The page's own words for a compass bearing, as its dial and chips print it.
async function shown(page, compass) {
  return page.evaluate((c) => dialTexts(c).main, compass);
}

browserTest("the service learns each area's stripes, keeps them in line run after run, and undoes it", async () => {
  await robot("live 60");
  let {page, problems} = await openScheduler();
  await page.locator('label.sw:has([aria-label="Keep every area pointing the same way"])').click();
  await toastSays(page, /^Mowing direction is on\.$/);
  await page.selectOption("#directionMaster", {label: "Front"});
  await page.click('button[data-step="20"]');
  await page.click("text=Save direction •");
  // No direction yet: neither area has been seen mowing.
  await toastSays(page, /^Direction saved\. 2 zone\(s\) will line up after their first mow\.$/);
  assert.equal(await chip(page, "Front"), "1st mow");
  assert.deepEqual(pageErrors(problems), []);
  await page.close();
  // A minute for the service's passes over the recording to come round once switched on: they
  // learn from what the robot planned at most every quarter of an hour.
  await robot("live 60");

  // Run 1: each area stripes its own way; the service only watches.
  const first = await run();
  assert.equal(apart(first.areas[3].axis, 5), 0);
  assert.equal(apart(first.areas[9].axis, 100), 0);
  assert.deepEqual([first.areas[3].angle, first.areas[9].angle], [-20, 30], "nothing written before it knows");
  assert.equal(first.writes, 0);
  ({page, problems} = await openScheduler());
  // Learned: each chip reads the way that area was seen to stripe.
  assert.equal(await chip(page, "Front"), await shown(page, compassOf(first.areas[3].axis)));
  assert.equal(await chip(page, "Back"), await shown(page, compassOf(first.areas[9].axis)));
  await page.close();

  // Run 2: before it starts the service lines Back up with the way Front stripes now; Front's
  // mow then turns Front on by the step for its next run.
  const second = await run();
  assert.ok(apart(second.areas[9].axis, second.areas[3].axis) <= 1, JSON.stringify(second.areas));
  assert.equal(apart(second.areas[3].axis, first.areas[3].axis), 0, "the master keeps its own until it has mowed");
  const frontNext = axisFor(3, second.areas[3].angle);
  assert.ok(second.writes >= 2, "Back lined up and Front turned: " + second.writes);
  assert.ok(Math.abs(apart(frontNext, second.areas[3].axis) - 20) <= 1, JSON.stringify(second.areas));
  ({page, problems} = await openScheduler());
  assert.equal(await page.textContent("#dialMain"), await shown(page, compassOf(second.areas[9].axis)));
  assert.equal(await chip(page, "Front"), await shown(page, compassOf(frontNext)));
  const [now, next] = [compassOf(second.areas[3].axis), compassOf(frontNext)];
  assert.ok((await page.textContent("#body")).includes(
      `Every area is cutting at ${await shown(page, now)} — the angle Front last cut. When Front next finishes a ` +
      `run it cuts at ${await shown(page, next)} and the rest of the property moves to match.`));
  await page.close();

  // Run 3: Front mows its turned stripes, Back follows it for the run after.
  const third = await run();
  assert.ok(apart(third.areas[3].axis, frontNext) <= 0.5, JSON.stringify(third.areas));
  assert.ok(apart(axisFor(9, third.areas[9].angle), third.areas[3].axis) <= 1, JSON.stringify(third.areas));
  assert.ok(Math.abs(apart(axisFor(3, third.areas[3].angle), third.areas[3].axis) - 20) <= 1);
  ({page, problems} = await openScheduler());
  assert.equal(await page.textContent("#dialMain"), await shown(page, compassOf(third.areas[3].axis)));

  await page.click("text=Undo & turn off");
  await toastSays(page, /^2 area\(s\) restored\. Mowing direction is off\.$/);
  const after = await robot();
  assert.deepEqual([after.areas[3].angle, after.areas[9].angle], [-20, 30]);
  assert.equal(await page.locator("text=Undo & turn off").count(), 0);
  assert.equal(await page.evaluate(() => state.payload.stripeway.enabled), false);
  // Off, the next run starts with each area as the owner had it.
  await post("/api/control/start-plan", {planId: 1});
  const fourth = await robot("until mowing 60");
  assert.deepEqual([fourth.areas[3].angle, fourth.areas[9].angle], [-20, 30]);
  assert.deepEqual([fourth.areas[3].axis, fourth.areas[9].axis], [first.areas[3].axis, first.areas[9].axis]);
  await robot("until docked 3000 5");

  // Switched on again, it starts afresh from Front's own stripes: neither the turns of before nor
  // Front's mow while it was off move Front.
  await page.reload();
  await page.locator('label.sw:has([aria-label="Keep every area pointing the same way"])').click();
  await toastSays(page, /^Mowing direction is on\.$/);
  const again = await robot("live 120 5");
  assert.equal(again.areas[3].angle, -20);
  assert.ok(apart(axisFor(9, again.areas[9].angle), first.areas[3].axis) <= 1, JSON.stringify(again.areas));
  assert.deepEqual(pageErrors(problems), []);
});
