// The Access and login section: the Public-network warning, the box's secure address with a
// check of whether this device can reach it, the HTTPS fields (saved by persist), the phone
// view switch (saved with the wall display), and the site login with its authenticator. The
// login has its own Save, so no other save ever switches a login on; the password is never
// shown and sent only when typed.
const PROBE_LIMIT_MS = 3000;
const COPIED_MS = 1500;

function paintPublicNetworks() {
  const names = Array.isArray(PAGE.publicNetworks) ? PAGE.publicNetworks : [];
  showIf("publicCard", names.length > 0);
  if (names.length === 0) return;
  byId("publicText").textContent = "Windows has this computer's network, " + names.join(", ") +
    ", marked as Public, which blocks every other device. So Corvale works on this PC and times out on the phone, tablet or television.";
}

// Whether this device can fetch from `url`: true when a request resolves, false when it is
// refused or nothing comes back within the limit. The answer itself is never read.
function reachable(url) {
  const target = url.replace(/\/$/, "") + "/favicon.ico";
  const late = new Promise((resolve) => setTimeout(() => resolve(false), PROBE_LIMIT_MS));
  const asked = requestJson(target, {mode: "no-cors"}).then(() => true, () => false);
  return Promise.race([asked, late]);
}

async function probeSecureAddress() {
  showIf("probeChecking", true);
  showIf("probeWorks", false);
  showIf("probeBlocked", false);
  const works = await reachable(PAGE.secureUrl);
  showIf("probeChecking", false);
  showIf("probeWorks", works);
  showIf("probeBlocked", !works);
}

function copySecureAddress() {
  const button = byId("copySecure");
  copyText(PAGE.secureUrl).then((copied) => {
    if (!copied) return;
    button.textContent = "Copied";
    setTimeout(() => { button.textContent = "Copy address"; }, COPIED_MS);
  });
}

function paintSecureAddress() {
  const url = PAGE.secureUrl || "";
  showIf("secureCard", url !== "");
  if (url === "") return;
  const link = byId("secureLink");
  link.href = url;
  link.textContent = url;
  try {
    byId("boxDomain").textContent = new URL(url).hostname.split(".").slice(1).join(".");
  } catch (error) {
    byId("boxDomain").textContent = "";
  }
  const stale = secureStaleText(SETTINGS.trusted_https, PAGE.secureState || {});
  byId("secureStale").textContent = stale;
  showIf("secureStale", stale !== "");
  probeSecureAddress();
}

function fillAccess() {
  paintPublicNetworks();
  const port = Number(SETTINGS.https_port) || 0;
  byId("httpsPort").value = port === 0 ? "" : String(port);
  byId("trustedHttps").checked = SETTINGS.trusted_https !== false;
  if (!inThisBuild("trustedCert")) {
    byId("trustedHttps").disabled = true;
    byId("trustedSub").textContent = "Not available in this build. The secure address uses the self-signed certificate.";
  }
  byId("phoneView").checked = SETTINGS.phone_view !== false;
  paintSecureAddress();
}

async function saveSecureConnection() {
  const button = byId("saveSecureBtn");
  const portBefore = Number(SETTINGS.https_port) || 0;
  button.disabled = true;
  try {
    const reply = await persist();
    if (!reply.ok || reply.data.ok === false) {
      say("secureSaid", "Could not save: " + refusalText(reply.data, "status " + reply.status), "bad");
      return;
    }
    const moved = (Number(SETTINGS.https_port) || 0) !== portBefore;
    say("secureSaid", reply.data.restartRequired || moved
      ? "Saved — restart Corvale for the new secure port to take effect."
      : "Saved.", "ok");
  } catch (error) {
    say("secureSaid", "Could not save: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

// ---- the login card ----

// Paints the login state from GET /api/alerts (loadAlerts calls this).
function paintLogin(data) {
  byId("adminUser").value = data.adminUser || "";
  byId("loginState").textContent = data.hasPassword
    ? "A password is set. Leave the box blank to keep it."
    : "No password set yet. Choose a username and password, then tick the box.";
  byId("requireLogin").checked = data.requireLogin === true;
  byId("wallLogin").checked = data.wallRequiresLogin === true;
  const mfa = data.hasMfa === true;
  const left = Number(data.recoveryLeft) || 0;
  byId("mfaState").textContent = mfa ? "On. " + left + (left === 1 ? " recovery code left." : " recovery codes left.") : "Not set up.";
  byId("mfaStartBtn").textContent = mfa ? "Replace the authenticator" : "Set up an authenticator";
  showIf("mfaRecoveryBtn", mfa);
  showIf("mfaOffBtn", mfa);
  showIf("signOutBtn", data.requireLogin === true);
}

// Runs `action` with `button` disabled; a network failure leaves the card's lines as they were.
async function withButton(button, action) {
  button.disabled = true;
  try {
    await action();
  } catch (error) {
    // nothing was changed that the page knows of
  } finally {
    button.disabled = false;
  }
}

function saveLogin() {
  return withButton(byId("saveLoginBtn"), async () => {
    const field = byId("adminPassword");
    const body = {adminUser: byId("adminUser").value.trim(), requireLogin: byId("requireLogin").checked,
      wallRequiresLogin: byId("wallLogin").checked};
    if (field.value !== "") body.adminPassword = field.value;
    field.value = "";
    const reply = await postJson("api/config", body);
    if (!reply.ok || reply.data.ok !== true) {
      say("loginSaid", refusalText({message: reply.data.message}, "Not saved."), "bad");
      return;
    }
    keepInStep({wall_requires_login: body.wallRequiresLogin});
    say("loginSaid", body.requireLogin ? "Saved. You will be asked to sign in next time you open a page." : "Saved.", "ok");
    readControl();
    loadAlerts();
  });
}

function showRecoveryCodes(codes) {
  byId("mfaCodeList").innerHTML = (Array.isArray(codes) ? codes : []).map(escapeText).join("<br>");
  showIf("mfaCodes", true);
}

function startAuthenticator() {
  return withButton(byId("mfaStartBtn"), async () => {
    const reply = await postJson("api/mfa/start");
    if (reply.data.ok !== true) {
      say("loginSaid", refusalText({message: reply.data.message}, "Could not start it."), "bad");
      return;
    }
    byId("mfaQr").innerHTML = String(reply.data.svg || "");  // drawn by this service
    byId("mfaSecret").textContent = reply.data.secret || "";
    byId("mfaCode").value = "";
    showIf("mfaCodes", false);
    showIf("mfaSetup", true);
  });
}

function confirmAuthenticator() {
  return withButton(byId("mfaConfirmBtn"), async () => {
    const reply = await postJson("api/mfa/confirm", {code: byId("mfaCode").value.trim()});
    if (reply.data.ok !== true) {
      say("mfaState", refusalText({message: reply.data.message}, "That code was not accepted."), "bad");
      return;
    }
    showIf("mfaSetup", false);
    byId("mfaCode").value = "";
    showRecoveryCodes(reply.data.recovery);
    loadAlerts();
  });
}

function newRecoveryCodes() {
  return withButton(byId("mfaRecoveryBtn"), async () => {
    const reply = await postJson("api/mfa/recovery");
    if (reply.data.ok !== true) {
      say("mfaState", refusalText({message: reply.data.message}, "No new codes were made."), "bad");
      return;
    }
    showRecoveryCodes(reply.data.recovery);
    loadAlerts();
  });
}

function authenticatorOff() {
  return withButton(byId("mfaOffBtn"), async () => {
    await postJson("api/mfa/off");
    showIf("mfaCodes", false);
    loadAlerts();
  });
}

function signOutOfSite() {
  return withButton(byId("signOutBtn"), async () => {
    await requestJson("logout", {method: "POST"});
    location.href = "login";
  });
}

function removeLogin() {
  return withButton(byId("clearLoginBtn"), async () => {
    const reply = await postJson("api/config", {clearLogin: true});
    if (!reply.ok || reply.data.ok !== true) {
      say("loginSaid", "Could not remove the login: " + refusalText(reply.data, "status " + reply.status), "bad");
      return;
    }
    say("loginSaid", "Login removed. Anything on your network can open this again.", "ok");
    loadAlerts();
  });
}

function wireAccess() {
  fillAccess();
  byId("saveSecureBtn").addEventListener("click", saveSecureConnection);
  byId("copySecure").addEventListener("click", copySecureAddress);
  byId("saveLoginBtn").addEventListener("click", saveLogin);
  byId("mfaStartBtn").addEventListener("click", startAuthenticator);
  byId("mfaConfirmBtn").addEventListener("click", confirmAuthenticator);
  byId("mfaRecoveryBtn").addEventListener("click", newRecoveryCodes);
  byId("mfaOffBtn").addEventListener("click", authenticatorOff);
  byId("signOutBtn").addEventListener("click", signOutOfSite);
  byId("clearLoginBtn").addEventListener("click", removeLogin);
}
