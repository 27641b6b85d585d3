// The phone view's behaviour: the status, map and coming-runs polls, the robot picker shared
// with the desktop pages through the corvale-core cookie, the fault card, and the controls
// that post to the same control routes as the plans page. Every path is absolute.
const STATUS_MS = 4000;
const MAP_MS = 20000;
const COMING_MS = 60000;
const COMING_ROWS = 4;
const STOP_GLOW_MS = 600;
const CORE_COOKIE = "corvale-core";
const COOKIE_TAIL = "; Path=/; Max-Age=31536000; SameSite=Lax";

const page = {
  core: null, // the serial every card is drawn for, once known
  machine: null, // the machine record shown
  alertKeys: [], // the keys of the fault card's alerts
  pickerKey: null, // the serial and label list the picker was last built from
  signedIn: false,
  focus: null, // the chosen machine's height on the photo, in per cent
};

const $ = (id) => document.getElementById(id);
// The last command, until the robot's reports show it or its time is up.
const commandWatch = makeCommandWatch();

function rememberedCore() {
  for (const part of document.cookie.split(";")) {
    const [name, ...rest] = part.trim().split("=");
    if (name !== CORE_COOKIE) continue;
    try {
      return decodeURIComponent(rest.join("="));
    } catch (error) {
      return null;
    }
  }
  return null;
}

function withCore(path, key) {
  return page.core ? `${path}?${key}=${encodeURIComponent(page.core)}` : path;
}

// A refused post throws with its reason, so a refusal and a failure are said alike.
function mustBeDone(reply) {
  if (!reply.ok || reply.data.ok === false) throw new Error(refusalReason(reply.status, reply.data));
}

// ---- robot picker ----

// Rebuilt only when the robots change, so a poll never closes the menu under a thumb.
function updatePicker(machines) {
  const listed = machines.filter((machine) => machine && machine.serial);
  const key = JSON.stringify(listed.map((machine) => [machine.serial, machine.label || ""]));
  if (key === page.pickerKey) return;
  const firstBuild = page.pickerKey === null;
  page.pickerKey = key;
  if (firstBuild && !page.core) {
    const remembered = rememberedCore();
    if (remembered && listed.some((machine) => machine.serial === remembered)) page.core = remembered;
  }
  const picker = $("core");
  picker.replaceChildren(
    ...listed.map((machine) => {
      const option = document.createElement("option");
      option.value = machine.serial;
      option.textContent = machine.label || machine.serial;
      return option;
    }),
  );
  if (page.core) picker.value = page.core;
  $("pickCard").hidden = listed.length <= 1;
}

function pickCore(serial) {
  page.core = serial;
  document.cookie = `${CORE_COOKIE}=${encodeURIComponent(serial)}${COOKIE_TAIL}`;
  page.machine = null;
  commandWatch.clear();
  refreshForCore();
}

function refreshForCore() {
  pollStatus();
  pollMap();
  pollComing();
  if (page.signedIn) loadPlans();
}

// ---- status card and fault card ----

function showChip(text, tone) {
  $("chipText").textContent = text;
  $("chip").dataset.tone = tone;
}

function drawMachine(machine, status) {
  $("name").textContent = machine.label || "Yarbo";
  const chip = stateChip(machine, status);
  showChip(chip.text, chip.tone);
  const battery = Number(machine.battery);
  const known = given(machine.battery) && Number.isFinite(battery);
  $("battery").textContent = known ? String(Math.round(battery)) : "--";
  $("batteryUnit").textContent = known ? say("battery").replace("{pct}", "") : say("noBattery");
  const pct = progressPercent(machine.progress);
  $("progress").hidden = pct === null;
  if (pct !== null) $("progressFill").style.width = pct + "%";
  $("job").textContent = jobLine(machine);
  $("heard").textContent = heardLine(machine, status);
  drawFaults(liveAlerts(machine.alerts));
}

function drawFaults(live) {
  const card = $("faultCard");
  page.alertKeys = live.map((alert) => alert.key).filter((key) => key !== null);
  if (!live.length) {
    card.hidden = true;
    return;
  }
  $("faultList").replaceChildren(
    ...live.map((alert) => {
      const item = document.createElement("div");
      item.className = "fault";
      const title = document.createElement("p");
      title.className = "fault-title";
      title.textContent = alert.title;
      item.append(title);
      if (alert.detail) {
        const detail = document.createElement("p");
        detail.className = "fault-detail";
        detail.textContent = alert.detail;
        item.append(detail);
      }
      return item;
    }),
  );
  card.hidden = false;
}

async function pollStatus() {
  let wall;
  let status;
  try {
    wall = await requestJson("/api/wall");
    if (wall.ok) status = await requestJson("/api/status");
  } catch (error) {
    return;
  }
  if (!wall.ok || !status.ok) return;
  const machines = Array.isArray(wall.data.machines) ? wall.data.machines : [];
  updatePicker(machines);
  const machine = machines.find((each) => each && each.serial && each.serial === page.core) || machines[0];
  if (!machine) {
    showChip("Offline", "plain");
    return;
  }
  page.machine = machine;
  if (!page.core && machine.serial) {
    page.core = machine.serial;
    pollComing();
    if (page.signedIn) loadPlans();
  }
  drawMachine(machine, status.data);
  const missed = commandWatch.check(machine);
  if (missed) showMessage(missed, true);
}

// The card hides at once; the acknowledgements follow one by one, failures ignored.
async function dismissFaults() {
  $("faultCard").hidden = true;
  for (const key of page.alertKeys.slice()) {
    try {
      await postJson("/api/alerts/ack", {key});
    } catch (error) {
      // the alert shows again on the next poll
    }
  }
  pollStatus();
}

// ---- the map: the photo when there is one, the yard drawn from the service's own data ----

let photoLayer = null;
let sketchKey = "";

function placeLayer() {
  const box = $("mapBox");
  photoLayer = document.createElement("div");
  photoLayer.className = "photo-layer";
  const image = document.createElement("img");
  image.id = "photo";
  image.alt = "Aerial photograph of the property, with the robot marked";
  image.hidden = true;
  image.addEventListener("load", framePhoto);
  const sketch = document.createElement("div");
  sketch.id = "sketch";
  sketch.setAttribute("role", "img");
  sketch.setAttribute("aria-label", "Map of the property drawn from the robot's yard map, with the robot marked");
  photoLayer.append(image, sketch);
  box.replaceChildren(photoLayer);
  box.classList.add("has-photo");
}

function framePhoto() {
  if (!photoLayer) return;
  const frame = photoFrame(photoLayer.offsetHeight, window.innerHeight, page.focus);
  if (!frame) return;
  $("mapBox").style.height = frame.box + "px";
  photoLayer.style.top = frame.offset + "px";
}

// Without a photo the layer takes the box's own shape on the ground; with one, the photo's.
function drawGround(map) {
  const image = $("photo");
  image.hidden = !map.imageUrl;
  if (map.imageUrl && image.getAttribute("src") !== map.imageUrl) image.setAttribute("src", map.imageUrl);
  photoLayer.classList.toggle("over-photo", Boolean(map.imageUrl));
  photoLayer.style.aspectRatio = map.imageUrl ? "" : String(sketchAspect(map.geoBox));
  const key = JSON.stringify([map.geoBox, map.yard || []]);
  if (key === sketchKey) return;
  sketchKey = key;
  $("sketch").replaceChildren(yardSketch(map.yard, map.geoBox));
}

async function pollMap() {
  let reply;
  try {
    reply = await requestJson("/api/wall/map");
  } catch (error) {
    return;
  }
  const map = reply.data;
  if (!reply.ok || !map.available || (!map.imageUrl && sketchEmpty(map.yard))) return;
  if (!photoLayer) placeLayer();
  drawGround(map);
  photoLayer.querySelectorAll(".pin").forEach((pin) => pin.remove());
  let focusCore = null;
  let focusFirst = null;
  for (const machine of Array.isArray(map.machines) ? map.machines : []) {
    const place = pinPlace(map.geoBox, machine && machine.lat, machine && machine.lon);
    if (!place) continue;
    const pin = document.createElement("span");
    pin.className = "pin";
    pin.style.left = place.x + "%";
    pin.style.top = place.y + "%";
    if (machine.color) pin.style.background = String(machine.color);
    photoLayer.append(pin);
    if (focusFirst === null) focusFirst = place.y;
    if (machine.serial && machine.serial === page.core) focusCore = place.y;
  }
  page.focus = focusCore !== null ? focusCore : focusFirst;
  framePhoto();
}

// ---- coming runs ----

async function pollComing() {
  let reply;
  try {
    reply = await requestJson(withCore("/api/scheduler", "robot"));
  } catch (error) {
    return;
  }
  if (!reply.ok) return;
  const runs = (Array.isArray(reply.data.upcoming) ? reply.data.upcoming : []).slice(0, COMING_ROWS);
  const rows = runs.map((run) => {
    const row = document.createElement("li");
    const name = document.createElement("span");
    name.textContent = run && given(run.name) ? String(run.name) : "";
    const when = document.createElement("span");
    when.className = "when";
    when.textContent = whenText(run && run.when);
    row.append(name, when);
    return row;
  });
  if (!rows.length) {
    const row = document.createElement("li");
    row.className = "none";
    row.textContent = say("nothingNext");
    rows.push(row);
  }
  $("coming").replaceChildren(...rows);
}

// ---- controls ----

function showMessage(text, bad) {
  const line = $("message");
  line.textContent = text;
  line.classList.toggle("bad", Boolean(bad));
}

async function loadControl() {
  let reply;
  try {
    reply = await requestJson("/api/control/status");
  } catch (error) {
    return;
  }
  if (!reply.ok) return;
  const status = reply.data;
  page.signedIn = Boolean(status.enabled && status.signedIn);
  $("controlOff").hidden = Boolean(status.enabled);
  $("signIn").hidden = !status.enabled || page.signedIn;
  $("controls").hidden = !page.signedIn;
  if (!page.signedIn) return;
  if (!page.core) {
    const serials = (Array.isArray(status.robots) ? status.robots : []).map((robot) => robot && robot.serial).filter(Boolean);
    if (serials.length) {
      const remembered = rememberedCore();
      page.core = serials.includes(remembered) ? remembered : serials[0];
    }
  }
  loadPlans();
}

async function loadPlans() {
  let reply;
  try {
    reply = await requestJson(withCore("/api/plans", "serial"));
  } catch (error) {
    return;
  }
  if (!reply.ok) return;
  const plans = Array.isArray(reply.data.plans) ? reply.data.plans : [];
  const picker = $("plan");
  picker.replaceChildren(
    ...plans.map((plan) => {
      const option = document.createElement("option");
      option.value = String(plan.id);
      option.textContent = given(plan.name) ? String(plan.name) : String(plan.id);
      return option;
    }),
  );
  picker.disabled = plans.length === 0;
  $("startBtn").disabled = plans.length === 0;
  $("noPlans").hidden = plans.length !== 0;
}

async function command(route, body, pending, done) {
  showMessage(pending, false);
  try {
    mustBeDone(await postJson(route, body));
    showMessage(done, false);
    commandWatch.start(route.slice(route.lastIndexOf("/") + 1), page.machine);
  } catch (error) {
    showMessage(say("failed", {why: error.message}), true);
  }
  pollStatus();
}

function startPlan() {
  const picker = $("plan");
  const option = picker.selectedOptions[0];
  if (!option || picker.value === "") return;
  const name = option.textContent;
  command("/api/control/start-plan", {serial: page.core, planId: picker.value}, say("starting", {name}), say("started", {name}));
}

// STOP asks nothing first: a stop that waits for a confirmation did not happen.
async function stopNow() {
  const button = $("stopBtn");
  button.classList.add("pressed");
  setTimeout(() => button.classList.remove("pressed"), STOP_GLOW_MS);
  await command("/api/control/stop", {serial: page.core}, say("stopping"), say("stopped"));
  loadControl();
}

async function signIn() {
  const field = $("password");
  try {
    mustBeDone(await postJson("/api/control/login", {password: field.value}));
    field.value = "";
    showMessage("", false);
    loadControl();
  } catch (error) {
    showMessage(say("failed", {why: error.message}), true);
  }
}

// ---- start ----

function wire() {
  $("core").addEventListener("change", (event) => pickCore(event.target.value));
  $("dismissBtn").addEventListener("click", dismissFaults);
  $("startBtn").addEventListener("click", startPlan);
  $("pauseBtn").addEventListener("click", () => command("/api/control/pause", {serial: page.core}, "", say("paused")));
  $("resumeBtn").addEventListener("click", () => command("/api/control/resume", {serial: page.core}, "", say("resumed")));
  $("dockBtn").addEventListener("click", () => command("/api/control/dock", {serial: page.core}, "", say("docking")));
  $("stopBtn").addEventListener("click", stopNow);
  $("signInBtn").addEventListener("click", signIn);
  $("password").addEventListener("keydown", (event) => {
    if (event.key === "Enter") signIn();
  });
  // The handset redirect must not send somebody who asked for the full page straight back.
  document.querySelectorAll('a[href^="/?full=1"]').forEach((link) =>
    link.addEventListener("click", () => {
      document.cookie = "cv_full=1" + COOKIE_TAIL;
    }),
  );
  window.addEventListener("resize", framePhoto);
}

wire();
pollStatus();
pollMap();
pollComing();
loadControl();
every(pollStatus, STATUS_MS);
every(pollMap, MAP_MS);
every(pollComing, COMING_MS);
