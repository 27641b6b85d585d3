// The wall display's rules as pure functions: which machine shouts and with which alert, the
// slide list and its rotation, and the words and figures a television shows from across a
// room. No page state and no document, so each rule is tested as the page runs it.

const SHOUTING = new Set(["critical", "warning"]);

// critical 0, warning 1, info 2, anything else 3.
function severityRank(severity) {
  const rank = {critical: 0, warning: 1, info: 2}[severity];
  return rank === undefined ? 3 : rank;
}

// The first machine (in list order) with an alert nobody acknowledged that is critical or a
// warning, with the worst of all its alerts (acknowledged ones too; the first among equals);
// null when nothing shouts.
function shoutingMachine(machines) {
  for (const machine of machines) {
    const alerts = Array.isArray(machine.alerts) ? machine.alerts : [];
    if (!alerts.some((a) => a && !a.acknowledged && SHOUTING.has(a.severity))) continue;
    let worst = null;
    for (const a of alerts) if (a && (!worst || severityRank(a.severity) < severityRank(worst.severity))) worst = a;
    return {machine, alert: worst};
  }
  return null;
}

// The slides of one rotation: a stats slide per machine unless stats are off, the map when it
// is on and has drawn at least one machine, the radar when it is on and any answer came (an
// unavailable radar still shows its reason, which an owner must not read as clear skies).
function slideList(wall, mapAnswer, radarAnswer) {
  const machines = Array.isArray(wall.machines) ? wall.machines : [];
  const slides = [];
  if (wall.showStats !== false) machines.forEach((m, index) => slides.push({kind: "stats", index}));
  const mapMachines = mapAnswer && Array.isArray(mapAnswer.machines) ? mapAnswer.machines : [];
  if (wall.showMap && mapAnswer && mapAnswer.available && mapMachines.length > 0) slides.push({kind: "map"});
  if (wall.showRadar && radarAnswer) slides.push({kind: "radar"});
  return slides;
}

// The slide to show on this poll: {slide, index, changedAt}. With more than one slide the
// rotation moves on once more than `rotateSeconds` have passed since the last change; an index
// past the end starts again. No slides: the map view waits when the map is on, else the first
// machine's stats.
function pickSlide(slides, state, now, rotateSeconds, showMap) {
  if (slides.length === 0) {
    return {slide: showMap ? {kind: "map"} : {kind: "stats", index: 0}, index: 0, changedAt: state.changedAt};
  }
  let index = state.index;
  let changedAt = state.changedAt;
  if (slides.length > 1 && now - changedAt > rotateSeconds * 1000) {
    index += 1;
    changedAt = now;
  }
  if (index >= slides.length) index = 0;
  return {slide: slides[index], index, changedAt};
}

// The colour of a state word, by its first word.
function stateTone(word) {
  const first = String(word || "").split(" ")[0].toLowerCase();
  if (first === "mowing" || first === "travelling") return "good";
  if (first === "charging" || first === "planning") return "accent";
  if (first === "paused" || first === "idle") return "dim";
  if (first === "stuck" || first === "fault" || first === "out") return "bad";
  return "plain";
}

function finite(x) {
  return typeof x === "number" && Number.isFinite(x);
}

// 45s, 12m, 1h 05m; "—" for nothing.
function durationText(seconds) {
  if (!finite(seconds)) return "—";
  if (seconds < 90) return Math.round(seconds) + "s";
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return minutes + "m";
  return Math.floor(minutes / 60) + "h " + String(minutes % 60).padStart(2, "0") + "m";
}

function speedText(metresPerSecond, units) {
  if (!finite(metresPerSecond)) return "—";
  if (units === "metric") return (metresPerSecond * 3.6).toFixed(1) + " km/h";
  return (metresPerSecond * 2.2369363).toFixed(1) + " mph";
}

function areaText(squareMetres, units) {
  if (!finite(squareMetres)) return "—";
  if (units === "metric") {
    if (squareMetres >= 10000) return (squareMetres / 10000).toFixed(2) + " ha";
    return Math.round(squareMetres) + " m²";
  }
  const feet = squareMetres * 10.7639104;
  if (feet >= 43560) return (feet / 43560).toFixed(2) + " ac";
  return Math.round(feet).toLocaleString("en-US") + " ft²";
}

function percentText(progress) {
  return finite(progress) ? Math.round(progress * 100) + "%" : "—";
}

// "bad" at 15 % or less, "warn" at 30 % or less, else plain.
function batteryTone(percent) {
  if (!finite(percent)) return "plain";
  if (percent <= 15) return "bad";
  if (percent <= 30) return "warn";
  return "plain";
}

const FIX_WORDS = {4: "FIXED", 5: "FLOAT", 2: "DGPS", 1: "SINGLE", 0: "NONE"};

function fixWord(rtk) {
  return finite(rtk) && FIX_WORDS[rtk] ? FIX_WORDS[rtk] : "—";
}

// {text, warn}: "18 satellites · signal 93%"; warn at a quality of 0.9 or less.
function satelliteLine(satellites, quality) {
  const parts = [];
  if (finite(satellites) && Math.round(satellites) !== 0) parts.push(Math.round(satellites) + " satellites");
  if (finite(quality)) parts.push("signal " + Math.round(quality * 100) + "%");
  return {text: parts.join(" · "), warn: finite(quality) && quality <= 0.9};
}

// A machine's place on the photo in percent, each clamped to 0..100 (50 on a span of 0).
function markerPlace(lat, lon, box) {
  const part = (value, low, high, flip) => {
    if (high === low) return 50;
    const p = flip ? ((high - value) / (high - low)) * 100 : ((value - low) / (high - low)) * 100;
    return Math.min(100, Math.max(0, p));
  };
  return {x: part(lon, box.lon0, box.lon1, false), y: part(lat, box.lat0, box.lat1, true)};
}

// The dash of the completion ring (radius 12: a circumference of 75.4).
function ringDash(progress) {
  return Math.round(Math.min(1, Math.max(0, progress)) * 100) * 0.754;
}

// The weather line as parts {text, kind}: kind "temp" (bold), "part" or "credit" (small);
// empty when there is no reading.
function weatherParts(weather) {
  if (!weather || !weather.available) return [];
  const parts = [];
  if (weather.temp !== null && weather.temp !== undefined) parts.push({text: weather.temp + "°" + (weather.tempUnit || ""), kind: "temp"});
  if (weather.feels !== null && weather.feels !== undefined) parts.push({text: "Feels " + weather.feels + "°", kind: "part"});
  if (weather.humidity !== null && weather.humidity !== undefined) parts.push({text: weather.humidity + "% RH", kind: "part"});
  if (weather.wind !== null && weather.wind !== undefined) parts.push({text: "Wind " + weather.wind + " " + (weather.windUnit || ""), kind: "part"});
  if (weather.uv) parts.push({text: "UV " + weather.uv, kind: "part"});
  if (weather.rain) parts.push({text: "Rain " + weather.rain + (weather.rainUnit === "in" ? "″" : " mm"), kind: "part"});
  if (weather.attribution) parts.push({text: weather.attribution + (weather.forecast ? " · forecast" : ""), kind: "credit"});
  return parts;
}

// The page's own `token` query value carried onto an address of the wall routes, so a wall
// opened by its token alone gets its data, pictures and sound.
function withToken(address, token) {
  if (!token) return address;
  return address + (address.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(token);
}

// The stage's width over its height to 0.01, or null before it has a size.
function aspectOf(width, height) {
  if (!(width > 0) || !(height > 0)) return null;
  return Math.round((width / height) * 100) / 100;
}
