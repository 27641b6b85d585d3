// The season page's rules and words, loaded as the page runs them: the pickers' ladders, snap
// and the next step, which zones are cut at the step, the line under the bar, the ages of cuts
// and the counted messages.
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript} = require("./page_script.js");

const words = loadPageScript(
  ["shared/text.js", "season/words.js"],
  ["heightText", "ladder", "rungLabel", "snap", "nextStep", "pickedValue", "atStep", "tally", "progressLine",
   "setLabel", "restoreLabel", "cutPill", "zoneNote", "cutAge", "settingLine", "setResult", "restoreResult"],
);
const plain = (value) => structuredClone(value);

test("ladders run every tenth of an inch, or round centimetres, in the season's direction", () => {
  const inches = plain(words.ladder(0.8, 4.0, false, -1));
  assert.equal(inches.length, 33);
  assert.deepEqual([inches[0], inches[1], inches[13], inches.at(-1)], [4.0, 3.9, 2.7, 0.8]);
  assert.deepEqual(plain(words.ladder(0.8, 4.0, false, 1)), inches.slice().reverse(), "spring climbs");

  const metric = plain(words.ladder(0.8, 4.0, true, -1));
  assert.deepEqual(metric.slice(0, 3), [4.0, 3.937, 3.740], "the top, then 10.0 cm and 9.5 cm");
  assert.deepEqual(metric.slice(-2), [0.984, 0.8], "2.5 cm, then the bottom");
  assert.equal(metric.length, 1 + 16 + 1);
  assert.equal(words.heightText(metric[1], true), "10.0 cm");
  assert.equal(words.heightText(3.55, false), "3.5 in", "halves to even");

  assert.equal(words.rungLabel(2.6, false, 2.7), "2.6 in \u00b7 low");
  assert.equal(words.rungLabel(2.7, false, 2.7), "2.7 in");
});

test("a height snaps to the nearest rung and the next step moves one step and stays in range", () => {
  const fall = words.ladder(0.8, 4.0, false, -1);
  const spring = words.ladder(0.8, 4.0, false, 1);
  assert.equal(words.snap(3.04, fall), 3.0);
  assert.equal(words.snap(3.25, [3.5, 3.0]), 3.5, "a tie takes the first");
  const metric = words.ladder(0.8, 4.0, true, -1);
  const cases = [
    [3.0, -1, false, fall, 2.8], [3.0, 1, false, spring, 3.2], [0.8, -1, false, fall, 0.8], [4.0, 1, false, spring, 4.0],
    [3.937, -1, true, metric, 3.740], [0.9, -1, true, metric, 0.8],
  ];
  for (const [step, direction, metricUnits, rungs, next] of cases) {
    assert.equal(words.nextStep(step, direction, metricUnits, rungs, 0.8, 4.0), next, step + " " + direction);
  }
});

test("a picked height sends only a change, and the blank start clears a set start", () => {
  const cases = [["3.2", 3.0, null, 3.2], ["3.0", 3.0, null, null], ["3.005", 3.0, null, null], ["x", 3.0, null, null],
    ["", null, null, null], ["2.5", null, null, 2.5], ["", 3.5, 0, 0], ["", null, 0, null], ["3.5", 3.5, 0, null]];
  for (const [text, stored, blank, sent] of cases) {
    assert.equal(words.pickedValue(text, stored, blank), sent, JSON.stringify([text, stored, blank]));
  }
});

test("only included zones whose last cut was at the step count as done", () => {
  const zones = [
    {id: 1, cutAt: 3.55, included: true},   // within 0.05 of 3.6
    {id: 2, cutAt: 3.5, included: true},
    {id: 3, cutAt: null, included: true},
    {id: 4, cutAt: 3.6, included: false},
  ];
  const counts = words.tally(zones, 3.6);
  assert.deepEqual(plain(counts.done.map((z) => z.id)), [1]);
  assert.deepEqual(plain(counts.todo.map((z) => z.id)), [2, 3]);
  assert.equal(counts.leftOut, 1);
  assert.equal(counts.percent, 33);
  assert.equal(words.tally(zones, null).percent, 0, "no step: nothing done");
  assert.equal(words.atStep({cutAt: 3.6}, null), false);
  assert.equal(words.tally([], 3.6).percent, 0);
});

test("the line under the bar asks for a step, waits for a first cut, then counts", () => {
  const zones = [{id: 1, cutAt: 3.0, included: true}, {id: 2, cutAt: 3.4, included: true},
    {id: 3, cutAt: 3.0, included: true}, {id: 4, cutAt: null, included: false}];
  const reply = {step: 3.0, everRecorded: true, completeAt: 0.75, metric: false, zones};
  assert.deepEqual(plain(words.progressLine({...reply, step: null}, "up")),
    {bold: "", text: "Pick the height you are working up to, and this will show you which zones have reached it.",
      muted: ""});
  assert.equal(words.progressLine({...reply, everRecorded: false}, "down").text,
    "Nothing has finished a cut yet. Corvale marks a zone once a mow covers 75% of it, so the first marks appear " +
    "after your next mow.");
  assert.deepEqual(plain(words.progressLine(reply, "down")),
    {bold: "2 of 3 zones", text: " cut at 3.0 in. 1 still to do.", muted: "1 zone not included."});
  const allDone = {...reply, zones: [zones[0], {...zones[3], included: true, cutAt: 3.0}, {...zones[3]}, {...zones[3], id: 5}]};
  assert.deepEqual(plain(words.progressLine(allDone, "down")),
    {bold: "2 of 2 zones", text: " cut at 3.0 in.", muted: "2 zones not included."});
});

test("buttons and the zone columns say what is left", () => {
  assert.equal(words.setLabel(1, "3.0 in"), "Set the remaining zone to 3.0 in");
  assert.equal(words.setLabel(4, "3.0 in"), "Set the 4 remaining zones to 3.0 in");
  assert.equal(words.restoreLabel(1, "3.5 in"), "Put the zone back to 3.5 in");
  assert.equal(words.restoreLabel(3, ""), "Put all 3 zones back to where they started");
  assert.equal(words.restoreLabel(1, ""), "Put the zone back to where it started");

  const pills = [
    [{cutTs: null, cutAt: null}, {text: "not cut yet", kind: "none"}],
    [{cutTs: 100, cutAt: null}, {text: "height not recorded", kind: "unknown"}],
    [{cutTs: 100, cutAt: 3.0}, {text: "3.0 in", kind: "good"}],
    [{cutTs: 100, cutAt: 3.4}, {text: "3.4 in", kind: "todo"}],
  ];
  for (const [zone, pill] of pills) assert.deepEqual(plain(words.cutPill(zone, 3.0, false)), pill, JSON.stringify(zone));
  assert.equal(words.cutPill({cutTs: 100, cutAt: 3.0}, 3.0, true).text, "7.6 cm");

  assert.equal(words.zoneNote({cutAt: 3.0, peak: 0.9}, 3.0, 0.75), "");
  assert.equal(words.zoneNote({cutAt: 3.4, peak: 0.62}, 3.0, 0.75), "stopped at 62%");
  assert.equal(words.zoneNote({cutAt: 3.4, peak: 0.8}, 3.0, 0.75), "still to do");
  assert.equal(words.zoneNote({cutAt: null, peak: null}, 3.0, 0.75), "still to do");
});

test("a cut's age counts calendar days between local midnights", () => {
  // The tests run with TZ=UTC.
  const now = new Date(2026, 9, 15, 8, 30);  // 15 Oct, 08:30
  const at = (day, hour, minute) => new Date(2026, 9, day, hour, minute).getTime() / 1000;
  const cases = [[at(15, 7, 5), "today, 7:05"], [at(14, 23, 50), "yesterday, 23:50"], [at(13, 9, 0), "2 days ago"],
    [at(9, 12, 0), "6 days ago"], [at(8, 12, 0), "Oct 8"], [null, ""]];
  for (const [ts, text] of cases) assert.equal(words.cutAge(ts, now), text, String(ts));
});

test("the messages of the writes count their zones", () => {
  assert.equal(words.settingLine(1), "Setting 1 zone...");
  assert.equal(words.settingLine(3), "Setting 3 zones...");
  assert.deepEqual(plain(words.setResult({set: [1], failed: []})), {text: "1 zone set.", bad: false});
  assert.deepEqual(plain(words.setResult({set: [1, 3], failed: [{id: 2, error: "area busy"}]})),
    {text: "2 set, 1 would not take. area busy", bad: true});
  assert.deepEqual(plain(words.restoreResult({restored: [1, 2], unknown: [3], failed: []})),
    {text: "2 zones put back. 1 had no starting height on record.", bad: false});
  assert.deepEqual(plain(words.restoreResult({restored: [1], unknown: [], failed: [{id: 2}]})),
    {text: "1 zone put back.", bad: true});
});
