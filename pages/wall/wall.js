// The wall display's page: polls the wall routes, rotates between the machines, the map and
// the radar, and takes the whole screen with a repeating sound when a machine needs
// attention. Nobody touches it, so nothing is redrawn that has not changed and a failed poll
// simply waits for the next.
const TOKEN = new URLSearchParams(location.search).get("token") || "";
const $ = (id) => document.getElementById(id);

const view = {
  machines: [],
  shown: 0,
  units: "imperial",
  several: false,
  slide: {index: 0, changedAt: 0},
  map: null,
  radar: null,
  audio: null,
  sound: null,
  beeping: false,
  firstBuild: null,
};

function setText(id, text) {
  const element = $(id);
  if (element.textContent !== text) element.textContent = text;
}

function setSource(image, address) {
  if (image.getAttribute("src") !== address) image.setAttribute("src", address);
}

// --- Stats screen ---------------------------------------------------------------------------

function drawMachine(machine) {
  setText("label", machine.label || "Yarbo");
  setText("state", machine.state || "");
  $("state").dataset.tone = stateTone(machine.state);
  const known = typeof machine.progress === "number";
  $("barFill").style.width = known ? Math.min(100, Math.max(0, machine.progress * 100)) + "%" : "0";
  setText("percent", percentText(machine.progress));
  setText("battery", typeof machine.battery === "number" ? Math.round(machine.battery) + "%" : "—");
  $("battery").dataset.tone = batteryTone(machine.battery);
  setText("speed", speedText(machine.speed, view.units));
  setText("remaining", durationText(machine.remainingS));
  setText("elapsed", durationText(machine.elapsedS));
  setText("areaDone", areaText(machine.areaDone, view.units));
  setText("areaTotal", machine.areaTotal ? "of " + areaText(machine.areaTotal, view.units) : "");
  const where = $("areaWhere");
  where.replaceChildren();
  if (machine.areaName) {
    const name = document.createElement("span");
    name.className = "area";
    name.textContent = machine.areaName;
    where.append("Currently in ", name);
  }
  setText("fix", fixWord(machine.rtk));
  $("fix").dataset.tone = machine.rtk === 4 ? "plain" : "warn";
  const sats = satelliteLine(machine.satellites, machine.quality);
  setText("sats", sats.text);
  $("sats").dataset.tone = sats.warn ? "warn" : "plain";
  const contact = $("contact");
  contact.hidden = !machine.stale;
  if (machine.stale) setText("contact", "No contact for " + durationText(machine.heardSecondsAgo));
  drawDots();
}

function drawDots() {
  const dots = $("dots");
  dots.hidden = view.machines.length < 2;
  if (dots.children.length !== view.machines.length) {
    dots.replaceChildren(...view.machines.map(() => document.createElement("span")));
  }
  Array.from(dots.children).forEach((dot, i) => dot.classList.toggle("shown", i === view.shown));
}

function drawWeather(weather) {
  const line = $("weather");
  const parts = weatherParts(weather);
  line.hidden = parts.length === 0;
  line.classList.toggle("stale", Boolean(weather && weather.stale));
  line.replaceChildren();
  parts.forEach((part, i) => {
    if (i > 0) {
      const dot = document.createElement("span");
      dot.className = "sep";
      dot.textContent = "·";
      line.append(dot);
    }
    const element = document.createElement(part.kind === "temp" ? "b" : "span");
    if (part.kind === "credit") element.className = "credit";
    element.textContent = part.text;
    line.append(element);
  });
}

function drawClock() {
  const now = new Date();
  setText("clock", String(now.getHours()).padStart(2, "0") + ":" + String(now.getMinutes()).padStart(2, "0"));
}

// --- Map view -------------------------------------------------------------------------------

const MARKER_SCALE = {s: 0.82, m: 1, l: 1.28};
const SVG = "http://www.w3.org/2000/svg";

function markerStatsOf(machine, stats) {
  const out = [];
  for (const stat of stats) {
    if (stat === "completion" && typeof machine.progress === "number") out.push(percentText(machine.progress));
    if (stat === "battery" && typeof machine.battery === "number") out.push("▮ " + Math.round(machine.battery) + "%");
    if (stat === "speed" && typeof machine.speed === "number") out.push(speedText(machine.speed, view.units));
    if (stat === "time" && typeof machine.remainingS === "number") out.push(durationText(machine.remainingS));
    if (stat === "blade" && typeof machine.bladeRpm === "number") out.push(Math.round(machine.bladeRpm) + " rpm");
    if (stat === "satellites" && typeof machine.satellites === "number") out.push(Math.round(machine.satellites) + " sat");
    if (stat === "quality" && typeof machine.quality === "number") out.push(Math.round(machine.quality * 100) + "%");
    if (stat === "area" && machine.areaName) out.push(machine.areaName);
  }
  return out;
}

function markerElement(machine, answer, several) {
  const marker = document.createElement("div");
  marker.className = "marker" + (machine.stale ? " stale" : "");
  marker.style.setProperty("--scale", MARKER_SCALE[answer.markerSize] || 1);
  const dot = document.createElementNS(SVG, "svg");
  dot.setAttribute("viewBox", "0 0 28 28");
  const centre = document.createElementNS(SVG, "circle");
  centre.setAttribute("cx", "14");
  centre.setAttribute("cy", "14");
  centre.setAttribute("r", "7");
  centre.setAttribute("fill", machine.color || "#58a6ff");
  dot.append(centre);
  if (typeof machine.progress === "number") {
    const ring = document.createElementNS(SVG, "circle");
    ring.setAttribute("cx", "14");
    ring.setAttribute("cy", "14");
    ring.setAttribute("r", "12");
    ring.setAttribute("fill", "none");
    ring.setAttribute("stroke", machine.color || "#58a6ff");
    ring.setAttribute("stroke-width", "2.5");
    ring.setAttribute("stroke-dasharray", ringDash(machine.progress) + " 75.4");
    ring.setAttribute("transform", "rotate(-90 14 14)");
    dot.append(ring);
  }
  marker.append(dot);
  const stats = answer.markers ? markerStatsOf(machine, Array.isArray(answer.markerStats) ? answer.markerStats : []) : [];
  if (stats.length > 0 || several) {
    const chip = document.createElement("div");
    chip.className = "chip";
    const name = document.createElement("b");
    name.style.color = machine.color || "#58a6ff";
    name.textContent = machine.label || "Yarbo";
    chip.append(name);
    for (const text of stats) {
      const part = document.createElement("span");
      part.textContent = text;
      chip.append(part);
    }
    marker.append(chip);
  }
  return marker;
}

// The yard drawn under the markers (over the photo, or on its own without one), redrawn only
// when what it draws has changed.
let sketchKey = "";

function drawYard(answer, box) {
  const key = JSON.stringify([box, answer.yard || []]);
  if (key === sketchKey) return;
  sketchKey = key;
  $("mapSketch").replaceChildren(yardSketch(answer.yard, box));
}

function drawMap(answer) {
  if (!answer || !answer.available) return;
  const machines = Array.isArray(answer.machines) ? answer.machines : [];
  const several = machines.length > 1;
  setText("mapTitle", several ? "Where your robots are" : "Where your robot is");
  if (answer.shape) $("mapFrame").style.aspectRatio = String(answer.shape);
  const photo = $("mapPhoto");
  photo.hidden = !answer.imageUrl;
  if (answer.imageUrl) setSource(photo, withToken(answer.imageUrl, TOKEN));
  $("mapFrame").classList.toggle("over-photo", Boolean(answer.imageUrl));
  const box = answer.geoBox || {lat0: 0, lat1: 0, lon0: 0, lon1: 0};
  drawYard(answer, box);
  const markers = machines.map((machine) => {
    const element = markerElement(machine, answer, several);
    const place = markerPlace(machine.lat, machine.lon, box);
    element.style.left = place.x + "%";
    element.style.top = place.y + "%";
    element.classList.toggle("left", place.x > 50);
    return element;
  });
  $("markers").replaceChildren(...markers);
  const legend = $("legend");
  legend.replaceChildren();
  if (!answer.markers && several) {
    for (const machine of machines) {
      const entry = document.createElement("span");
      const dot = document.createElement("i");
      dot.style.background = machine.color || "#58a6ff";
      entry.append(dot, machine.label || "Yarbo");
      legend.append(entry);
    }
  }
}

// --- Radar view -----------------------------------------------------------------------------

let tileKey = "";

function drawRadar(answer) {
  if (!answer) return;
  const why = $("radarWhy");
  const stage = $("radarStage");
  if (!answer.available) {
    stage.hidden = true;
    why.hidden = false;
    setText("radarWhy", answer.why || "Radar is not available.");
    setText("radarTime", "");
    return;
  }
  stage.hidden = false;
  why.hidden = true;
  if (answer.shape) $("radarFrame").style.aspectRatio = String(answer.shape);
  const picture = $("radarPicture");
  picture.classList.toggle("mrms", answer.sourceId === "mrms");
  picture.hidden = !answer.imageUrl;
  if (answer.imageUrl) setSource(picture, withToken(answer.imageUrl, TOKEN));
  const tiles = Array.isArray(answer.tiles) ? answer.tiles : [];
  const key = tiles.map((t) => t.z + "/" + t.x + "/" + t.y).join(",");
  if (key !== tileKey) {
    tileKey = key;
    $("radarTiles").replaceChildren(
      ...tiles.map((t) => {
        const image = document.createElement("img");
        image.alt = "";
        image.src = withToken("/radar-tile.png?z=" + t.z + "&x=" + t.x + "&y=" + t.y, TOKEN);
        Object.assign(image.style, {left: t.left + "%", top: t.top + "%", width: t.size + "%", height: (t.sizeY || t.size) + "%"});
        return image;
      }),
    );
  }
  const base = $("radarBase");
  base.hidden = !answer.baseUrl;
  if (answer.baseUrl) setSource(base, withToken(answer.baseUrl, TOKEN));
  setText("radarTime", String(answer.credit || "").replace(/\.$/, "") + "  ·  " + (answer.updated || ""));
  $("radarTime").classList.toggle("stale", Boolean(answer.stale));
  drawRings(answer);
}

function drawRings(answer) {
  const svg = $("radarRings");
  const height = $("radarFrame").clientHeight;
  const width = $("radarFrame").clientWidth;
  const span = answer.spanKm || 60;
  const nodes = [];
  for (const ring of Array.isArray(answer.rings) ? answer.rings : []) {
    const r = (ring.km / span) * (height / 2);
    const circle = document.createElementNS(SVG, "circle");
    circle.setAttribute("cx", width / 2);
    circle.setAttribute("cy", height / 2);
    circle.setAttribute("r", r);
    const label = document.createElementNS(SVG, "text");
    label.setAttribute("x", width / 2);
    label.setAttribute("y", height / 2 - r - height * 0.035);
    label.textContent = ring.label;
    nodes.push(circle, label);
  }
  const home = document.createElementNS(SVG, "circle");
  home.setAttribute("class", "home");
  home.setAttribute("cx", width / 2);
  home.setAttribute("cy", height / 2);
  home.setAttribute("r", 6);
  nodes.push(home);
  svg.replaceChildren(...nodes);
}

function aspectQuery(stageId) {
  const stage = $(stageId);
  const aspect = aspectOf(stage.clientWidth, stage.clientHeight);
  return aspect === null ? "" : "?a=" + aspect;
}

async function pollMap() {
  const reply = await requestJson(withToken("/api/wall/map" + aspectQuery("mapStage"), TOKEN));
  if (!reply.ok) return;
  view.map = reply.data;
  drawMap(view.map);
}

async function pollRadar() {
  const reply = await requestJson(withToken("/api/wall/radar" + aspectQuery("radarStage"), TOKEN));
  if (!reply.ok) return;
  view.radar = reply.data;
  drawRadar(view.radar);
}

// --- Alarm ----------------------------------------------------------------------------------

function beepTone() {
  const Context = window.AudioContext || window.webkitAudioContext;
  if (!Context) return false;
  if (!view.audio) view.audio = new Context();
  if (view.audio.state !== "running") return false;
  const now = view.audio.currentTime;
  const oscillator = view.audio.createOscillator();
  const gain = view.audio.createGain();
  oscillator.type = "square";
  oscillator.frequency.value = 880;
  gain.gain.setValueAtTime(0.0001, now);
  gain.gain.exponentialRampToValueAtTime(0.25, now + 0.02);
  gain.gain.exponentialRampToValueAtTime(0.0001, now + 0.35);
  oscillator.connect(gain).connect(view.audio.destination);
  oscillator.start(now);
  oscillator.stop(now + 0.36);
  return true;
}

// The owner's sound loops in one element; an element that failed is dropped, so the next beep
// builds a fresh one for the same address.
function playSound() {
  if (!view.sound) {
    view.sound = new Audio(withToken(WALL.alarmSound, TOKEN));
    view.sound.loop = true;
    const element = view.sound;
    element.addEventListener("error", () => {
      if (view.sound === element) view.sound = null;
    });
  }
  if (!view.sound.paused && !view.sound.ended) return;
  view.sound.play().catch(() => {
    $("enableSound").hidden = false;
  });
}

function beep() {
  if (WALL.alarmSound) return playSound();
  if (!beepTone()) $("enableSound").hidden = false;
}

function raiseAlarm(machine, alert) {
  const screen = $("alarm");
  $("alarmMachine").hidden = !view.several;
  setText("alarmMachine", machine.label || "Yarbo");
  setText("alarmLabel", alert.label || "");
  setText("alarmDetail", alert.detail || "");
  const since = typeof alert.at === "number" ? Date.now() / 1000 - alert.at : null;
  setText("alarmAgo", since === null ? "" : durationText(Math.max(0, since)) + " ago");
  if (screen.hidden) {
    screen.hidden = false;
    $("dismiss").focus();
  }
  if (!view.beeping) {
    view.beeping = true;
    beep();
  }
}

function clearAlarm() {
  $("alarm").hidden = true;
  view.beeping = false;
  if (view.sound) {
    view.sound.pause();
    try {
      view.sound.currentTime = 0;
    } catch (error) {
      view.sound = null;
    }
  }
}

function dismiss() {
  clearAlarm();
  postJson(withToken("/api/alerts/ack", TOKEN), {}).catch(() => {});
}

// --- Poll and decide ------------------------------------------------------------------------

// The page may arrive with the stats screen held hidden by an inline style (a map-only wall).
function showStatsScreen(on) {
  const screen = $("screen");
  screen.hidden = !on;
  if (on) screen.style.display = "";
}

function show(slide) {
  $("mapview").hidden = slide.kind !== "map";
  $("radarview").hidden = slide.kind !== "radar";
  showStatsScreen(slide.kind === "stats");
  if (slide.kind === "stats") {
    view.shown = slide.index;
    drawMachine(view.machines[slide.index] || view.machines[0]);
  }
}

async function tick() {
  const reply = await requestJson(withToken("/api/wall", TOKEN));
  if (!reply.ok) return;
  const wall = reply.data;
  drawWeather(wall.weather);
  if (wall.build) {
    if (view.firstBuild === null) view.firstBuild = wall.build;
    else if (wall.build !== view.firstBuild && !view.beeping) return location.reload();
  }
  view.machines = Array.isArray(wall.machines) ? wall.machines : [];
  view.units = wall.units || "imperial";
  view.several = Boolean(wall.several);
  if (view.machines.length === 0) return;
  const shouting = shoutingMachine(view.machines);
  if (shouting) {
    $("mapview").hidden = true;
    $("radarview").hidden = true;
    showStatsScreen(true);
    view.shown = view.machines.indexOf(shouting.machine);
    drawMachine(shouting.machine);
    raiseAlarm(shouting.machine, shouting.alert);
    return;
  }
  clearAlarm();
  const slides = slideList(wall, view.map, view.radar);
  const picked = pickSlide(slides, view.slide, Date.now(), WALL.rotateSeconds, wall.showMap);
  view.slide = {index: picked.index, changedAt: picked.changedAt};
  const wasHidden = {map: $("mapview").hidden, radar: $("radarview").hidden};
  show(picked.slide);
  // A view measured while hidden had no size: ask again now that it shows.
  if (picked.slide.kind === "map" && wasHidden.map) pollMap().catch(() => {});
  if (picked.slide.kind === "radar" && wasHidden.radar) pollRadar().catch(() => {});
}

// --- Full screen ----------------------------------------------------------------------------

function checkFullScreenButton() {
  const button = $("fullScreen");
  button.hidden = !document.documentElement.requestFullscreen || Boolean(document.fullscreenElement);
}

$("fullScreen").addEventListener("click", () => {
  const asked = document.documentElement.requestFullscreen();
  if (asked && asked.catch) asked.catch(() => {});
  setTimeout(checkFullScreenButton, 300);
});
document.addEventListener("fullscreenchange", checkFullScreenButton);

$("dismiss").addEventListener("click", dismiss);
document.addEventListener("keydown", (event) => {
  if ($("alarm").hidden) return;
  if (event.key === "Enter" || event.key === " " || event.key === "Escape") {
    event.preventDefault();
    dismiss();
  }
});

$("enableSound").addEventListener("click", () => {
  const resumed = view.audio && view.audio.state === "suspended" ? view.audio.resume() : Promise.resolve();
  resumed
    .catch(() => {})
    .then(() => {
      beep();
      $("enableSound").hidden = true;
    });
});

setInterval(() => {
  if (view.beeping) beep();
}, 1400);

let resizeTimer = null;
window.addEventListener("resize", () => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    pollMap().catch(() => {});
    pollRadar().catch(() => {});
  }, 400);
});

checkFullScreenButton();
drawClock();
setInterval(drawClock, 10000);
runPoll(tick);
runPoll(pollMap);
runPoll(pollRadar);
every(tick, 3000);
every(pollMap, 3000);
every(pollRadar, 30000);
