// How the robot stores the settings the editor's sheets show, as pure functions: the blade
// height's inverted scale, buffers and scaled lengths in metres, the auger height, the
// deflector stored as 50 minus degrees, the obstacle setting that is a sum of parts, the
// option ladders (the leaf blower's speeds descend, the snow blower's ascend) and the
// record's blocks. A wrong code here cuts or clears at the wrong setting, so nothing here
// guesses: an unknown obstacle sum is reported, never rewritten.

const HEIGHT_MIN_IN = 0.8;
const HEIGHT_MAX_IN = 4.0;
const INCH_METRES = 0.0254;
const FOOT_M = 0.3048;
const AUGER_TOP_IN = 2.3796;
const AUGER_STEP_IN = 0.03739;
const AUGER_RAW_MIN = 10;
const AUGER_RAW_MAX = 64;
const CHOICE_TOLERANCE = 1e-6;

const OBST_MODES = [{value: 4, label: "Gentle contact"}, {value: 72, label: "Moderate bypass"},
  {value: 140, label: "Sensitive bypass"}];
const OBST_BOUNDARY = 80;
const OBST_EXTRA_VALS = [0, 32];
const OBST_ULTRASONIC_BITS = 3;

const MOWER_MOVE = [{value: 0.3, label: "Slowest"}, {value: 0.4, label: "Slow"}, {value: 0.5, label: "Medium"},
  {value: 0.6, label: "Fast"}, {value: 0.7, label: "Fastest"}];
const SAM_MOVE = [{value: 0.4, label: "Slow"}, {value: 0.5, label: "Medium"}, {value: 0.6, label: "Fast"},
  {value: 0.7, label: "Fastest"}];
const SNOW_MOVE = SAM_MOVE;
const BLOWER_MOVE = [{value: 0.65, label: "Slowest"}, {value: 0.6, label: "Slow"}, {value: 0.5, label: "Medium"},
  {value: 0.4, label: "Fast"}, {value: 0.3, label: "Fastest"}];
const BLOWER_SPEED = [{value: 1300, label: "Low"}, {value: 1600, label: "Medium"}, {value: 2000, label: "High"}];
const BLOWER_SPACING = [{value: 0.3, label: "0 in", metric: "0 cm"}, {value: 0.4, label: "4 in", metric: "10 cm"},
  {value: 0.5, label: "8 in", metric: "20 cm"}, {value: 0.6, label: "12 in", metric: "30 cm"}];
const SNOW_AUGER = [{value: 1600, label: "Quiet"}, {value: 1700, label: "Balanced"}, {value: 1800, label: "Power"},
  {value: 1900, label: "Turbo"}];
// The gap between passes is the auger's width less the overlap.
const SNOW_OVERLAP = [{value: 0.6, label: "0", metric: "0"}, {value: 0.45, label: "5.88", metric: "15"},
  {value: 0.3, label: "11.88", metric: "30"}];
const SNOW_TURN = [{value: 0, label: "Zero Turn"}, {value: 1, label: "Reverse Back"}];
const CLEANING_MODES = [{value: false, label: "Thin Snow(< 2 in)"}, {value: true, label: "Heavy Snow(> 2 in)"}];
const TURNING_MODES = [{value: 2, label: "U-Turn"}, {value: 1, label: "Smart Turn"}];
const REVERSE_TURN = 4;

const ROUTE_PATTERNS = [{value: 0, label: "Parallel"}, {value: 1, label: "Spiral"}, {value: 2, label: "Checkerboard"},
  {value: 3, label: "Diamond"}, {value: 4, label: "Adaptive"}];
const LEAF_PATTERNS = [{value: 0, label: "Parallel"}, {value: 1, label: "Spiral"}];
const SNOW_PATTERNS = [{value: 0, label: "Parallel"}, {value: 1, label: "Circle"}, {value: 2, label: "Slope (Beta)"}];

function clamp(x, low, high) {
  return Math.min(high, Math.max(low, x));
}

function numberOr(value, fallback) {
  const number = typeof value === "number" ? value : Number(value);
  return value !== null && value !== undefined && value !== "" && Number.isFinite(number) ? number : fallback;
}

// ---- heights and lengths ----

// Inches to the robot's blade height: 0 is the highest cut (4.0 in), 100 the lowest (0.8 in),
// steeper over the top half inch.
function inchToHeight(inches) {
  const x = clamp(numberOr(inches, HEIGHT_MAX_IN), HEIGHT_MIN_IN, HEIGHT_MAX_IN);
  const raw = x >= 3.5 ? (HEIGHT_MAX_IN - x) * 38 : 19 + (3.5 - x) * 30;
  return clamp(roundEven(raw), 0, 100);
}

function heightToInch(raw) {
  const r = numberOr(raw, 0);
  const inches = r <= 19 ? HEIGHT_MAX_IN - r / 38 : 3.5 - (r - 19) / 30;
  return roundEven(inches, 1);
}

function inchesToMetres(inches) {
  return roundEven(numberOr(inches, 0) * INCH_METRES, 4);
}

function metresToInches(metres) {
  return roundEven(numberOr(metres, 0) / INCH_METRES);
}

// A slider shown in `factor` metres per unit (inches or feet), stored in metres.
function scaledToMetres(shown, factor) {
  return roundEven(numberOr(shown, 0) * factor, 4);
}

function metresToScaled(metres, factor, min, max) {
  return clamp(roundEven(numberOr(metres, 0) / factor, 1), min, max);
}

// The auger's lowest height: the robot counts down from 2.3796 in in steps of 0.03739 in,
// and keeps 10 .. 64; an absent value is the lowest setting.
function inchToAuger(inches) {
  return clamp(roundEven((AUGER_TOP_IN - numberOr(inches, 0)) / AUGER_STEP_IN), AUGER_RAW_MIN, AUGER_RAW_MAX);
}

function augerToInch(raw) {
  return Math.max(0, AUGER_TOP_IN - numberOr(raw, AUGER_RAW_MAX) * AUGER_STEP_IN);
}

// The deflector's handles are stored as 50 minus the angle in degrees.
function deflectorDegrees(raw) {
  return 50 - numberOr(raw, 0);
}

function deflectorRaw(degrees) {
  return 50 - numberOr(degrees, 0);
}

// The two handles after one moved: the low one cannot pass the high one, nor the high the low.
function deflectorHandles(low, high, moved) {
  if (moved === "low") return {low: Math.min(low, high), high};
  return {low, high: Math.max(high, low)};
}

// ---- obstacle avoidance ----

function ultrasonicBits(value) {
  return numberOr(value, 0) & OBST_ULTRASONIC_BITS;
}

// The parts of a work area's obstacle sum: {recognised, mode, boundary, extra, ultrasonic, bits}.
// Bits 0 and 1 are the ultrasonic sensor; the rest must be a mode, maybe the boundary's 80,
// maybe the extra flag 32, or the value is not recognised.
function readObstacle(value) {
  const v = Math.trunc(numberOr(value, 0));
  const bits = v & OBST_ULTRASONIC_BITS;
  const rest = v - bits;
  for (const boundary of [OBST_BOUNDARY, 0]) {
    for (const mode of OBST_MODES) {
      const extra = rest - mode.value - boundary;
      if (OBST_EXTRA_VALS.includes(extra)) {
        return {recognised: true, mode: mode.value, boundary: boundary > 0, extra, ultrasonic: bits !== 0, bits};
      }
    }
  }
  return {recognised: false, mode: null, boundary: false, extra: 0, ultrasonic: bits !== 0, bits};
}

// The sum again; an ultrasonic sensor switched on keeps the bits the robot stored, or 3.
function composeObstacle({mode, boundary, extra, ultrasonic, bits}) {
  const sensor = ultrasonic ? bits || OBST_ULTRASONIC_BITS : 0;
  return mode + (boundary ? OBST_BOUNDARY : 0) + extra + sensor;
}

function obstacleWithMode(value, mode) {
  const parts = readObstacle(value);
  return composeObstacle({...parts, mode});
}

// Switching the boundary part of a sum the sheet does not recognise changes nothing.
function obstacleWithBoundary(value, on) {
  const parts = readObstacle(value);
  if (!parts.recognised) return Math.trunc(numberOr(value, 0));
  return composeObstacle({...parts, boundary: on});
}

function obstacleWithUltrasonic(value, on) {
  const parts = readObstacle(value);
  if (parts.recognised) return composeObstacle({...parts, ultrasonic: on});
  const v = Math.trunc(numberOr(value, 0));
  return (v - parts.bits) + (on ? parts.bits || OBST_ULTRASONIC_BITS : 0);
}

// ---- choices ----

// The option a stored value stands for: numbers match within 1e-6, a stored true or false
// matches 1 or 0 and the other way round; null when none does.
function optionFor(options, stored) {
  for (const option of options) {
    if (typeof option.value === "boolean") {
      if (stored === option.value || (typeof stored === "number" && stored === (option.value ? 1 : 0))) return option;
    } else if (typeof stored === "number" && Math.abs(stored - option.value) <= CHOICE_TOLERANCE) {
      return option;
    } else if (typeof stored === "boolean" && option.value === (stored ? 1 : 0)) {
      return option;
    }
  }
  return null;
}

// A stored switch: true, or a number other than 0.
function switchOn(stored) {
  return stored === true || (typeof stored === "number" && stored !== 0);
}

// ---- labels (codes as labelCodes reads them) ----

function sortedCodes(codes) {
  return [...codes].sort((a, b) => a - b);
}

// A module's code added at the end, or removed when chosen already.
function toggledLabel(codes, code) {
  return codes.includes(code) ? codes.filter((c) => c !== code) : [...codes, code];
}

// ---- the record's blocks ----

const BLOCK_KEYS = {1: "first_clean_params", 2: "double_clean_params"};
// What the mower's two passes share; a write of these into the first pass goes to the second.
const MIRRORED_KEYS = ["plan_speed", "blade_height", "blade_speed"];

function hasBlock(record, block) {
  const value = record[BLOCK_KEYS[block]];
  return Boolean(value) && typeof value === "object" && !Array.isArray(value);
}

// The block holding a row's keys (block 0 is the record itself), or null when it is missing.
function blockOf(record, block) {
  if (!block) return record;
  return hasBlock(record, block) ? record[BLOCK_KEYS[block]] : null;
}

function readKey(record, block, key) {
  const holder = blockOf(record, block);
  return holder ? holder[key] : undefined;
}

// Writes one key; a missing pass block is created, and with `mirror` the passes' shared keys
// written into the first pass are copied into the second when it exists.
function writeKey(record, block, key, value, mirror) {
  if (block && !hasBlock(record, block)) record[BLOCK_KEYS[block]] = {};
  blockOf(record, block)[key] = value;
  if (mirror && block === 1 && MIRRORED_KEYS.includes(key) && hasBlock(record, 2)) record[BLOCK_KEYS[2]][key] = value;
}
