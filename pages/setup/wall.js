// The Wall display section, and the two controls its save carries from other sections (the
// phone view switch and the seasonal button): one partial post of the wall keys, an
// "Unsaved changes" marker that any of them sets, the television addresses, the alarm sound
// and a test alarm.
const WALL_ZOOMS = ["wider", "fit", "closer", "closest"];
const WALL_STATS = ["completion", "battery", "speed", "time"];
const DEFAULT_RADAR_KM = 60;
const DEFAULT_ROTATE_S = 12;
const TEST_ALARM = {severity: "critical", seconds: 45};

function seasonChoice() {
  const picked = document.querySelector('input[name="seasonButton"]:checked');
  return picked ? picked.value : "fall";
}

function fillSeason() {
  const stored = SETTINGS.season_button;
  const value = stored === "spring" || stored === "off" ? stored : "fall";
  for (const radio of document.querySelectorAll('input[name="seasonButton"]')) radio.checked = radio.value === value;
}

function chipInputs() {
  return Array.from(document.querySelectorAll("#wallChips input[data-stat]"));
}

// The rows that only matter while their switch is on.
function paintWallRows() {
  showIf("wallZoomRow", byId("wallMap").checked);
  showIf("wallSpanRow", byId("wallRadar").checked);
  const markers = byId("wallMarkers").checked;
  byId("wallMarkerRow").classList.toggle("dimmed", !markers);
  for (const input of chipInputs()) input.disabled = !markers;
  byId("wallSize").disabled = !markers;
}

function fillWall() {
  byId("wallStats").checked = SETTINGS.wall_show_stats !== false;
  byId("wallMap").checked = SETTINGS.wall_show_map !== false;
  byId("wallZoom").value = WALL_ZOOMS.includes(SETTINGS.wall_map_zoom) ? SETTINGS.wall_map_zoom : "fit";
  byId("wallRadar").checked = SETTINGS.wall_show_radar === true;
  const spans = Array.isArray(PAGE.radarSpans) ? PAGE.radarSpans : [];
  byId("wallSpan").innerHTML = spans.map((span) =>
    '<option value="' + escapeText(span.km) + '">' + escapeText(span.label) + "</option>").join("");
  const stored = typeof SETTINGS.wall_radar_span_km === "number" ? SETTINGS.wall_radar_span_km : DEFAULT_RADAR_KM;
  const nearest = nearestSpanIndex(spans, stored);
  if (nearest >= 0) byId("wallSpan").selectedIndex = nearest;
  byId("wallMarkers").checked = SETTINGS.wall_markers !== false;
  const stats = Array.isArray(SETTINGS.wall_marker_stats) ? SETTINGS.wall_marker_stats : WALL_STATS;
  for (const input of chipInputs()) input.checked = stats.includes(input.dataset.stat);
  byId("wallSize").value = ["s", "m", "l"].includes(SETTINGS.wall_marker_size) ? SETTINGS.wall_marker_size : "m";
  const rotate = SETTINGS.wall_rotate_seconds;
  byId("wallRotate").value = typeof rotate === "number" ? String(rotate) : String(DEFAULT_ROTATE_S);
  paintWallRows();
  paintWallAddresses("wall");
  paintAlarmLine();
}

function markWallUnsaved() {
  showIf("wallUnsaved", true);
  byId("saveWallBtn").classList.add("ring");
  say("wallSaid", "");
}

// The wall keys as the screen stands; the rotation is clamped and written back.
function wallBody() {
  const rotate = rotationSeconds(byId("wallRotate").value);
  byId("wallRotate").value = String(rotate);
  const span = Number(byId("wallSpan").value);
  return {
    wall_rotate_seconds: rotate,
    wall_show_stats: byId("wallStats").checked,
    wall_show_map: byId("wallMap").checked,
    wall_show_radar: byId("wallRadar").checked,
    wall_radar_span_km: byId("wallSpan").value !== "" && Number.isFinite(span) ? span : DEFAULT_RADAR_KM,
    wall_map_zoom: byId("wallZoom").value || "fit",
    phone_view: byId("phoneView").checked,
    season_button: seasonChoice(),
    wall_markers: byId("wallMarkers").checked,
    wall_marker_stats: chipInputs().filter((input) => input.checked).map((input) => input.dataset.stat),
    wall_marker_size: byId("wallSize").value,
  };
}

async function saveWall() {
  const button = byId("saveWallBtn");
  button.disabled = true;
  try {
    const reply = await saveKeys(wallBody());
    if (!reply.ok || reply.data.ok !== true) {
      say("wallSaid", "Could not save.", "bad");
      return;
    }
    showIf("wallUnsaved", false);
    button.classList.remove("ring");
    say("wallSaid", "Saved. Reopen the wall display to see it.", "ok");
  } catch (error) {
    say("wallSaid", "Could not save: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

// `wallPath` is "wall", or "wall?token=…" when the wall needs the site login.
function paintWallAddresses(wallPath) {
  const path = typeof wallPath === "string" && wallPath !== "" ? wallPath : "wall";
  byId("wallAddresses").innerHTML = wallAddressHtml(PAGE.lanUrls || [], path, Number(SETTINGS.port) || DEFAULT_PORT);
}

// ---- alarm sound and the test alarm ----

function paintAlarmLine() {
  const own = typeof SETTINGS.alarm_sound_url === "string" && SETTINGS.alarm_sound_url !== "";
  byId("alarmLine").textContent = own ? "Using your own sound." : "Using the built-in beep.";
  showIf("beepBtn", own);
}

async function useAlarmFile() {
  const file = byId("alarmFile").files[0];
  if (!file) {
    say("alarmSaid", "Choose a file first.", "bad");
    return;
  }
  const button = byId("useAlarmBtn");
  button.disabled = true;
  say("alarmSaid", "Uploading…");
  try {
    const reply = await requestJson("api/alarm-sound", {
      method: "POST",
      headers: {"Content-Type": "application/octet-stream", "X-Audio-Kind": audioKind(file.name)},
      body: file,
    });
    if (!reply.ok || reply.data.ok !== true) {
      say("alarmSaid", refusalText({error: reply.data.error}, "Could not use that file."), "bad");
      return;
    }
    SETTINGS.alarm_sound_url = "/alarm-sound";
    paintAlarmLine();
    say("alarmSaid", "Saved. Send a test alarm to hear it, and reload the wall display.", "ok");
  } catch (error) {
    say("alarmSaid", "Could not upload: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

async function backToBeep() {
  const button = byId("beepBtn");
  button.disabled = true;
  try {
    const reply = await postJson("api/alarm-sound/clear");
    if (!reply.ok || reply.data.ok !== true) {
      say("alarmSaid", "Could not go back to the beep: " + refusalText(reply.data, "status " + reply.status), "bad");
      return;
    }
    SETTINGS.alarm_sound_url = "";
    byId("alarmFile").value = "";
    paintAlarmLine();
    say("alarmSaid", "Back to the built-in beep.", "ok");
  } catch (error) {
    say("alarmSaid", "Could not go back to the beep: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

async function sendTestAlarm() {
  const button = byId("testAlarmBtn");
  button.disabled = true;
  try {
    const reply = await postJson("api/alerts/simulate", TEST_ALARM);
    if (reply.data.ok === true) {
      say("alarmSaid", "Sent. The wall display should go red and start beeping for 45 seconds.", "ok");
    } else {
      say("alarmSaid", "Could not send it.", "bad");
    }
  } catch (error) {
    say("alarmSaid", "Could not send it: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

function wireWall() {
  fillSeason();
  fillWall();
  const wallControls = ["wallStats", "wallMap", "wallZoom", "wallRadar", "wallSpan", "wallMarkers", "wallSize",
    "wallRotate", "phoneView"];
  for (const id of wallControls) {
    byId(id).addEventListener("change", markWallUnsaved);
    byId(id).addEventListener("change", paintWallRows);
  }
  byId("wallRotate").addEventListener("input", markWallUnsaved);
  byId("wallChips").addEventListener("change", markWallUnsaved);
  for (const radio of document.querySelectorAll('input[name="seasonButton"]')) radio.addEventListener("change", markWallUnsaved);
  byId("saveWallBtn").addEventListener("click", saveWall);
  byId("useAlarmBtn").addEventListener("click", useAlarmFile);
  byId("beepBtn").addEventListener("click", backToBeep);
  byId("testAlarmBtn").addEventListener("click", sendTestAlarm);
}
