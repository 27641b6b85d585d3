// The settings sheets' encodings and rules, loaded as the page runs them: the blade height's
// inverted scale, the auger and deflector codes, the obstacle sum, the speed ladders, which
// rows show, what the route pattern and turning controls write, which table and head a
// sheet opens at, and the area Apply sends beside the record.
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript} = require("./page_script.js");

const sheets = loadPageScript(
  ["shared/text.js", "editor/model.js", "editor/panel_logic.js", "editor/sheet_codes.js", "editor/sheet_fields.js",
    "editor/sheet_rules.js"],
  ["inchToHeight", "heightToInch", "inchToAuger", "augerToInch", "deflectorDegrees", "deflectorRaw", "readObstacle",
    "obstacleWithMode", "obstacleWithBoundary", "obstacleWithUltrasonic", "optionFor", "BLOWER_MOVE", "SNOW_MOVE",
    "CLEANING_MODES", "BLOWER_SPACING", "newSheet", "switchHead", "visibleRows", "sheetTable", "startHead", "paramsQuery",
    "sheetKindOf", "setHeight", "setBuffer", "setScaled", "setAuger", "setDeflector", "setChoice", "setPattern",
    "setTurning", "setReverse", "setRange", "setTwice", "setUltrasonicBit", "setObstacle", "toggleLabel",
    "patternEnabled", "sliderStart", "sliderText", "heightHelp", "targetHelp", "displayLabel", "sheetTitle", "sheetLead",
    "areaChanges", "areaWithChoices", "labelCodes", "sliderNumber"],
);
const plain = (value) => structuredClone(value);
const copy = (value) => JSON.parse(JSON.stringify(value));

function rowOf(sheet, label, block) {
  const found = sheets.sheetTable(sheet.kind, sheet.head).rows.find((r) => r.label === label && (block === undefined || r.block === block));
  assert.ok(found, "the sheet has a row " + label);
  return found;
}

function shownLabels(sheet) {
  const sections = sheets.visibleRows(sheet);
  return plain(Object.fromEntries(Object.entries(sections).map(([name, rows]) => [name, rows.map((r) => r.label)])));
}

test("the blade height runs inverted from 0 at 4.0 in to 100 at 0.8 in, clamped at both ends", () => {
  for (const [raw, inches] of [[0, 4.0], [19, 3.5], [34, 3.0], [43, 2.7], [46, 2.6], [64, 2.0], [100, 0.8], [undefined, 4.0]]) {
    assert.equal(sheets.heightToInch(raw), inches, `${raw} shows ${inches} in`);
  }
  for (const [inches, raw] of [[4.0, 0], [3.5, 19], [3.0, 34], [2.6, 46], [2.0, 64], [0.8, 100], [5.5, 0], [0.2, 100], [3.9, 4]]) {
    assert.equal(sheets.inchToHeight(inches), raw, `${inches} in writes ${raw}`);
  }
});

test("a mowing height writes both passes, keeps every other key and warns below 2.7 in", () => {
  const record = {id: 7, blade_speed: 3200, current_index: 0,
    first_clean_params: {blade_height: 43, blade_speed: 3200, route_angle: 30, plan_speed: 0.5},
    double_clean_params: {blade_height: 43, blade_speed: 3200, route_angle: 120}};
  const sheet = sheets.newSheet("area", "mower", 7, copy(record), {id: 7}, null);
  const height = rowOf(sheet, "Mowing Height (in)");
  assert.equal(sheets.sliderStart(sheet, height), 2.7);
  assert.equal(sheets.sliderNumber(height, "2.6000000000000005"), 2.6, "a slider's number keeps its step's decimals");
  assert.deepEqual(plain(sheets.heightHelp(sheet, 2.7, false)), []);
  sheets.setHeight(sheet, height, 2.6);
  const want = copy(record);
  want.first_clean_params.blade_height = 46;
  want.double_clean_params.blade_height = 46;
  assert.deepEqual(plain(sheet.record), want);
  assert.deepEqual(plain(sheets.heightHelp(sheet, 2.6, false)), [" Caution: below 2.7 in may damage the blades."]);
  assert.deepEqual(plain(sheets.heightHelp(sheet, 2.6, true)), [" Caution: below 6.9 cm may damage the blades."]);
  assert.equal(sheets.sliderText(height, 2.6, true), "6.6 cm");

  sheet.record.current_index = 1;
  assert.match(sheets.heightHelp(sheet, 3.0, false)[0], /^Target Height is on, .* starting from 4\.0\. /);
  assert.match(sheets.targetHelp({mower_target_height_count: 3}, true), /^Starts the next cut at 10\.2 and works down to your Mowing Height over 3 sessions/);
  assert.match(sheets.targetHelp({}, false), /at 4\.0 and .* over 5 sessions/);

  const leaf = sheets.newSheet("area", "blower", 7, copy(record), {id: 7}, null);
  sheets.setChoice(leaf, rowOf(leaf, "Moving Speed", 1), 0.3);
  assert.equal(leaf.record.first_clean_params.plan_speed, 0.3);
  assert.equal("plan_speed" in leaf.record.double_clean_params, false, "the leaf blower's passes are edited apart");
  const mower = sheets.newSheet("area", "mower", 7, {}, {id: 7}, null);
  sheets.setChoice(mower, rowOf(mower, "Moving Speed"), 0.6);
  assert.deepEqual(plain(mower.record), {first_clean_params: {plan_speed: 0.6}}, "a missing pass is created, no second one");
});

test("lengths, the auger and the deflector are stored in the robot's own units", () => {
  for (const [raw, inches] of [[64, 0], [undefined, 0], [10, 2.0057], [33, 1.14573]]) {
    assert.ok(Math.abs(sheets.augerToInch(raw) - inches) < 1e-4, `auger ${raw} is ${inches} in`);
  }
  assert.equal(sheets.inchToAuger(2.01), 10);
  assert.equal(sheets.inchToAuger(0), 64);
  assert.notEqual(sheets.augerToInch(sheets.inchToAuger(1.14)).toFixed(2), "1.14", "1.14 in lies between two steps");
  assert.equal(sheets.deflectorDegrees(45), 5);
  assert.equal(sheets.deflectorDegrees(10), 40);
  assert.equal(sheets.deflectorRaw(-5), 55);

  const snow = sheets.newSheet("area", "snow", 4, {land_push_pod_place: 1,
    first_clean_params: {land_push_pod_place: 64, pitch_0_angle: 45, pitch_45_angle: 10}}, {id: 4}, null);
  const augerRow = rowOf(snow, "Auger Minimum Height (inch)");
  assert.equal(sheets.sliderStart(snow, augerRow), 0);
  assert.equal(sheets.sliderText(augerRow, 0, false), "0.00 in");
  sheets.setAuger(snow, augerRow, 2.01);
  assert.equal(snow.record.first_clean_params.land_push_pod_place, 10);
  assert.equal(snow.record.land_push_pod_place, 1, "the top-level key of the same name is not the auger's");
  const deflector = rowOf(snow, "Deflector Angle (°)");
  assert.equal(sheets.setDeflector(snow, deflector, "low", 45), 40, "the low handle stops at the high one");
  assert.equal(snow.record.first_clean_params.pitch_0_angle, 10);
  assert.equal(sheets.setDeflector(snow, deflector, "high", 0), 40, "the high handle stops at the low one");
  sheets.setDeflector(snow, deflector, "low", -5);
  assert.equal(snow.record.first_clean_params.pitch_0_angle, 55);

  const mower = sheets.newSheet("area", "mower", 4, {contract_dis: 0.1016, move2area_max_offset: 9}, {id: 4}, null);
  const buffer = rowOf(mower, "Perimeter Buffer (in)");
  assert.equal(sheets.sliderStart(mower, buffer), 4);
  assert.equal(sheets.sliderText(buffer, 4, false), "4 in");
  sheets.setBuffer(mower, buffer, 7);
  assert.equal(mower.record.contract_dis, 0.1778);
  const range = rowOf(mower, "Range Offset (inch)");
  assert.equal(sheets.sliderStart(mower, range), 78.7, "a stored value beyond the slider is shown at its end");
  sheets.setScaled(mower, range, 3.9);
  assert.equal(mower.record.move2area_max_offset, 0.0991);
  const extend = rowOf(mower, "Extend Area Boundary (ft)");
  sheets.setScaled(mower, extend, 3.3);
  assert.equal(mower.record.buffer_dis, 1.0058);
  assert.equal(sheets.sliderText(extend, 3.3, true), "1.01 m");
  assert.equal(sheets.displayLabel("Extend Area Boundary (ft)", true), "Extend Area Boundary (m)");
  assert.equal(sheets.displayLabel("Auger Minimum Height (inch)", true), "Auger Minimum Height (cm)");
  assert.equal(sheets.displayLabel("Mowing Height (in)", false), "Mowing Height (in)");
});

test("the obstacle setting is read as mode, boundary, extra and ultrasonic, and composed back", () => {
  const read = (value) => plain(sheets.readObstacle(value));
  assert.deepEqual(read(87), {recognised: true, mode: 4, boundary: true, extra: 0, ultrasonic: true, bits: 3});
  assert.deepEqual(read(153), {recognised: true, mode: 72, boundary: true, extra: 0, ultrasonic: true, bits: 1});
  assert.deepEqual(read(116), {recognised: true, mode: 4, boundary: true, extra: 32, ultrasonic: false, bits: 0});
  assert.deepEqual(read(140), {recognised: true, mode: 140, boundary: false, extra: 0, ultrasonic: false, bits: 0});
  for (const value of [0, 8, 300, undefined]) assert.equal(read(value).recognised, false, `${value} is no known setting`);

  const steps = [
    [87, "ultrasonic", false, 84],
    [84, "ultrasonic", true, 87],
    [153, "boundary", false, 73],
    [73, "boundary", true, 153],
    [116, "mode", 140, 252],
    [0, "boundary", true, 0],
    [0, "mode", 72, 72],
    [2, "mode", 4, 6],
    [6, "ultrasonic", true, 6],
    [5, "ultrasonic", false, 4],
    [4, "ultrasonic", true, 7],
    [8, "ultrasonic", true, 11],
    [11, "ultrasonic", false, 8],
  ];
  for (const [before, part, value, after] of steps) {
    const sheet = sheets.newSheet("area", "mower", 1, {m1pro_sensor_switch: before}, {id: 1}, null);
    sheets.setObstacle(sheet, rowOf(sheet, "Obstacle Avoidance Mode"), part, value);
    assert.equal(sheet.record.m1pro_sensor_switch, after, `${before} with ${part} ${value}`);
  }
  const path = sheets.newSheet("path", "mower", 1, {sensor_switch: 6}, null, null);
  const ultrasonic = rowOf(path, "Ultrasonic detection");
  sheets.setUltrasonicBit(path, ultrasonic, true);
  assert.equal(path.record.sensor_switch, 7);
  sheets.setUltrasonicBit(path, ultrasonic, false);
  assert.equal(path.record.sensor_switch, 6);
});

test("choices match stored values within 1e-6, ladders keep the maker's order and true and false match 1 and 0", () => {
  const label = (options, stored) => (sheets.optionFor(options, stored) || {label: null}).label;
  assert.equal(label(sheets.BLOWER_MOVE, 0.4), "Fast");
  assert.equal(label(sheets.SNOW_MOVE, 0.4), "Slow");
  assert.equal(label(sheets.BLOWER_MOVE, 0.6500000004), "Slowest");
  assert.equal(label(sheets.BLOWER_MOVE, 0.45), null);
  assert.equal(label(sheets.BLOWER_SPACING, 0.5), "8 in");
  assert.equal(label(sheets.CLEANING_MODES, 1), "Heavy Snow(> 2 in)");
  assert.equal(label(sheets.CLEANING_MODES, false), "Thin Snow(< 2 in)");
  assert.equal(label(sheets.CLEANING_MODES, undefined), null);
});

test("rows show by the route mode, the switches they hang on and Smart Blowing", () => {
  const record = {side_enable: true, move2area_offset_enable: false,
    first_clean_params: {route_angle: 20}, double_clean_params: {route_angle: 110}};
  const fresh = sheets.newSheet("path", "mower", 2, {}, null, null);
  assert.equal(fresh.routeMode, null, "a pathway sheet leaves the route mode unset");
  const mower = sheets.newSheet("area", "mower", 1, copy(record), {id: 1, algorithm_type: 0}, null);
  let shown = shownLabels(mower);
  assert.ok(shown.standard.includes("Route Angle (°)"));
  assert.ok(shown.advanced.includes("Route Rotation Degree (°)"));
  assert.ok(shown.advanced.includes("Laps"));
  assert.ok(!shown.advanced.includes("Range Offset (inch)"));
  assert.deepEqual(shown.standard.slice(0, 3), ["Moving Speed", "Obstacle Avoidance Mode", "Mowing Height (in)"]);

  sheets.setPattern(mower, rowOf(mower, "Route Pattern"), 1);
  shown = shownLabels(mower);
  for (const gone of ["Route Angle (°)", "Route Rotation Degree (°)", "Laps"]) {
    assert.ok(![...shown.standard, ...shown.advanced].includes(gone), `Spiral hides ${gone}`);
  }
  assert.equal(mower.record.first_clean_params.route_angle, 0);
  assert.equal(mower.record.double_clean_params.route_angle, 0);
  assert.equal(mower.record.auto_step_angle, 0);
  assert.equal(mower.routeMode, 1);
  sheets.setPattern(mower, rowOf(mower, "Route Pattern"), 3);
  assert.deepEqual([mower.record.auto_step_angle, mower.record.parallel_offset_mode], [60, 2]);

  const snow = sheets.newSheet("area", "snow", 1, copy(record), {id: 1, algorithm_type: 2}, 1);
  assert.equal(snow.routeMode, 1, "a snow sheet keeps the mower's route mode");
  assert.equal(snow.pattern, 2);
  assert.ok(!shownLabels(snow).standard.includes("Perimeter Blowing Laps"));
  assert.ok(shownLabels(snow).standard.indexOf("Labels") === shownLabels(snow).standard.indexOf("Perimeter Buffer (in)") + 1);

  const leaf = sheets.newSheet("area", "blower", 1, {clean_times: 1, first_clean_params: {enable_smart_blowing: true}}, {id: 1}, null);
  shown = shownLabels(leaf);
  assert.deepEqual(shown.standard.filter((l) => /Speed/.test(l)), ["Moving Speed", "Blowing Speed"]);
  assert.equal(sheets.visibleRows(leaf).standard.find((r) => r.label === "Moving Speed").control, "range");
  assert.deepEqual(shown.pass2, [], "the second pass shows only with Work Twice on");
  sheets.setTwice(leaf, rowOf(leaf, "Work Twice"), true);
  shown = shownLabels(leaf);
  assert.deepEqual(shown.pass2, ["Offset", "Smart Blowing", "Moving Speed", "Blowing Speed Mode", "Turning Mode"]);
  assert.equal(leaf.record.clean_times, 2);
  const secondRange = sheets.sheetTable("area", "blower").rows.find((r) => r.key === "plan_speed_range" && r.block === 2);
  sheets.setRange(leaf, secondRange, "from", 0.6);
  assert.deepEqual(plain(leaf.record.double_clean_params), {plan_speed_range: {start_speed: 0.6}});
});

test("turning modes: reverse remembers what it replaced, U-turns end a spiral, zero turn locks the mower's patterns", () => {
  const leaf = sheets.newSheet("area", "blower", 1, {first_clean_params: {turn_type: 1}}, {id: 1, algorithm_type: 1}, null);
  const reverse = rowOf(leaf, "Reverse Blowing(Beta)");
  sheets.setReverse(leaf, reverse, true);
  assert.equal(leaf.record.first_clean_params.turn_type, 4);
  sheets.setReverse(leaf, reverse, false);
  assert.equal(leaf.record.first_clean_params.turn_type, 1);
  const pattern = rowOf(leaf, "Route Pattern");
  assert.equal(sheets.patternEnabled(leaf, pattern, 1), true);
  sheets.setTurning(leaf, rowOf(leaf, "Turning Mode", 1), 2);
  assert.equal(leaf.pattern, 0, "U-turns turn Spiral to Parallel");
  assert.equal(sheets.patternEnabled(leaf, pattern, 1), false);

  const already = sheets.newSheet("area", "blower", 1, {first_clean_params: {turn_type: 4}}, {id: 1}, null);
  sheets.setReverse(already, rowOf(already, "Reverse Blowing(Beta)"), true);
  sheets.setReverse(already, rowOf(already, "Reverse Blowing(Beta)"), false);
  assert.equal(already.record.first_clean_params.turn_type, 2);

  const mower = sheets.newSheet("area", "mower", 1, {first_clean_params: {turn_type: 4}}, {id: 1}, null);
  assert.equal(sheets.patternEnabled(mower, rowOf(mower, "Route Pattern"), 0), false);
});

test("a sheet's table, head, read and words follow the shape's kind and the attached head", () => {
  const tables = [
    ["pathways", "blower", "blower", "Turn Wind On/Off"],
    ["pathways", "snow", "snow", "Obstacle Avoidance (Beta)"],
    ["pathways", "sam", "mower", "Vision detection"],
    ["sidewalks", "mower", "mower", "Cleaning Mode"],
    ["sidewalks", "blower", "blower", "Cleaning Mode"],
    ["areas", "sam", "sam", "Perimeter Buffer (in)"],
    ["areas", "blower", "blower", "Edge Blowing Mode"],
    ["areas", null, "mower", "Trimmer Blade"],
    ["nogozones", "snow", "snow", "Auger Speed Mode"],
  ];
  for (const [kind, attached, head, someRow] of tables) {
    const sheetKind = sheets.sheetKindOf(kind);
    assert.equal(sheets.startHead(sheetKind, attached), head, `${kind} with ${attached}`);
    assert.ok(sheets.sheetTable(sheetKind, head).rows.some((r) => r.label === someRow), `${kind} ${head} shows ${someRow}`);
  }
  assert.equal(sheets.sheetKindOf("novisionzones"), "novision");
  assert.ok(!sheets.sheetTable("area", "mower").rows.some((r) => r.control === "labels"), "the mower sheet has no labels");
  assert.equal(sheets.paramsQuery("area", 3, "mower"), "area-params?id=3");
  assert.equal(sheets.paramsQuery("path", 3, "blower"), "pathway-params?id=3&head=blower");
  assert.equal(sheets.paramsQuery("sidewalk", 3, "snow"), "sidewalk-params?id=3");

  const path = sheets.newSheet("path", "blower", 5, {}, null, null);
  assert.equal(sheets.sheetTitle(path, {id: 5, name: ""}), "Path settings — pathway 5");
  assert.equal(sheets.sheetLead(path), "Leaf Blower. Saves to this pathway only; a backup is taken first.");
  const area = sheets.newSheet("area", "mower", 1, {}, {id: 1}, null);
  assert.equal(sheets.sheetTitle(area, {id: 1, name: "Front"}), "Area settings — Front");
});

test("Apply saves the area as read with the labels sorted and a changed pattern, and nothing else of the working copy", () => {
  const saved = {id: 1, name: "Front", labels: [3], algorithm_type: 0, range: [{x: 0, y: 0, phi: 0}]};
  const working = {...copy(saved), name: "Renamed", range: [{x: 5, y: 0, phi: 0}]};
  const sheet = sheets.newSheet("area", "snow", 1, {}, working, null);
  assert.deepEqual(plain(sheets.areaChanges(sheet, working)), {labels: false, pattern: false, any: false});
  sheets.toggleLabel(sheet, 1);
  assert.deepEqual(plain(sheet.labels), [3, 1]);
  const changes = sheets.areaChanges(sheet, working);
  assert.deepEqual(plain(changes), {labels: true, pattern: false, any: true});
  assert.deepEqual(plain(sheets.areaWithChoices(saved, sheet, changes)), {...saved, labels: [1, 3]});
  sheets.setPattern(sheet, rowOf(sheet, "Route Pattern"), 2);
  const both = sheets.areaWithChoices(saved, sheet, sheets.areaChanges(sheet, working));
  assert.deepEqual(plain(both), {...saved, labels: [1, 3], algorithm_type: 2});

  const sam = sheets.newSheet("area", "sam", 1, {}, {id: 1, algorithm_type: 3}, null);
  sam.pattern = 0;
  assert.equal(sheets.areaChanges(sam, {id: 1, algorithm_type: 3}).pattern, false, "SAM never changes the pattern");
  assert.deepEqual(plain(sheets.labelCodes([{type: 2}, {deviceType: 4}, {id: 0}, -1, "3"])), [2, 4, 3]);
  const back = sheets.newSheet("area", "blower", 1, {}, {id: 1, labels: [4, 2]}, null);
  sheets.switchHead(back, "mower", {x: 1}, {id: 1, labels: [4, 2], algorithm_type: 4});
  assert.deepEqual(plain(back.labels), [4, 2], "the chosen labels stay across a head switch");
  assert.deepEqual([back.pattern, back.routeMode], [4, 4]);
});
