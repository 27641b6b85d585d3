// The season page: every mowing zone with the height it is set to and the height of its last
// finished cut, the count of zones cut at the step, and the writes that set the remaining
// zones, move to the next step, choose the zones and put them back. Everything comes from
// api/season and every write is followed by a reload; zone and robot names go in as text only.
(function () {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const GOOD_MESSAGE_MS = 12000;
  const POLL_MS = 60000;
  const state = {
    season: document.body.dataset.season || "fall",
    direction: Number(document.body.dataset.direction) || -1,
    word: document.body.dataset.word || "down",
    robot: new URLSearchParams(location.search).get("robot") || "",
    reply: null,
    busy: false,
    ladderKey: "",
  };

  // ---- calls ----
  function query() {
    let text = "?s=" + encodeURIComponent(state.season);
    if (state.robot) text += "&robot=" + encodeURIComponent(state.robot);
    return text;
  }
  // The reply's JSON, or null when Corvale could not be reached or did not answer in JSON.
  async function call(method, route, body) {
    const reply = await requestJson(route + query(), body === undefined ? {method} : {method, json: body})
      .catch(() => null);
    return reply && reply.json ? reply.data : null;
  }

  // ---- the message line ----
  let messageTimer = null;
  function say(text, bad) {
    const line = $("message");
    clearTimeout(messageTimer);
    line.textContent = text || "";
    line.classList.toggle("bad", !!bad);
    if (text && !bad) messageTimer = setTimeout(() => { line.textContent = ""; }, GOOD_MESSAGE_MS);
  }

  // ---- loading ----
  async function load() {
    const reply = await call("GET", "api/season");
    if (!reply || !Array.isArray(reply.zones)) {
      if (!state.reply) $("line").textContent = "Could not read your zones.";
      return;
    }
    state.reply = reply;
    draw();
  }

  function rungs() {
    const r = state.reply;
    return ladder(r.minInch, r.maxInch, !!r.metric, state.direction);
  }
  const shown = (inches) => heightText(inches, !!state.reply.metric);

  function draw() {
    const r = state.reply;
    const ladderNow = rungs();
    drawPickers(ladderNow);
    drawCores();
    const zones = r.zones;
    if (!zones.length) {
      setBar(0);
      $("line").replaceChildren();
      $("buttons").replaceChildren();
      $("foot").replaceChildren();
      $("zones").replaceChildren(el("p", {class: "empty"}, [el("b", {text: "No mowing zones yet"})]),
        el("p", {class: "sub", text: "Corvale reads your zones from the robot. Once it has your yard map they will appear here."}));
      return;
    }
    const counts = tally(zones, r.step);
    setBar(counts.percent);
    drawLine();
    drawButtons(counts, ladderNow);
    drawTable();
    drawFoot();
  }

  // ---- pickers ----
  function fillPicker(select, first, ladderNow) {
    const r = state.reply;
    select.replaceChildren(first);
    for (const rung of ladderNow) {
      select.append(el("option", {value: String(rung), text: rungLabel(rung, !!r.metric, r.cautionInch)}));
    }
  }
  function setPicker(select, value) {
    if (document.activeElement === select) return;
    select.value = value;
  }
  function drawPickers(ladderNow) {
    const r = state.reply;
    const key = JSON.stringify([ladderNow, !!r.metric, r.cautionInch]);
    const step = $("step");
    const start = $("start");
    if (key !== state.ladderKey) {
      state.ladderKey = key;
      const keptStep = step.value;
      const keptStart = start.value;
      fillPicker(step, el("option", {value: "", disabled: true, text: "pick a height"}), ladderNow);
      fillPicker(start, el("option", {value: "", text: "Whatever each zone was"}), ladderNow);
      step.value = keptStep;
      start.value = keptStart;
    }
    setPicker(step, typeof r.step === "number" ? String(snap(r.step, ladderNow)) : "");
    setPicker(start, typeof r.start === "number" ? String(snap(r.start, ladderNow)) : "");
  }

  function drawCores() {
    const cores = Array.isArray(state.reply.cores) ? state.reply.cores : [];
    const box = $("coreBox");
    box.classList.toggle("hidden", cores.length < 2);
    if (cores.length < 2) return;
    const select = $("core");
    select.replaceChildren(...cores.map((core) => el("option", {value: core.serial, text: core.name || core.serial})));
    select.value = state.reply.serial || "";
  }

  // ---- progress ----
  function setBar(percent) {
    $("bar").style.width = percent + "%";
    $("bar").parentElement.setAttribute("aria-valuenow", String(percent));
  }
  function drawLine() {
    const parts = progressLine(state.reply, state.word);
    const line = $("line");
    line.replaceChildren();
    if (parts.bold) line.append(el("b", {text: parts.bold}));
    line.append(document.createTextNode(parts.text));
    if (parts.muted) line.append(" ", el("span", {class: "muted", text: parts.muted}));
  }

  function drawButtons(counts, ladderNow) {
    const r = state.reply;
    const row = $("buttons");
    row.replaceChildren();
    const hasStep = typeof r.step === "number" && r.step > 0;
    if (hasStep && counts.todo.length) {
      row.append(el("button", {type: "button", class: "primary", id: "setRemaining",
        text: setLabel(counts.todo.length, shown(r.step)), onclick: (e) => setRemaining(counts.todo, e.currentTarget)}));
    }
    if (hasStep) {
      const next = nextStep(r.step, state.direction, !!r.metric, ladderNow, r.minInch, r.maxInch);
      if (!sameHeight(next, r.step)) {
        row.append(el("button", {type: "button", id: "nextStep", text: nextLabel(shown(next)), onclick: () => saveStep(next)}));
      }
    }
    if (typeof r.baseline === "number" && r.restorable) {
      const start = typeof r.start === "number" ? shown(r.start) : "";
      row.append(el("button", {type: "button", id: "putBack", text: restoreLabel(r.restorable, start),
        onclick: (e) => putBack(e.currentTarget)}));
    }
  }

  // ---- the table ----
  function drawTable() {
    const r = state.reply;
    const head = el("tr", {}, ["Zone", "Set to", "Last cut at", "When", ""].map((t) => el("th", {text: t})));
    const body = el("tbody");
    const now = new Date();
    for (const zone of r.zones) body.append(zone.included ? includedRow(zone, now) : leftOutRow(zone));
    $("zones").replaceChildren(el("table", {class: "zones"}, [el("thead", {}, [head]), body]));
  }
  function nameCell(zone) {
    const box = el("input", {type: "checkbox", "data-id": zone.id, onchange: saveIncluded});
    box.checked = !!zone.included;
    return el("td", {class: "name"}, [el("label", {}, [box, el("span", {text: zone.name})])]);
  }
  function setToCell(zone) {
    return typeof zone.setTo === "number" ? el("td", {class: "set", text: shown(zone.setTo)}) :
      el("td", {class: "set muted", text: "not read yet"});
  }
  function includedRow(zone, now) {
    const r = state.reply;
    const pill = cutPill(zone, r.step, !!r.metric);
    const pillNode = el("span", {class: "pill " + pill.kind, text: pill.text});
    const row = el("tr", {class: atStep(zone, r.step) ? "zone done" : "zone todo", "data-id": zone.id}, [
      nameCell(zone), setToCell(zone), el("td", {}, [pillNode]), el("td", {class: "when", text: cutAge(zone.cutTs, now)}),
      el("td", {class: "note", text: zoneNote(zone, r.step, r.completeAt)}),
    ]);
    return row;
  }
  function leftOutRow(zone) {
    return el("tr", {class: "zone out", "data-id": zone.id}, [
      nameCell(zone), setToCell(zone), el("td", {class: "muted", colspan: 3, text: "not included"}),
    ]);
  }
  function drawFoot() {
    const p = wholePercent(state.reply.completeAt);
    $("foot").replaceChildren("Untick a zone to leave it out. A zone is marked when a cut reaches " + p + "% of it. ",
      el("b", {text: "Last cut at"}),
      " is the height the zone was set to at the time, not something measured: the robot does not report its deck height.");
  }

  // ---- writes ----
  async function saveSetting(route, body) {
    const reply = await call("POST", route, body);
    if (!reply) say("Could not reach Corvale.", true);
    else if (!reply.ok) say(reply.error || "Could not save that.", true);
    await load();
  }
  function saveStep(inches) {
    return saveSetting("api/season/step", {step: inches});
  }

  // One piece of zone work on the robot: ignored while another runs, its button held down, its
  // reply's counted result said, and the page read again.
  async function zoneWork(button, busyText, route, body, result) {
    if (state.busy) return;
    state.busy = true;
    button.disabled = true;
    say(busyText);
    const reply = await call("POST", route, body);
    state.busy = false;
    const said = !reply ? {text: "Could not reach the robot.", bad: true} : result(reply);
    say(said.text, said.bad);
    await load();
  }
  function setRemaining(todo, button) {
    return zoneWork(button, settingLine(todo.length), "api/season/set",
      {ids: todo.map((zone) => zone.id), inch: state.reply.step},
      (reply) => Array.isArray(reply.set) ? setResult(reply) : {text: reply.error || "Could not do that.", bad: true});
  }
  function putBack(button) {
    return zoneWork(button, "Putting the zones back...", "api/season/restore", {},
      (reply) => Array.isArray(reply.restored) ? restoreResult(reply) : {text: reply.error || "Could not do that.", bad: true});
  }

  async function saveIncluded() {
    const skip = [];
    for (const box of document.querySelectorAll("#zones input[type=checkbox]")) {
      if (!box.checked) skip.push(Number(box.dataset.id));
    }
    const reply = await call("POST", "api/season/zones", {skip});
    if (!reply || !reply.ok) say("Could not save which zones to include.", true);
    await load();
  }

  $("step").addEventListener("change", (e) => {
    if (!state.reply) return;
    const value = pickedValue(e.target.value, state.reply.step);
    if (value !== null) saveStep(value);
  });
  $("start").addEventListener("change", (e) => {
    if (!state.reply) return;
    const value = pickedValue(e.target.value, state.reply.start, 0);
    if (value !== null) saveSetting("api/season/start", {start: value});
  });
  $("core").addEventListener("change", (e) => {
    const url = new URL(location.href);
    url.searchParams.set("robot", e.target.value);
    location.href = url.toString();
  });

  load();
  every(load, POLL_MS);
})();
