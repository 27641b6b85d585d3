// The phone view's sentences and the pure rules that choose them. Every sentence is in one
// table so the wording can be swapped as a set; the functions turn a machine record of the
// wall routes into the lines the cards show, with no page state and no document.
const T = {
  battery: "{pct}% battery",
  noBattery: "Battery not reported",
  working: "Working on {area}.",
  workingPct: "Working on {area}, {pct}% done.",
  idle: "Nothing running.",
  remaining: "About {mins} minutes left.",
  heard: "Heard from {ago} ago.",
  silent: "Nothing heard for {ago}. It may be asleep or out of range.",
  offline: "Corvale is not recording, so nothing here is live.",
  noPlans: "No saved plans were found on this robot.",
  controlOff: "Robot commands are switched off on this computer, so this page cannot start a job.",
  starting: "Starting {name}.",
  started: "{name} is on its way.",
  paused: "Asked it to pause.",
  resumed: "Asked it to carry on.",
  docking: "Sending it back to the dock.",
  stopping: "Stopping.",
  stopped: "Stopped. It stays where it is, and nothing scheduled runs.",
  failed: "That did not work: {why}",
  nothingNext: "Nothing is scheduled.",
  seconds: "{n} seconds",
  aMinute: "a minute",
  minutes: "{n} minutes",
  anHour: "an hour",
  hours: "{n} hours",
};

// Silent after this long: the robot may be asleep or out of range.
const SILENT_AFTER_S = 180;
const BAD_STATES = ["stuck", "fault"];
const WARN_STATES = ["paused", "finished"];
const GOOD_STATES = ["mowing", "blowing", "snow blowing", "patrolling", "working", "travelling", "planning route", "charging"];
const RESTING_STATES = ["idle", "charging", "finished"];

function given(value) {
  return value !== null && value !== undefined;
}

// The sentence `key` with each {slot} named in `values` filled; a slot without a value stays as written.
function say(key, values) {
  return T[key].replace(/\{(\w+)\}/g, (slot, name) => (values && given(values[name]) ? String(values[name]) : slot));
}

// How long ago, in words: seconds under a minute, then minutes under an hour, then hours.
function agoText(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  if (s < 60) return say("seconds", {n: s});
  const m = Math.round(s / 60);
  if (m === 1) return say("aMinute");
  if (m < 60) return say("minutes", {n: m});
  const h = Math.round(m / 60);
  return h === 1 ? say("anHour") : say("hours", {n: h});
}

// The state chip: its text and tone ("bad", "warn", "good" or "plain"). A stale machine, or a
// service that says it is not connected, reads "Offline".
function stateChip(machine, status) {
  const connected = !(status && status.connected === false) && !machine.stale;
  if (!connected) return {text: "Offline", tone: "plain"};
  const word = String(given(machine.state) ? machine.state : "").trim();
  const lower = word.toLowerCase();
  let tone = "plain";
  if (BAD_STATES.includes(lower)) tone = "bad";
  else if (WARN_STATES.includes(lower)) tone = "warn";
  else if (GOOD_STATES.includes(lower)) tone = "good";
  return {text: word ? word.charAt(0).toUpperCase() + word.slice(1) : "Unknown", tone};
}

// The progress bar's width in per cent, or null when the machine gives no progress.
function progressPercent(progress) {
  if (!given(progress) || !Number.isFinite(Number(progress))) return null;
  return Math.min(100, Math.max(0, Math.round(Number(progress) * 100)));
}

// What it is doing and how long it has left, as one or two sentences.
function jobLine(machine) {
  const parts = [];
  const pct = progressPercent(machine.progress);
  if (machine.areaName) {
    parts.push(pct === null ? say("working", {area: machine.areaName}) : say("workingPct", {area: machine.areaName, pct}));
  } else if (RESTING_STATES.includes(String(machine.state || "").toLowerCase())) {
    parts.push(say("idle"));
  }
  const remaining = Number(machine.remainingS);
  if (Number.isFinite(remaining) && remaining !== 0) {
    parts.push(say("remaining", {mins: Math.max(1, Math.round(remaining / 60))}));
  }
  return parts.join(" ");
}

// When the robot was last heard from, or that nothing here is live.
function heardLine(machine, status) {
  if (status && (status.connected === false || status.running === false)) return say("offline");
  if (!given(machine.heardSecondsAgo)) return "";
  const ago = Number(machine.heardSecondsAgo);
  return ago > SILENT_AFTER_S ? say("silent", {ago: agoText(ago)}) : say("heard", {ago: agoText(ago)});
}

// The alerts nobody has acknowledged, each as {key, title, detail}: the title is the label (or
// the detail when the label is empty), the detail only when it says more. An alert given as
// plain text shows as that text and has no key to dismiss it by.
function liveAlerts(alerts) {
  const live = [];
  for (const alert of Array.isArray(alerts) ? alerts : []) {
    if (typeof alert === "string") {
      live.push({key: null, title: alert, detail: ""});
      continue;
    }
    if (!alert || typeof alert !== "object" || alert.acknowledged) continue;
    const label = given(alert.label) ? String(alert.label) : "";
    const detail = given(alert.detail) ? String(alert.detail) : "";
    const title = label || detail;
    live.push({key: given(alert.key) ? String(alert.key) : null, title, detail: detail && detail !== title ? detail : ""});
  }
  return live;
}

// Where a machine sits on the photo, in per cent of its width and height, or null without
// both coordinates. A span of 0 puts it in the middle.
function pinPlace(geoBox, lat, lon) {
  if (!geoBox || !given(lat) || !given(lon) || !Number.isFinite(Number(lat)) || !Number.isFinite(Number(lon))) return null;
  const {lat0, lat1, lon0, lon1} = geoBox;
  const x = lon1 - lon0 === 0 ? 50 : ((lon - lon0) / (lon1 - lon0)) * 100;
  const y = lat1 - lat0 === 0 ? 50 : ((lat1 - lat) / (lat1 - lat0)) * 100;
  return {x, y};
}

// The photo box: its height and how far the photo layer is slid up inside it, so the focus
// sits in the middle and no empty space shows; null while the layer has no height.
function photoFrame(layerHeight, windowHeight, focusPct) {
  if (!(layerHeight > 0)) return null;
  const box = Math.round(Math.min(layerHeight, 0.62 * windowHeight));
  if (layerHeight <= box || !given(focusPct)) return {box, offset: (box - layerHeight) / 2};
  const wanted = box / 2 - (focusPct / 100) * layerHeight;
  return {box, offset: Math.min(0, Math.max(box - layerHeight, wanted))};
}

// A coming run's time as a short weekday, the hour and two-digit minutes; text that is not a
// date shows as received, and no time as nothing.
function whenText(when) {
  if (!given(when) || when === "") return "";
  const date = new Date(when);
  if (Number.isNaN(date.getTime())) return String(when);
  return date.toLocaleString(undefined, {weekday: "short", hour: "numeric", minute: "2-digit"});
}

// The reason of a refused request: the answer's `error`, else "HTTP " and the status.
function refusalReason(status, answer) {
  if (answer && typeof answer === "object" && given(answer.error) && answer.error !== "") return String(answer.error);
  return "HTTP " + status;
}
