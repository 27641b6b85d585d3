// The map editor's side panel (layer switches and the shapes list), the aerial photo, the
// robot location layer, the backups card and the preferences kept in the browser. Storage
// that fails is ignored and the defaults apply.

const SIDE_KEY = "corvale-terrasculpt-side";
const WIDE_KEY = "corvale-bk-wide";
const FOLDED_KEY = "corvale-bk-collapsed";
const LINK_KEY = "cv.linkLines";
const THEME_KEY = "corvale-theme";
const UNITS_KEY = "yarbo-units";

const panel = {
  aerial: null,      // the placement, when one is available
  robot: null,       // the last position answer, stamped with its arrival time (`at`)
  robotAsked: false,
  backups: [],
  backupsError: null,
};

// Whether direction lines follow their area's outline (read by the geometry tools).
function linkLines() {
  return pageStore.get(LINK_KEY) !== "0";
}

function metricUnits() {
  return pageStore.get(UNITS_KEY) === "metric";
}

function element(tag, attributes = {}, text) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === "class") node.className = value;
    else node.setAttribute(key, String(value));
  }
  if (text !== undefined) node.textContent = text;
  return node;
}

// ---- preferences ----

function applyTheme(light) {
  document.documentElement.setAttribute("data-theme", light ? "light" : "dark");
  $("theme").textContent = light ? "Light" : "Dark";
}

function applyPreferences() {
  applyTheme(pageStore.get(THEME_KEY) === "light");
  $("theme").addEventListener("click", () => {
    const light = document.documentElement.getAttribute("data-theme") !== "light";
    applyTheme(light);
    pageStore.set(THEME_KEY, light ? "light" : "dark");
  });
  $("side").classList.toggle("folded", pageStore.get(SIDE_KEY) === "1");
  const card = $("backups");
  card.classList.toggle("wide", pageStore.get(WIDE_KEY) === "1");
  card.classList.toggle("folded", pageStore.get(FOLDED_KEY) === "1");
  state.metric = metricUnits();
  every(pollRobot, 4000);
  renderBackups();
}

// ---- layers ----

function setupLayers() {
  const head = attachedHead();
  const flags = {};
  restoreLayers(flags, pageStore.get(LAYERS_KEY), head);
  defaultLayers(flags, state.kinds.map((k) => k.key), head);
  state.layers = flags;
  renderSide();
}

function storeLayers() {
  pageStore.set(LAYERS_KEY, JSON.stringify(layersRecord(state.layers, attachedHead())));
}

function switchLayer(key, on) {
  state.layers[key] = on;
  storeLayers();
  if (!on && state.selection && state.selection.line) {
    const pile = PILE_LAYERS.find((p) => p.layer === key);
    if (pile && state.selection.line.pileKey === pile.key) {
      state.selection = {kind: state.selection.kind, id: state.selection.id};
      refreshControls();
    }
  }
  if (key === "robot") {
    renderSide();
    if (on) announceRobot();
  }
  redraw();
}

async function announceRobot() {
  await pollRobot(true);
  renderSide();
  const position = panel.robot;
  if (!position || !position.available) {
    setStatus("No position has been recorded for this robot yet.", true);
    return;
  }
  setStatus("Robot location is on: " + ageText(true, position) + ". It is read from the recording; nothing is sent to the robot.");
}

function layerRow({label, color, checked, disabled = false, count, onChange, id}) {
  const row = element("label", {class: "layer" + (disabled ? " off" : "")});
  const box = element("input", {type: "checkbox"});
  if (id) box.id = id;
  box.checked = checked;
  box.disabled = disabled;
  box.addEventListener("change", () => onChange(box.checked));
  const swatch = element("span", {class: "swatch"});
  swatch.style.background = color;
  row.append(box, swatch, element("span", {class: "layer-name"}, label));
  if (count !== undefined) row.appendChild(element("span", {class: "count"}, String(count)));
  return row;
}

function renderLayers(container) {
  container.appendChild(element("h3", {}, "Layers"));
  container.appendChild(layerRow({label: "Link work area and blow direction", color: "#8b98a6", checked: linkLines(),
    id: "layerLink",
    onChange: (on) => {
      pageStore.set(LINK_KEY, on ? "1" : "0");
      setStatus(on ? "Blowing and throw lines will move with their work area."
        : "Blowing and throw lines will stay put when a work area is reshaped.");
    }}));
  container.appendChild(layerRow({label: "Aerial photo", color: "#6e7681", checked: state.layers.aerial !== false,
    disabled: !panel.aerial, count: panel.aerial ? undefined : "n/a", id: "layerAerial",
    onChange: (on) => switchLayer("aerial", on)}));
  const robotOn = state.layers.robot === true;
  const robotRow = layerRow({label: "Robot location", color: ROBOT_COLOR, checked: robotOn, id: "layerRobot",
    count: ageText(robotOn, panel.robotAsked ? panel.robot : null), onChange: (on) => switchLayer("robot", on)});
  robotRow.querySelector(".count").id = "robotAge";
  container.appendChild(robotRow);
  if (robotOn && panel.robot && panel.robot.available) {
    const centre = element("button", {type: "button", id: "centreRobot", class: "small"}, "Center on robot");
    centre.addEventListener("click", () => centreOn(Number(panel.robot.x), Number(panel.robot.y)));
    container.appendChild(centre);
  }
  const lineRows = [["Throwing direction", "throwing", "snowPiles", "#ffd400"],
    ["Blowing direction", "blowing", "leaf_piles", "#ff9f43"]];
  for (const [label, key, pileKey, color] of lineRows) {
    container.appendChild(layerRow({label, color, checked: state.layers[key] === true,
      count: pileCount(state.working, pileKey), onChange: (on) => switchLayer(key, on)}));
  }
  for (const kind of state.kinds) {
    container.appendChild(layerRow({label: kind.label, color: kindColor(kind.key), checked: state.layers[kind.key] !== false,
      count: kindCount(state.working, kind.key), id: "layer-" + kind.key, onChange: (on) => switchLayer(kind.key, on)}));
  }
}

function renderShapes(container) {
  const rows = [];
  const map = state.working && typeof state.working === "object" ? state.working : {};
  for (const key of Object.keys(map)) {
    for (const shape of shapesOf(map, key)) {
      if (shape && typeof shape === "object") rows.push({key, shape});
    }
  }
  const heading = element("h3", {}, "Shapes ");
  heading.appendChild(element("span", {class: "count"}, String(rows.length)));
  container.appendChild(heading);
  const list = element("ul", {class: "shapes", id: "shapes"});
  for (const {key, shape} of rows) {
    const selected = Boolean(state.selection && state.selection.kind === key && state.selection.id === shape.id);
    const item = element("li", {class: selected ? "selected" : ""});
    item.dataset.kind = key;
    const swatch = element("span", {class: "swatch"});
    swatch.style.background = kindColor(key);
    item.append(swatch, element("span", {class: "shape-name"}, shapeName(shape)));
    for (const chip of labelChips(shape)) item.appendChild(element("span", {class: "label-chip", title: chip.full}, chip.short));
    item.addEventListener("click", () => {
      select(key, shape.id);
      frameShapeOf(state.selection);
      refreshAll();
      setStatus(kindOf(key).label + ": " + shapeName(shape));
    });
    list.appendChild(item);
  }
  container.appendChild(list);
}

function renderSide() {
  const side = $("side");
  const folded = side.classList.contains("folded");
  side.replaceChildren();
  const toggle = element("button", {type: "button", id: "sideToggle", class: "side-toggle",
    title: folded ? "Show the layers and shapes list" : "Hide the layers and shapes list"}, folded ? "»" : "«");
  toggle.addEventListener("click", () => {
    const fold = !side.classList.contains("folded");
    side.classList.toggle("folded", fold);
    pageStore.set(SIDE_KEY, fold ? "1" : "0");
    renderSide();
  });
  side.appendChild(toggle);
  if (folded) {
    side.appendChild(element("span", {class: "rail"}, "Layers & shapes"));
    return;
  }
  const body = element("div", {class: "side-body"});
  renderLayers(body);
  renderShapes(body);
  side.appendChild(body);
}

// ---- aerial photo ----

async function loadAerialPhoto() {
  let answer = null;
  try {
    answer = await api("aerial");
  } catch (error) {
    answer = null;
  }
  const box = answer && answer.available && answer.box && typeof answer.imageUrl === "string" ? answer.box : null;
  const usable = box && ["x0", "x1", "y0", "y1"].every((k) => typeof box[k] === "number" && Number.isFinite(box[k]));
  panel.aerial = usable ? {imageUrl: answer.imageUrl, box} : null;
  renderSide();
  redraw();
}

function drawAerial(svg) {
  if (!panel.aerial || state.layers.aerial === false) return;
  const {x0, x1, y0, y1} = panel.aerial.box;
  const image = svgElement("image", {x: -x1, y: -y1, width: x1 - x0, height: y1 - y0, preserveAspectRatio: "none",
    opacity: 0.9, class: "aerial"});
  image.setAttribute("href", panel.aerial.imageUrl);
  svg.appendChild(image);
}

// ---- robot location ----

async function pollRobot(force = false) {
  if (state.layers.robot !== true && force !== true) return;
  const wasAvailable = Boolean(panel.robot && panel.robot.available);
  let answer = null;
  try {
    answer = await api("robot");
  } catch (error) {
    answer = null;
  }
  const now = Date.now();
  if (answer && typeof answer === "object" && !Array.isArray(answer) && errorOf(answer) === null) {
    panel.robot = {...answer, at: now};
  } else if (panel.robot) {
    panel.robot = agedPosition(panel.robot, now);
  }
  panel.robotAsked = true;
  if (!state.drag) redraw();
  if (Boolean(panel.robot && panel.robot.available) !== wasAvailable) renderSide();
  const age = $("robotAge");
  if (age) age.textContent = ageText(state.layers.robot === true, panel.robot);
}

function drawRobot(svg, u) {
  const p = panel.robot;
  if (state.layers.robot !== true || !p || !p.available || typeof p.x !== "number" || typeof p.y !== "number") return;
  const live = Number(p.age) < ROBOT_STALE_S;
  const color = live ? ROBOT_COLOR : "#9aa4ad";
  const cx = -p.x;
  const cy = -p.y;
  const group = svgElement("g", {class: "robot", "pointer-events": "none"});
  group.appendChild(svgElement("circle", {cx, cy, r: 11 * u, fill: "none", stroke: color, "stroke-width": 1.5 * u, opacity: 0.55}));
  if (typeof p.phi === "number" && Number.isFinite(p.phi)) {
    const dx = -Math.cos(p.phi);
    const dy = -Math.sin(p.phi);
    const tip = [cx + dx * 20 * u, cy + dy * 20 * u];
    const base = [cx + dx * 9 * u, cy + dy * 9 * u];
    const side = [-dy * 6 * u, dx * 6 * u];
    group.appendChild(svgElement("polygon", {fill: color, points: [tip, [base[0] + side[0], base[1] + side[1]],
      [base[0] - side[0], base[1] - side[1]]].map((q) => q.join(",")).join(" ")}));
  }
  group.appendChild(svgElement("circle", {cx, cy, r: 5.5 * u, fill: live ? color : "none", stroke: color,
    "stroke-width": 1.5 * u}));
  if (!live) {
    const label = svgElement("text", {x: cx + 14 * u, y: cy + 4 * u, "font-size": 12 * u, fill: color});
    label.textContent = "Robot, " + ageText(true, p);
    group.appendChild(label);
  }
  svg.appendChild(group);
}

// ---- backups card ----

function renderBackups() {
  const card = $("backups");
  const wide = card.classList.contains("wide");
  const folded = card.classList.contains("folded");
  card.replaceChildren();
  const head = element("div", {class: "card-title"});
  head.appendChild(element("strong", {}, "Backups & restore"));
  const widen = element("button", {type: "button", id: "bkWiden", class: "small",
    title: wide ? "Back to the normal width" : "Widen to see full backup names"}, wide ? "»" : "«");
  widen.addEventListener("click", () => {
    card.classList.toggle("wide");
    pageStore.set(WIDE_KEY, card.classList.contains("wide") ? "1" : "0");
    renderBackups();
  });
  const fold = element("button", {type: "button", id: "bkFold", class: "small",
    title: folded ? "Show the backups card" : "Collapse this card"}, folded ? "+" : "−");
  fold.addEventListener("click", () => {
    card.classList.toggle("folded");
    pageStore.set(FOLDED_KEY, card.classList.contains("folded") ? "1" : "0");
    renderBackups();
  });
  head.append(widen, fold);
  card.appendChild(head);
  if (folded) return;
  const form = element("div", {class: "bk-new"});
  const name = element("input", {type: "text", id: "bkName", placeholder: "Backup name", autocomplete: "off"});
  const make = element("button", {type: "button", id: "bkMake"}, "Back up");
  make.addEventListener("click", () => createBackup(name));
  form.append(name, make);
  card.appendChild(form);
  const list = element("ul", {class: "bk-list", id: "bkList"});
  if (panel.backupsError !== null) {
    list.appendChild(element("li", {class: "err"}, panel.backupsError));
  } else {
    for (const backup of backupsNewestFirst(panel.backups)) list.appendChild(backupRow(backup));
  }
  card.appendChild(list);
  card.appendChild(element("p", {class: "hint"}, "Save auto-backs-up first (CV-auto)."));
}

function backupRow(backup) {
  const row = element("li", {class: "bk-row"});
  row.dataset.id = String(backup.id);
  const title = element("span", {class: "bk-name"});
  if (backup.kept) title.appendChild(element("span", {class: "kept", title: "Kept: never pruned"}, "⚑ "));
  title.appendChild(document.createTextNode(backupName(backup)));
  if (backup.is_auto_backup) title.appendChild(element("span", {class: "dim"}, " · robot"));
  row.appendChild(title);
  const buttons = element("span", {class: "bk-buttons"});
  if (backup.is_auto_backup) {
    buttons.appendChild(element("span", {class: "tag",
      title: "The robot replaces these on its own. To hold on to this map, restore it and then press Back up with a name."},
    "rolling"));
  } else {
    const keep = element("button", {type: "button", class: "small bk-keep"}, backup.kept ? "Kept" : "Keep");
    keep.addEventListener("click", () => keepBackup(backup));
    buttons.appendChild(keep);
  }
  const restore = element("button", {type: "button", class: "small bk-restore"}, "Restore");
  restore.disabled = locked();
  if (locked()) restore.title = "Not while Yarbo has a job in progress";
  restore.addEventListener("click", () => restoreBackup(backup));
  const rename = element("button", {type: "button", class: "small bk-rename"}, "Rename");
  rename.addEventListener("click", () => renameBackup(backup));
  const remove = element("button", {type: "button", class: "small bk-delete", title: "Delete this backup"}, "✕");
  remove.addEventListener("click", () => deleteBackup(backup));
  buttons.append(restore, rename, remove);
  row.appendChild(buttons);
  return row;
}

function restoreLockChanged() {
  for (const button of document.querySelectorAll(".bk-restore")) {
    button.disabled = locked();
    if (locked()) button.title = "Not while Yarbo has a job in progress";
    else button.removeAttribute("title");
  }
}

async function loadBackupList() {
  const answer = await ask("backups");
  const error = errorOf(answer);
  panel.backupsError = error;
  panel.backups = error === null && Array.isArray(answer.backups) ? answer.backups : [];
  renderBackups();
}

async function createBackup(field) {
  setStatus("Creating backup…");
  const answer = await ask("backup", {method: "POST", body: {name: field.value.trim()}});
  const error = errorOf(answer);
  if (error !== null) {
    setStatus(error, true);
    return;
  }
  field.value = "";
  await loadBackupList();
  setStatus("Backup created.");
}

async function keepBackup(backup) {
  const keep = !backup.kept;
  const answer = await ask("backup/keep", {method: "POST", body: {id: backup.id, keep}});
  const error = errorOf(answer);
  if (error !== null) {
    setStatus(error, true);
    return;
  }
  await loadBackupList();
  setStatus(keep ? "Kept. Corvale will not prune this one." : "No longer kept.");
}

async function restoreBackup(backup) {
  if (locked()) return;
  if (!window.confirm('Restore "' + backupName(backup) + '"? This replaces the current map and drops unsaved edits.')) return;
  setStatus("Restoring…");
  const answer = await ask("restore", {method: "POST", body: {id: backup.id, name: backup.name, timestamp: backup.timestamp}});
  const error = errorOf(answer);
  if (error !== null) {
    setStatus(error, true);
    return;
  }
  await loadMap();
  await loadBackupList();
  setStatus("Restored.");
}

async function renameBackup(backup) {
  const name = window.prompt("New name", backup.name ? String(backup.name) : "");
  if (name === null || name === "") return;
  const answer = await ask("backup/rename", {method: "POST", body: {id: backup.id, name}});
  const error = errorOf(answer);
  await loadBackupList();
  if (error !== null) setStatus(error, true);
}

// The keep mark goes only once the robot has let the backup go: a kept backup that survives
// a failed delete stays protected from pruning.
async function deleteBackup(backup) {
  if (!window.confirm(backupDeleteConfirmText(backup))) return;
  const answer = await ask("backup/delete", {method: "POST", body: {id: backup.id}});
  const error = errorOf(answer);
  if (error === null) await ask("backup/keep", {method: "POST", body: {id: backup.id, keep: false}});
  await loadBackupList();
  if (error !== null) setStatus(error, true);
}

Object.assign(panelHooks, {
  applyPreferences,
  drawUnder: drawAerial,
  drawOver: drawRobot,
  refresh: renderSide,
  setupLayers,
  loadAerial: loadAerialPhoto,
  loadBackups: loadBackupList,
  lockChanged: restoreLockChanged,
});
