// The map editor's working model and panel rules, loaded as the page runs them: the operation
// list a save sends, the split outcome sentences, the combine texts, the view's bounds, the
// undo history's limit, the robot position's age texts and the remembered layers.
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript} = require("./page_script.js");

const editor = loadPageScript(
  ["editor/model.js", "editor/panel_logic.js"],
  ["operationList", "splitOutcome", "combineConfirmText", "combineReport", "bounds", "fitAspect", "History",
    "kindList", "movedShape", "newShape", "newOutline", "templateFor", "jobNotice", "jobChange", "loadedText", "ageText",
    "agedPosition", "restoreLayers", "defaultLayers", "layersRecord", "backupsNewestFirst", "backupDeleteConfirmText",
    "kindCount", "labelChips"],
);
const plain = (value) => structuredClone(value);

const TYPES = {
  areas: {label: "Work area", geometry: "polygon"},
  nogozones: {label: "No-go zone", geometry: "polygon"},
  novisionzones: {label: "No-vision zone", geometry: "polygon"},
  elec_fence: {label: "Geofence", geometry: "polygon"},
  pathways: {label: "Pathway", geometry: "line"},
  sidewalks: {label: "Patrol line", geometry: "line"},
  deadends: {label: "Dead end", geometry: "line"},
  allchargingData: {label: "Charging point", geometry: "point"},
};
const KINDS = editor.kindList(TYPES);
const square = (x) => [{x, y: 0, phi: 0}, {x: x - 4, y: 0, phi: 0}, {x: x - 4, y: 4, phi: 0}, {x, y: 4, phi: 0}];
const BASELINE = {
  areas: [{id: 1, name: "Front", range: square(0)}, {id: 2, name: "Back", range: square(10)}],
  nogozones: [],
  pathways: [{id: 5, name: "", range: [{x: 0, y: 0, phi: 0}, {x: 1, y: 1, phi: 0}]}],
  allchargingData: [{id: 1, name: "Dock", chargingPoint: {x: 0.5, y: -1, phi: 1.57}}],
};
const copy = (value) => JSON.parse(JSON.stringify(value));

test("the operation list sends what changed, kind by kind, and nothing else", () => {
  assert.deepEqual(plain(editor.operationList(copy(BASELINE), copy(BASELINE), KINDS)), [], "an unchanged map sends nothing");

  const working = copy(BASELINE);
  working.areas[0].range[0].x = 0.5;                                           // a moved saved area
  working.areas.push({id: -1, name: "Bed", cv_from: 2, range: square(20)});     // a split half of area 2
  working.areas.push({id: -2, name: "Renamed", cv_from: -1, range: square(30)}); // cut from an unsaved half: no saved lineage
  working.nogozones.push({id: -3, name: "Pond", cv_from: 7, range: square(40)}); // only areas split-save
  working.allchargingData = [];                                                 // the dock deleted
  working.pathways[0].name = "Gate";
  working.deadends = "not a list";
  const ops = plain(editor.operationList(working, copy(BASELINE), KINDS));
  assert.deepEqual(ops.map((op) => [op.op, op.type, op.label]), [
    ["save", "areas", "Front"],
    ["split", "areas", "Bed"],
    ["save", "areas", "Work area (new)"],
    ["save", "nogozones", "No-go zone (new)"],
    ["save", "pathways", "Gate"],
    ["delete", "allchargingData", "Dock"],
  ]);
  assert.equal(ops[1].from, 2);
  for (const op of ops.filter((o) => o.obj)) {
    assert.equal("cv_from" in op.obj, false, "cv_from never reaches the robot");
  }
  for (const op of ops.slice(1, 4)) assert.equal(op.obj.id, 0, "a new shape goes with id 0");
  assert.deepEqual(ops[5], {op: "delete", type: "allchargingData", id: 1, label: "Dock"});
  assert.equal(working.areas[2].cv_from, 2, "the working copy keeps its lineage");
});

test("a rename typed back is clean, and a nameless deleted shape is named by its id", () => {
  const working = copy(BASELINE);
  working.areas[1].name = "Back yard";
  working.areas[1].name = "Back";
  assert.deepEqual(plain(editor.operationList(working, copy(BASELINE), KINDS)), []);
  assert.equal(JSON.stringify(working), JSON.stringify(BASELINE));
  working.pathways = [];
  assert.deepEqual(plain(editor.operationList(working, copy(BASELINE), KINDS)),
    [{op: "delete", type: "pathways", id: 5, label: "id 5"}]);
});

test("every split outcome says what was and was not copied", () => {
  const cases = [
    [{why: "the zone it was cut from is not on the robot, so there were no settings to copy", copied: [], skipped: []},
      '"Bed": settings not copied (the zone it was cut from is not on the robot, so there were no settings to copy).'],
    [{copied: [], skipped: [{head: "mower", why: "the original has no saved settings for it"}]},
      '"Bed": the original had no saved settings, so it starts at the default settings.'],
    [{copied: ["mower", "snow"], skipped: [{head: "blower", why: "the original has no saved settings for it"}]},
      '"Bed": settings copied for the mower, snow blower.'],
    [{copied: ["mower"], skipped: [{head: "blower", why: "the read-back differed"}, {head: "sam", why: "no answer"},
      {head: "snow", why: "the original has no saved settings for it"}]},
      '"Bed": settings copied for the mower. Not copied: leaf blower (the read-back differed); SAM (no answer).'],
  ];
  for (const [result, sentence] of cases) assert.equal(editor.splitOutcome("Bed", result), sentence);
});

test("the combine confirmation lists only what else changes, in singular or plural", () => {
  const bare = editor.combineConfirmText("Front", "Back", {points: 6, pathways: [], sidewalks: [], plans: []});
  assert.equal(bare, [
    'Combine "Back" into "Front"?', "",
    '"Front" keeps its name and all of its settings, and grows to 6 points.', '"Back" is deleted.', "",
    "A backup is taken on the robot first, so this can be undone from Backups.",
  ].join("\n"));
  const one = editor.combineConfirmText("Front", "Back", {points: 6, pathways: [1], sidewalks: [], plans: [1]});
  assert.match(one, /\n\nAlso: 1 travel path re-pointed at it, 1 plan updated\.\n\nA backup/);
  const many = editor.combineConfirmText("Front", "Back", {points: 9, pathways: [1, 2], sidewalks: [3, 4], plans: [1, 2, 3]});
  assert.match(many, /Also: 2 travel paths re-pointed at it, 2 patrol lines re-pointed at it, 3 plans updated\./);

  assert.equal(editor.combineReport("Front", {pathways: [], plans: []}),
    'Combined into "Front". A backup was taken first if you need to undo it.');
  assert.equal(editor.combineReport("Front", {pathways: [1, 2], plans: [{id: 1}]}),
    'Combined into "Front", and updated 2 travel paths and 1 plan. A backup was taken first if you need to undo it.');
});

test("the view fits the map's points, an empty map -15 to 15 m, in the drawing's aspect", () => {
  assert.deepEqual(plain(editor.bounds({})), {x0: -15, x1: 15, y0: -15, y1: 15});
  assert.deepEqual(plain(editor.bounds({areas: [{range: [{y: 4}]}], nogozones: "x"})), {x0: -15, x1: 15, y0: -15, y1: 15},
    "points without an x do not count");
  const box = editor.bounds({areas: [{range: [{x: 0, y: 0}, {x: 100, y: 50}]}], allchargingData: [{chargingPoint: {x: -10, y: 0}}]});
  assert.deepEqual(plain(box), {x0: -10 - 11.8, x1: 100 + 11.8, y0: -7, y1: 57});
  const wide = editor.fitAspect({x: 0, y: 0, w: 10, h: 10}, 2);
  assert.deepEqual(plain(wide), {x: -5, y: 0, w: 20, h: 10});
  const tall = editor.fitAspect({x: 0, y: 0, w: 10, h: 10}, 0.5);
  assert.deepEqual(plain(tall), {x: 0, y: -5, w: 10, h: 20});
});

test("the 301st undo step drops the oldest, and a new edit empties the redo stack", () => {
  const history = new editor.History();
  for (let i = 0; i < 301; i += 1) history.push("map " + i);
  let current = "map 301";
  const seen = [];
  for (;;) {
    const back = history.undo(current);
    if (back === null) break;
    seen.push(back);
    current = back;
  }
  assert.equal(seen.length, 300);
  assert.equal(seen.at(-1), "map 1", "map 0 was dropped");
  assert.equal(history.redo(current), "map 2");
  history.push("edited");
  assert.equal(history.canRedo, false);
  assert.equal(history.redo("x"), null);
});

test("a moved shape shifts every point by the movement, rounded, direction lines too", () => {
  const shape = {id: 1, name: "A", range: [{x: 1, y: 2, phi: 0.3}], snowPiles: [{range: [{x: 0, y: 0, phi: 0}], ref: {lat: 1}}]};
  const moved = plain(editor.movedShape(shape, 0.12345, -1));
  assert.deepEqual(moved.range, [{x: 1.123, y: 1, phi: 0}]);
  assert.deepEqual(moved.snowPiles, [{range: [{x: 0.123, y: -1, phi: 0}], ref: {lat: 1}}]);
  assert.deepEqual(shape.range, [{x: 1, y: 2, phi: 0.3}], "the original is untouched");
});

test("a new shape copies its template's fields with its own name, outline and no piles or labels", () => {
  const map = {nogozones: [], areas: [{id: 3, name: "T", algorithm_type: 2, labels: [3], snowPiles: [{}], cv_from: 1, range: []}]};
  const kind = KINDS.find((k) => k.key === "nogozones");
  const template = editor.templateFor(map, KINDS, kind);
  assert.equal(template.id, 3, "another kind of the same geometry serves");
  assert.equal(editor.templateFor(map, KINDS, KINDS.find((k) => k.key === "pathways")), null);
  const shape = plain(editor.newShape(template, kind, -4, editor.newOutline("polygon", "square", 1, 1, 2)));
  assert.deepEqual(shape, {id: -4, name: "No-go zone (new)", algorithm_type: 2, labels: [], snowPiles: [], enable: true,
    range: [{x: -1, y: -1, phi: 0}, {x: 3, y: -1, phi: 0}, {x: 3, y: 3, phi: 0}, {x: -1, y: 3, phi: 0}]});
  const circle = editor.newOutline("polygon", "circle", 0, 0, 2);
  assert.equal(circle.length, 20);
  assert.deepEqual(plain(circle[5]), {x: 0, y: 2, phi: 0});
  assert.equal(editor.newOutline("line", "circle", 0, 0, 2).length, 2);
});

test("the notice bar and the lock's announcements follow the job state", () => {
  assert.match(editor.jobNotice(null).rest, /^Checking whether Yarbo is running a job/);
  const active = editor.jobNotice({active: true, reasons: ["a plan is running", "a plan is paused part-way through"]});
  assert.equal(active.bold, "Map editing is locked — Yarbo has a job in progress.");
  assert.match(active.rest, /^ a plan is running; a plan is paused part-way through\. You can pan/);
  assert.deepEqual(plain(active.link), {before: " It can also be stopped from the ", text: "Plans page", href: "/plans", after: "."},
    "an owner without the maker's app has Corvale's own way to end the job");
  assert.equal(editor.jobNotice({active: false, stale: false}).link, undefined);
  assert.match(editor.loadedText(true), /^Map loaded\. Editing is locked while Yarbo has a job in progress/);
  assert.match(editor.loadedText(false), /^Map loaded\. Select a shape to move it/);
  assert.equal(editor.jobNotice({active: false, stale: true, freshSeconds: 930}).rest,
    " — no fresh telemetry for 16 min. Editing is allowed, but check the robot is not mid-job.");
  assert.equal(editor.jobNotice({active: false, stale: true, freshSeconds: null}).rest,
    " — no fresh telemetry. Editing is allowed, but check the robot is not mid-job.");
  assert.deepEqual(plain(editor.jobChange(null, {active: true})), {text: "Yarbo started a job — map editing locked.", error: true});
  assert.deepEqual(plain(editor.jobChange({active: true}, {active: false})), {text: "Job finished — map editing unlocked.", error: false});
  assert.equal(editor.jobChange(null, {active: false}), null);
});

test("the robot position's age reads as a person would say it", () => {
  const at = (age) => editor.ageText(true, {available: true, age});
  assert.equal(editor.ageText(false, {available: true, age: 3}), "");
  assert.equal(editor.ageText(true, null), "…");
  assert.equal(editor.ageText(true, {available: false}), "no position yet");
  assert.deepEqual([at(29), at(45), at(7200), at(200000)], ["live", "45 s ago", "2 h ago", "2 days ago"]);
  assert.deepEqual([at(89.6), at(90), at(5399), at(172799)], ["90 s ago", "2 min ago", "90 min ago", "48 h ago"]);
  // Two failed polls 4 s apart after a reading of age 2 s.
  let position = {available: true, age: 2, at: 1000};
  position = editor.agedPosition(position, 5000);
  position = editor.agedPosition(position, 9000);
  assert.equal(position.age, 10);
});

test("remembered layers come back, but the direction layers only for the head they were chosen for", () => {
  const keys = KINDS.map((k) => k.key);
  const first = plain(editor.defaultLayers({}, keys, "mower"));
  assert.equal(first.elec_fence, false, "the geofence starts off");
  assert.deepEqual([first.areas, first.aerial, first.robot, first.throwing, first.blowing], [true, true, false, false, false]);

  const chosen = editor.defaultLayers({}, keys, "snow");
  chosen.pathways = false;
  chosen.robot = true;
  const stored = JSON.stringify(editor.layersRecord(chosen, "snow"));
  assert.equal(JSON.parse(stored).head, "snow");
  const swapped = plain(editor.defaultLayers(editor.restoreLayers({}, stored, "blower"), keys, "blower"));
  assert.deepEqual([swapped.throwing, swapped.blowing, swapped.pathways, swapped.robot], [false, true, false, true]);
  const same = plain(editor.restoreLayers({}, stored, "snow"));
  assert.equal(same.throwing, true);
  for (const bad of ["[true]", "not json", "7", null]) {
    assert.deepEqual(plain(editor.restoreLayers({}, bad, "snow")), {}, String(bad));
  }
});

test("backups list newest first, and a kept one asks the stronger confirmation", () => {
  const list = editor.backupsNewestFirst([{id: 1, timestamp: 5}, {id: 2}, {id: 3, timestamp: 9}, null, {id: 4, timestamp: 5}]);
  assert.deepEqual(list.map((b) => b.id), [3, 1, 4, 2]);
  assert.equal(editor.backupDeleteConfirmText({id: 1, name: "Spring", kept: false}), "Delete this backup?");
  assert.equal(editor.backupDeleteConfirmText({id: 1, name: "Spring", kept: true}),
    'Delete "Spring"? You marked this one to keep, so nothing else would have removed it.');
  assert.deepEqual([editor.kindCount({a: [1, 2]}, "a"), editor.kindCount({a: {}}, "a"), editor.kindCount({}, "a")], [2, 1, 0]);
  assert.deepEqual(plain(editor.labelChips({labels: [3, {type: 1}, 0, {deviceType: 4}]})).map((c) => c.short), ["Mower", "Snow", "SAM"]);
});
