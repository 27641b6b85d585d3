// The map editor's side panel and backups card as pure functions: layer flags remembered
// per head with their defaults, the robot position's age and its text, counts for the layer
// rows, label chips, and the order and confirmations of the backups list.

const ROBOT_COLOR = "#ff3df0";
const ROBOT_STALE_S = 30;
const LAYERS_KEY = "cv.layers";
const LABEL_MODULES = {1: ["Snow Blower", "Snow"], 2: ["Blower", "Blower"], 3: ["Lawn Mower", "Mower"], 4: ["SAM", "SAM"]};
// The direction-line kinds: the key on a shape and the layer that shows them.
const PILE_LAYERS = [{key: "snowPiles", layer: "throwing"}, {key: "leaf_piles", layer: "blowing"}];

// Fills the flags not yet set from a stored record (its text); throwing and blowing only
// when they were chosen for the head attached now, so a head swap brings its own defaults.
function restoreLayers(flags, storedText, head) {
  let stored = null;
  try {
    stored = JSON.parse(storedText);
  } catch (error) {
    return flags;
  }
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return flags;
  for (const key of Object.keys(stored)) {
    if (key === "head" || typeof stored[key] !== "boolean" || typeof flags[key] === "boolean") continue;
    if ((key === "throwing" || key === "blowing") && stored.head !== head) continue;
    flags[key] = stored[key];
  }
  return flags;
}

// Fills every flag still unset with its default: every kind on but the geofence (a yard-sized
// outline that would be grabbed instead of the zone inside it), the photo on, the robot off,
// each direction-line layer on for its own head.
function defaultLayers(flags, kindKeys, head) {
  const defaults = {aerial: true, robot: false, throwing: head === "snow", blowing: head === "blower"};
  for (const key of kindKeys) defaults[key] = key !== "elec_fence";
  for (const key of Object.keys(defaults)) {
    if (typeof flags[key] !== "boolean") flags[key] = defaults[key];
  }
  return flags;
}

// The record stored at every layer switch.
function layersRecord(flags, head) {
  const record = {};
  for (const key of Object.keys(flags)) {
    if (typeof flags[key] === "boolean") record[key] = flags[key];
  }
  record.head = head;
  return record;
}

// The position as it stands `nowMs` later: its age grown by the time since its stamp.
function agedPosition(position, nowMs) {
  if (!position) return position;
  const grown = typeof position.age === "number" ? position.age + Math.max(0, nowMs - position.at) / 1000 : position.age;
  return {...position, age: grown, at: nowMs};
}

// The robot location row's count text.
function ageText(layerOn, position) {
  if (!layerOn) return "";
  if (!position) return "…";
  if (!position.available) return "no position yet";
  const age = Math.max(0, Number(position.age) || 0);
  if (age < ROBOT_STALE_S) return "live";
  if (age < 90) return Math.round(age) + " s ago";
  if (age < 5400) return Math.round(age / 60) + " min ago";
  if (age < 172800) return Math.round(age / 3600) + " h ago";
  return Math.round(age / 86400) + " days ago";
}

// A kind's count: the list's length, 1 for a present value that is not a list, 0 when absent.
function kindCount(map, key) {
  const value = map && typeof map === "object" ? map[key] : undefined;
  if (value === undefined || value === null) return 0;
  return Array.isArray(value) ? value.length : 1;
}

// Direction lines under `pileKey` on every work area, pathway and patrol line.
function pileCount(map, pileKey) {
  let n = 0;
  for (const kind of ["areas", "pathways", "sidewalks"]) {
    const list = map && Array.isArray(map[kind]) ? map[kind] : [];
    for (const shape of list) {
      if (shape && Array.isArray(shape[pileKey])) n += shape[pileKey].length;
    }
  }
  return n;
}

// An area's label codes; records carry the code in type, deviceType or id, and codes of 0
// or below are no label.
function labelCodes(labels) {
  const codes = [];
  for (const label of Array.isArray(labels) ? labels : []) {
    let code = label;
    if (label && typeof label === "object") code = label.type ?? label.deviceType ?? label.id;
    code = Number(code);
    if (code > 0) codes.push(code);
  }
  return codes;
}

// The label codes of an area as chips {short, full}.
function labelChips(shape) {
  return labelCodes(shape && shape.labels).map((code) => {
    const names = LABEL_MODULES[code];
    return names ? {short: names[1], full: names[0]} : {short: String(code), full: "Module " + code};
  });
}

// Backups newest first by timestamp (absent counts as 0); equal times keep the list order.
function backupsNewestFirst(backups) {
  const list = Array.isArray(backups) ? backups.filter((b) => b && typeof b === "object") : [];
  const time = (b) => (typeof b.timestamp === "number" ? b.timestamp : 0);
  return list.map((b, i) => ({b, i})).sort((p, q) => time(q.b) - time(p.b) || p.i - q.i).map((p) => p.b);
}

function backupName(backup) {
  return backup && backup.name ? String(backup.name) : "id " + (backup ? backup.id : "");
}

function backupDeleteConfirmText(backup) {
  if (backup && backup.kept) {
    return 'Delete "' + backupName(backup) + '"? You marked this one to keep, so nothing else would have removed it.';
  }
  return "Delete this backup?";
}
