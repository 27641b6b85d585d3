// The map page's wording of the alert, readiness, trouble and weather replies, loaded from
// pages/ as the page runs it: how an alert reached the owner, names and counts, the spot pins,
// the readiness line with and without a date window, which weather pieces are shown, and the
// pack figures in their units.
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript} = require("./page_script.js");

const page = loadPageScript(["shared/text.js", "map/figures.js", "map/panel_text.js", "map/battery.js"],
  ["counted", "alertName", "deliveryText", "severityClass", "spotPins", "readinessText", "troubleNote", "weatherPieces",
    "packTiles"]);

test("how a kept alert reached the owner: what worked, then what failed", () => {
  const table = [
    [undefined, "not recorded"],
    [[], "not recorded"],
    [[{channel: "email", ok: true}], "emailed you"],
    [[{channel: "ntfy", ok: true, detail: "3 min late"}, {channel: "screen", ok: true}, {channel: "toast", ok: true}],
      "sent to your phone (3 min late), shown on the map, popped up on this computer"],
    [[{channel: "pager", ok: true}], "pager"],
    [[{channel: "ntfy", ok: true}, {channel: "email", ok: false, detail: "refused"}, {ok: false}],
      "sent to your phone; email failed: refused, a channel failed"],
    [[{channel: "email", ok: false}], "email failed"],
    [[{channel: "constructor", ok: true}], "constructor"],
  ];
  for (const [delivered, text] of table) assert.equal(page.deliveryText(delivered), text, JSON.stringify(delivered));
});

test("alerts name their robot only when the service does, and counts agree with their number", () => {
  assert.equal(page.alertName({label: "Stuck", robot: "Front"}), "Front \u2014 Stuck");
  assert.equal(page.alertName({label: "Stuck", robot: null}), "Stuck");
  assert.equal(page.counted(1, "alert kept", "alerts kept"), "1 alert kept");
  assert.equal(page.counted(0, "alert kept", "alerts kept"), "0 alerts kept");
  assert.equal(page.counted(12, "trouble spot", "trouble spots"), "12 trouble spots");
  assert.deepEqual(["critical", "warning", "info", "hidden", undefined].map(page.severityClass),
    ["critical", "warning", "info", "", ""]);
});

test("spots are pinned within their group, and a spot without a category is a GPS one", () => {
  const pins = page.spotPins([{category: "gps"}, {category: "rtk"}, {}, {category: "rtk"}, {category: "other"}]);
  assert.deepEqual([...pins], ["G1", "R1", "G2", "R2", "G3"]);
});

test("the readiness line, ready or building up, with the date window named", () => {
  const whole = {filtered: false, rangeLabel: ""};
  const ready = page.readinessText({ready: true, settledFraction: 0.825, days: 1}, whole);
  assert.deepEqual(structuredClone(ready), {ready: true, settled: 82, lead: "Enough data to draw conclusions.",
    rest: " 82% of the yard has been covered three or more times, over 1 day."});
  const building = page.readinessText({ready: false, settledFraction: 0.004, days: 3,
    advice: ["Run it <again>.", "Later."]}, {filtered: true, rangeLabel: "Today"});
  assert.equal(building.settled, 0);
  assert.equal(building.lead, "Building up: 0% of your yard covered three or more times");
  assert.equal(building.rest, ", over 3 days (across everything recorded, not just Today). Run it <again>.");
  const bare = page.readinessText({ready: false}, {filtered: true, rangeLabel: ""});
  assert.equal(bare.rest, ", over 0 days (across everything recorded, not just the selected period). ");
  // A page of the whole record says the share its "Cells with 3+ passes" tile says.
  const cells = [{provisional: true}, {provisional: false}, {provisional: true}, {provisional: true}, {provisional: true}];
  const drawn = page.readinessText({ready: false, settledFraction: 0, days: 2}, {filtered: false, cells});
  assert.equal(drawn.lead, "Building up: 20% of your yard covered three or more times");
  assert.equal(page.readinessText({ready: false, settledFraction: 0}, {filtered: true, cells}).settled, 0,
    "a date window's grid is not the whole record's");
});

test("the trouble note says what counts, after the filter sentence of a date window", () => {
  const none = page.troubleNote(false, undefined, {filtered: false});
  assert.match(none, /^Nothing to report\. A place appears here only after going wrong on more than half of at least 3 separate visits/);
  assert.match(page.troubleNote(false, 4, {filtered: false}), /at least 4 separate visits/);
  const some = page.troubleNote(true, 3, {filtered: true, rangeLabel: "Last 7 days"});
  assert.equal(some, "Counted across the whole record, not just Last 7 days \u2014 this needs repeat visits to mean " +
    "anything. Places the robot keeps having trouble with while it is working, grouped by what you would do about " +
    "them. Somewhere parked or idle is never counted, and neither is standing still with a good signal.");
});

test("the weather line leaves out a zero UV index and no rain, and shows nothing unavailable", () => {
  const reading = {available: true, temp: 68, tempUnit: "F", feels: 66, humidity: 40, wind: 11, windUnit: "mph",
    uv: 0, rain: 0, rainUnit: "in", attribution: "MET Norway", forecast: true};
  const texts = (r) => [...page.weatherPieces(r).map((p) => p.text)];
  assert.deepEqual(texts(reading), ["68\u00b0F", "Feels 66\u00b0", "40% RH", "Wind 11 mph", "MET Norway \u00b7 forecast"]);
  assert.deepEqual(texts({...reading, uv: 3, rain: 0.5, forecast: false}),
    ["68\u00b0F", "Feels 66\u00b0", "40% RH", "Wind 11 mph", "UV 3", 'Rain 0.5"', "MET Norway"]);
  assert.deepEqual(texts({...reading, rain: 12.7, rainUnit: "mm", attribution: ""}).slice(-1), ["Rain 12.7 mm"]);
  assert.equal(page.weatherPieces(reading)[0].css, "strong");
  assert.deepEqual(texts({available: false}), []);
  assert.deepEqual(texts({}), []);
  assert.deepEqual(texts(null), []);
});

test("the pack's voltage and current read in volts and amps from millivolts, or from volts as sent", () => {
  const tiles = (voltage, current) => structuredClone(page.packTiles(voltage, current));
  assert.deepEqual(tiles(41500, -8590), [["Pack voltage", "41.5 V"], ["Current", "-8.6 A"]]);
  assert.deepEqual(tiles(51.5, -8.59), [["Pack voltage", "51.5 V"], ["Current", "-8.6 A"]], "not 0.1 V and 0.0 A");
  assert.deepEqual(tiles(undefined, undefined), []);
  assert.deepEqual(tiles(0, 1200), [["Current", "1.2 A"]], "a voltage of 0 is no reading");
});

