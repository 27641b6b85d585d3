// The Software card: the running version, the channel and automatic installation, "Check for
// updates", and each way this copy can be updated, with the wait that watches the service go
// away and come back on the new version. What a status shows is decided in update_view.js;
// this file paints it and runs the buttons.
const CHECK_SHOWN_MS = 600;
const INSTALL_BUSY_MS = 260000;
const INSTALL_POLL_MS = 3000;
const RELOAD_AFTER_MS = 900;
const REPORT_RELOAD_AFTER_MS = 1500;

let lastUpdateStatus = null;  // the status last painted, for the install handlers
let installBusyUntil = 0;     // while in the future, an install wait owns the update line

const UPDATE_LABELS = {installBtn: "Download and install", sourceBtn: "Pull and install", pkgBtn: "Download and install",
  healBtn: "Download the update"};

function installBusy() {
  return installBusyUntil > Date.now();
}

function currentChannel() {
  return SETTINGS.update_channel || "stable";
}

function paintLine(markup, tone) {
  const line = byId("updateLine");
  line.innerHTML = markup;
  line.classList.remove("said-ok", "said-new", "said-bad");
  if (tone) line.classList.add("said-" + tone);
}

function sayLine(text, tone) {
  paintLine(escapeText(text), tone);
}

function paintNotes(markup) {
  byId("updateNotes").innerHTML = markup;
}

function showButtons(show) {
  for (const [id, shown] of Object.entries(show || {})) showIf(id, shown);
}

function restoreButton(id) {
  const button = byId(id);
  button.textContent = UPDATE_LABELS[id];
  button.disabled = false;
}

function busyButton(id, text) {
  const button = byId(id);
  button.textContent = text;
  button.disabled = true;
}

// Paints the card for a status; called by every status round, the check and a channel change.
function showUpdate(status, justChecked = false) {
  lastUpdateStatus = status || null;
  if (installBusy()) return;
  const view = updateView(status, justChecked, currentChannel());
  paintLine(view.line, view.tone);
  if (view.keepRest) return;
  showButtons(view.show);
  if (view.backLabel) byId("backBtn").textContent = view.backLabel;
  if (view.notes !== undefined) paintNotes(view.notes);
  if (view.askSource) askSourceCheck(status);
}

async function askSourceCheck(status) {
  let reply;
  try {
    reply = await postJson("api/update/source-check");
  } catch (error) {
    return;  // a failed check leaves the notes as they are
  }
  if (!reply.ok || status !== lastUpdateStatus || installBusy()) return;
  const view = sourceCheckView(reply.data, status);
  showButtons(view.show);
  paintNotes(view.notes);
}

function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));
}

async function checkForUpdates() {
  if (installBusy()) {
    sayLine("An update is installing. This page will report when it is done.");
    return;
  }
  const button = byId("checkBtn");
  button.textContent = "Checking\u2026";
  button.disabled = true;
  paintLine("");
  paintNotes("");
  const pressed = Date.now();
  let outcome;
  try {
    const reply = await postJson("api/update/check");
    if (!reply.ok) throw new Error("status " + reply.status);
    outcome = {update: reply.data.update};
  } catch (error) {
    outcome = {error};
  }
  // A fast answer is still seen to happen.
  await pause(pressed + CHECK_SHOWN_MS - Date.now());
  if (outcome.error) sayLine("Could not reach the update server: " + errorText(outcome.error), "bad");
  else showUpdate(outcome.update, true);
  button.textContent = "Check for updates";
  button.disabled = false;
}

// ---- channel and automatic installation ----

function paintAutoUpdateLine() {
  byId("autoUpdateLine").textContent = autoUpdateLine(byId("autoUpdate").checked, currentChannel());
}

async function changeChannel() {
  SETTINGS.update_channel = byId("updateChannel").value;
  paintAutoUpdateLine();
  sayLine("Switching channel\u2026");
  try {
    await persist({update_channel: SETTINGS.update_channel});
    const reply = await postJson("api/update/check");
    if (!reply.ok) throw new Error("status " + reply.status);
    showUpdate(reply.data.update, true);
  } catch (error) {
    sayLine("Could not reach the update server: " + errorText(error), "bad");
  }
}

async function changeAutoUpdate() {
  const on = byId("autoUpdate").checked;
  SETTINGS.auto_update = on;
  say("autoUpdateSaid", "Saving\u2026");
  try {
    const reply = await persist();
    if (!reply.ok) throw new Error(refusalText(reply.data, "status " + reply.status));
    paintAutoUpdateLine();
    say("autoUpdateSaid", autoUpdateSaved(on, currentChannel()), "ok");
  } catch (error) {
    say("autoUpdateSaid", "Could not save it: " + errorText(error), "bad");
  }
}

// ---- install waits ----

// Polls the status until the service runs another version than `from` (reload), `early`
// ends it, or `limitS` passes.
function waitForInstall({from, limitS, waiting, success, failure, early}) {
  const started = Date.now();
  installBusyUntil = started + INSTALL_BUSY_MS;
  let over = false;
  const end = () => {
    over = true;
    clearInterval(timer);
    installBusyUntil = 0;
  };
  const timer = setInterval(async () => {
    if (over) return;
    if ((Date.now() - started) / 1000 > limitS) {
      end();
      sayLine(failure, "bad");
      return;
    }
    let status = null;
    try {
      const reply = await requestJson("api/status");
      if (reply.ok) status = reply.data;
    } catch (error) {
      status = null;  // stopped: the old copy is gone, the new one not yet up
    }
    if (over) return;
    if (versionChanged(status, from)) {
      end();
      sayLine(success(status.update.current), "ok");
      setTimeout(() => location.reload(), RELOAD_AFTER_MS);
      return;
    }
    if (status && early && early(status, end)) return;
    sayLine(waiting(Math.floor((Date.now() - started) / 1000), status !== null));
  }, INSTALL_POLL_MS);
}

// Posts one install action with its button busy; the answer's data, or null after a network
// failure (said with `failedText`).
async function startInstall(id, busyText, route, startLine, failedText) {
  busyButton(id, busyText);
  sayLine(startLine);
  try {
    const reply = await postJson(route);
    return reply.data;
  } catch (error) {
    sayLine(failedText + errorText(error), "bad");
    restoreButton(id);
    return null;
  }
}

async function installWithInstaller() {
  const answer = await startInstall("installBtn", "Downloading\u2026", "api/update/install",
    "Downloading about 13 MB and checking it against its published checksum.", "Update failed: ");
  if (!answer) return;
  sayLine(answer.message || "", answer.ok ? null : "bad");
  if (!answer.ok) return restoreButton("installBtn");
  showIf("installBtn", false);
  waitForInstall({
    from: PAGE.version, limitS: 240,
    waiting: (s, answered) => answered
      ? "Installing \u2014 waiting for Corvale to come back (" + s + "s). This page reloads itself."
      : "Installing \u2014 Corvale has stopped to replace itself (" + s + "s). This page reloads itself.",
    success: (version) => "Updated to " + version + ". Reloading\u2026",
    failure: "The new version has not reported in after four minutes. Refresh this page \u2014 and if it still shows the old version, check Something wrong? below.",
  });
}

async function goBack() {
  const button = byId("backBtn");
  const label = button.textContent;
  button.disabled = true;
  sayLine("Downloading and checking it\u2026");
  let answer;
  try {
    answer = (await postJson("api/update/rollback")).data;
  } catch (error) {
    sayLine("Could not go back: " + errorText(error), "bad");
    button.disabled = false;
    return;
  }
  sayLine(answer.message || "", answer.ok ? null : "bad");
  button.disabled = false;
  button.textContent = label;
  if (!answer.ok) return;
  showIf("backBtn", false);
  waitForInstall({
    from: PAGE.version, limitS: 240,
    waiting: (s) => "Installing (" + s + "s)\u2026",
    success: (version) => "Now on " + version + ". Reloading\u2026",
    failure: "It has not come back after four minutes. Refresh this page.",
  });
}

async function installPackage() {
  const before = lastUpdateStatus;
  const beforeAt = before && before.lastInstall && typeof before.lastInstall.at === "number" ? before.lastInstall.at : 0;
  const bridge = Boolean(before && before.bridgeManaged);
  const answer = await startInstall("pkgBtn", "Downloading\u2026", "api/update/package-install",
    "Downloading the package and checking it. This can take a minute.", "Could not start the update: ");
  if (!answer) return;
  sayLine(answer.message || "", answer.ok ? "ok" : "bad");
  if (!answer.ok) return restoreButton("pkgBtn");
  showIf("pkgBtn", false);
  paintNotes(escapeText(bridge
    ? "This page will go quiet while the new version is downloaded and checked, then come back."
    : "Follow the installer through. This page will go quiet while Corvale restarts, then come back on the new version."));
  waitForInstall({
    from: PAGE.version, limitS: 240,
    waiting: (s, answered) => {
      if (!answered) return "Corvale has stopped to replace itself (" + s + "s). This page reloads itself.";
      return bridge
        ? "Restarting to pick up the new version (" + s + "s). This page reloads itself."
        : "Installing \u2014 waiting for Corvale to come back (" + s + "s). This page reloads itself.";
    },
    success: (version) => "Updated to " + version + ". Reloading\u2026",
    failure: "It has not come back after four minutes. Refresh this page.",
    // The root-side updater reported since the press: its word ends the wait.
    early: (status, end) => {
      const report = newerInstallReport(status, beforeAt);
      if (!report) return false;
      end();
      sayLine(report.message || "", report.ok ? "ok" : "bad");
      if (report.ok) setTimeout(() => location.reload(), REPORT_RELOAD_AFTER_MS);
      return true;
    },
  });
}

async function installFromSource() {
  const answer = await startInstall("sourceBtn", "Updating\u2026", "api/update/source-install",
    "Fetching and installing. This can take a minute.", "Update failed: ");
  if (!answer) return;
  sayLine(answer.message || "", answer.ok ? null : "bad");
  paintNotes(stepLines(answer.steps));
  if (!answer.ok) return restoreButton("sourceBtn");
  showIf("sourceBtn", false);
  if (!answer.restarting) return;
  waitForInstall({
    from: answer.versionBefore || PAGE.version, limitS: 180,
    waiting: (s) => "Restarting (" + s + "s)\u2026",
    success: (version) => "Updated to " + version + ". Reloading\u2026",
    failure: "It has not come back after three minutes. Check the service and refresh this page.",
  });
}

// ---- moving a stranded source install onto the package ----

async function prepareMove() {
  busyButton("healBtn", "Downloading and checking\u2026");
  let answer;
  try {
    answer = (await postJson("api/update/source-heal")).data;
  } catch (error) {
    paintNotes(escapeText("Could not prepare the move: " + errorText(error)));
    restoreButton("healBtn");
    return;
  }
  if (!answer.ok) {
    paintNotes(escapeText(answer.message || "Could not prepare the move."));
    restoreButton("healBtn");
    return;
  }
  showIf("healBtn", false);
  paintNotes(escapeText(answer.message || ""));
  byId("healCommand").textContent = answer.command || "";
  showIf("healBlock", true);
}

async function copyCommand() {
  const button = byId("copyCommand");
  try {
    await navigator.clipboard.writeText(byId("healCommand").textContent);
    button.textContent = "Copied";
  } catch (error) {
    button.textContent = "Select the line above and copy it";
  }
}

// ---- start-up ----

function fillSoftware() {
  byId("versionChip").textContent = "Version " + PAGE.version;
  for (const id of ["changelogLink", "changelogLink2"]) byId(id).href = PAGE.changelogUrl;
  const opened = location.hash === "#sSoft" || new URLSearchParams(location.search).has("updated");
  if (SETTINGS.last_version && opened) {
    byId("updatedNotice").innerHTML = "Corvale updated itself to " + bold(SETTINGS.last_version) +
      ". The changelog below says what was in it.";
    showIf("updatedNotice", true);
  }
  byId("updateChannel").value = currentChannel();
  byId("autoUpdate").checked = SETTINGS.auto_update === true;
  paintAutoUpdateLine();
}

function wireSoftware() {
  fillSoftware();
  byId("updateChannel").addEventListener("change", changeChannel);
  byId("autoUpdate").addEventListener("change", changeAutoUpdate);
  byId("checkBtn").addEventListener("click", checkForUpdates);
  byId("installBtn").addEventListener("click", installWithInstaller);
  byId("backBtn").addEventListener("click", goBack);
  byId("pkgBtn").addEventListener("click", installPackage);
  byId("sourceBtn").addEventListener("click", installFromSource);
  byId("healBtn").addEventListener("click", prepareMove);
  byId("copyCommand").addEventListener("click", copyCommand);
}
