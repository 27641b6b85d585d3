// The mowing-direction card of the scheduler page: the dial, the master area, the step, where
// the rotation stands, how well the areas line up, and save, discard, re-apply and undo. Edits
// wait apart from the payload until saved, so a refresh never wipes them; while any waits the
// page's background refresh holds. The survey is read once when the card first shows switched
// on, and again only after a save, a restore, a re-apply or when asked.

const DIAL_RADIUS = 84;
const direction = {pending: {bearing: null, step: null, master: null, areas: null}, survey: null, reading: false};

function directionDirty() {
  const p = direction.pending;
  return p.bearing !== null || p.step !== null || p.master !== null || p.areas !== null;
}

function clearDirection() {
  direction.pending = {bearing: null, step: null, master: null, areas: null};
}

async function readSurvey() {
  direction.reading = true;
  const path = "api/scheduler/stripeway-survey" + (state.core ? "?robot=" + encodeURIComponent(state.core) : "");
  const reply = await api(path);
  direction.reading = false;
  direction.survey = reply && !reply.error && reply.ok !== false ? reply
                                                                : {error: (reply && reply.error) || "network"};
  draw();
}

function surveyAreas() {
  return (direction.survey && direction.survey.areas) || [];
}

function surveyName(id) {
  const found = surveyAreas().find((a) => Number(a.id) === Number(id));
  return found ? found.name : "";
}

function svgNode(tag, attributes) {
  const node = document.createElementNS("http://www.w3.org/2000/svg", tag);
  for (const [key, value] of Object.entries(attributes || {})) node.setAttribute(key, String(value));
  return node;
}

// A point at `radius` along bearing `degrees` (0 north, clockwise), screen y down.
function dialPoint(degrees, radius) {
  const r = (degrees * Math.PI) / 180;
  return [radius * Math.sin(r), -radius * Math.cos(r)];
}

function dialFace(svg) {
  svg.append(svgNode("circle", {cx: 0, cy: 0, r: 92, class: "dial-rim"}));
  for (let d = 0; d < 360; d += 10) {
    const length = d % 90 === 0 ? 12 : d % 30 === 0 ? 8 : 4;
    const [x1, y1] = dialPoint(d, 92);
    const [x2, y2] = dialPoint(d, 92 - length);
    svg.append(svgNode("line", {x1, y1, x2, y2, class: "dial-tick"}));
  }
  for (const [text, d] of [["N", 0], ["E", 90], ["S", 180], ["W", 270]]) {
    const [x, y] = dialPoint(d, 70);
    const label = svgNode("text", {x, y: y + 4, class: "dial-letter", "text-anchor": "middle"});
    label.textContent = text;
    svg.append(label);
  }
}

// The axis as a full diameter with four faint stripes beside it.
function dialAxis(group, bearing) {
  group.replaceChildren();
  if (bearing === null || bearing === undefined) return;
  const [ux, uy] = dialPoint(bearing, 1);
  for (const offset of [-26, -13, 13, 26, 0]) {
    const half = Math.sqrt(DIAL_RADIUS * DIAL_RADIUS - offset * offset);
    const ox = -uy * offset;
    const oy = ux * offset;
    group.append(svgNode("line", {x1: ox - ux * half, y1: oy - uy * half, x2: ox + ux * half, y2: oy + uy * half,
                                  class: offset ? "dial-stripe" : "dial-axis"}));
  }
}

function dialBlock(card, onMove) {
  const wrap = el("div", "dial");
  const svg = svgNode("svg", {viewBox: "-100 -100 200 200", width: 220, height: 220, id: "directionDial",
                              role: "img", "aria-label": "Stripe direction dial"});
  dialFace(svg);
  const axis = svgNode("g");
  svg.append(axis);
  const main = el("div", "dial-main");
  main.id = "dialMain";
  const other = el("div", "dial-other");
  other.id = "dialOther";
  function paint() {
    const bearing = direction.pending.bearing !== null ? direction.pending.bearing : card.compass;
    dialAxis(axis, bearing);
    const texts = bearing === null || bearing === undefined ? {main: "—", other: ""} : dialTexts(bearing);
    main.textContent = texts.main;
    other.textContent = texts.other;
  }
  function take(event) {
    const box = svg.getBoundingClientRect();
    direction.pending.bearing = pointerBearing(event.clientX - (box.left + box.width / 2),
                                               event.clientY - (box.top + box.height / 2));
    paint();
    onMove();
  }
  svg.addEventListener("pointerdown", (event) => {
    svg.setPointerCapture(event.pointerId);
    take(event);
  });
  svg.addEventListener("pointermove", (event) => {
    if (event.buttons) take(event);
  });
  paint();
  wrap.append(svg, main, other);
  return wrap;
}

function effective(card) {
  const p = direction.pending;
  return {step: p.step !== null ? p.step : Number(card.step) || 0,
          master: p.master !== null ? p.master : Number(card.masterArea) || 0};
}

function masterBlock(card) {
  const eff = effective(card);
  const select = el("select");
  select.id = "directionMaster";
  const first = el("option", "", direction.survey ? "Choose an area…" : "Loading areas…");
  first.value = "0";
  select.append(first);
  const listed = [];
  for (const group of (direction.survey && direction.survey.headings) || []) listed.push(...(group.areas || []));
  listed.sort((a, b) => String(a.name).localeCompare(String(b.name)));
  for (const area of listed) {
    const option = el("option", "", area.name);
    option.value = String(area.id);
    option.selected = Number(area.id) === eff.master;
    select.append(option);
  }
  select.addEventListener("change", () => {
    const chosen = Number(select.value);
    direction.pending.master = chosen === Number(card.masterArea) ? null : chosen;
    draw();
  });
  const block = el("div", "field");
  block.append(el("label", "", "Master area"), select, el("p", "hint", masterNote(eff.master)));
  return block;
}

function stepBlock(card) {
  const eff = effective(card);
  const row = el("div", "row steps");
  for (const s of STEP_CHOICES) {
    const choice = button(s ? `${s}°` : "Never turn", s === eff.step ? "primary" : "", () => {
      direction.pending.step = s === Number(card.step) ? null : s;
      draw();
    });
    choice.dataset.step = String(s);
    row.append(choice);
  }
  const block = el("div", "field");
  block.append(el("label", "", "Turn after each master run"), row,
               el("p", "hint", stepNote(eff.step, surveyName(eff.master))));
  return block;
}

function inPlayNow(card) {
  return areasInPlay(surveyAreas(), card.areas || [], direction.pending.areas);
}

function alignmentBlock(card) {
  const panel = el("div", "alignment");
  if (!direction.survey) {
    panel.append(el("p", "sub", "Reading every area…"));
    return panel;
  }
  if (direction.survey.error) {
    panel.append(el("p", "err", "Could not read the areas: " + direction.survey.error));
    return panel;
  }
  const inPlay = inPlayNow(card);
  const verdict = alignment(inPlay, effective(card).master);
  panel.append(el("div", "banner " + (verdict.clusters <= 1 && inPlay.length ? "good" : "warn"), verdict.banner));
  if (verdict.uncalibrated) panel.append(el("p", "hint", verdict.uncalibrated));
  const head = el("div", "row");
  const ids = surveyAreas().map((a) => Number(a.id));
  head.append(el("h3", "", "Areas to keep in line"),
              button("All", "", () => tick(ids)), button("None", "", () => tick([])),
              button("Re-read areas", "", () => {
                direction.survey = null;
                readSurvey();
                draw();
              }));
  panel.append(head);
  const ticked = new Set(inPlay.map((a) => Number(a.id)));
  for (const area of surveyAreas()) {
    const row = el("label", "row area-tick");
    const box = el("input");
    box.type = "checkbox";
    box.checked = ticked.has(Number(area.id));
    box.addEventListener("change", () => {
      const next = new Set(ticked);
      if (box.checked) next.add(Number(area.id));
      else next.delete(Number(area.id));
      tick(ids.filter((id) => next.has(id)));
    });
    const bearing = surveyCompass(area, card.northOffset);
    row.append(box, el("span", "chip" + (bearing === null ? " warn" : ""),
                       bearing === null ? "1st mow" : `${axisBearings(bearing)[0]}°`));
    row.append(el("span", "", area.name));
    if (!box.checked) row.append(el("span", "hint", "left alone"));
    panel.append(row);
  }
  return panel;
}

function tick(ids) {
  direction.pending.areas = ids;
  draw();
}

function savedAreasBody(card) {
  if (!direction.survey || direction.survey.error) return card.areas || [];
  const ticked = inPlayNow(card).map((a) => Number(a.id));
  return ticked.length === surveyAreas().length ? [] : ticked;
}

async function saveDirection(card) {
  const eff = effective(card);
  const body = {step: eff.step, masterArea: eff.master, areas: savedAreasBody(card)};
  if (direction.pending.bearing !== null) body.compass = direction.pending.bearing;
  const waiting = inPlayNow(card).filter((a) => a.compass === null || a.compass === undefined).length;
  const reply = await api("api/scheduler/stripeway", body);
  if (!reply || !reply.ok) return toast((reply && reply.error) || "Could not save.", true);
  clearDirection();
  adopt(reply);
  toast(saveToast(reply, waiting), !!(reply.sync && reply.sync.failed));
  readSurvey();
}

function discardDirection() {
  clearDirection();
  state.busy = false;
  draw();
  toast("Changes discarded.");
}

async function reapplyDirection() {
  if (directionDirty() && !confirm("You have unsaved changes. Applying now uses the last saved direction, not what " +
                                   "is on screen. Continue?")) return;
  toast("Applying to every area…");
  const reply = await api("api/scheduler/stripeway-sync", {});
  if (!reply || !reply.ok) return toast((reply && reply.error) || "Could not apply.", true);
  const sync = reply.sync || {};
  const dirty = directionDirty();
  adopt(reply);
  if (dirty) state.busy = true;
  toast(reapplyToast(sync), typeof sync.blocked === "string" || !!sync.failed || !!sync.error);
  readSurvey();
}

async function undoDirection(card) {
  if (!card.canRestore) return toast("There is nothing recorded to go back to.", true);
  if (!confirm(`Put all ${card.originalCount} area(s) back to the direction each one had before mowing direction ` +
               "was switched on, and turn it off?")) return;
  toast("Putting the areas back…");
  const reply = await api("api/scheduler/stripeway-restore", {});
  if (!reply || !reply.ok) return toast((reply && reply.error) || "Could not put them back.", true);
  clearDirection();
  adopt(reply);
  const said = restoreToast(reply.restore);
  toast(said.text, said.bad);
  readSurvey();
}

async function switchDirection(on) {
  if (on && !confirm("Each area lines up after its next mow: Corvale learns its direction from the robot's own " +
                     "mowing, so the first full cycle of mowing after switching on can still look uneven, and an " +
                     "area that has never been mowed can take one extra mow. Switch mowing direction on?")) {
    draw();
    return;
  }
  const reply = await api("api/scheduler/stripeway", {enabled: on});
  if (!reply || !reply.ok) {
    toast((reply && reply.error) || "Could not change that.", true);
    draw();
    return;
  }
  adopt(reply);
  toast(on ? "Mowing direction is on." : "Mowing direction is off.");
}

function withdrawnView(card) {
  const text = "This feature has been withdrawn. A robot stopped starting its blades in the areas this had " +
               "written to, and until that is understood Corvale will not write mowing angles to your machine. " +
               "It is off, and nothing is being changed on your robot." +
               (card.canRestore ? " Your original angles have not all been put back yet — use Restore originals below."
                                : " Any areas it changed have been put back to the angles they had before it was turned on.");
  const parts = [el("div", "banner warn", text)];
  if (card.canRestore) parts.push(button("Restore originals", "", () => undoDirection(card)));
  return parts;
}

function directionCard() {
  const card = state.payload.stripeway || {};
  if (card.withdrawn) return withdrawnView(card);
  // The area list is read whether mowing direction is on or off: the card shows it either way.
  if (!direction.survey && !direction.reading) readSurvey();
  const dirty = directionDirty();
  if (dirty) state.busy = true;
  const parts = [];
  const onRow = el("div", "row");
  onRow.append(toggleSwitch(card.enabled, switchDirection, "Keep every area pointing the same way"),
               el("span", "", "Keep every area pointing the same way"));
  parts.push(onRow, el("div", "banner info", "It takes one round of mowing to take effect. Each area lines up after " +
                                             "its next mow, once the robot's own mowing has shown which way it " +
                                             "stripes."));
  const body = el("div", "direction-body" + (card.enabled ? "" : " dimmed"));
  body.inert = !card.enabled;
  const save = button(dirty ? "Save direction •" : "Save direction", "primary", () => saveDirection(card));
  const discard = button("Discard changes", "", discardDirection);
  const note = el("p", "hint", "Unsaved changes — the page is holding off refreshing until you save or discard.");
  function markDirty() {
    state.busy = true;
    save.textContent = "Save direction •";
    discard.classList.remove("hidden");
    note.classList.remove("hidden");
  }
  discard.classList.toggle("hidden", !dirty);
  note.classList.toggle("hidden", !dirty);
  body.append(dialBlock(card, markDirty), masterBlock(card), stepBlock(card));
  const rotation = rotationSentence(card, surveyName(card.masterArea));
  if (rotation) body.append(el("p", "sub", rotation));
  body.append(alignmentBlock(card));
  const actions = el("div", "row");
  actions.append(save, discard, button("Re-apply", "", reapplyDirection));
  if (card.canRestore) actions.append(button("Undo & turn off", "", () => undoDirection(card)));
  body.append(actions, note);
  parts.push(body);
  return parts;
}
