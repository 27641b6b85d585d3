// How the live parts of the map page word numbers and times: ages and durations, the photo
// offset read-out, temperature differences, the order of the fault table, and the one rule
// for a link taken from a reply. Pure functions.

// "{s}s", "{m}m {s}s" or "{h}h {m}m" of whole seconds.
function durationText(seconds) {
  const total = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (h) return h + "h " + m + "m";
  if (m) return m + "m " + s + "s";
  return s + "s";
}

// One ladder of units for ages and lengths of time: under 90 s seconds, under 5400 s minutes,
// under 172800 s hours with 1 decimal, else days with 1 decimal.
function spanParts(seconds) {
  const s = Math.max(0, Number(seconds) || 0);
  if (s < 90) return {n: String(roundEven(s)), unit: "s"};
  if (s < 5400) return {n: String(roundEven(s / 60)), unit: "min"};
  if (s < 172800) return {n: fixedText(s / 3600, 1), unit: "hr"};
  return {n: fixedText(s / 86400, 1), unit: "days"};
}

// An alert's age: "12s ago", "4 min ago", "2.5 hours ago", "3.0 days ago".
function ageText(seconds) {
  const {n, unit} = spanParts(seconds);
  if (unit === "s") return n + "s ago";
  return n + " " + {min: "min", hr: "hours", days: "days"}[unit] + " ago";
}

// How long a kept alert lasted: "40 seconds", "12 minutes", "2.5 hours", "3.0 days".
function keptLastedText(seconds) {
  const {n, unit} = spanParts(seconds);
  return n + " " + {s: "seconds", min: "minutes", hr: "hours", days: "days"}[unit];
}

// How long a fault episode lasted: "" when unknown, "40s", "12 min", "2.5 hr", "3.0 days".
function faultLastedText(seconds) {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return "";
  const {n, unit} = spanParts(seconds);
  return unit === "s" ? n + "s" : n + " " + unit;
}

// The photo offset read-out in feet or metres.
function offsetText(east, north, imperial) {
  if (!east && !north) return "No shift";
  const unit = imperial ? "ft" : "m";
  const size = (metres) => fixedText(Math.abs(imperial ? metres * 3.28084 : metres), 1);
  return size(east) + " " + unit + " " + (east >= 0 ? "east" : "west") + ", " +
    size(north) + " " + unit + " " + (north >= 0 ? "north" : "south");
}

// A warning's "{number} °C" figures, which are differences, rewritten in °F.
function fahrenheitDifferences(text) {
  return String(text).replace(/(-?\d+(?:\.\d+)?)\s*°C/g, (_, n) => fixedText((Number(n) * 9) / 5, 1) + " °F");
}

// The address a reply links to, only when it is http: or https:; anything else gets no link.
function safeLink(url) {
  if (typeof url !== "string" || !url.trim()) return null;
  try {
    const parsed = new URL(url.trim(), location.href);
    return parsed.protocol === "http:" || parsed.protocol === "https:" ? parsed.href : null;
  } catch (error) {
    return null;
  }
}

// The fault table's columns and how each sorts.
const FAULT_COLUMNS = [
  {key: "started", title: "When", first: "desc"},
  {key: "label", title: "What reported it", first: "asc"},
  {key: "code", title: "Code", first: "desc"},
  {key: "seconds", title: "Lasted", first: "desc"},
  {key: "cleared", title: "Cleared", first: "desc"},
];

// The episodes in the order of a column: labels by the browser's collation, cleared as 1 or 0,
// a missing value lowest; ties (but on labels) newest first.
function sortFaults(faults, key, direction) {
  const sign = direction === "asc" ? 1 : -1;
  const value = (fault) => {
    const v = fault[key];
    if (key === "cleared") return v ? 1 : 0;
    return v === null || v === undefined || (typeof v === "number" && !Number.isFinite(v)) ? null : v;
  };
  const compare = (a, b) => {
    const x = value(a);
    const y = value(b);
    if (x === null && y === null) return 0;
    if (x === null) return -1;
    if (y === null) return 1;
    if (key === "label") return String(x).localeCompare(String(y));
    return x < y ? -1 : x > y ? 1 : 0;
  };
  return [...faults].sort((a, b) => {
    const order = sign * compare(a, b);
    if (order || key === "label") return order;
    return (Number(b.started) || 0) - (Number(a.started) || 0);
  });
}

// The yard map's shape kinds as the owner names them, one and many.
const SHAPE_WORDS = {
  areas: ["area", "areas"], nogozones: ["no-go zone", "no-go zones"], novisionzones: ["no-vision zone", "no-vision zones"],
  elec_fence: ["virtual fence", "virtual fences"], pathways: ["pathway", "pathways"], sidewalks: ["sidewalk", "sidewalks"],
  deadends: ["dead end", "dead ends"], allchargingData: ["dock", "docks"],
};

// What "Sync map" did, from the fetch-map reply: {text, bad}. `answered` is false when no
// reply came (the error's text in `why`).
function syncMapText(answered, body, why) {
  if (!answered) return {text: "Could not reach Corvale to sync the map" + (why ? " (" + why + ")." : "."), bad: true};
  if (!body || body.ok !== true) {
    const reason = body && (body.message || body.error);
    return {text: "The robot's yard map could not be fetched" + (reason ? ": " + reason : ".") +
      (reason && !/[.!?]$/.test(reason) ? "." : ""), bad: true};
  }
  const counts = body.counts && typeof body.counts === "object" ? body.counts : {};
  const parts = Object.keys(SHAPE_WORDS).filter((kind) => Number(counts[kind]) > 0)
    .map((kind) => counts[kind] + " " + SHAPE_WORDS[kind][Number(counts[kind]) === 1 ? 0 : 1]);
  const held = " (" + (parts.length ? parts.join(", ") : "no shapes") + ")";
  const done = body.changed === false ? ": it is the map already stored, so nothing changed." :
    " and redrew this map from it.";
  const photo = body.photoRefreshed === true ? " The aerial photo is being fetched again." : "";
  return {text: "Fetched the robot's yard map" + held + done + photo, bad: false};
}

