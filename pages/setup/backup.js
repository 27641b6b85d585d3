// The Backup section: what to include (with a size estimate from the storage usage), where
// the file goes (a download, a folder the browser opens, or a folder on the computer running
// Corvale chosen from the server's list), and a restore upload put in place at the next start.
let chosenFolder = null;  // a folder handle from the browser's own picker
let listedFolder = null;  // the server list's current answer

// The backup card's sizes: "—" for nothing, else bytes, KB, MB or GB with one decimal.
function backupSize(bytes) {
  let n = Number(bytes) || 0;
  if (n === 0) return "—";
  const units = ["bytes", "KB", "MB", "GB"];
  let unit = 0;
  while (n >= 1024 && unit < units.length - 1) {
    n /= 1024;
    unit += 1;
  }
  return (unit === 0 ? fixedText(n, 0) : fixedText(n, 1)) + " " + units[unit];
}

function paintBackupEstimate() {
  const line = byId("backupEstimate");
  if (!PAGE.storage) {
    line.textContent = "Working out how big that is…";
  } else if (byId("backupRecordings").checked) {
    line.textContent = "Roughly " + backupSize((Number(PAGE.storage.fileBytes) || 0) / 3) + " — it can take a minute or two.";
  } else {
    line.textContent = "Settings only. A few kilobytes, and instant.";
  }
}

function paintWhere() {
  showIf("folderPick", byId("whereFolder").checked);
}

// ---- the server's folder list ----

async function listFolders(path) {
  let reply;
  try {
    reply = await requestJson("api/folders?path=" + encodeURIComponent(path || ""));
  } catch (error) {
    say("folderSaid", "Could not read that folder.", "bad");
    return;
  }
  if (!reply.ok) {
    // The service says why it refused a folder (a relative path, say); anything else is unreadable.
    const refusal = reply.data && typeof reply.data.error === "string" ? reply.data.error : "";
    say("folderSaid", refusal || "Could not read that folder.", "bad");
    return;
  }
  say("folderSaid", "");
  const listing = reply.data;
  listedFolder = listing;
  byId("folderPath").textContent = listing.path + (listing.writable ? "" : "  (cannot write here)");
  const places = Array.isArray(listing.places) ? listing.places : [];
  byId("folderPlaces").innerHTML = places.map((place, i) =>
    '<button type="button" data-place="' + i + '">' + escapeText(place.label) + "</button>").join("") +
    (listing.parent ? '<button type="button" data-up="1">↑ up a level</button>' : "");
  const base = String(listing.path).replace(/\/+$/, "");
  const folders = Array.isArray(listing.folders) ? listing.folders : [];
  byId("folderNames").innerHTML = folders.map((name) =>
    '<button type="button" data-path="' + escapeText(base + "/" + name) + '">' + escapeText(name) + "</button>").join("");
  byId("useFolder").disabled = listing.writable !== true;
  showIf("folderList", true);
}

function useListedFolder() {
  if (!listedFolder || listedFolder.writable !== true) return;
  const field = byId("backupFolder");
  field.value = listedFolder.path;
  field.readOnly = false;
  chosenFolder = null;
  byId("folderHint").textContent = "On the computer running Corvale.";
  showIf("folderList", false);
}

async function browse() {
  if (typeof window.showDirectoryPicker === "function") {
    try {
      chosenFolder = await window.showDirectoryPicker({mode: "readwrite"});
      byId("backupFolder").value = chosenFolder.name;
      byId("folderHint").textContent = "Chosen on this computer.";
      showIf("folderList", false);
      return;
    } catch (error) {
      if (error && error.name === "AbortError") return;  // the owner cancelled the picker
    }
  }
  chosenFolder = null;
  byId("folderHint").textContent =
    "This browser cannot open a folder dialog, so here are the folders on the computer running Corvale.";
  listFolders(byId("backupFolder").value);
}

// ---- making it ----

function backupFileName(now) {
  const two = (n) => String(n).padStart(2, "0");
  return "corvale-backup-" + now.getFullYear() + "-" + two(now.getMonth() + 1) + "-" + two(now.getDate()) + "-" +
    two(now.getHours()) + two(now.getMinutes()) + ".zip";
}

async function writeToChosenFolder(address) {
  const name = backupFileName(new Date());
  const handle = await chosenFolder.getFileHandle(name, {create: true});
  const reply = await requestJson(address, {stream: true});
  if (!reply.ok || !reply.data) throw new Error("the backup could not be built");
  const writable = await handle.createWritable();
  await reply.data.pipeTo(writable);
  return chosenFolder.name + "/" + name;
}

async function makeBackup() {
  const recordings = byId("backupRecordings").checked;
  const suffix = recordings ? " This takes a minute for a large recording." : "";
  const address = "api/backup?recordings=" + (recordings ? 1 : 0);
  const button = byId("makeBackup");
  if (!byId("whereFolder").checked) {
    say("backupSaid", "Building it — the download starts on its own." + suffix);
    location.href = address;
    return;
  }
  button.disabled = true;
  try {
    if (chosenFolder) {
      say("backupSaid", "Building it…" + suffix);
      say("backupSaid", "Written to " + (await writeToChosenFolder(address)), "ok");
      return;
    }
    const folder = byId("backupFolder").value.trim();
    if (!folder) {
      say("backupSaid", "Press Browse and choose a folder first.", "bad");
      return;
    }
    say("backupSaid", "Writing it to " + folder + "…" + suffix);
    const reply = await postJson("api/backup/save", {folder, recordings});
    if (reply.data.ok) {
      say("backupSaid", "Written to " + reply.data.path + " (" + backupSize(reply.data.bytes) + ").", "ok");
    } else {
      say("backupSaid", reply.data.error || "That did not work.", "bad");
    }
  } catch (error) {
    if (error && error.name === "AbortError") say("backupSaid", "");
    else say("backupSaid", "Could not write it: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

// ---- restore ----

async function restoreBackup() {
  const file = byId("restoreFile").files[0];
  if (!file) {
    say("restoreSaid", "Choose a backup file first.", "bad");
    return;
  }
  const button = byId("restoreBtn");
  button.disabled = true;
  say("restoreSaid", "Sending it over…");
  try {
    const reply = await requestJson("api/restore", {method: "POST", headers: {"Content-Type": "application/zip"}, body: file});
    if (reply.data.ok) {
      say("restoreSaid", "Ready. Restart Corvale and it will be put in place — " +
        (reply.data.recordings === false ? "settings only." : "recordings and settings."), "ok");
    } else {
      say("restoreSaid", reply.data.error || "That did not work.", "bad");
    }
  } catch (error) {
    say("restoreSaid", "Could not send it: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

function wireBackup() {
  byId("backupRecordings").addEventListener("change", paintBackupEstimate);
  byId("whereDownload").addEventListener("change", paintWhere);
  byId("whereFolder").addEventListener("change", paintWhere);
  byId("browseBtn").addEventListener("click", browse);
  byId("useFolder").addEventListener("click", useListedFolder);
  byId("folderCancel").addEventListener("click", () => showIf("folderList", false));
  byId("folderPlaces").addEventListener("click", (event) => {
    const button = event.target.closest("button");
    if (!button || !listedFolder) return;
    if (button.dataset.up) listFolders(listedFolder.parent);
    else listFolders(listedFolder.places[Number(button.dataset.place)].path);
  });
  byId("folderNames").addEventListener("click", (event) => {
    const button = event.target.closest("button[data-path]");
    if (button) listFolders(button.dataset.path);
  });
  byId("makeBackup").addEventListener("click", makeBackup);
  byId("restoreBtn").addEventListener("click", restoreBackup);
  paintBackupEstimate();
  paintWhere();
}
