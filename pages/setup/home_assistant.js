// The Home Assistant section: the bridge's switch, the choice between Corvale's own broker and
// one the owner runs, saved with its own button through api/config (the service starts, stops
// or moves the bridge as the save lands), and what the bridge is doing now. Corvale's broker
// shows the login to paste into Home Assistant, its password only when the owner asks; the
// password of the owner's broker is only ever typed, never shown.
const HA_STATE_EVERY_MS = 10000;
const HA_FOLLOW_MS = 500;
const HA_FOLLOW_ROUNDS = 20;
const HA_DEFAULT_PORT = 1883;
const HA_HIDDEN_PASSWORD = "••••••••••••";

let haShownPassword = null;  // the embedded broker's password once the owner asked for it
let haLastState = null;  // the bridge as GET api/ha-bridge last answered

function haOwnBrokerChosen() {
  return byId("haOwnBroker").checked;
}

function paintHaRows() {
  const own = haOwnBrokerChosen();
  showIf("haOwnRows", own);
  byId("haPassword").placeholder = SETTINGS.has_ha_password ? KEPT_PLACEHOLDER : "";
  paintHaLogin();
}

// The embedded broker's login box, from the last state read (the login is made by the service
// after the page loaded), else the page copy.
function paintHaLogin() {
  const own = haOwnBrokerChosen();
  const state = haLastState;
  const username = state ? state.username || "" : SETTINGS.ha_username || "";
  const hasLogin = SETTINGS.ha_run_broker !== false && username !== "" &&
    (state ? state.hasPassword === true : SETTINGS.has_ha_password === true);
  showIf("haLoginBox", !own && hasLogin);
  showIf("haNoLogin", !own && !hasLogin);
  byId("haBrokerHost").textContent = brokerHostsText(PAGE.lanUrls || []);
  byId("haBrokerPort").textContent = String(state && state.port ? state.port : Number(SETTINGS.ha_port) || HA_DEFAULT_PORT);
  byId("haLoginUser").textContent = username;
  byId("haLoginPassword").textContent = haShownPassword === null ? HA_HIDDEN_PASSWORD : haShownPassword;
  byId("haShowPassword").textContent = haShownPassword === null ? "Show" : "Hide";
}

function fillHomeAssistant() {
  byId("haEnabled").checked = SETTINGS.ha_enabled === true;
  byId(SETTINGS.ha_run_broker === false ? "haOwnBroker" : "haRunBroker").checked = true;
  const port = Number(SETTINGS.ha_port) || 0;
  byId("haPort").value = port === 0 ? "" : String(port);
  byId("haHost").value = SETTINGS.ha_host || "";
  byId("haUsername").value = SETTINGS.ha_username || "";
  byId("haPassword").value = "";
  paintHaRows();
}

function paintBridgeState(state) {
  const words = bridgeStateWords(state, Date.now() / 1000);
  say("haState", words.text, words.tone);
  byId("haAdvice").textContent = words.advice;
  showIf("haAdvice", words.advice !== "");
  const offer = state && state.portTaken && !state.ownBroker;
  showIf("haUseTaken", offer);
  if (offer) byId("haUseTaken").textContent = "Use the broker already on port " + state.port;
  haLastState = state;
  paintHaLogin();
}

async function readBridge() {
  const reply = await requestJson("api/ha-bridge");
  if (reply.ok) paintBridgeState(reply.data);
  return reply.ok ? reply.data : null;
}

// After a save the bridge connects in the background: a few quick reads show how that went.
async function followBridge() {
  for (let round = 0; round < HA_FOLLOW_ROUNDS; round += 1) {
    const state = await readBridge();
    if (!state || !state.running || state.brokerReachable || state.error) return;
    await new Promise((resolve) => setTimeout(resolve, HA_FOLLOW_MS));
  }
}

// The broker that holds the port is most likely on this computer: point the form at it.
function useTakenPort() {
  byId("haOwnBroker").checked = true;
  if (byId("haHost").value.trim() === "") byId("haHost").value = "127.0.0.1";
  paintHaRows();
  byId("haUsername").focus();
  say("haSaid", "Give a login of that broker, then save.", "new");
}

// The embedded broker's login, asked of the service once and kept for the page's life.
async function haPassword() {
  if (haShownPassword !== null) return haShownPassword;
  const reply = await postJson("api/ha-bridge/login", {});
  if (!reply.ok || reply.data.ok !== true) throw new Error(refusalText(reply.data, "The login could not be read."));
  return reply.data.password;
}

async function toggleHaPassword() {
  try {
    haShownPassword = haShownPassword === null ? await haPassword() : null;
    say("haLoginSaid", "");
  } catch (error) {
    say("haLoginSaid", errorText(error), "bad");
  }
  paintHaLogin();
}

async function copyHaText(button, text) {
  const label = button.textContent;
  if (await copyText(text)) {
    button.textContent = "Copied";
    setTimeout(() => { button.textContent = label; }, COPIED_MS);
  } else {
    say("haLoginSaid", "This browser would not copy it: select the text instead.", "bad");
  }
}

async function copyHaPassword() {
  try {
    await copyHaText(byId("haCopyPassword"), await haPassword());
  } catch (error) {
    say("haLoginSaid", errorText(error), "bad");
  }
}

// The section's keys: the switch, the broker and its port; the host and login only for the
// owner's broker (Corvale's own keeps the login it made), the password only when typed.
function homeAssistantBody() {
  const own = haOwnBrokerChosen();
  const body = {ha_enabled: byId("haEnabled").checked, ha_run_broker: !own, ha_port: wholeOr(byId("haPort").value, 0)};
  if (!own) return body;
  body.ha_host = byId("haHost").value.trim();
  body.ha_username = byId("haUsername").value.trim();
  const password = byId("haPassword").value;
  if (password !== "") body.ha_password = password;
  return body;
}

async function saveHomeAssistant() {
  const body = homeAssistantBody();
  if (body.ha_enabled && !body.ha_run_broker && body.ha_host === "") {
    say("haSaid", "Give the address of your broker, or choose Corvale's own.", "bad");
    return;
  }
  const button = byId("saveHaBtn");
  button.disabled = true;
  say("haSaid", "Saving…");
  try {
    const reply = await postJson("api/config", body);
    if (!reply.ok || reply.data.ok !== true) {
      say("haSaid", refusalText(reply.data, "Could not save."), "bad");
      return;
    }
    const {ha_password: sentPassword, ...kept} = body;
    keepInStep(kept);
    if (sentPassword !== undefined) {
      SETTINGS.has_ha_password = true;
      byId("haPassword").value = "";
    }
    haShownPassword = null;
    paintHaRows();
    say("haSaid", body.ha_enabled ? "Saved. The bridge follows at once." : "Saved. The bridge is off.", "ok");
    followBridge().catch(() => {});
  } catch (error) {
    say("haSaid", "Could not save: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

function wireHomeAssistant() {
  fillHomeAssistant();
  for (const id of ["haRunBroker", "haOwnBroker"]) byId(id).addEventListener("change", paintHaRows);
  byId("saveHaBtn").addEventListener("click", saveHomeAssistant);
  byId("haUseTaken").addEventListener("click", useTakenPort);
  byId("haShowPassword").addEventListener("click", toggleHaPassword);
  byId("haCopyPassword").addEventListener("click", copyHaPassword);
  byId("haCopyUser").addEventListener("click", () => copyHaText(byId("haCopyUser"), byId("haLoginUser").textContent));
  const railButton = railButtons().find((button) => button.dataset.sec === "sHA");
  if (railButton) railButton.addEventListener("click", () => readBridge().catch(() => {}));
  readBridge().catch(() => {});
  every(() => (byId("sHA").classList.contains("hidden") ? null : readBridge()), HA_STATE_EVERY_MS);
}
