// How an open map page stays current without reloading: the live bar (recording state, the
// reload offer after an upgrade, the update link, sign-out), the in-place refresh of the map
// data and the live position, and the page's own actions and notices. The live parts run only
// on a page the service served live; the rest fail quietly where no service answers.

const LIVE = {
  version: DATA.dataVersion === undefined ? null : DATA.dataVersion,
  position: null,  // the last position reply, as text
  busy: false,
};

// A page opened from a file (the map command's) has no service behind it to ask.
function servedPage() {
  return location.protocol === "http:" || location.protocol === "https:";
}

function recordingText(status) {
  if (!status.running) return "Not recording";
  if (status.state === "recording") {
    return "Recording \u00b7 session " + status.sessionId + " \u00b7 " + groupedText(Number(status.messages) || 0) +
      " messages \u00b7 " + durationText(status.elapsed);
  }
  if (status.state === "searching") {
    return "Waiting for the robot to report through your Yarbo account. A docked robot can be quiet until it next works.";
  }
  const silent = typeof status.secondsSinceMessage === "number" ? " \u00b7 silent for " + durationText(status.secondsSinceMessage) : "";
  return "Robot has gone quiet" + silent + " \u2014 still listening";
}

function showStatus(status) {
  const dot = document.getElementById("recDot");
  dot.className = "dot " + (!status.running ? (status.error ? "err" : "off") : status.state === "recording" ? "ok" : "warn");
  document.getElementById("recText").textContent = recordingText(status);
  document.getElementById("recError").textContent = status.error ? "\u00b7 " + status.error : "";
  if (status.build && DATA.build && status.build !== DATA.build) showIf("reloadBtn", true);
  const update = status.update || {};
  const link = document.getElementById("updateLink");
  if (update.available) {
    link.textContent = "Corvale " + (update.version || "") + " available";
    const href = safeLink(update.url);
    if (href) link.href = href;
    else link.removeAttribute("href");
  }
  link.classList.toggle("hidden", !update.available);
  showIf("signOutLink", status.loginRequired === true);
  const button = document.getElementById("recToggle");
  button.textContent = status.running ? "Stop recording" : "Start recording";
  pressed("recToggle", Boolean(status.running));
  button.disabled = LIVE.busy;
}

async function pollStatus() {
  try {
    const reply = await requestJson("api/status");
    if (!reply.ok) throw new Error("HTTP " + reply.status);
    showStatus(reply.data);
  } catch (error) {
    document.getElementById("recDot").className = "dot err";
    document.getElementById("recText").textContent = "Service unreachable";
  }
}

const DATA_FIELDS = ["cells", "path", "cellSize", "totalSamples", "goodFraction", "strongLock", "plan", "zones",
  "charging", "spanMinutes"];

async function refreshData() {
  const headers = LIVE.version !== null ? {"X-Corvale-Data-Have": String(LIVE.version)} : {};
  let reply;
  try {
    reply = await requestJson("api/data" + location.search, {headers});
  } catch (error) {
    return;  // the last drawing stays
  }
  const body = reply.data;
  if (!reply.ok || body.unchanged === true || !Array.isArray(body.cells)) return;
  const version = reply.headers.get("X-Corvale-Data-Version");
  if (version !== null) LIVE.version = version;
  for (const field of DATA_FIELDS) {
    if (field in body) DATA[field] = body[field];
  }
  drawSubtitle();
  drawTiles();
  drawMap();
  drawTable();
}

async function pollPosition() {
  let reply;
  try {
    reply = await requestJson("api/position" + location.search);
  } catch (error) {
    return;  // the last dot stays where it was
  }
  if (!reply.ok) return;
  const body = reply.data;
  const seen = JSON.stringify([body.available, body.x, body.y, body.fresh]);
  if (seen === LIVE.position) return;
  LIVE.position = seen;
  VIEW.live = body.available ? {east: body.x, north: body.y, fresh: Boolean(body.fresh)} : null;
  drawMap();
}

async function toggleRecording() {
  const button = document.getElementById("recToggle");
  LIVE.busy = true;
  button.disabled = true;
  const path = button.textContent.startsWith("Start") ? "api/record/start" : "api/record/stop";
  try {
    await requestJson(path, {method: "POST"});
  } catch (error) {
    // the next status poll shows what happened
  }
  LIVE.busy = false;
  button.disabled = false;
  await pollStatus();
  await refreshData();
}

function pickRobot(serial) {
  const query = new URLSearchParams(location.search);
  if (serial) query.set("robot", serial);
  else query.delete("robot");
  const text = query.toString();
  location.assign(location.pathname + (text ? "?" + text : ""));
}

// The line under the toolbar saying what the last sync did.
function sayAfterSync(said) {
  const line = document.getElementById("syncSaid");
  line.textContent = said.text;
  line.classList.toggle("bad-text", said.bad);
  line.classList.remove("hidden");
}

async function syncMap() {
  const button = document.getElementById("syncMap");
  if (button.disabled) return;
  button.disabled = true;
  button.textContent = "Syncing\u2026";
  button.removeAttribute("title");
  try {
    const reply = await requestJson("api/maintenance/fetch-map" + location.search, {method: "POST"});
    const body = reply.data;
    const synced = reply.ok && body.ok === true;
    sayAfterSync(syncMapText(true, body));
    if (synced) {
      button.textContent = "Synced";
      refreshData();
      loadAerial();
    } else {
      button.textContent = "No answer";
      if (body.message) button.title = body.message;
    }
  } catch (error) {
    button.textContent = "Sync failed";
    button.title = error.message || "";
    sayAfterSync(syncMapText(false, null, error.message || ""));
  }
  setTimeout(() => {
    button.textContent = "Sync map";
    button.disabled = false;
    button.removeAttribute("title");
  }, 3000);
}

const SEASON_MARKS = {
  fall: "M8.5 1l1.3 3 2.9-1-1 3.3 3 .6-2.4 2.3 1.2 1.5-3.5-.2.3 3.5h-1.6l.3-3.5-3.5.2 1.2-1.5-2.4-2.3 3-.6-1-3.3 2.9 1z",
  spring: "M8.5 16V8M8.5 9C8.5 5 5.5 3 2 3c0 3.5 2.5 6 6.5 6zM8.5 11c0-4 3-6 6.5-6 0 3.5-2.5 6-6.5 6z",
};

async function showSeasonButton() {
  if (!servedPage()) return;
  let season = "fall";
  try {
    const reply = await requestJson("api/config");
    const body = reply.ok ? reply.data : null;
    const settings = body && body.settings ? body.settings : body;
    if (settings && typeof settings.season_button === "string") season = settings.season_button;
  } catch (error) {
    season = "fall";
  }
  if (season !== "fall" && season !== "spring") return;
  const link = document.getElementById("fallLink");
  const robot = pageRobot();
  link.href = season + (robot ? "?robot=" + encodeURIComponent(robot) : "");
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", "0 0 17 17");
  svg.setAttribute("width", "17");
  svg.setAttribute("height", "17");
  svg.setAttribute("aria-hidden", "true");
  const mark = document.createElementNS(SVG_NS, "path");
  mark.setAttribute("d", SEASON_MARKS[season]);
  mark.setAttribute("class", "season-mark");
  svg.appendChild(mark);
  link.replaceChildren(svg, document.createTextNode(" " + (season === "fall" ? "Fall Cleanup" : "Spring Up")));
  link.classList.remove("hidden");
}

function showIntro() {
  if (DATA.introDone !== false) return;
  showIf("introVeil", true);
  const button = document.getElementById("introOk");
  button.focus();
  button.addEventListener("click", () => {
    showIf("introVeil", false);
    requestJson("api/acknowledge", {method: "POST"}).catch(() => {});
  });
}

const NOTICE_LEVELS = {critical: ["Critical", "critical"], info: ["Notice", "info"], warning: ["Important", "warning"]};

async function pollNotice() {
  if (!servedPage()) return;
  let reply;
  try {
    reply = await requestJson("api/notice");
  } catch (error) {
    return;
  }
  if (!reply.ok) return;
  const notice = reply.data;
  const veil = document.getElementById("noticeVeil");
  if (!notice || !notice.active || !notice.id || String(notice.id) === pageStore.get("corvale-notice-acked")) {
    veil.classList.add("hidden");
    return;
  }
  document.getElementById("noticeTitle").textContent = notice.title || "A message from Corvale";
  document.getElementById("noticeBody").textContent = notice.body || "";
  const [badge, level] = NOTICE_LEVELS[notice.level] || NOTICE_LEVELS.warning;
  document.getElementById("noticeBadge").textContent = badge;
  veil.dataset.level = level;
  const link = document.getElementById("noticeLink");
  const href = safeLink(notice.link);
  if (href) {
    link.href = href;
    link.textContent = notice.linkText || "Learn more";
  } else {
    link.removeAttribute("href");
    link.textContent = "";
  }
  link.classList.toggle("hidden", !href);
  const button = document.getElementById("noticeAck");
  button.textContent = notice.ackText || "I understand";
  button.onclick = () => {
    pageStore.set("corvale-notice-acked", String(notice.id));
    veil.classList.add("hidden");
  };
  veil.classList.remove("hidden");
}

function showAddressLine() {
  const urls = Array.isArray(DATA.lanUrls) ? DATA.lanUrls : [];
  if (!urls.length || pageStore.get("corvale-lan-seen") === "1") return;
  const line = document.getElementById("lanLine");
  line.replaceChildren(document.createTextNode("On a phone or another computer, open "));
  urls.forEach((url, i) => {
    if (i) line.appendChild(document.createTextNode(" or "));
    line.appendChild(element("b", "", url));
  });
  const button = element("button", "small", "Got it");
  button.type = "button";
  button.addEventListener("click", () => {
    pageStore.set("corvale-lan-seen", "1");
    line.classList.add("hidden");
  });
  line.append(" ", button);
  line.classList.remove("hidden");
}

// A dismissed banner stays away only while its content is the same.
function wireBanner(id, buttonId, storeKey, attribute) {
  const banner = document.getElementById(id);
  if (!banner) return;
  const key = banner.getAttribute(attribute);
  if (key !== null && pageStore.get(storeKey) === key) {
    banner.remove();
    return;
  }
  const button = document.getElementById(buttonId);
  if (button) {
    button.addEventListener("click", () => {
      pageStore.set(storeKey, key);
      banner.remove();
    });
  }
}

function isChromium() {
  const agent = navigator.userAgent || "";
  if (agent.includes("Chrome/") || agent.includes("Chromium/")) return true;
  const brands = (navigator.userAgentData && navigator.userAgentData.brands) || [];
  return brands.some((brand) => brand.brand === "Chromium");
}

function wireBanners() {
  wireBanner("updateBanner", "updateDismiss", "corvale-update-dismissed", "data-version");
  wireBanner("updateOffer", "offerDismiss", "corvale-offer-dismissed", "data-version");
  wireBanner("asleepBanner", "asleepDismiss", "corvale-asleep-dismissed", "data-key");
  wireBanner("geckoBanner", "geckoDismiss", "corvale-gecko-dismissed", "data-key");
  const gecko = document.getElementById("geckoBanner");
  if (gecko && !isChromium()) gecko.classList.remove("hidden");
}

function startLive() {
  showIf("liveBar", true);
  showIf("recToggle", Boolean(DATA.control));
  document.getElementById("recToggle").addEventListener("click", toggleRecording);
  const picker = document.getElementById("corePick");
  if (picker) picker.addEventListener("change", () => pickRobot(picker.value));
  document.getElementById("syncMap").addEventListener("click", syncMap);
  pollStatus();
  pollPosition();
  every(pollStatus, 5000);
  every(refreshData, 20000);
  every(pollPosition, 2500);
}

function startPageActions() {
  wireBanners();
  showAddressLine();
  showIntro();
  document.getElementById("reloadBtn").addEventListener("click", () => location.reload());
  document.getElementById("signOutLink").addEventListener("click", async () => {
    try {
      await requestJson("logout", {method: "POST"});
    } catch (error) {
      // going to the sign-in page is what matters
    }
    location.assign("login");
  });
  if (DATA.live) startLive();
  showSeasonButton();
  pollNotice();
  every(pollNotice, 600000);
}
