// The map page's live wording, loaded from pages/ as the page runs it: ages and durations at
// their unit boundaries, the photo offset read-out, temperature differences, the fault table's
// order, which reply links the page follows, and what a map sync says it did.
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript} = require("./page_script.js");

const page = loadPageScript(["shared/text.js", "map/formats.js"],
  ["durationText", "ageText", "keptLastedText", "faultLastedText", "offsetText", "fahrenheitDifferences", "sortFaults",
    "safeLink", "syncMapText"],
  {URL, location: {href: "http://127.0.0.1:8477/"}});

test("ages, lengths and durations change unit at 90 s, 5400 s and 172800 s", () => {
  const table = [
    [0, "0s ago", "0 seconds", "0s"],
    [89, "89s ago", "89 seconds", "89s"],
    [90, "2 min ago", "2 minutes", "2 min"],
    [5399, "90 min ago", "90 minutes", "90 min"],
    [5400, "1.5 hours ago", "1.5 hours", "1.5 hr"],
    [172799, "48.0 hours ago", "48.0 hours", "48.0 hr"],
    [172800, "2.0 days ago", "2.0 days", "2.0 days"],
    [-30, "0s ago", "0 seconds", "0s"],
  ];
  for (const [seconds, age, kept, lasted] of table) {
    assert.equal(page.ageText(seconds), age, "age of " + seconds);
    assert.equal(page.keptLastedText(seconds), kept, "kept alert of " + seconds);
    assert.equal(page.faultLastedText(seconds), lasted, "fault of " + seconds);
  }
  assert.equal(page.faultLastedText(null), "");
  assert.equal(page.faultLastedText(undefined), "");
  assert.equal(page.durationText(59), "59s");
  assert.equal(page.durationText(61), "1m 1s");
  assert.equal(page.durationText(3 * 3600 + 125.9), "3h 2m");
});

test("the offset read-out names both directions in the chosen unit", () => {
  assert.equal(page.offsetText(0, 0, true), "No shift");
  assert.equal(page.offsetText(1.5, -2, false), "1.5 m east, 2.0 m south");
  assert.equal(page.offsetText(-1, 0, true), "3.3 ft west, 0.0 ft north");
});

test("temperature differences in a warning turn into Fahrenheit differences", () => {
  assert.equal(page.fahrenheitDifferences("Cells 5.2 °C apart; the pack is 40 °C"),
    "Cells 9.4 °F apart; the pack is 72.0 °F");
  assert.equal(page.fahrenheitDifferences("no figures"), "no figures");
});

test("the fault table sorts by its rules", () => {
  const faults = [
    {started: 100, label: "beta", code: 3, seconds: 60, cleared: true},
    {started: 300, label: "Alpha", code: 8, seconds: null, cleared: false},
    {started: 200, label: "gamma", code: 3, seconds: 600, cleared: true},
  ];
  const order = (key, direction) => structuredClone(page.sortFaults(faults, key, direction).map((f) => f.started));
  assert.deepEqual(order("label", "asc"), [300, 100, 200], "A to Z in the browser's collation");
  assert.deepEqual(order("label", "desc"), [200, 100, 300]);
  assert.deepEqual(order("code", "desc"), [300, 200, 100], "highest code first, ties newest first");
  assert.deepEqual(order("seconds", "desc"), [200, 100, 300], "a missing duration sorts lowest");
  assert.deepEqual(order("seconds", "asc"), [300, 100, 200]);
  assert.deepEqual(order("cleared", "desc"), [200, 100, 300]);
  assert.deepEqual(order("started", "desc"), [300, 200, 100]);
});

test("only http and https addresses from a reply become links", () => {
  assert.equal(page.safeLink("https://example.com/notes"), "https://example.com/notes");
  assert.equal(page.safeLink("http://example.com"), "http://example.com/");
  for (const bad of ["javascript:alert(1)", " JavaScript:alert(1)", "data:text/html,x", "vbscript:x", "", null, 5]) {
    assert.equal(page.safeLink(bad), null, String(bad));
  }
});

test("Sync map says what it fetched and whether the map changed, or why it did not", () => {
  const said = (answered, body, why) => structuredClone(page.syncMapText(answered, body, why));
  assert.deepEqual(said(true, {ok: true, counts: {areas: 2, nogozones: 1, allchargingData: 1}, changed: true, photoRefreshed: true}),
    {text: "Fetched the robot's yard map (2 areas, 1 no-go zone, 1 dock) and redrew this map from it. " +
      "The aerial photo is being fetched again.", bad: false});
  assert.equal(said(true, {ok: true, counts: {areas: 1}, changed: false, photoRefreshed: false}).text,
    "Fetched the robot's yard map (1 area): it is the map already stored, so nothing changed.");
  assert.equal(said(true, {ok: true, counts: {}, changed: true}).text,
    "Fetched the robot's yard map (no shapes) and redrew this map from it.");
  assert.deepEqual(said(true, {ok: false, message: "The robot did not answer within 45 s."}),
    {text: "The robot's yard map could not be fetched: The robot did not answer within 45 s.", bad: true});
  assert.equal(said(true, {error: "no robot configured"}).text, "The robot's yard map could not be fetched: no robot configured.");
  assert.equal(said(true, null).text, "The robot's yard map could not be fetched.");
  assert.deepEqual(said(false, null, "Failed to fetch"), {text: "Could not reach Corvale to sync the map (Failed to fetch).", bad: true});
});

