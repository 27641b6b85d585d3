// The scheduler page's copies of the engine's rules, on the table the engine's own test reads
// (scheduler_rules.json), and the page's week bars, clash marks and activity line.
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript} = require("./page_script.js");
const table = require("./scheduler_rules.json");

const rules = loadPageScript(["scheduler/rules.js"], [
  "toMinutes", "programDueOn", "parseDate", "inQuietHours", "dayBars", "barTooltip", "markClashes",
  "activitySummary", "programsSummary", "time12", "comingWhenText",
]);

test("a program runs on the days the engine says", () => {
  for (const row of table.dueOn) {
    assert.equal(rules.programDueOn(row.program, rules.parseDate(row.date)), row.due, JSON.stringify(row));
  }
});

test("quiet hours and times of day read as the engine reads them", () => {
  for (const row of table.quiet) {
    assert.equal(rules.inQuietHours(rules.toMinutes(row.time), row.curfew), row.quiet, JSON.stringify(row));
  }
  for (const [text, minutes] of table.minutes) assert.equal(rules.toMinutes(text), minutes, text);
  assert.equal(rules.time12("00:05"), "12:05 AM");
  assert.equal(rules.time12("12:30"), "12:30 PM");
  assert.equal(rules.time12("21:00"), "9:00 PM");
});

test("week bars: blocked, cut at quiet hours, overlapping, at least 15 minutes", () => {
  const quiet = {enabled: true, start: "21:00", end: "08:00"};
  const every = {id: "a", name: "Evening", enabled: true, days: [0], start: "20:00", plans: [1, 2]};
  const early = {id: "b", name: "Early", enabled: true, days: [0], start: "07:00", plans: [1]};
  const overlapping = [{id: "c", name: "C", enabled: true, days: [0], start: "10:00", plans: [3]},
                       {id: "d", name: "D", enabled: true, days: [0], start: "10:10", plans: [3]}];
  const monday = rules.parseDate("2026-06-01");
  const bars = structuredClone(rules.dayBars([every, early, ...overlapping], quiet, {"1": 60, "2": 60, "3": 5}, monday));
  const byId = Object.fromEntries(bars.map((bar) => [bar.programId, bar]));
  assert.equal(byId.a.end, 21 * 60);
  assert.equal(byId.a.docks, true);
  assert.match(rules.barTooltip(byId.a), /^Evening · 8:00 PM · ~2h 0m \(docks at quiet hours\)$/);
  assert.equal(byId.b.blocked, true);
  assert.match(rules.barTooltip(byId.b), /\(blocked by quiet hours\)$/);
  assert.equal(byId.c.minutes, 15);
  assert.equal(byId.c.overlap, true);
  assert.equal(byId.d.overlap, true);
  assert.equal(rules.dayBars([every], quiet, {}, rules.parseDate("2026-06-02")).length, 0);
  const interval = {id: "e", name: "Thirds", enabled: true, every: 3, anchor: "2026-06-04", start: "09:00", plans: [1]};
  const week = ["2026-06-04", "2026-06-05", "2026-06-06", "2026-06-07", "2026-06-08", "2026-06-09", "2026-06-10"];
  const shown = week.filter((day) => rules.dayBars([interval], null, {}, rules.parseDate(day)).length);
  assert.deepEqual(shown, ["2026-06-04", "2026-06-07", "2026-06-10"]);
  assert.equal(structuredClone(rules.dayBars([interval], null, {}, rules.parseDate("2026-06-04")))[0].every, 3);
});

test("a coming run that starts while an earlier one is out clashes with the latest of them", () => {
  const programs = [{id: "a", name: "A", plans: [1]}, {id: "b", name: "B", plans: [1]}, {id: "c", name: "C", plans: [1]}];
  const rows = [{programId: "a", name: "A", when: "2026-06-01T09:00:00"},
                {programId: "b", name: "B", when: "2026-06-01T09:20:00"},
                {programId: "c", name: "C", when: "2026-06-01T09:30:00"},
                {programId: "a", name: "A", when: "2026-06-02T09:00:00"}];
  const marked = structuredClone(rules.markClashes(rows, programs, {"1": 40}));
  assert.deepEqual(marked.map((row) => row.clashesWith), [null, "A", "B", null]);
});

test("the folded activity line leads with the worst event", () => {
  const now = new Date(2026, 5, 1, 12, 0);
  const history = [];
  for (let i = 0; i < 10; i += 1) history.push({type: "started", text: "Started “Front”.", ts: "2026-06-01T10:00:00"});
  history.push({type: "lost", text: "Lost   track of the robot\nwhile mowing.", ts: "2026-05-31T10:00:00"});
  const line = structuredClone(rules.activitySummary(history, now));
  assert.equal(line.text, "1 problem in the last 11 · Sunday, May 31, 10:00 AM · Lost track of the robot while mowing.");
  assert.equal(line.tone, "bad");
  assert.deepEqual(structuredClone(rules.activitySummary([], now)), {text: "nothing yet", tone: ""});
  assert.equal(rules.programsSummary([{enabled: true, every: 2}, {enabled: false}]), "2 programs, 1 on · 1 on an interval");
});

test("a coming run says its date once: beside the moment within the week, inside it after", () => {
  const now = new Date(2026, 11, 17, 11, 0);  // a Thursday morning, local time
  const at = (day, hour, minute) => new Date(2026, 11, day, hour, minute).getTime();
  assert.equal(rules.comingWhenText(at(17, 15, 0), now), "Today, 3:00 PM · Dec 17");
  assert.equal(rules.comingWhenText(at(21, 10, 30), now), "Mon, 10:30 AM · Dec 21");
  // Under 7 days of hours away, but a week of calendar days: the moment carries the date.
  assert.equal(rules.comingWhenText(at(24, 10, 30), now), "Thursday, Dec 24, 10:30 AM");
  assert.equal(rules.comingWhenText("not a time", now), "");
});

