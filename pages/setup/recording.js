// The Recording section: the switches and advanced fields saved by "Save settings"
// (persist), the addresses other devices use, and the program card with its restart wait.
const RESTART_LIMIT_S = 90;
const RESTART_LIMIT_SLOW_S = 180;
const FIRST_CHECK_MS = 4000;
const FIRST_CHECK_SLOW_MS = 6000;
const CHECK_EVERY_MS = 1500;

function fillRecording() {
  byId("autoStart").checked = SETTINGS.auto_start === true;
  byId("keepRaw").checked = SETTINGS.keep_raw === true;
  byId("keepAwake").checked = SETTINGS.keep_awake !== false;
  byId("idleThin").checked = Number(SETTINGS.idle_interval_s) > 0;
  byId("dataSaver").checked = SETTINGS.data_saver === true;
  byId("port").value = SETTINGS.port === undefined || SETTINGS.port === null ? "" : SETTINGS.port;
  byId("cellSize").value = metresToFeetText(SETTINGS.cell_size);
  const fault = SETTINGS.fault_min_seconds;
  byId("faultMin").value = fault === undefined || fault === null ? 30 : fault;
  paintAddressHints();
}

function codeList(urls) {
  return urls.map((url) => "<code>" + escapeText(url) + "</code>").join(" or ");
}

function paintAddressHints() {
  const lan = PAGE.lanUrls || [];
  const secure = PAGE.secureUrl ? [PAGE.secureUrl] : PAGE.httpsLanUrls || [];
  const line = byId("lanLine");
  if (lan.length === 0) {
    line.textContent = "Once running, this page is reachable from other devices on your network.";
  } else {
    line.innerHTML = "To see this from a phone or another computer, open " + codeList(lan) +
      (secure.length ? ", or securely at " + codeList(secure) : "") +
      " on that device. Both must be on the same network.";
  }
  const notice = byId("httpsNotice");
  if (SETTINGS.enable_https !== false && location.protocol === "http:") {
    const own = Number(location.port) || 80;
    const port = Number(SETTINGS.https_port) || own + 1;
    const address = "https://" + location.hostname + ":" + port + "/";
    notice.innerHTML = "<b>Secure connection available.</b> Corvale now also serves over HTTPS. For an encrypted connection, use <code>" +
      escapeText(address) + "</code> instead. Your browser will warn once that the certificate is self-signed — that is expected for a device on your own network: choose Advanced, then proceed. You only do this once per browser.";
    notice.classList.remove("hidden");
  } else {
    notice.classList.add("hidden");
  }
}

async function saveRecording() {
  const button = byId("saveRec");
  const portBefore = SETTINGS.port;
  button.disabled = true;
  try {
    const reply = await persist();
    if (!reply.ok || reply.data.ok === false) {
      say("saveRecSaid", "Could not save: " + (reply.data.error || reply.data.message || "status " + reply.status), "bad");
      return;
    }
    let text = reply.data.restartRequired ? "Saved — restart Corvale for the new port to take effect." : "Saved.";
    if (SETTINGS.port !== portBefore) {
      text += " New address: " + location.protocol + "//" + location.hostname + ":" + SETTINGS.port + "/";
    }
    say("saveRecSaid", text, "ok");
  } catch (error) {
    say("saveRecSaid", "Could not save: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

// ---- the program card ----

async function readService() {
  let reply;
  try {
    reply = await requestJson("api/service");
  } catch (error) {
    return;  // a failed read changes nothing
  }
  if (!reply.ok) return;
  const service = reply.data;
  const boot = byId("bootSwitch");
  if (service.autostart === null || service.autostart === undefined) {
    boot.checked = false;
    boot.disabled = true;
    byId("bootNote").textContent = "Corvale cannot read whether it starts automatically on this computer.";
  } else {
    boot.checked = service.autostart === true;
    boot.disabled = false;
    byId("bootNote").textContent = service.bootNote || "";
  }
  if (!waiting) byId("restartBtn").disabled = service.canRestart !== true;
}

async function changeBoot() {
  const boot = byId("bootSwitch");
  boot.disabled = true;
  say("bootSaid", "Changing...");
  try {
    const reply = await postJson("api/service/autostart", {enabled: boot.checked});
    say("bootSaid", reply.data.message || "", reply.data.ok ? null : "bad");
  } catch (error) {
    say("bootSaid", "Could not change it: " + errorText(error), "bad");
  }
  readService();
}

async function restartService() {
  if (!confirm("Restart Corvale now? Recording stops while it restarts and then resumes on its own.")) return;
  const button = byId("restartBtn");
  button.disabled = true;
  say("restartSaid", "");
  try {
    const reply = await postJson("api/service/restart", {});
    if (reply.data.ok) {
      waitForServiceBack(reply.data.slow === true);
      return;
    }
    say("restartSaid", reply.data.message || "It could not be restarted.", "bad");
  } catch (error) {
    say("restartSaid", "Could not ask it to restart: " + errorText(error), "bad");
  }
  button.disabled = false;
}

function elapsedText(seconds) {
  return seconds < 60 ? seconds + "s" : Math.floor(seconds / 60) + "m " + (seconds % 60) + "s";
}

let waiting = false;

// Polls the service route until it answers again, or gives up at the limit.
function waitForServiceBack(slow) {
  const limit = slow ? RESTART_LIMIT_SLOW_S : RESTART_LIMIT_S;
  const started = Date.now();
  const seconds = () => Math.floor((Date.now() - started) / 1000);
  const panel = byId("waitPanel");
  waiting = true;
  panel.classList.remove("hidden", "is-back", "is-late");
  showIf("waitSpin", true);
  byId("waitTitle").textContent = "Corvale is restarting";
  byId("waitText").textContent = slow
    ? "It is stopping now, then Windows starts it again. This usually takes under a minute. Leave this page open. It comes back on its own."
    : "Leave this page open. It comes back on its own, usually within a few seconds.";
  byId("waitElapsed").textContent = "Waiting 0s";
  const ticker = setInterval(() => {
    byId("waitElapsed").textContent = "Waiting " + elapsedText(seconds());
  }, 1000);
  const finish = (state, title, text) => {
    clearInterval(ticker);
    waiting = false;
    panel.classList.add(state);
    showIf("waitSpin", false);
    byId("waitTitle").textContent = title;
    byId("waitText").textContent = text;
    byId("waitElapsed").textContent = "Took " + seconds() + "s";
    byId("restartBtn").disabled = false;
  };
  const check = async () => {
    let back = false;
    try {
      back = (await requestJson("api/service")).ok;
    } catch (error) {
      back = false;
    }
    if (back) {
      finish("is-back", "Corvale is back", "Recording has resumed.");
      readService();
      return;
    }
    if (seconds() >= limit) {
      finish("is-late", "It has not come back yet", "Corvale has not answered for " + (slow ? 3 : 2) +
        " minutes. Reload this page. If it is still quiet, restart the computer, and send us diagnostics if that does not fix it.");
      return;
    }
    setTimeout(check, CHECK_EVERY_MS);
  };
  setTimeout(check, slow ? FIRST_CHECK_SLOW_MS : FIRST_CHECK_MS);
}

function wireRecording() {
  byId("saveRec").addEventListener("click", saveRecording);
  byId("bootSwitch").addEventListener("change", changeBoot);
  byId("restartBtn").addEventListener("click", restartService);
}
