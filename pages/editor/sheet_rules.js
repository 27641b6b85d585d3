// What a settings sheet does with its copy of the robot's record, as pure functions over
// the sheet's state: which rows show, what each control writes (with the route pattern's
// and the turning mode's side effects), the words and unit texts, and what Apply sends for
// the area itself. The sheet state is {kind, head, id, record, labels, pattern, routeMode,
// leaf, reverseMemo}; routeMode is the page's mower route mode, null before it is first set.

const TARGET_START_IN = 4.0;
const BLADE_CAUTION_IN = 2.7;

function newSheet(kind, head, id, record, area, routeMode) {
  const sheet = {kind, head, id, record: record && typeof record === "object" && !Array.isArray(record) ? record : {},
    labels: [], pattern: 0, routeMode: routeMode ?? null, leaf: false, reverseMemo: {}};
  sheet.leaf = sheetTable(kind, head).leaf;
  if (kind === "area") {
    sheet.labels = labelCodes(area && area.labels);
    readPattern(sheet, area);
  }
  return sheet;
}

// The area's route pattern, which the mower's route mode follows unless a blower's sheet is open.
function readPattern(sheet, area) {
  sheet.pattern = numberOr(area && area.algorithm_type, 0);
  if (sheet.head !== "snow" && sheet.head !== "blower") sheet.routeMode = sheet.pattern;
}

// Another head's record: the chosen labels stay, the pattern is read from the area again.
function switchHead(sheet, head, record, area) {
  sheet.head = head;
  sheet.record = record && typeof record === "object" && !Array.isArray(record) ? record : {};
  sheet.leaf = sheetTable(sheet.kind, head).leaf;
  sheet.reverseMemo = {};
  if (sheet.kind === "area") readPattern(sheet, area);
}

// ---- reading ----

function valueOf(sheet, row) {
  return readKey(sheet.record, row.block, row.key);
}

function smartOn(record, block) {
  return switchOn(readKey(record, block, "enable_smart_blowing"));
}

function workTwiceOn(record) {
  return numberOr(record.clean_times, 1) >= 2;
}

function turnTypeOf(record, block) {
  return numberOr(readKey(record, block, "turn_type"), null);
}

function rowShown(sheet, row) {
  const record = sheet.record;
  if (sheet.leaf) {
    const smart = smartOn(record, row.block === 2 ? 2 : 1);
    if (row.hideSmart && smart) return false;
    if (row.showSmart && !smart) return false;
    return row.section !== "pass2" || workTwiceOn(record);
  }
  switch (row.key) {
    case "move2area_max_offset":
    case "move2area_step_offset":
      return switchOn(record.move2area_offset_enable);
    case "route_angle":
      return sheet.routeMode !== 1;
    case "auto_step_angle":
      return sheet.routeMode === 0;
    case "edge_circles":
      return sheet.routeMode !== 1 && switchOn(record.side_enable);
    default:
      return true;
  }
}

// The rows to build, by section, in table order.
function visibleRows(sheet) {
  const sections = {standard: [], pass2: [], advanced: []};
  for (const r of sheetTable(sheet.kind, sheet.head).rows) {
    if (rowShown(sheet, r)) sections[r.section].push(r);
  }
  return sections;
}

// Whether a pattern button can be pressed: the mower's are locked in zero-turn mode, the
// leaf blower's Spiral while it turns in U-turns.
function patternEnabled(sheet, row, value) {
  const turn = turnTypeOf(sheet.record, 1);
  if (row.mower) return turn !== REVERSE_TURN;
  if (row.leaf) return !(value === 1 && turn === 2);
  return true;
}

function mowerPatternLocked(sheet, row) {
  return Boolean(row.mower) && turnTypeOf(sheet.record, 1) === REVERSE_TURN;
}

// ---- writing ----

function write(sheet, row, key, value) {
  writeKey(sheet.record, row.block, key, value, !sheet.leaf);
}

function setChoice(sheet, row, value) {
  write(sheet, row, row.key, value);
}

function setSwitch(sheet, row, on) {
  write(sheet, row, row.key, Boolean(on));
}

function setSlider(sheet, row, value) {
  write(sheet, row, row.key, numberOr(value, 0));
}

function setHeight(sheet, row, inches) {
  write(sheet, row, row.key, inchToHeight(inches));
}

function setTarget(sheet, row, on) {
  write(sheet, row, row.key, on ? 1 : 0);
}

function setBuffer(sheet, row, inches) {
  write(sheet, row, row.key, inchesToMetres(inches));
}

function setScaled(sheet, row, shown) {
  write(sheet, row, row.key, scaledToMetres(shown, row.factor));
}

function setAuger(sheet, row, inches) {
  write(sheet, row, row.key, inchToAuger(inches));
}

function deflectorValues(sheet, row) {
  return {low: deflectorDegrees(readKey(sheet.record, row.block, DEFLECTOR_KEYS.low)),
    high: deflectorDegrees(readKey(sheet.record, row.block, DEFLECTOR_KEYS.high))};
}

// Moves one handle; it is held at the other rather than passing it. Returns the degrees kept.
function setDeflector(sheet, row, which, degrees) {
  const now = deflectorValues(sheet, row);
  const handles = deflectorHandles(which === "low" ? degrees : now.low, which === "high" ? degrees : now.high, which);
  write(sheet, row, DEFLECTOR_KEYS[which], deflectorRaw(handles[which]));
  return handles[which];
}

function setTwice(sheet, row, on) {
  write(sheet, row, row.key, on ? 2 : 1);
}

function setRange(sheet, row, end, value) {
  let range = readKey(sheet.record, row.block, row.key);
  if (!range || typeof range !== "object" || Array.isArray(range)) {
    range = {};
    write(sheet, row, row.key, range);
  }
  range[end === "from" ? "start_speed" : "end_speed"] = value;
}

// The pathway's ultrasonic sensor is bit 0 of its sensor switch.
function setUltrasonicBit(sheet, row, on) {
  const value = Math.trunc(numberOr(valueOf(sheet, row), 0));
  write(sheet, row, row.key, on ? value | 1 : value & ~1);
}

function setObstacle(sheet, row, part, value) {
  const stored = valueOf(sheet, row);
  const next = part === "mode" ? obstacleWithMode(stored, value)
    : part === "boundary" ? obstacleWithBoundary(stored, value) : obstacleWithUltrasonic(stored, value);
  write(sheet, row, row.key, next);
}

// The leaf blower's U-turns cannot run a spiral: choosing them turns the pattern to Parallel.
function setTurning(sheet, row, value) {
  write(sheet, row, row.key, value);
  if (row.block === 1 && value === 2 && sheet.pattern === 1) sheet.pattern = 0;
}

// Reverse blowing is turning mode 4; switching it off brings back the mode it replaced.
function setReverse(sheet, row, on) {
  const current = turnTypeOf(sheet.record, row.block);
  if (on) {
    sheet.reverseMemo[row.block] = current === REVERSE_TURN ? 2 : current;
    write(sheet, row, row.key, REVERSE_TURN);
    return;
  }
  const memo = sheet.reverseMemo[row.block];
  write(sheet, row, row.key, memo !== null && memo !== undefined ? memo : 2);
}

// A pattern sets the area's pattern; the mower's also sets the route mode and the record's
// angles the pattern implies.
function setPattern(sheet, row, value) {
  sheet.pattern = value;
  if (!row.mower) return;
  sheet.routeMode = value;
  const record = sheet.record;
  if (value === 1) {
    writeKey(record, 1, "route_angle", 0, false);
    if (hasBlock(record, 2)) writeKey(record, 2, "route_angle", 0, false);
    writeKey(record, 0, "auto_step_angle", 0, false);
  } else if (value === 2 || value === 3) {
    writeKey(record, 0, "auto_step_angle", value === 2 ? 90 : 60, false);
    writeKey(record, 0, "parallel_offset_mode", 2, false);
  }
}

function toggleLabel(sheet, code) {
  sheet.labels = toggledLabel(sheet.labels, code);
}

// ---- words and units ----

function shapeTitleName(sheet, shape) {
  const name = shape && shape.name;
  if (name !== undefined && name !== null && String(name) !== "") return String(name);
  return SHEET_WORDS[sheet.kind].noun + " " + sheet.id;
}

function sheetTitle(sheet, shape) {
  return SHEET_WORDS[sheet.kind].title + " settings — " + shapeTitleName(sheet, shape);
}

function sheetLead(sheet) {
  return HEAD_NAMES[sheet.head] + ". Saves to this " + SHEET_WORDS[sheet.kind].noun + " only; a backup is taken first.";
}

function displayLabel(label, metric) {
  if (!metric) return label;
  return label.replace("(inch)", "(cm)").replace("(in)", "(cm)").replace("(ft)", "(m)");
}

// A length in inches for the owner: centimetres with 1 decimal in metric.
function inchText(inches, decimals, metric, unitWord = "in") {
  return metric ? fixedText(inches * 2.54, 1) + " cm" : fixedText(inches, decimals) + " " + unitWord;
}

// The text beside a slider at `shown` (the slider's own number).
function sliderText(row, shown, metric) {
  switch (row.control) {
    case "height":
      return inchText(shown, 1, metric);
    case "buffer":
      return inchText(shown, 0, metric);
    case "auger":
      return inchText(shown, 2, metric);
    case "scaled":
      if (row.unit === "ft") return metric ? fixedText(shown * FOOT_M, 2) + " m" : fixedText(shown, 1) + " ft";
      return inchText(shown, 1, metric, "inch");
    default:
      return String(shown) + (row.unit || "");
  }
}

// A slider's range in its own unit: {min, max, step}.
function sliderRange(row) {
  switch (row.control) {
    case "height":
      return {min: HEIGHT_MIN_IN, max: HEIGHT_MAX_IN, step: 0.1};
    case "buffer":
      return {min: 0, max: 16, step: 1};
    case "auger":
      return {min: 0, max: 2.01, step: 0.01};
    case "deflector":
      return {min: -5, max: 40, step: 1};
    default:
      return {min: row.min, max: row.max, step: row.step};
  }
}

// A slider's text value as its number, on its step's decimals.
function sliderNumber(row, text) {
  const step = String(sliderRange(row).step);
  const decimals = step.includes(".") ? step.length - step.indexOf(".") - 1 : 0;
  return roundEven(numberOr(text, 0), decimals);
}

// Where a slider starts for the stored value.
function sliderStart(sheet, row) {
  const stored = valueOf(sheet, row);
  switch (row.control) {
    case "height":
      return heightToInch(stored);
    case "buffer":
      return clamp(metresToInches(stored), 0, 16);
    case "auger":
      return roundEven(augerToInch(stored), 2);
    case "scaled":
      return metresToScaled(stored, row.factor, row.min, row.max);
    default:
      return clamp(numberOr(stored, row.min), row.min, row.max);
  }
}

function startText(metric) {
  return metric ? fixedText(TARGET_START_IN * 2.54, 1) : fixedText(TARGET_START_IN, 1);
}

function targetHelp(record, metric) {
  const count = numberOr(record.mower_target_height_count, 5);
  return "Starts the next cut at " + startText(metric) + " and works down to your Mowing Height over " + count +
    " sessions, so the lawn is not taken down in one go. Changing the Mowing Height turns this off.";
}

// The lines under the mowing height at `inches`: the blade caution below 2.7 in, and on
// work areas with Target Height on, what the height now means.
function heightHelp(sheet, inches, metric) {
  const lines = [];
  if (inches < BLADE_CAUTION_IN) {
    lines.push(metric ? " Caution: below 6.9 cm may damage the blades." : " Caution: below 2.7 in may damage the blades.");
  }
  if (sheet.kind === "area" && numberOr(sheet.record.current_index, 0) > 0) {
    lines.push("Target Height is on, so this is the height it works DOWN to, starting from " + startText(metric) +
      ". Changing it here turns Target Height off.");
  }
  return lines;
}

function obstacleUnrecognisedText(value) {
  return "The robot reports " + numberOr(value, 0) + ", which does not match a known mode. Your setting is unchanged; " +
    "pick a mode above only if you want to overwrite it.";
}

// ---- Apply ----

// What changed on the area itself: its labels (compared sorted) and, but for SAM, its pattern.
function areaChanges(sheet, area) {
  const labels = JSON.stringify(sortedCodes(labelCodes(area && area.labels))) !== JSON.stringify(sortedCodes(sheet.labels));
  const pattern = sheet.head !== "sam" && sheet.pattern !== numberOr(area && area.algorithm_type, 0);
  return {labels, pattern, any: labels || pattern};
}

// A copy of `area` carrying the sheet's labels (sorted) and, when it changed, its pattern.
// Apply sends the saved area patched so: an outline moved or a name typed since the map was
// read stays an unsaved edit for Save.
function areaWithChoices(area, sheet, changes) {
  const patched = copyOf(area);
  patched.labels = sortedCodes(sheet.labels);
  if (changes.pattern) patched.algorithm_type = sheet.pattern;
  return patched;
}
