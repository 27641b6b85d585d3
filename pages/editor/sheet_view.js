// The map editor's settings sheets: the sheet for the selected work area, pathway, patrol
// line or no-vision zone, its rows built from the tables, the head picker, and Apply. A
// params sheet writes at once after a backup: the record as read with the edited keys
// changed, then, for a work area whose labels or pattern changed, the saved area with only
// those two changed. The no-vision sheet is a local edit that Save commits.

const sheetPage = {
  routeMode: null,  // the page's mower route mode, kept across sheets
  open: null,       // {sheet} of a params sheet, or {novision: {id, level}}
  folded: {},       // sections the owner closed, by title
};

function sheetParts() {
  let veil = $("paramSheet");
  if (!veil) {
    veil = element("div", {id: "paramSheet", class: "veil hidden"});
    const card = element("div", {class: "card sheet params", role: "dialog", "aria-modal": "true", "aria-labelledby": "sheetTitle"});
    const buttons = element("div", {class: "row"});
    const cancel = element("button", {id: "sheetCancel", type: "button"}, "Cancel");
    const apply = element("button", {id: "sheetApply", type: "button", class: "primary"}, "Apply settings");
    cancel.addEventListener("click", closeSheet);
    apply.addEventListener("click", () => (sheetPage.open && sheetPage.open.novision ? applyNoVision() : applySheet()));
    buttons.append(cancel, apply);
    card.append(element("h2", {id: "sheetTitle"}), element("p", {id: "sheetLead", class: "lead"}),
      element("div", {id: "sheetBody", class: "sheet-body"}), buttons);
    veil.appendChild(card);
    document.body.appendChild(veil);
  }
  return {veil, title: $("sheetTitle"), lead: $("sheetLead"), body: $("sheetBody"), apply: $("sheetApply")};
}

function closeSheet() {
  sheetPage.open = null;
  const veil = $("paramSheet");
  if (veil) veil.classList.add("hidden");
}

function showSheet(title, lead, applyText) {
  const parts = sheetParts();
  parts.title.textContent = title;
  parts.lead.textContent = lead;
  parts.apply.textContent = applyText;
  parts.apply.disabled = false;
  parts.veil.classList.remove("hidden");
  return parts;
}

function shapeById(map, kind, id) {
  return shapesOf(map, kind).find((s) => s && s.id === id) || null;
}

// The head the chosen core reports, or null.
function reportedHead() {
  const core = state.cores.find((c) => c.serial === state.core);
  return core && core.attached ? String(core.attached) : null;
}

// ---- opening ----

async function openSettings() {
  const selection = state.selection;
  const shape = selectedShape();
  const kind = sheetKindOf(selection ? selection.kind : null);
  if (kind === "novision") {
    openNoVision(shape);
    return;
  }
  const words = SHEET_WORDS[kind];
  if (!shape || selection.kind !== words.kind) {
    setStatus(words.missing, true);
    return;
  }
  if (!(Number(shape.id) > 0)) {
    setStatus(NEW_ZONE_TEXT, true);
    return;
  }
  const head = startHead(kind, reportedHead());
  setStatus("Reading settings from the robot…");
  const answer = await ask(paramsQuery(kind, shape.id, head));
  const error = errorOf(answer);
  if (error !== null) {
    setStatus(error, true);
    return;
  }
  const sheet = newSheet(kind, head, shape.id, answer.params, kind === "area" ? shape : null, sheetPage.routeMode);
  sheetPage.routeMode = sheet.routeMode;
  sheetPage.open = {sheet};
  showSheet(sheetTitle(sheet, shape), sheetLead(sheet), "Apply settings");
  renderSheet();
  setStatus(kindOf(selection.kind).label + ": " + shapeName(shape));
}

async function chooseHead(head) {
  const open = sheetPage.open;
  if (!open || !open.sheet || open.sheet.head === head) return;
  const sheet = open.sheet;
  setStatus("Reading " + head + " settings…");
  const answer = await ask(paramsQuery(sheet.kind, sheet.id, head));
  const error = errorOf(answer);
  if (error !== null) {
    setStatus(error, true);
    return;
  }
  if (sheetPage.open !== open) return;  // closed while it read
  switchHead(sheet, head, answer.params, sheet.kind === "area" ? shapeById(state.working, "areas", sheet.id) : null);
  sheetPage.routeMode = sheet.routeMode;
  $("sheetLead").textContent = sheetLead(sheet);
  renderSheet();
  setStatus("Editing " + HEAD_NAMES[head] + " settings for this " + SHEET_WORDS[sheet.kind].noun + ".");
}

// ---- the body ----

function renderSheet() {
  const sheet = sheetPage.open.sheet;
  const body = $("sheetBody");
  const scroll = body.parentElement.scrollTop;
  body.replaceChildren();
  if (sheet.kind !== "sidewalk") body.appendChild(headPicker(sheet));
  const sections = visibleRows(sheet);
  for (const r of sections.standard) body.append(...rowElements(sheet, r));
  if (sections.pass2.length) body.appendChild(sectionElement(sheet, "Second pass — Work Twice", sections.pass2));
  if (sections.advanced.length) body.appendChild(sectionElement(sheet, "Advanced settings", sections.advanced));
  body.parentElement.scrollTop = scroll;
}

// Any change that can show, hide or re-mark rows rebuilds the body.
function changed() {
  sheetPage.routeMode = sheetPage.open.sheet.routeMode;
  renderSheet();
}

function sectionElement(sheet, title, rows) {
  const section = element("details", {class: "sheet-section"});
  section.open = !sheetPage.folded[title];
  section.appendChild(element("summary", {}, title));
  for (const r of rows) section.append(...rowElements(sheet, r));
  section.addEventListener("toggle", () => {
    sheetPage.folded[title] = !section.open;
  });
  return section;
}

function rowFrame(label, helpLines = [], {badge = null, gauge = false, warn = false} = {}) {
  const frame = element("div", {class: "srow" + (warn ? " warnrow" : "")});
  const head = element("div", {class: "slabel"});
  if (gauge) head.appendChild(gaugeIcon());
  head.appendChild(element("span", {class: "sname"}, label));
  if (badge) head.appendChild(element("span", {class: "badge"}, badge));
  const help = element("div", {class: "shelp"});
  for (const line of helpLines) help.appendChild(element("small", {}, line));
  head.appendChild(help);
  const control = element("div", {class: "sctl"});
  frame.append(head, control);
  return {frame, control, help};
}

function gaugeIcon() {
  const icon = document.createElementNS(SVG_NS, "svg");
  icon.setAttribute("viewBox", "0 0 16 16");
  icon.setAttribute("class", "gauge");
  icon.setAttribute("aria-hidden", "true");
  icon.appendChild(svgElement("path", {d: "M2 12a6 6 0 1 1 12 0", fill: "none", stroke: "currentColor", "stroke-width": 1.6}));
  icon.appendChild(svgElement("path", {d: "M8 12l3-4", stroke: "currentColor", "stroke-width": 1.6}));
  return icon;
}

// A group of option buttons; `marked` is the value shown as chosen (none when null).
function optionButtons(options, marked, onPick, {tiles = false, disabled = () => false} = {}) {
  const group = element("div", {class: "opts" + (tiles ? " tiles" : "")});
  const metric = Boolean(state.metric);
  for (const option of options) {
    const text = metric && option.metric !== undefined ? option.metric : option.label;
    const button = element("button", {type: "button", class: "opt"}, text);
    button.classList.toggle("on", marked !== null && marked === option);
    button.disabled = disabled(option);
    button.addEventListener("click", () => onPick(option.value));
    group.appendChild(button);
  }
  return group;
}

function switchControl(on, onFlip, label) {
  const box = element("input", {type: "checkbox", class: "switch", role: "switch", "aria-label": label});
  box.checked = Boolean(on);
  box.addEventListener("change", () => onFlip(box.checked));
  return box;
}

function sliderControl(sheet, r, start, onMove, help) {
  const range = sliderRange(r);
  const wrap = element("div", {class: "slider"});
  const input = element("input", {type: "range", min: range.min, max: range.max, step: range.step, "aria-label": r.label});
  input.value = String(start);
  const text = element("output", {}, sliderText(r, start, Boolean(state.metric)));
  input.addEventListener("input", () => {
    const shown = sliderNumber(r, input.value);
    onMove(shown);
    text.textContent = sliderText(r, shown, Boolean(state.metric));
    if (help) fillHelp(help, heightHelp(sheet, shown, Boolean(state.metric)), true);
  });
  wrap.append(input, text);
  return wrap;
}

function fillHelp(help, lines, warn) {
  help.replaceChildren(...lines.map((line) => element("small", {class: warn && /Caution/.test(line) ? "caution" : ""}, line)));
}

// What a plain slider of each control kind writes for its shown number.
const SLIDER_WRITES = {slider: setSlider, buffer: setBuffer, scaled: setScaled, auger: setAuger};

function rowElements(sheet, r) {
  const metric = Boolean(state.metric);
  const label = displayLabel(r.label, metric);
  const stored = valueOf(sheet, r);
  const staticHelp = r.help ? [r.help] : [];
  const plainSlider = () => {
    const part = rowFrame(label, staticHelp);
    const writeShown = SLIDER_WRITES[r.control];
    part.control.appendChild(sliderControl(sheet, r, sliderStart(sheet, r), (shown) => writeShown(sheet, r, shown)));
    return [part.frame];
  };
  const build = {
    choice() {
      const part = rowFrame(label, staticHelp, {gauge: r.gauge});
      part.control.appendChild(optionButtons(r.options, optionFor(r.options, stored), (value) => {
        setChoice(sheet, r, value);
        changed();
      }, {tiles: r.tiles}));
      return [part.frame];
    },
    fixed() {
      const part = rowFrame(label, staticHelp, {badge: r.badge});
      part.control.appendChild(optionButtons(r.options, null, () => {}, {disabled: () => true}));
      return [part.frame];
    },
    switch() {
      const part = rowFrame(label, staticHelp);
      part.control.appendChild(switchControl(switchOn(stored), (on) => {
        setSwitch(sheet, r, on);
        changed();
      }, r.label));
      return [part.frame];
    },
    slider: plainSlider,
    height() {
      const start = sliderStart(sheet, r);
      const part = rowFrame(label, []);
      fillHelp(part.help, heightHelp(sheet, start, metric), true);
      part.control.appendChild(sliderControl(sheet, r, start, (shown) => setHeight(sheet, r, shown), part.help));
      return [part.frame];
    },
    buffer: plainSlider,
    scaled: plainSlider,
    auger: plainSlider,
    target() {
      const part = rowFrame(label, [targetHelp(sheet.record, metric)]);
      part.control.appendChild(switchControl(numberOr(stored, 0) > 0, (on) => {
        setTarget(sheet, r, on);
        changed();
      }, r.label));
      return [part.frame];
    },
    deflector() {
      const part = rowFrame(label, staticHelp);
      const now = deflectorValues(sheet, r);
      for (const [which, word] of [["low", "Low"], ["high", "High"]]) {
        const wrap = element("div", {class: "slider"});
        const input = element("input", {type: "range", min: -5, max: 40, step: 1, "aria-label": word});
        input.value = String(now[which]);
        const text = element("output", {}, now[which] + "°");
        input.addEventListener("input", () => {
          const kept = setDeflector(sheet, r, which, sliderNumber(r, input.value));
          input.value = String(kept);
          text.textContent = kept + "°";
        });
        wrap.append(element("span", {class: "handle"}, word), input, text);
        part.control.appendChild(wrap);
      }
      return [part.frame];
    },
    turning() {
      const part = rowFrame(label, staticHelp);
      const turn = numberOr(stored, null);
      part.control.appendChild(optionButtons(TURNING_MODES, optionFor(TURNING_MODES, turn), (value) => {
        setTurning(sheet, r, value);
        changed();
      }, {disabled: () => turn === REVERSE_TURN}));
      return [part.frame];
    },
    reverse() {
      const part = rowFrame(label, staticHelp);
      part.control.appendChild(switchControl(numberOr(stored, null) === REVERSE_TURN, (on) => {
        setReverse(sheet, r, on);
        changed();
      }, r.label));
      return [part.frame];
    },
    twice() {
      const part = rowFrame(label, staticHelp);
      part.control.appendChild(switchControl(workTwiceOn(sheet.record), (on) => {
        setTwice(sheet, r, on);
        changed();
      }, r.label));
      return [part.frame];
    },
    range() {
      const held = stored && typeof stored === "object" ? stored : {};
      return [["from", "From", held.start_speed], ["to", "To", held.end_speed]].map(([end, word, value]) => {
        const part = rowFrame(label + " — " + word, staticHelp);
        part.control.appendChild(optionButtons(r.options, optionFor(r.options, value), (picked) => {
          setRange(sheet, r, end, picked);
          changed();
        }, {tiles: true}));
        return part.frame;
      });
    },
    ultrasonic() {
      const part = rowFrame(label, staticHelp);
      part.control.appendChild(switchControl((Math.trunc(numberOr(stored, 0)) & 1) !== 0, (on) => {
        setUltrasonicBit(sheet, r, on);
        changed();
      }, r.label));
      return [part.frame];
    },
    obstacle() {
      return obstacleRows(sheet, r, stored);
    },
    pattern() {
      const locked = mowerPatternLocked(sheet, r);
      const part = rowFrame(label, locked ? ["locked while turning mode is Zero-turn"] : []);
      part.control.appendChild(optionButtons(r.options, optionFor(r.options, sheet.pattern), (value) => {
        setPattern(sheet, r, value);
        changed();
      }, {disabled: (option) => !patternEnabled(sheet, r, option.value)}));
      return [part.frame];
    },
    labels() {
      const part = rowFrame(label, staticHelp);
      const group = element("div", {class: "opts"});
      for (const code of Object.keys(LABEL_MODULES).map(Number)) {
        const button = element("button", {type: "button", class: "opt"}, LABEL_MODULES[code][0]);
        button.classList.toggle("on", sheet.labels.includes(code));
        button.setAttribute("aria-pressed", String(sheet.labels.includes(code)));
        button.addEventListener("click", () => {
          toggleLabel(sheet, code);
          changed();
        });
        group.appendChild(button);
      }
      part.control.appendChild(group);
      return [part.frame];
    },
  };
  return build[r.control]();
}

// The obstacle setting's rows: the mode, a warning for a sum the sheet does not know, the
// ultrasonic sensor and the boundary avoidance (which cannot be switched on an unknown sum).
function obstacleRows(sheet, r, stored) {
  const parts = readObstacle(stored);
  const rows = [];
  const mode = rowFrame("Obstacle Avoidance Mode");
  const marked = parts.recognised ? OBST_MODES.find((m) => m.value === parts.mode) : null;
  mode.control.appendChild(optionButtons(OBST_MODES, marked || null, (value) => {
    setObstacle(sheet, r, "mode", value);
    changed();
  }));
  rows.push(mode.frame);
  if (!parts.recognised) {
    rows.push(rowFrame("Obstacle setting not recognized", [obstacleUnrecognisedText(stored)], {warn: true}).frame);
  }
  const ultrasonic = rowFrame("Ultrasonic sensor");
  ultrasonic.control.appendChild(switchControl(parts.ultrasonic, (on) => {
    setObstacle(sheet, r, "ultrasonic", on);
    changed();
  }, "Ultrasonic sensor"));
  rows.push(ultrasonic.frame);
  const boundary = rowFrame("Boundary Obstacle Avoidance", ["Avoid obstacles along the work-area boundary."]);
  const box = switchControl(parts.boundary, (on) => {
    setObstacle(sheet, r, "boundary", on);
    changed();
  }, "Boundary Obstacle Avoidance");
  box.disabled = !parts.recognised;
  boundary.control.appendChild(box);
  rows.push(boundary.frame);
  return rows;
}

function headPicker(sheet) {
  const part = rowFrame("Module", ["edit settings for any attachment; • is the one attached now"]);
  const attached = reportedHead();
  const group = element("div", {class: "opts heads"});
  const heads = sheet.kind === "area" ? SHEET_HEADS : SHEET_HEADS.filter((h) => h !== "sam");
  for (const head of heads) {
    const button = element("button", {type: "button", class: "opt", "data-head": head},
      HEAD_NAMES[head] + (head === attached ? " •" : ""));
    button.classList.toggle("on", head === sheet.head);
    button.addEventListener("click", () => chooseHead(head));
    group.appendChild(button);
  }
  part.control.appendChild(group);
  return part.frame;
}

// ---- Apply ----

async function applySheet() {
  const open = sheetPage.open;
  if (!open || !open.sheet) return;
  const sheet = open.sheet;
  const apply = $("sheetApply");
  apply.disabled = true;
  const stop = (text) => {
    setStatus(text, true);
    apply.disabled = false;
  };
  setStatus("Backing up, then saving area settings…");
  const backup = await ask("autobackup", {method: "POST", body: {}});
  const backupError = errorOf(backup);
  if (backupError !== null) return stop("Backup failed, nothing saved: " + backupError);
  if (backup.backup && backup.backup.skipped) setStatus("Note: " + backup.backup.reason + " Saving anyway…");
  const saved = await ask(PARAM_ROUTES[sheet.kind], {method: "POST", body: {id: sheet.id, params: sheet.record, head: sheet.head}});
  const saveError = errorOf(saved);
  if (saveError !== null) return stop("Save failed: " + saveError);
  if (sheet.kind === "area") {
    const areaError = await saveAreaChoices(sheet);
    if (areaError !== null) return stop("Settings saved, but the area record did not: " + areaError);
  }
  if (sheetPage.open === open) closeSheet();
  setStatus("Area settings saved. Check them in the Yarbo app.");
}

// The area's labels and pattern, when they changed: the working copy takes them, the robot
// gets its saved area with only them changed, and the baseline takes them once the robot
// has, so any other edit of the area stays unsaved. The error text, or null.
async function saveAreaChoices(sheet) {
  const working = shapeById(state.working, "areas", sheet.id);
  const baseline = JSON.parse(state.baseline);
  const saved = shapeById(baseline, "areas", sheet.id);
  const changes = areaChanges(sheet, working || saved);
  if (!changes.any) return null;
  if (working) replaceShape("areas", sheet.id, areaWithChoices(working, sheet, changes));
  refreshAll();
  if (!saved) return "the robot's copy of this area is not loaded; Save sends it";
  const answer = await ask("save", {method: "POST", body: {type: "areas", obj: areaWithChoices(saved, sheet, changes)}});
  const error = errorOf(answer);
  if (error !== null) return error;
  const fresh = JSON.parse(state.baseline);
  const list = shapesOf(fresh, "areas");
  const at = list.findIndex((s) => s && s.id === sheet.id);
  if (at >= 0) list[at] = areaWithChoices(list[at], sheet, changes);
  state.baseline = JSON.stringify(fresh);
  refreshAll();
  return null;
}

// ---- the no-vision sheet (a local edit) ----

const BYPASS_LEVELS = [{value: 1, label: "Gentle Contact"}, {value: 2, label: "Moderate Bypass"},
  {value: 3, label: "Sensitive Bypass"}];

function openNoVision(shape) {
  if (!shape || !state.selection || state.selection.kind !== "novisionzones") {
    setStatus("Select a no-vision zone first.", true);
    return;
  }
  const name = shape.name !== undefined && shape.name !== null && String(shape.name) !== "" ? String(shape.name) : "zone " + shape.id;
  sheetPage.open = {novision: {id: shape.id, level: numberOr(shape.by_pass_level, 0)}};
  showSheet("No-vision zone — " + name,
    "Obstacle avoidance for this zone. Applied locally; commit with Save (a backup is taken first).", "Apply");
  renderNoVision();
}

function renderNoVision() {
  const zone = sheetPage.open.novision;
  const body = $("sheetBody");
  body.replaceChildren();
  const use = rowFrame("Use Vision", ["vision obstacle avoidance inside this no-vision zone"]);
  use.control.appendChild(switchControl(zone.level > 0, (on) => {
    zone.level = on ? 1 : 0;
    renderNoVision();
  }, "Use Vision"));
  body.appendChild(use.frame);
  if (zone.level > 0) {
    const mode = rowFrame("Obstacle avoidance mode");
    mode.control.appendChild(optionButtons(BYPASS_LEVELS, optionFor(BYPASS_LEVELS, zone.level), (value) => {
      zone.level = value;
      renderNoVision();
    }));
    body.appendChild(mode.frame);
  }
}

function applyNoVision() {
  const zone = sheetPage.open.novision;
  const shape = shapeById(state.working, "novisionzones", zone.id);
  closeSheet();
  if (!shape) return;
  pushUndo();
  shape.by_pass_level = zone.level;
  refreshAll();
  setStatus("No-vision zone obstacle avoidance set. Use Save to commit it to the robot.");
}

toolHooks.settings = openSettings;
