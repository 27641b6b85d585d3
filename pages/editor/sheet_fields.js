// The rows of the editor's settings sheets, one table per head and shape kind, in the maker's
// app's order, labels and option words, and which table a sheet shows. A row names its key
// and block (0 the record itself, 1 the first pass, 2 the second), its control and what the
// control needs; the codes live in sheet_codes.js. Pure data and lookups.

const HELP = {
  perimeterBuffer: "Sets the safety distance from the outer boundary of the work area.",
  smart: "Auto-adjusts moving speed & blowing speed for efficient, longer-lasting performance. When enabled, it will " +
    "override the manually configured Moving Speed and Blowing Speed settings.",
  twice: "When enabled, Yarbo will clear this Work Area twice per session for better work efficiency.",
  deflector: "During working, Yarbo will automatically adjust within the designated area to effectively throw snow " +
    "in the direction you have set.",
  obstacleBeta: "Enable to let Yarbo detect obstacles in real-time on the path.",
};

function row(control, label, key, block, extra = {}) {
  return {control, label, key, block, section: "standard", ...extra};
}

function choice(label, key, block, options, extra) {
  return row("choice", label, key, block, {options, ...extra});
}

function toggle(label, key, block, extra) {
  return row("switch", label, key, block, extra);
}

function numbered(values) {
  return values.map((value) => ({value, label: String(value)}));
}

function advanced(rows) {
  return rows.map((r) => ({...r, section: "advanced"}));
}

const OBSTACLE_ROW = row("obstacle", "Obstacle Avoidance Mode", "m1pro_sensor_switch", 0);
const LABELS_ROW = row("labels", "Labels", null, null, {help: "You can manage your area clearly by setting labels"});
const DEFLECTOR_KEYS = {low: "pitch_0_angle", high: "pitch_45_angle"};

function deflector(block) {
  return row("deflector", "Deflector Angle (°)", DEFLECTOR_KEYS.low, block, {help: HELP.deflector});
}

function auger(block) {
  return row("auger", "Auger Minimum Height (inch)", "land_push_pod_place", block);
}

function workTwice() {
  return row("twice", "Work Twice", "clean_times", 0, {help: HELP.twice});
}

const AREA_FIELDS = [
  choice("Moving Speed", "plan_speed", 1, MOWER_MOVE, {gauge: true, help: "How fast Yarbo drives while mowing this area."}),
  OBSTACLE_ROW,
  row("height", "Mowing Height (in)", "blade_height", 1),
  row("target", "Target Height", "current_index", 0),
  row("pattern", "Route Pattern", "algorithm_type", null, {options: ROUTE_PATTERNS, mower: true}),
  row("slider", "Route Angle (°)", "route_angle", 1, {min: -90, max: 90, step: 5, unit: "°"}),
  toggle("Trimmer Blade", "en_trimmer", 0, {help: "Run the trimmer along the boundary."}),
  ...advanced([
    choice("Module Gap", "land_push_pod_place", 1, [{value: 50, label: "Loose"}, {value: 30, label: "Medium"},
      {value: 10, label: "Tight"}], {help: "Adjusting this setting helps reduce grass clogging but may slightly affect cutting height."}),
    choice("Mowing Order", "route_order", 0, [{value: 1, label: "Area first"}, {value: 0, label: "Boundary first"}]),
    toggle("No-Go Zone Edges", "mower_ngz_edge_sw", 0,
      {help: "When enabled, Yarbo mows along No-Go Zone edges. When disabled, it skips them."}),
    toggle("Perimeter Mowing Laps", "side_enable", 0),
    choice("Laps", "edge_circles", 0, numbered([2, 3, 4])),
    row("buffer", "Perimeter Buffer (in)", "contract_dis", 0, {help: HELP.perimeterBuffer}),
    row("buffer", "NGZ Buffer (in)", "ngz_expand_dis", 0, {help: "Sets the safety distance from No-Go Zones inside the work area."}),
    row("scaled", "Extend Area Boundary (ft)", "buffer_dis", 0, {factor: FOOT_M, unit: "ft", min: 0, max: 3.3, step: 0.1,
      help: "Expands allowed working area by specified value. Path remains the same but can go beyond the original " +
        "boundary during turns."}),
    toggle("Transit Path Offset", "move2area_offset_enable", 0, {help: "Shifts the route Yarbo drives to reach this area, " +
      "a little further over each time, so it does not wear a track across the same line."}),
    row("scaled", "Range Offset (inch)", "move2area_max_offset", 0, {factor: INCH_METRES, unit: "inch", min: 0, max: 78.7,
      step: 0.1, help: "Total width the transit route is shifted across."}),
    row("scaled", "Step Offset (inch)", "move2area_step_offset", 0, {factor: INCH_METRES, unit: "inch", min: 3.9, max: 19.7,
      step: 0.1, help: "How far the transit route shifts each time."}),
    choice("Turning Mode", "turn_type", 1, [{value: 1, label: "Smart Turn"}, {value: 2, label: "Zero / U-Turn"}]),
    row("slider", "Route Rotation Degree (°)", "auto_step_angle", 0, {min: 10, max: 170, step: 10, unit: "°"}),
    choice("Perimeter Direction", "edge_direction_mode", 0, [{value: 0, label: "Follow"}, {value: 1, label: "Counter-CW"},
      {value: 2, label: "Clockwise"}]),
  ]),
];

const PATH_FIELDS = [
  toggle("Blade", "en_blade", 0, {help: "after enabling, raise mowing height to max to protect the blades"}),
  row("height", "Mowing Height (in)", "blade_height", 0),
  toggle("Pathway offset", "offset_enable", 0),
  toggle("Vision detection", "pathway_obs_perception_sw", 0),
  row("ultrasonic", "Ultrasonic detection", "sensor_switch", 0),
];

// The leaf blower's passes: rows under Smart Blowing are hidden while it is on (hideSmart)
// or shown only then (showSmart).
function leafPass(block) {
  return [
    toggle("Smart Blowing", "enable_smart_blowing", block, {help: HELP.smart}),
    choice("Moving Speed", "plan_speed", block, BLOWER_MOVE, {tiles: true, hideSmart: true}),
    row("range", "Moving Speed", "plan_speed_range", block, {options: BLOWER_MOVE, showSmart: true}),
    row("range", "Blowing Speed", "blower_speed_range", block, {options: BLOWER_SPEED, showSmart: true}),
  ];
}

const BLOWER_FIELDS = [
  ...leafPass(1),
  choice("Path Spacing (inch)", "gap", 0, BLOWER_SPACING),
  row("pattern", "Route Pattern", "algorithm_type", null, {options: LEAF_PATTERNS, leaf: true}),
  row("turning", "Turning Mode", "turn_type", 1),
  row("reverse", "Reverse Blowing(Beta)", "turn_type", 1, {help: "Caution: obstacle detection is not effective in " +
    "Reverse Blowing. Clear the area behind the robot before activating."}),
  toggle("Edge Blowing Mode", "edge_blower_switch", 0, {help: "When enabled, Yarbo will blow leaves along the edges of " +
    "the work area. When disabled, it skips edges entirely."}),
  LABELS_ROW,
  choice("Blowing Speed Mode", "blower_speed", 1, BLOWER_SPEED, {hideSmart: true}),
  workTwice(),
];

const BLOWER_PASS2 = [
  toggle("Offset", "route_offset_enable", 0, {help: "When enabled, the second pass in Work Twice is shifted by half " +
    "the set gap, helping clear snow left between paths."}),
  ...leafPass(2),
  choice("Blowing Speed Mode", "blower_speed", 2, BLOWER_SPEED, {hideSmart: true}),
  row("turning", "Turning Mode", "turn_type", 2),
].map((r) => ({...r, section: "pass2"}));

const SNOW_FIELDS = [
  choice("Cleaning Mode", "heavy_snow_mode", 1, CLEANING_MODES),
  choice("Moving Speed", "plan_speed", 1, SNOW_MOVE, {tiles: true}),
  OBSTACLE_ROW,
  choice("Perimeter Blowing Laps", "edge_circles", 0, numbered([0, 1, 2])),
  choice("Overlap (inch)", "gap", 0, SNOW_OVERLAP),
  choice("Perimeter Direction", "edge_direction_mode", 0, [{value: 0, label: "Follow Original Path"},
    {value: 1, label: "Counterclockwise"}, {value: 2, label: "Clockwise"}]),
  choice("Auger Speed Mode", "roller_speed", 1, SNOW_AUGER),
  row("pattern", "Route Pattern", "algorithm_type", null, {options: SNOW_PATTERNS}),
  auger(1),
  deflector(1),
  row("buffer", "Perimeter Buffer (in)", "contract_dis", 0, {help: HELP.perimeterBuffer}),
  LABELS_ROW,
  workTwice(),
];

const SNOW_PATH_FIELDS = [
  choice("Moving Speed", "plan_speed", 0, SNOW_MOVE, {tiles: true}),
  choice("Auger Speed Mode", "roller_speed", 0, SNOW_AUGER),
  auger(0),
  deflector(0),
  toggle("Obstacle Avoidance (Beta)", "obs_avoid", 0, {help: HELP.obstacleBeta}),
];

// The record also carries turn_type, sensor_switch and land_push_pod_place, written back as read.
const LEAF_PATH_FIELDS = [
  choice("Moving Speed", "plan_speed", 0, BLOWER_MOVE, {tiles: true}),
  toggle("Turn Wind On/Off", "en_blower", 0),
  toggle("Obstacle Avoidance (Beta)", "obs_avoid", 0, {help: HELP.obstacleBeta}),
  choice("Blowing Speed Mode", "blower_speed", 0, BLOWER_SPEED),
];

// The maker's app does not keep a sidewalk's cleaning mode, so the row is shown, disabled, and never written.
const SNOW_SIDEWALK_FIELDS = [
  row("fixed", "Cleaning Mode", null, null, {options: CLEANING_MODES, badge: "Yarbo bug", help: "Disabled — the Yarbo " +
    "app does not save this for sidewalks; the setting reverts when you reopen it. This is a fault on Yarbo’s side, " +
    "not Corvale’s. It will be enabled once Yarbo fixes it."}),
  choice("Moving Speed", "plan_speed", 1, SNOW_MOVE, {tiles: true}),
  choice("Auger Speed Mode", "roller_speed", 1, SNOW_AUGER),
  auger(1),
  deflector(1),
  choice("Turning Mode", "turning_mode", 0, SNOW_TURN),
  workTwice(),
];

const SAM_FIELDS = [
  choice("Moving Speed", "plan_speed", 0, SAM_MOVE, {gauge: true, help: "Driving speed for the SAM pass."}),
  row("buffer", "Perimeter Buffer (in)", "contract_dis", 0, {help: HELP.perimeterBuffer}),
  LABELS_ROW,
];

const HEAD_NAMES = {mower: "Mower", snow: "Snow Blower", blower: "Leaf Blower", sam: "SAM"};
const SHEET_HEADS = ["mower", "snow", "blower", "sam"];
// The sheet each selected kind opens; any other kind opens the work-area sheet.
const SHEET_KINDS = {pathways: "path", sidewalks: "sidewalk", novisionzones: "novision"};
const SETTINGS_KINDS = ["areas", "pathways", "sidewalks", "novisionzones"];
const SHEET_WORDS = {
  area: {title: "Area", noun: "area", kind: "areas", missing: "Select a work area first."},
  path: {title: "Path", noun: "pathway", kind: "pathways", missing: "Select a pathway first."},
  sidewalk: {title: "Sidewalk", noun: "sidewalk", kind: "sidewalks", missing: "Select a sidewalk first."},
};
// A shape the robot does not have yet has no settings record of its own to read or write.
const NEW_ZONE_TEXT = "Save this new zone first; its settings can be edited once the robot has it.";
const PARAM_ROUTES = {area: "area-params", path: "pathway-params", sidewalk: "sidewalk-params"};

function sheetKindOf(kindKey) {
  return SHEET_KINDS[kindKey] || "area";
}

// The table a sheet shows: {rows, leaf}; the leaf blower's passes are edited apart, every
// other table mirrors the shared keys into the second pass.
function sheetTable(sheetKind, head) {
  if (sheetKind === "sidewalk") return {rows: SNOW_SIDEWALK_FIELDS, leaf: false};
  if (sheetKind === "path") {
    if (head === "snow") return {rows: SNOW_PATH_FIELDS, leaf: false};
    if (head === "blower") return {rows: LEAF_PATH_FIELDS, leaf: false};
    return {rows: PATH_FIELDS, leaf: false};
  }
  if (head === "snow") return {rows: SNOW_FIELDS, leaf: false};
  if (head === "blower") return {rows: [...BLOWER_FIELDS, ...BLOWER_PASS2], leaf: true};
  if (head === "sam") return {rows: SAM_FIELDS, leaf: false};
  return {rows: AREA_FIELDS, leaf: false};
}

// The head a params sheet starts at: the attached one on work areas, and on pathways and
// sidewalks only a snow or leaf blower (the mower's otherwise).
function startHead(sheetKind, attached) {
  const head = SHEET_HEADS.includes(attached) ? attached : "mower";
  if (sheetKind === "area") return head;
  return head === "snow" || head === "blower" ? head : "mower";
}

// The query of a params read: the head goes with work areas and pathways unless it is the mower's.
function paramsQuery(sheetKind, id, head) {
  let query = PARAM_ROUTES[sheetKind] + "?id=" + encodeURIComponent(String(id));
  if (sheetKind !== "sidewalk" && head !== "mower") query += "&head=" + encodeURIComponent(head);
  return query;
}
