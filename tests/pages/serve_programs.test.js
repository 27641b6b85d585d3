// A weekly program through the running service (tests/pages/serve_fake_mower.cpp: `serve` on a
// fake clock over a robot that mows): the owner hands scheduling to Corvale on the scheduler
// page, the program fires at its time and the robot mows its plan, a second program due while
// it runs stands aside, the run is measured, and the page's next run moves on a week; then the
// measured run makes a clash of the two, and quiet hours keep the robot on its dock and call it
// home.
const assert = require("node:assert/strict");
const {browserTest, openPage, pageErrors} = require("./browser.js");
const {mowerSite} = require("./mower_site.js");

const START = Date.UTC(2026, 5, 1, 8, 50) / 1000;  // a Monday, 08:50 (the tests run in UTC)
// One 20 m square lawn, a plan of it that takes the robot over half an hour, and one of the
// maker's own schedules still on.
const YARD = {
  start: START,
  map: {areas: [{id: 4, name: "Lawn", range: [{x: 0, y: 0}, {x: 20, y: 0}, {x: 20, y: 20}, {x: 0, y: 20}]}],
        allchargingData: [{id: 1, name: "Dock", range: [{x: 0, y: -1.5, phi: 1.57}]}]},
  plans: [{id: 1, name: "Lawn", areaIds: [4], enable_self_order: false}],
  schedules: [{id: 7, name: "Weekdays", enable: true}, {id: 8, name: "Spare", enable: false}],
};

const site = mowerSite(YARD);

const robot = (line) => site.robot(line);
const post = (action, body, status) => site.post("/api/scheduler/" + action, body, status);

async function payload() {
  return (await fetch(site.address + "/api/scheduler")).json();
}

// The scheduler page as the owner sees it at the service's time.
async function openScheduler(now) {
  const {page, problems} = await openPage(site.browser, site.address + "/scheduler",
                                          {prepare: (p) => p.clock.setFixedTime(now * 1000)});
  return {page, problems};
}

async function nextRun(page) {
  await page.waitForSelector(".card.next h2");
  return [await page.textContent(".card.next .tag"), await page.textContent(".card.next h2")];
}

const clockText = (seconds) => new Date(seconds * 1000).toISOString().slice(11, 16);

browserTest("a program fires, runs, is measured and moves on; a clash and quiet hours stop a start", async () => {
  let {page, problems} = await openScheduler((await robot("live 10")).now);
  await page.click("#enableBtn");
  await page.waitForFunction(() => /Turned off 1 Yarbo schedule\./.test(document.getElementById("toast").textContent));
  assert.deepEqual((await robot()).schedules.map((s) => s.enable), [false, false]);
  // Unmeasured, the plan counts as 22 minutes: the two programs do not overlap on paper.
  const morning = (await post("program", {name: "Morning", days: [0], start: "09:00", plans: [1]})).programId;
  const second = {name: "Second pass", days: [0], start: "09:25", plans: [1]};
  second.id = (await post("program", second)).programId;
  await page.reload();
  assert.deepEqual(await nextRun(page), ["Next run", "Today, 9:00 AM"]);
  assert.deepEqual(pageErrors(problems), []);
  await page.close();

  // At its time the program takes the robot and starts its plan.
  const out = await robot("until mowing 900 5");
  assert.equal(clockText(out.now), "09:00");
  assert.equal(out.plan, 1);
  assert.deepEqual(out.commands.filter((c) => c === "get_controller" || c === "start_plan").slice(-2),
                   ["get_controller", "start_plan"]);
  ({page, problems} = await openScheduler(out.now));
  assert.deepEqual(await nextRun(page), ["Running now", "Morning"]);
  await page.close();

  // The second program comes due while the first still mows: it stands aside.
  const later = await robot("live 1560 5");
  assert.equal(clockText(later.now), "09:26");
  assert.equal(later.doing, "mowing");
  assert.ok(!later.commands.includes("start_plan"), later.commands.join(" "));
  const home = await robot("until docked 5000 5");
  await robot("live 120 5");
  const after = await payload();
  assert.deepEqual(after.history.map((e) => e.text), [
    "“Morning” complete.",
    "Finished “Lawn”.",
    "“Second pass” was due, but “Morning” was still running. It will run at its next scheduled time.",
    "Started “Morning” (“Lawn”).",
  ]);
  // Measured: the time the robot was out, to the half minute.
  assert.deepEqual(after.learnedPlans, ["1"]);
  const worked = after.planWorkings["1"];
  assert.equal(worked.runs, 1);
  assert.ok(Math.abs(worked.mowingS - (home.now - out.now)) <= 30, JSON.stringify(worked));
  const minutes = after.planMinutes["1"];
  assert.equal(minutes, Math.round(worked.mowingS / 60));
  assert.ok(minutes > 22, "the run took longer than the plan's first estimate");
  ({page, problems} = await openScheduler(home.now));
  assert.deepEqual(await nextRun(page), ["Next run", "Monday, Jun 8, 9:00 AM"]);
  assert.deepEqual(pageErrors(problems), []);
  await page.close();

  // Measured, the two programs overlap.
  const clash = await post("program", second, 400);
  assert.equal(clash.error, `This clashes with “Morning”. On 2026-06-01 they overlap: yours starts at 09:25 and ` +
               `runs about ${minutes} minutes, “Morning” starts at 09:00 and runs about ${minutes}. Yarbo can ` +
               "only mow one job at a time and does not queue the other, so one of them would not run that day. " +
               "Change a start time, shorten one of them, or turn the other off.");
  assert.equal((await payload()).programs.find((p) => p.id === second.id).start, "09:25", "nothing stored");

  // Quiet hours: no start, and a run under way is called home when they begin.
  await post("settings", {curfew: {enabled: true, start: "09:00", end: "11:00"}});
  const refused = await post("run-now", {id: morning}, 400);
  assert.equal(refused.error, "It is quiet hours — the curfew blocks any start.");
  const still = await robot("live 60 5");
  assert.equal(still.doing, "docked");
  assert.ok(!still.commands.includes("start_plan"), still.commands.join(" "));
  const begins = Math.floor((still.now + 180) / 60) * 60;
  await post("settings", {curfew: {enabled: true, start: clockText(begins), end: "23:00"}});
  await post("run-now", {id: morning});
  assert.equal((await robot("until mowing 60")).plan, 1);
  const called = await robot("until docked 900 5");
  assert.ok(called.now > begins && called.now < begins + 300, `docked at ${clockText(called.now)}`);
  assert.ok(called.commands.includes("cmd_recharge"), called.commands.join(" "));
  assert.equal((await payload()).history[0].text, "Quiet hours reached, so the robot is going back to the dock.");
});
