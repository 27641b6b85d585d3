// The Storage section: the recording's size and what it is made of, the automatic tidy-up
// windows (saved on their own, only their two keys), a one-off deletion after a preview,
// the maintenance jobs, and whether there is enough data yet to judge places.
const KB = 1024;
const MB = 1048576;
const GB = 1073741824;
const LOG_NOTE_BYTES = 16777216;
const RAW_NUDGE_BYTES = GB;
const REREAD_AFTER_SAVE_MS = [1500, 4000, 9000, 20000];
const READINESS_AGAIN_MS = 8000;

// The storage card's sizes: "0 MB", whole KB, MB with one decimal, GB with two.
function storageSize(bytes) {
  const n = Number(bytes) || 0;
  if (n <= 0) return "0 MB";
  if (n < MB) return fixedText(n / KB, 0) + " KB";
  if (n < GB) return fixedText(n / MB, 1) + " MB";
  return fixedText(n / GB, 2) + " GB";
}

function countText(n) {
  return (Number(n) || 0).toLocaleString();
}

function paintStorage(usage) {
  const file = Number(usage.fileBytes) || 0;
  const raw = Number(usage.rawBytes) || 0;
  const routes = Number(usage.planPathBytes) || 0;
  const maps = Number(usage.mapBytes) || 0;
  const measurements = Math.max(0, file - raw - routes - maps);
  byId("storeSize").textContent = storageSize(file);
  const parts = [raw, measurements, routes, maps];
  byId("storeBar").querySelectorAll("span").forEach((segment, i) => {
    segment.style.width = (file > 0 ? (parts[i] / file) * 100 : 0) + "%";
  });
  const names = [["seg-raw", "Original messages"], ["seg-meas", "Measurements"], ["seg-routes", "Routes"], ["seg-maps", "Yard maps"]];
  byId("storeKey").innerHTML = names.map(([cls, name], i) =>
    '<span><i class="' + cls + '"></i>' + name + " " + escapeText(storageSize(parts[i])) + "</span>").join("");
  const log = Number(usage.logBytes) || 0;
  byId("storeLog").textContent = "Includes " + storageSize(log) +
    " in the write-ahead log waiting to be folded back into the file. It clears on its own within the hour, or at once if you restart Corvale.";
  showIf("storeLog", log > LOG_NOTE_BYTES);
  let counts = countText(usage.samples) + " samples across " + countText(usage.sessions) + " sessions";
  if (usage.spanHours !== undefined && usage.spanHours !== null) counts += ", spanning " + fixedText(usage.spanHours / 24, 1) + " days";
  if (Number(usage.cores) > 1) counts += ", across all " + usage.cores + " cores";
  byId("storeCounts").textContent = counts + ".";
  const perHour = usage.bytesPerHour;
  if (perHour !== undefined && perHour !== null) {
    byId("storeGrowth").textContent = "Growing at about " + storageSize(perHour) +
      " an hour while this computer is running — roughly " + storageSize(perHour * 730) +
      " a month at that rate. A rough estimate from " + fixedText(usage.spanHours, 0) +
      " hours so far; it will settle as more is recorded. Use the controls below to drop what you do not need.";
  }
  showIf("storeGrowth", perHour !== undefined && perHour !== null);
  paintRawNudge();
}

function paintRawNudge() {
  const raw = PAGE.storage ? Number(PAGE.storage.rawBytes) || 0 : 0;
  const nudge = byId("rawNudge");
  nudge.textContent = "These are " + storageSize(raw) + " of the file and nothing you look at comes from them. Most people set this to 30 days.";
  showIf(nudge, byId("rawDays").value === "0" && raw > RAW_NUDGE_BYTES);
}

async function readStorage() {
  try {
    const reply = await requestJson("api/storage");
    if (!reply.ok) throw new Error(reply.data.error || "status " + reply.status);
    PAGE.storage = reply.data;
    showIf("storeSaid", false);
    paintStorage(reply.data);
  } catch (error) {
    say("storeSaid", "Could not read storage: " + errorText(error), "bad");
    showIf("storeSaid", true);
  }
  if (typeof paintBackupEstimate === "function") paintBackupEstimate();
}

// ---- tidy up ----

// Selects the stored window, adding an option for a value the list lacks.
function setSel(select, stored) {
  const value = wholeNumber(stored);
  const days = Number.isFinite(value) ? value : 0;
  const wanted = String(days);
  if (!Array.from(select.options).some((option) => option.value === wanted)) {
    select.add(new Option(days === 1 ? "1 day" : days + " days", wanted));
  }
  select.value = wanted;
}

function fillStorage() {
  setSel(byId("recDays"), SETTINGS.recording_retention_days);
  setSel(byId("rawDays"), SETTINGS.raw_retention_days);
}

async function saveRetention() {
  const recording = wholeOr(byId("recDays").value, 0);
  const raw = wholeOr(byId("rawDays").value, 0);
  if (recording > 0 && recording !== wholeOr(SETTINGS.recording_retention_days, 0)) {
    const question = "Delete recordings older than " + recording + " days, from now on?\n\n" +
      "Anything already older than that is removed at the next check, and it cannot be undone. Your maps and coverage will only reach back " +
      recording + " days.";
    if (!confirm(question)) return;
  }
  const button = byId("saveRetention");
  button.disabled = true;
  say("retentionSaid", "Saving…");
  try {
    const reply = await saveKeys({recording_retention_days: recording, raw_retention_days: raw});
    if (reply.data.ok === false || !reply.ok) {
      say("retentionSaid", reply.data.error || "Could not save.", "bad");
    } else if (recording > 0 || raw > 0) {
      say("retentionSaid", "Saved. Tidying up now…", "ok");
      for (const wait of REREAD_AFTER_SAVE_MS) {
        setTimeout(() => {
          readStorage();
          say("retentionSaid", "Saved. Anything older is removed, and the size above updates as the file is rebuilt.", "ok");
        }, wait);
      }
    } else {
      say("retentionSaid", "Saved. Nothing is deleted automatically.", "ok");
    }
  } catch (error) {
    say("retentionSaid", "Could not save: " + errorText(error), "bad");
  }
  button.disabled = false;
  readStorage();
}

// ---- delete now ----

function purgeBody() {
  const days = byId("purgeDays").value;
  return {olderThanDays: days === "" ? null : Number(days), rawOnly: byId("purgeRawOnly").checked};
}

function localDate(epochSeconds) {
  const d = new Date(epochSeconds * 1000);
  return d.getFullYear() + "-" + String(d.getMonth() + 1).padStart(2, "0") + "-" + String(d.getDate()).padStart(2, "0");
}

async function previewPurge() {
  const body = purgeBody();
  let reply;
  try {
    reply = await postJson("api/purge/preview", body);
  } catch (error) {
    return;  // the card stays as it was
  }
  if (!reply.ok) return;
  const preview = reply.data;
  const samples = Number(preview.samples) || 0;
  showIf("purgeBox", true);
  if (samples === 0) {
    byId("purgeText").textContent = "Nothing matches — there is no data that old.";
    showIf("purgeGo", false);
    return;
  }
  showIf("purgeGo", true);
  const has = preview.to !== undefined && preview.to !== null;
  const count = countText(samples);
  let text;
  if (body.rawOnly) {
    text = "This drops the stored original messages for " + count + " samples" + (has ? " up to " + localDate(preview.to) : "") +
      ". Maps and reports are unaffected. New measurements can no longer be added to them later.";
  } else {
    text = "This permanently deletes " + count + " samples" + (has ? " recorded up to " + localDate(preview.to) : "") +
      (preview.everything ? " — that is everything Corvale has ever recorded" : "") + ". There is no undo.";
  }
  byId("purgeText").textContent = text;
}

async function purgeNow() {
  const button = byId("purgeGo");
  button.textContent = "Deleting…";
  button.disabled = true;
  try {
    const reply = await postJson("api/purge", {...purgeBody(), confirm: "DELETE"});
    if (reply.data.error || !reply.ok) throw new Error(reply.data.error || "status " + reply.status);
    showIf("purgeBox", false);
    say("purgeSaid", "");
    readStorage();
    readReadiness();
  } catch (error) {
    say("purgeSaid", "Could not delete: " + errorText(error), "bad");
  }
  button.textContent = "Yes, delete permanently";
  button.disabled = false;
}

// ---- maintenance ----

function megabytes(bytes) {
  return fixedText((Number(bytes) || 0) / MB, 1);
}

function jobLine(job, data) {
  if (job === "fetch-map") {
    const counts = Object.entries(data.counts || {}).filter(([, n]) => typeof n === "number");
    return "Yard map saved: " + counts.map(([kind, n]) => n + " " + kind).join(", ");
  }
  if (job === "reprocess") return "Rebuilt " + countText(data.updated) + " samples.";
  const reclaimed = Number(data.reclaimedBytes) || 0;
  const rewritten = Number(data.rewritten) || 0;
  const now = megabytes(data.usage ? data.usage.fileBytes : 0);
  let line;
  if (reclaimed >= MB || rewritten > 0) {
    const parts = [];
    if (reclaimed > 0) parts.push("reclaimed " + megabytes(reclaimed) + " MB");
    if (rewritten > 0) parts.push("slimmed " + rewritten + " plan routes");
    line = "Compacted: " + parts.join(", ") + ". Now " + now + " MB.";
  } else {
    line = "Already compact — nothing to reclaim. Now " + now + " MB.";
  }
  if ((Number(data.logBytes) || 0) > MB) {
    line += " That includes " + megabytes(data.logBytes) +
      " MB in the log still waiting to be folded back; it clears on its own within the hour, or at once if you restart Corvale.";
  }
  return line;
}

async function runJob(button) {
  const job = button.dataset.job;
  const label = button.textContent;
  button.textContent = "Working…";
  button.disabled = true;
  say("jobSaid", "");
  try {
    const reply = await postJson("api/maintenance/" + job);
    if (reply.data.ok === false || !reply.ok) {
      say("jobSaid", button.dataset.label + " failed: " + (reply.data.message || reply.data.error || "status " + reply.status), "bad");
    } else {
      say("jobSaid", jobLine(job, reply.data), "ok");
      if (job === "compact") readStorage();
    }
  } catch (error) {
    say("jobSaid", button.dataset.label + " failed: " + errorText(error), "bad");
  }
  button.textContent = label;
  button.disabled = false;
}

// ---- readiness ----

async function readReadiness() {
  const box = byId("readiness");
  let reply;
  try {
    reply = await requestJson("api/readiness");
    if (!reply.ok) throw new Error(reply.data.error || "status " + reply.status);
  } catch (error) {
    box.innerHTML = '<p class="hint said-bad">' + escapeText("Could not read: " + errorText(error)) + "</p>";
    return;
  }
  const r = reply.data;
  if (r.warming) {
    box.innerHTML = '<p class="hint">Reading the recording… this fills in by itself.</p>';
    setTimeout(readReadiness, READINESS_AGAIN_MS);
    return;
  }
  const days = Number(r.days) || 0;
  const rows = [
    ["Grid cells", countText(r.cells)],
    ["Cells seen 3+ times", countText(r.settled) + " (" + fixedText((Number(r.settledFraction) || 0) * 100, 0) + "%)"],
    ["Median passes per cell", String(r.medianVisits === undefined || r.medianVisits === null ? "—" : r.medianVisits)],
    ["Times of day sampled", Object.keys(r.timeBlocks || {}).length + " of 5"],
    ["Recorded across", days + (days === 1 ? " day" : " days")],
  ];
  const verdict = r.ready ? "Enough coverage to draw conclusions about places."
    : "Not yet — " + (Array.isArray(r.missing) ? r.missing : []).join("; ") + ".";
  box.innerHTML = '<table class="readiness">' + rows.map(([name, value]) =>
    "<tr><th>" + name + "</th><td>" + escapeText(value) + "</td></tr>").join("") + "</table>" +
    '<p class="sub">' + escapeText(verdict) + "</p>";
}

function wireStorage() {
  byId("saveRetention").addEventListener("click", saveRetention);
  byId("rawDays").addEventListener("change", paintRawNudge);
  byId("purgePreview").addEventListener("click", previewPurge);
  byId("purgeCancel").addEventListener("click", () => showIf("purgeBox", false));
  byId("purgeGo").addEventListener("click", purgeNow);
  document.querySelectorAll("#sStore button[data-job]").forEach((button) =>
    button.addEventListener("click", () => runJob(button)));
}
