// The robots section: one card per configured robot with its live state, renaming,
// reconnecting and removing; the yard outline line; the account check that adds robots
// from the owner's Yarbo account; and the account sign-in card.
const DOT = {
  recording: {dot: "on", words: "connected"},
  waiting: {dot: "wait", words: "connected, but it has gone quiet"},
  searching: {dot: "wait", words: "looking for it…"},
  stopped: {dot: "off", words: "not recording"},
};
const NAME_PLACEHOLDER = "Back yard, Snow bot, Mowie McMowface…";
const LAUNCH_SAVED = "Saved. Recording starts on its own; the map fills in once the robot moves.";

let liveRobots = [];
let yardOutline = null;  // true, false or not known yet
let fetchingOutline = false;
let shownRobotMarkup = null;

function robotKey(robot) {
  return robot.serial || robot.host || "";
}

function robotLabel(robot) {
  return robot.name || robot.serial || robot.host || "";
}

// A robot with a host is matched by host; otherwise (or when none has it) by its label.
function liveEntryOf(robot) {
  if (robot.host) {
    const byHost = liveRobots.find((entry) => entry.host === robot.host);
    if (byHost) return byHost;
  }
  const label = robotLabel(robot);
  return liveRobots.find((entry) => entry.label === label) || null;
}

// Finds a robot of the copy by serial, or by host when it has none.
function sameRobot(a, b) {
  return a.serial ? a.serial === b.serial : !b.serial && a.host === b.host;
}

function robotCard(robot) {
  const entry = liveEntryOf(robot);
  const state = entry && DOT[entry.state] ? entry.state : "stopped";
  const {dot, words} = DOT[state];
  const key = escapeText(robotKey(robot));
  const reconnect = state === "waiting" || state === "searching"
    ? '<button type="button" data-act="reconnect" data-key="' + key + '" title="Drop and re-open the connection to this core">Reconnect</button>'
    : "";
  return '<div class="robot" data-key="' + key + '">' +
    '<div class="who"><span><span class="dot ' + dot + '"></span>' + escapeText(words) + "</span>" +
    "<b>" + escapeText(robot.name || "Your Yarbo") + "</b>" +
    '<span class="mono">' + escapeText(robot.serial || "serial not known") + "</span>" +
    "<span>" + (robot.host ? "at " + escapeText(robot.host) : "through your Yarbo account") + "</span></div>" +
    '<label class="field"><span>What to call it</span><input type="text" data-key="' + key + '" value="' +
    escapeText(robot.name || "") + '" placeholder="' + NAME_PLACEHOLDER + '" maxlength="60"></label>' +
    '<div class="row"><button type="button" data-act="name" data-key="' + key + '">Save name</button>' + reconnect +
    '<button type="button" class="link" data-act="remove" data-key="' + key + '">Remove this core…</button></div></div>';
}

function paintYardLine() {
  const line = byId("yardLine");
  if (yardOutline === true) {
    line.textContent = "Your yard outline is stored. The map is ready to open.";
  } else if (fetchingOutline) {
    line.innerHTML = '<span class="spin"></span>Asking the robot for your yard outline…';
  } else {
    line.innerHTML = "No yard outline yet — the robot has to be awake to send it. Coverage still records without it. " +
      '<button type="button" id="getOutline">Get my yard outline</button>';
  }
}

// Draws the robot cards; leaves them alone while the owner is typing in them.
function drawRobots() {
  const robots = configuredRobots();
  showIf("connected", robots.length > 0);
  paintMapLink();
  paintYardLine();
  const list = byId("robotList");
  if (list.contains(document.activeElement)) return;
  const markup = robots.map(robotCard).join("");
  if (markup === shownRobotMarkup) return;
  list.innerHTML = markup;
  shownRobotMarkup = markup;
}

// One status round; nothing at all while no robot is configured.
async function refreshRobots() {
  if (configuredRobots().length === 0) return;
  try {
    const reply = await requestJson("api/status");
    if (!reply.ok) throw new Error("status " + reply.status);
    const status = reply.data;
    liveRobots = Array.isArray(status.robots) ? status.robots : [];
    if (!fetchingOutline && typeof status.yardMap === "boolean") yardOutline = status.yardMap;
    paintUpdateLink(status.update);
    if (typeof showUpdate === "function") showUpdate(status.update);
  } catch (error) {
    liveRobots = [];
  }
  drawRobots();
}

function robotByKey(key) {
  return configuredRobots().find((robot) => robotKey(robot) === key) || null;
}

function buttonFor(action, key) {
  return Array.from(byId("robotList").querySelectorAll('button[data-act="' + action + '"]'))
    .find((button) => button.dataset.key === key) || null;
}

async function saveName(key, button) {
  const robot = robotByKey(key);
  const field = Array.from(byId("robotList").querySelectorAll("input[data-key]")).find((input) => input.dataset.key === key);
  if (!robot || !field) return;
  const name = field.value.trim();
  for (const other of configuredRobots()) {
    if (sameRobot(robot, other)) other.name = name;
  }
  let text = "Failed";
  try {
    const reply = await postJson("api/robot-name", {host: robot.host || "", serial: robot.serial || "", name});
    if (reply.ok) text = "Saved";
  } catch (error) {
    text = "Failed";
  }
  button.textContent = text;
  setTimeout(() => {
    button.textContent = "Save name";
  }, 1800);
}

async function reconnectRobot(key, button) {
  const robot = robotByKey(key);
  if (!robot) return;
  const query = [];
  if (robot.serial) query.push("serial=" + encodeURIComponent(robot.serial));
  if (robot.host) query.push("host=" + encodeURIComponent(robot.host));
  button.disabled = true;
  button.textContent = "Reconnecting…";
  let text = "Failed";
  try {
    const reply = await requestJson("api/record/reconnect" + (query.length ? "?" + query.join("&") : ""), {method: "POST"});
    if (reply.ok) text = "Reconnected";
  } catch (error) {
    text = "Failed";
  }
  button.textContent = text;
  setTimeout(() => {
    button.textContent = "Reconnect";
    button.disabled = false;
  }, 2000);
}

async function removalScope(robot) {
  const generic = "everything Corvale has recorded from it";
  if (!robot.serial) return generic;
  try {
    const reply = await requestJson("api/robot-forget?serial=" + encodeURIComponent(robot.serial));
    if (!reply.ok) return generic;
    const parts = [];
    const sessions = Number(reply.data.sessions) || 0;
    if (sessions > 0) parts.push(sessions + (sessions === 1 ? " recording" : " recordings"));
    if ((Number(reply.data.maps) || 0) > 0) parts.push("its saved map");
    return parts.length ? parts.join(" and ") : generic;
  } catch (error) {
    return generic;
  }
}

async function removeRobot(key, button) {
  const robot = robotByKey(key);
  if (!robot) return;
  const scope = await removalScope(robot);
  if (!confirm('Remove "' + robotLabel(robot) + '" and permanently delete ' + scope + "? This cannot be undone.")) return;
  const label = button.textContent;
  button.textContent = "Removing…";
  button.disabled = true;
  try {
    const reply = await postJson("api/robot-forget", {serial: robot.serial || "", host: robot.host || ""});
    if (!reply.ok) {
      alert(reply.data.error || "That core could not be removed.");
      button.textContent = label;
      button.disabled = false;
      return;
    }
  } catch (error) {
    alert("That core could not be removed.");
    button.textContent = label;
    button.disabled = false;
    return;
  }
  SETTINGS.robots = configuredRobots().filter((other) => !sameRobot(robot, other));
  document.activeElement.blur();
  drawRobots();
}

async function getOutline() {
  fetchingOutline = true;
  drawRobots();
  let stored = false;
  try {
    const reply = await postJson("api/maintenance/fetch-map");
    stored = reply.data.ok !== false && reply.ok;
  } catch (error) {
    stored = false;
  }
  yardOutline = stored;
  fetchingOutline = false;
  drawRobots();
}

// ---- the account check ----

function showFind(state) {
  showIf("findPanel", true);
  showIf("findIdle", state === "idle");
  showIf("findBusy", state === "busy");
  showIf("findResults", state === "results");
}

function findError(text) {
  const line = byId("findError");
  line.textContent = text;
  showIf(line, true);
}

function robotCountText(n, word) {
  return n + " " + word + (n === 1 ? "" : "s");
}

async function checkAccount() {
  showIf("findError", false);
  showFind("busy");
  let reply;
  try {
    reply = await postJson("api/robots/refresh");
  } catch (error) {
    showFind("idle");
    findError("Could not reach Corvale: " + errorText(error));
    return;
  }
  const data = reply.data;
  if (data.ok === false || !reply.ok) {
    showFind("idle");
    findError(data.error || "Could not ask Yarbo.");
    return;
  }
  const added = Array.isArray(data.added) ? data.added : [];
  const results = byId("findResults");
  if (added.length === 0) {
    const n = Array.isArray(data.robots) ? data.robots.length : 0;
    const have = n === 1 ? "Your account has 1 robot, and Corvale already has it."
      : "Your account has " + n + " robots, and Corvale already has them.";
    results.innerHTML = "<p><b>Nothing new.</b></p><p class=\"hint\">" + have +
      " If you have just added a machine in the Yarbo app, give it a moment and check again.</p>" +
      '<button type="button" id="checkAgain">Check again</button>';
    byId("checkAgain").addEventListener("click", checkAccount);
    showFind("results");
    return;
  }
  results.innerHTML = "<p><b>Added " + robotCountText(added.length, "robot") + "</b></p>" +
    added.map((serial) => '<p><span class="dot on"></span>Your Yarbo <span class="mono">' + escapeText(serial) + "</span></p>").join("") +
    '<p class="hint">Up to ' + escapeText(PAGE.maxRobots) + " robots can be recorded.</p>";
  showFind("results");
  const robots = configuredRobots().slice();
  for (const serial of added) robots.push({host: "", serial, name: "", enabled: true});
  SETTINGS.robots = robots.slice(0, PAGE.maxRobots);
  drawRobots();
  byId("launchHint").textContent = LAUNCH_SAVED;
  refreshRobots();
  pollQuickly();
}

// ---- the account card ----

async function readAccount() {
  let reply;
  try {
    reply = await requestJson("api/terrasculpt/status");
  } catch (error) {
    return;
  }
  if (!reply.ok) return;
  const status = reply.data;
  showIf("accountChecking", false);
  showIf("signedIn", status.signedIn === true);
  showIf("signedOut", status.signedIn !== true);
  byId("signedInAs").textContent = "Signed in as " + (status.email || "your Yarbo account") + ".";
  if (status.email && !byId("yarboEmail").value) byId("yarboEmail").value = status.email;
  if (typeof paintEditingGate === "function") paintEditingGate(status);
}

async function signIn() {
  const email = byId("yarboEmail").value.trim();
  const password = byId("yarboPassword").value;
  if (!email || !password) {
    say("accountSaid", "Enter your Yarbo email and password.", "bad");
    return;
  }
  const button = byId("signInBtn");
  button.disabled = true;
  say("accountSaid", "Signing in to Yarbo…");
  try {
    const reply = await postJson("api/terrasculpt/login", {email, password});
    if (reply.data.ok) {
      byId("yarboPassword").value = "";
      say("accountSaid", "Signed in. Robot " + (reply.data.serial || "") + ". Open the editor here or from the map.", "ok");
      SETTINGS.yarbo_email = email;
      readAccount();
    } else {
      say("accountSaid", reply.data.error || "Could not sign in.", "bad");
    }
  } catch (error) {
    say("accountSaid", "Could not sign in: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

async function signOut() {
  try {
    await postJson("api/terrasculpt/logout", {});
  } catch (error) {
    // the state read below shows what is true
  }
  say("accountSaid", "Signed out.");
  readAccount();
}

function wireRobots() {
  const list = byId("robotList");
  list.addEventListener("click", (event) => {
    const button = event.target.closest("button[data-act]");
    if (!button) return;
    const key = button.dataset.key;
    if (button.dataset.act === "name") saveName(key, button);
    if (button.dataset.act === "reconnect") reconnectRobot(key, button);
    if (button.dataset.act === "remove") removeRobot(key, button);
  });
  list.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || !event.target.matches("input[data-key]")) return;
    event.preventDefault();
    const button = buttonFor("name", event.target.dataset.key);
    if (button) button.click();
  });
  byId("yardLine").addEventListener("click", (event) => {
    if (event.target.id === "getOutline") getOutline();
  });
  byId("findAnother").addEventListener("click", () => showFind("idle"));
  byId("checkAccount").addEventListener("click", checkAccount);
  byId("signInBtn").addEventListener("click", signIn);
  byId("signOut").addEventListener("click", signOut);
}

// The first robots panel: the find panel is idle without robots and hidden with them.
function firstRobotsPanel() {
  drawRobots();
  if (configuredRobots().length === 0) showFind("idle");
}
