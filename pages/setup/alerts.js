// The Alerts and Notifications sections. Both cards post the one alert form whole to
// /api/alerts/settings, so saving either keeps what the other shows; the mail password is
// never shown and sent only when typed. The rules, fault codes and times come from the alert
// engine through GET /api/alerts, which also carries the login state the Access section reads.
const DEFAULT_SMTP_PORT = 587;
const DEFAULT_ALERT_LIMIT = 15;

// Selects `value` in a list, adding it when the list does not offer it, so a stored value
// that the page does not offer is shown and saved back as it is.
function selectNumber(select, value, unit) {
  const text = String(value);
  if (!Array.from(select.options).some((option) => option.value === text)) {
    const option = document.createElement("option");
    option.value = text;
    option.textContent = text + unit;
    select.appendChild(option);
  }
  select.value = text;
}

function switchRow(label, sub, attribute, key, checked) {
  return '<div class="set"><div><div class="t">' + escapeText(label) + "</div>" +
    (sub ? '<div class="s">' + escapeText(sub) + "</div>" : "") + "</div>" +
    '<label class="sw"><input type="checkbox" ' + attribute + '="' + escapeText(key) + '" aria-label="' +
    escapeText(label) + '"' + (checked ? " checked" : "") + "><span></span></label></div>";
}

function paintRules(rules) {
  byId("ruleRows").innerHTML = (Array.isArray(rules) ? rules : [])
    .map((rule) => switchRow(rule.label, rule.why, "data-rule", rule.key, rule.enabled === true)).join("");
}

function paintCodes(codes) {
  const rows = byId("codeRows");
  if (!Array.isArray(codes) || codes.length === 0) {
    rows.innerHTML = '<p class="hint">No fault codes reported yet.</p>';
    return;
  }
  const now = Date.now() / 1000;
  rows.innerHTML = codes.map((code) => switchRow(code.label, codeSeenText(code.lastSeen, now), "data-tag", code.tag,
    code.muted !== true)).join("");
}

// The waiting times as stored, so a field the owner clears keeps its stored value.
let storedTimes = {};

function paintTimes(tunable, stored) {
  const times = stored && typeof stored === "object" ? stored : {};
  storedTimes = times;
  byId("timeRows").innerHTML = (Array.isArray(tunable) ? tunable : []).map((time) => {
    const value = typeof times[time.key] === "number" ? times[time.key] : time.default;
    return '<label class="field timerow"><span>' + escapeText(time.label) + "</span>" +
      '<input type="number" step="1" data-time="' + escapeText(time.key) + '" min="' + escapeText(time.min) +
      '" max="' + escapeText(time.max) + '" value="' + escapeText(value) + '"> min</label>';
  }).join("");
}

function paintBroken(broken) {
  const markup = brokenNoticeHtml(broken);
  byId("brokenNotice").innerHTML = markup;
  showIf("brokenNotice", markup !== "");
}

function paintHeloLine() {
  byId("heloLine").textContent = heloLineText(SETTINGS.smtp_helo, SETTINGS.smtp_helo_effective);
}

// The mail and ntfy fields come from the page copy; the password field stays empty.
function fillChannelFields() {
  byId("ntfyTopic").value = SETTINGS.ntfy_topic || "";
  byId("smtpHost").value = SETTINGS.smtp_host || "";
  byId("smtpPort").value = SETTINGS.smtp_port === undefined || SETTINGS.smtp_port === null ? DEFAULT_SMTP_PORT : SETTINGS.smtp_port;
  byId("smtpUsername").value = SETTINGS.smtp_username || "";
  byId("smtpTo").value = SETTINGS.smtp_to || "";
  byId("smtpHelo").value = SETTINGS.smtp_helo || "";
  byId("mailGuide").href = String(PAGE.supportUrl || "").replace(/\/$/, "") + "/email";
  paintHeloLine();
}

// The name an alert e-mail greets with follows the saved greeting; the service works it out.
async function readHeloName() {
  try {
    const reply = await requestJson("api/config");
    if (reply.ok && "smtp_helo_effective" in reply.data) SETTINGS.smtp_helo_effective = reply.data.smtp_helo_effective;
  } catch (error) {
    // the line keeps the name it had
  }
}

function paintAlerts(data) {
  byId("alertsOn").checked = data.enabled !== false;
  byId("firmwareOn").checked = data.firmwareAlerts !== false;
  byId("stopOffMap").checked = data.stopIfOffMap === true;
  const silence = typeof data.silenceMinutes === "number" ? roundEven(data.silenceMinutes) : DEFAULT_ALERT_LIMIT;
  const battery = typeof data.batteryPercent === "number" ? roundEven(data.batteryPercent) : DEFAULT_ALERT_LIMIT;
  selectNumber(byId("silenceMinutes"), silence, " minutes");
  selectNumber(byId("batteryPercent"), battery, "%");
  paintTimes(data.tunableTimes, data.times);
  paintRules(data.rules);
  paintCodes(data.faultCodes);
  paintBroken(data.broken);
  const channels = data.channels || {};
  byId("chScreen").checked = channels.screen === true;
  byId("chToast").checked = channels.toast === true;
  byId("chNtfy").checked = channels.ntfy === true;
  byId("chEmail").checked = channels.email === true;
  fillChannelFields();
}

// Reads the alert state and repaints; a failed read changes nothing. Sections that draw from
// the same answer (the login card, the wall addresses) are painted from it too.
async function loadAlerts() {
  let reply;
  try {
    reply = await requestJson("api/alerts");
  } catch (error) {
    return;
  }
  if (!reply.ok) return;
  paintAlerts(reply.data);
  if (typeof paintLogin === "function") paintLogin(reply.data);
  if (typeof paintWallAddresses === "function") paintWallAddresses(reply.data.wallUrl);
}

function checkedOf(id) {
  return byId(id).checked;
}

// The alert form as the screen stands. Rules and times go only when their rows are drawn:
// the route replaces each whole, so an empty object would wipe what is stored, and a cleared
// time sends its stored value back for the same reason.
function alertForm() {
  const form = {
    enabled: checkedOf("alertsOn"),
    firmwareAlerts: checkedOf("firmwareOn"),
    stopIfOffMap: checkedOf("stopOffMap"),
  };
  const ruleSwitches = Array.from(document.querySelectorAll("#ruleRows input[data-rule]"));
  if (ruleSwitches.length) {
    form.rules = {};
    for (const input of ruleSwitches) form.rules[input.dataset.rule] = input.checked;
  }
  const timeFields = Array.from(document.querySelectorAll("#timeRows input[data-time]"));
  if (timeFields.length) {
    form.times = {};
    for (const input of timeFields) {
      const text = input.value.trim();
      const minutes = text === "" ? storedTimes[input.dataset.time] : Number(text);
      if (Number.isFinite(minutes)) form.times[input.dataset.time] = minutes;
    }
  }
  Object.assign(form, {
    silenceMinutes: Number(byId("silenceMinutes").value),
    batteryPercent: Number(byId("batteryPercent").value),
    screen: checkedOf("chScreen"),
    toast: checkedOf("chToast"),
    ntfy: checkedOf("chNtfy"),
    email: checkedOf("chEmail"),
    ntfyTopic: byId("ntfyTopic").value.trim(),
    smtpHost: byId("smtpHost").value.trim(),
    smtpPort: wholeOr(byId("smtpPort").value, DEFAULT_SMTP_PORT),
    smtpUsername: byId("smtpUsername").value.trim(),
    smtpTo: byId("smtpTo").value.trim(),
    smtpHelo: byId("smtpHelo").value.trim(),
  });
  const password = byId("smtpPassword").value;
  if (password !== "") form.smtpPassword = password;
  return form;
}

// Posts the form; resolves with null when it was saved, else with the sentence saying why
// not. The password field is cleared either way: a typed password is never kept on screen.
async function postAlertForm() {
  const form = alertForm();
  byId("smtpPassword").value = "";
  let reply;
  try {
    reply = await postJson("api/alerts/settings", form);
  } catch (error) {
    return "Could not save: " + errorText(error);
  }
  if (!reply.ok || reply.data.ok !== true) return "Could not save: " + refusalText(reply.data, "status " + reply.status);
  keepInStep({
    ntfy_topic: form.ntfyTopic,
    smtp_host: form.smtpHost,
    smtp_port: form.smtpPort,
    smtp_username: form.smtpUsername,
    smtp_to: form.smtpTo,
    smtp_helo: form.smtpHelo,
    stop_if_off_map: form.stopIfOffMap,
  });
  return null;
}

async function saveAlerts(buttonId, saidId) {
  const button = byId(buttonId);
  button.disabled = true;
  try {
    const failure = await postAlertForm();
    if (failure) {
      say(saidId, failure, "bad");
      return;
    }
    // Repainted from what was stored before "Saved." shows, so nothing typed after it is
    // overwritten by the repaint.
    await readHeloName();
    await loadAlerts();
    say(saidId, "Saved.", "ok");
  } finally {
    button.disabled = false;
  }
}

// Saves first, so the test uses what is on screen (a newly typed password too).
async function sendTest() {
  const button = byId("testBtn");
  button.disabled = true;
  say("notifySaid", "Saving, then sending…");
  try {
    const failure = await postAlertForm();
    if (failure) {
      say("notifySaid", failure, "bad");
      return;
    }
    const reply = await postJson("api/alerts/test");
    if (!reply.ok) {
      say("notifySaid", "Could not send: " + refusalText(reply.data, "status " + reply.status), "bad");
      return;
    }
    say("notifySaid", testResultsText(reply.data.results), reply.data.ok === false ? "bad" : "ok");
    loadAlerts();
  } catch (error) {
    say("notifySaid", "Could not send: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

// A mute that was not saved flips the switch back.
async function muteCode(input) {
  input.disabled = true;
  let saved = false;
  try {
    const reply = await postJson("api/alerts/mute", {tag: input.dataset.tag, on: !input.checked});
    saved = reply.ok;
  } catch (error) {
    saved = false;
  }
  input.disabled = false;
  if (!saved) input.checked = !input.checked;
}

function qrShowing() {
  return !byId("topicQr").classList.contains("hidden");
}

async function showTopicQr() {
  const topic = byId("ntfyTopic").value.trim();
  if (topic === "") {
    say("topicSaid", "Set a topic first.", "bad");
    return;
  }
  let reply;
  try {
    reply = await postJson("api/alerts/topic-qr", {topic});
  } catch (error) {
    say("topicSaid", "Could not draw the code.", "bad");
    return;
  }
  if (reply.data.ok !== true || typeof reply.data.svg !== "string") {
    say("topicSaid", refusalText({message: reply.data.message}, "Could not draw the code."), "bad");
    return;
  }
  byId("topicQrSvg").innerHTML = reply.data.svg;  // drawn by this service from the topic alone
  showIf("topicQr", true);
}

async function newTopic() {
  const button = byId("newTopicBtn");
  button.disabled = true;
  try {
    const reply = await postJson("api/alerts/new-topic");
    if (!reply.ok || typeof reply.data.topic !== "string") {
      say("topicSaid", "Could not make a topic: " + refusalText(reply.data, "status " + reply.status), "bad");
      return;
    }
    byId("ntfyTopic").value = reply.data.topic;
    byId("chNtfy").checked = true;
    say("topicSaid", "Subscribe to this topic in the ntfy app, then Save and send a test.", "new");
    if (qrShowing()) await showTopicQr();
  } catch (error) {
    say("topicSaid", "Could not make a topic: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

function wireAlerts() {
  fillChannelFields();
  byId("saveAlertsBtn").addEventListener("click", () => saveAlerts("saveAlertsBtn", "alertsSaid"));
  byId("saveNotifyBtn").addEventListener("click", () => saveAlerts("saveNotifyBtn", "notifySaid"));
  byId("testBtn").addEventListener("click", sendTest);
  byId("newTopicBtn").addEventListener("click", newTopic);
  byId("topicQrBtn").addEventListener("click", showTopicQr);
  byId("codeRows").addEventListener("change", (event) => {
    if (event.target.matches("input[data-tag]")) muteCode(event.target);
  });
}
