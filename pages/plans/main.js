// The plans page: the robot's plans with Start, building and editing them from the stored
// map's areas, the job in progress, and the local copies of the plan vault. Every action is a
// JSON route; owner and robot text goes in as text only.
(function () {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const state = {
    core: "", robots: [], areas: [], signedIn: false, plans: [], editing: null, renaming: null,
    armed: null, starting: false, backups: null,
    machine: null, // the core's wall record of the last poll
  };
  // The last command, until the robot's reports show it or its time is up.
  const commandWatch = makeCommandWatch();
  const NO_SIGN_IN_KEY = "corvale.plans.noSignIn";

  // The route's JSON whatever its status; no answer, or one not in JSON, reads as
  // {ok: false, error: "network"}, which the page words as Corvale not being reached.
  async function call(method, path, body) {
    const reply = await requestJson(path, body === undefined ? {method} : {method, json: body}).catch(() => null);
    return reply && reply.json ? reply.data : {ok: false, error: "network"};
  }
  const get = (path) => call("GET", path);
  const post = (path, body) => call("POST", path, body);
  const q = (key, value) => "?" + key + "=" + encodeURIComponent(value || "");

  function notice(text, problem) {
    const line = $("notice");
    line.replaceChildren();
    line.classList.toggle("hidden", !text);
    if (!text) return;
    if (problem) line.append(el("span", {class: "note", text: "Note. "}));
    line.append(document.createTextNode(text));
  }

  function canEdit() {
    return state.signedIn && state.areas.length > 0;
  }

  // ---- one thing at a time ----
  const locked = new Set();
  function lockOthers(except) {
    for (const button of document.querySelectorAll("#plansCard button")) {
      if (button === except || button.closest(".editor") || button.closest(".renaming")) continue;
      if (!button.disabled) {
        button.disabled = true;
        locked.add(button);
      }
    }
  }
  function unlockOthers() {
    for (const button of locked) button.disabled = false;
    locked.clear();
  }

  // ---- sign-in ----
  function offerDeclined() {
    return pageStore.get(NO_SIGN_IN_KEY) === "1";
  }
  function drawSignIn() {
    $("signInLink").classList.toggle("hidden", state.signedIn);
    $("newPlan").classList.toggle("hidden", !canEdit());
    $("offer").classList.toggle("hidden", state.signedIn || offerDeclined() || !$("signInForm").classList.contains("hidden"));
  }
  function openSignIn(error) {
    $("offer").classList.add("hidden");
    $("signInForm").classList.remove("hidden");
    $("signInError").textContent = error || "";
  }
  async function signIn(event) {
    event.preventDefault();
    const button = $("signInGo");
    button.disabled = true;
    button.textContent = "Signing in\u2026";
    const reply = await post("/api/terrasculpt/login", {email: $("email").value, password: $("password").value});
    button.disabled = false;
    button.textContent = "Sign in";
    if (!reply.ok) {
      openSignIn(reply.error || "Sign-in failed.");
      return;
    }
    pageStore.remove(NO_SIGN_IN_KEY);
    $("signInForm").classList.add("hidden");
    $("password").value = "";
    await loadAreasAndSignIn();
    await loadPlans();
    notice("Signed in. You can build, rename and delete plans now.");
  }

  // ---- plans ----
  async function loadAreasAndSignIn() {
    const [areas, status] = await Promise.all([get("/api/plans/areas" + q("serial", state.core)),
      get("/api/terrasculpt/status")]);
    state.areas = Array.isArray(areas.areas) ? areas.areas : [];
    state.signedIn = !!status.signedIn;
    drawSignIn();
  }

  async function loadPlans() {
    const list = $("planList");
    list.replaceChildren(el("p", {class: "sub"}, [el("span", {class: "spin"}), document.createTextNode(
      "Reading your plans from the Yarbo\u2026")]));
    const reply = await get("/api/plans" + q("serial", state.core));
    if (reply.error) {
      state.plans = null;
      notice("Could not read plans: " + reply.error, true);
      const again = el("a", {href: "#", text: "Try again", onclick: (e) => { e.preventDefault(); loadPlans(); }});
      list.replaceChildren(el("p", {class: "sub"}, [document.createTextNode(
        "Could not reach your Yarbo just now, so this is not a list of your plans. It is usually asleep rather than " +
        "broken. "), again]));
      return;
    }
    state.plans = Array.isArray(reply.plans) ? reply.plans : [];
    drawPlans();
  }

  function planName(plan) {
    return plan.name || "Plan " + plan.id;
  }

  function drawPlans() {
    const list = $("planList");
    const keepEditor = state.editing;
    list.replaceChildren();
    if (!state.plans) return;
    if (state.plans.length === 0) {
      if (canEdit()) {
        list.append(el("p", {class: "sub", text: "No plans yet. Press New plan to build one from the areas on your map."}));
      } else {
        list.append(el("p", {class: "sub"}, [document.createTextNode("No plans found. Sign in to your Yarbo account on the "),
          el("a", {href: "/terrasculptor", text: "Map editor"}), document.createTextNode(" page to build one here.")]));
      }
    }
    for (const plan of state.plans) list.append(planRow(plan));
    if (keepEditor) {
      const still = keepEditor.id === 0 || state.plans.some((p) => p.id === keepEditor.id);
      if (still) placeEditor(keepEditor);
      else closeEditor();
    }
  }

  function planRow(plan) {
    const row = el("div", {class: "plan", "data-id": plan.id});
    const name = el("span", {class: "name", text: planName(plan)});
    const buttons = el("span", {class: "acts"});
    buttons.append(el("button", {type: "button", class: "primary start", text: "Start", onclick: (e) => start(plan, e.currentTarget)}));
    if (canEdit()) {
      buttons.append(el("button", {type: "button", text: "Rename", onclick: () => openRename(plan, row)}));
      buttons.append(el("button", {type: "button", text: "Edit areas", onclick: () => openEditor(plan)}));
      buttons.append(el("button", {type: "button", class: "danger del", text: "Delete", onclick: (e) => deletePress(plan, e.currentTarget)}));
    }
    row.append(el("div", {class: "who"}, [name, el("span", {class: "zones", text: zoneCount(plan.areaIds)})]), buttons);
    return row;
  }

  function openRename(plan, row) {
    if (state.renaming || state.editing) return;
    state.renaming = plan.id;
    const field = el("input", {type: "text", maxlength: 60, value: planName(plan), "aria-label": "Plan name"});
    const save = el("button", {type: "button", class: "primary", text: "Save"});
    const cancel = el("button", {type: "button", text: "Cancel"});
    const box = el("div", {class: "renaming row"}, [field, save, cancel]);
    row.querySelector(".who").replaceWith(box);
    lockOthers(null);
    const close = () => {
      state.renaming = null;
      unlockOthers();
      drawPlans();
    };
    const commit = async () => {
      const name = field.value.trim();
      if (!name || name === plan.name) return close();
      save.disabled = true;
      save.textContent = "Saving\u2026";
      const reply = await post("/api/plans/save", {serial: state.core, id: plan.id, name, areaIds: plan.areaIds || [],
        enable_self_order: plan.enable_self_order !== false});
      if (reply.error) {
        notice(reply.error, true);
        save.disabled = false;
        save.textContent = "Save";
        return;
      }
      state.renaming = null;
      unlockOthers();
      await loadPlans();
      notice("Renamed to \u201c" + name + "\u201d.");
    };
    save.addEventListener("click", commit);
    cancel.addEventListener("click", close);
    field.addEventListener("keydown", (e) => {
      if (e.key === "Enter") commit();
      if (e.key === "Escape") close();
    });
    field.focus();
  }

  // ---- the editor ----
  function openEditor(plan) {
    if (state.editing || state.renaming) return;
    state.editing = plan ? {id: plan.id, name: planName(plan), ids: new Set(plan.areaIds || []),
      selfOrder: plan.enable_self_order !== false} : {id: 0, name: "", ids: new Set(), selfOrder: true};
    placeEditor(state.editing);
    lockOthers(null);
  }

  function closeEditor() {
    state.editing = null;
    const open = document.querySelector("#plansCard .editor");
    if (open) open.remove();
    unlockOthers();
  }

  function placeEditor(edit) {
    const old = document.querySelector("#plansCard .editor");
    if (old) old.remove();
    const isNew = edit.id === 0;
    const field = el("input", {type: "text", id: "planName", maxlength: 60, placeholder: "Front lawn", value: edit.name});
    field.addEventListener("input", () => { edit.name = field.value; });
    const count = el("p", {class: "count", text: chosenLine(edit.ids.size)});
    const tiles = el("div", {class: "tiles"});
    for (const area of state.areas) {
      const box = el("input", {type: "checkbox", value: area.id});
      box.checked = edit.ids.has(area.id);
      box.addEventListener("change", () => {
        if (box.checked) edit.ids.add(area.id);
        else edit.ids.delete(area.id);
        count.textContent = chosenLine(edit.ids.size);
      });
      const size = typeof area.size === "number" ? roundEven(area.size) + " m\u00b2" : "";
      tiles.append(el("label", {class: "tile"}, [box, el("span", {class: "t", text: area.name}),
        el("span", {class: "s", text: size})]));
    }
    const save = el("button", {type: "button", class: "primary", id: "editorSave", text: isNew ? "Create plan" : "Save changes"});
    const cancel = el("button", {type: "button", text: "Cancel", onclick: closeEditor});
    save.addEventListener("click", async () => {
      save.disabled = true;
      const ids = state.areas.map((a) => a.id).filter((id) => edit.ids.has(id));
      const reply = await post("/api/plans/save", {serial: state.core, id: edit.id, name: edit.name.trim(), areaIds: ids,
        enable_self_order: edit.selfOrder});
      save.disabled = false;
      if (reply.error === "network") return notice("Could not save that plan.", true);
      if (reply.error) return notice(reply.error, true);
      closeEditor();
      await loadPlans();
      notice("Saved.");
    });
    const box = el("div", {class: "editor"}, [
      el("label", {class: "label", for: "planName", text: isNew ? "Name your new plan" : "Plan name"}), field,
      el("p", {class: "label", text: "Areas this plan mows"}), tiles, count, el("div", {class: "row"}, [save, cancel])]);
    const row = isNew ? null : document.querySelector('#planList .plan[data-id="' + edit.id + '"]');
    if (row) row.after(box);
    else $("planList").after(box);
  }

  // ---- delete ----
  function disarm() {
    if (!state.armed) return;
    const {button} = state.armed;
    button.textContent = "Delete";
    button.classList.remove("armed");
    state.armed = null;
  }
  document.addEventListener("click", (e) => {
    if (state.armed && e.target !== state.armed.button) disarm();
  });

  async function deletePress(plan, button) {
    if (!state.armed || state.armed.button !== button) {
      disarm();
      state.armed = {button, plan, force: false};
      button.textContent = "Delete \u201c" + planName(plan) + "\u201d?";
      button.classList.add("armed");
      return;
    }
    const force = state.armed.force;
    button.disabled = true;
    button.textContent = "Deleting\u2026";
    const reply = await post("/api/plans/delete", {serial: state.core, id: plan.id, force});
    button.disabled = false;
    if (reply.usedBy && reply.error) {
      notice(reply.error, true);
      state.armed = {button, plan, force: true};
      button.textContent = "Delete anyway";
      return;
    }
    disarm();
    if (reply.error === "network") return notice("Could not delete that plan.", true);
    if (reply.error) return notice(reply.error, true);
    await loadPlans();
    notice("Deleted \u201c" + planName(plan) + "\u201d.");
  }

  // ---- start ----
  async function start(plan, button) {
    if (state.starting) return;
    state.starting = true;
    button.disabled = true;
    button.replaceChildren(el("span", {class: "spin"}), document.createTextNode("Starting\u2026"));
    notice("Please wait while we start " + planName(plan) + ". The robot is taking control and waking off the dock.");
    const reply = await post("/api/control/start-plan", {serial: state.core, planId: plan.id});
    state.starting = false;
    button.disabled = locked.has(button);
    button.textContent = "Start";
    if (!reply.ok) return notice(reply.error && reply.error !== "network" ? reply.error : "Could not start the plan.", true);
    notice("Started " + planName(plan) + ". It will leave the dock shortly.");
    commandWatch.start("start-plan", state.machine);
    refreshRunning();
  }

  // ---- running card ----
  // A command of the card, watched until the robot's reports show it.
  async function cardCommand(action) {
    const reply = await post("/api/control/" + action, {serial: state.core});
    if (reply.ok) commandWatch.start(action, state.machine);
    refreshRunning();
    return reply;
  }

  async function refreshRunning() {
    const reply = await get("/api/wall");
    const machines = Array.isArray(reply.machines) ? reply.machines : [];
    const machine = machines.find((m) => m.serial === state.core) || machines[0];
    state.machine = machine || null;
    const missed = commandWatch.check(machine);
    if (missed) notice(missed, true);
    const card = $("runCard");
    if (!machine || !isActive(machine.state)) return card.classList.add("hidden");
    card.classList.remove("hidden");
    const word = String(machine.state);
    $("runState").textContent = word.charAt(0).toUpperCase() + word.slice(1) + " \u2014 " + (machine.areaName || "current plan");
    const progress = typeof machine.progress === "number" ? Math.max(0, Math.min(1, machine.progress)) : 0;
    $("runBar").style.width = roundEven(progress * 100) + "%";
    const figures = [roundEven(progress * 100) + "% covered"];
    if (typeof machine.remainingS === "number") figures.push(leftText(machine.remainingS) + " left");
    if (typeof machine.battery === "number") figures.push(roundEven(machine.battery) + "% battery");
    $("runFigures").textContent = figures.join(" \u00b7 ");
  }

  // ---- backups ----
  async function loadBackups() {
    $("backupLead").textContent = "Checking\u2026";
    const reply = await get("/api/plans/backups" + q("robot", state.core));
    state.backups = reply;
    drawBackups();
  }

  function drawBackups() {
    const reply = state.backups || {};
    const lost = reply.lost || {gone: [], breaksPrograms: [], had: 0, now: 0};
    const gone = Array.isArray(lost.gone) ? lost.gone : [];
    const snapshots = Array.isArray(reply.snapshots) ? reply.snapshots : [];
    const lead = $("backupLead");
    const detail = $("backupDetail");
    lead.className = "";
    if (gone.length) {
      lead.textContent = missingLine(gone.length, lost.had, lost.now);
      lead.className = "bad";
      const breaking = (lost.breaksPrograms || []).length;
      detail.textContent = breaking
        ? counted(breaking, "of them is", "of them are") + " used by a schedule, so " + (breaking === 1 ? "it" : "they") +
          " will run and mow nothing: the Yarbo is told to start a plan that is not there and says nothing about it. " +
          "Restoring puts them back under the same numbers, which is what schedules point at."
        : "None of them are used by a schedule.";
    } else {
      lead.textContent = snapshots.length ? counted(snapshots.length, "saved copy", "saved copies") + " on this computer." :
        "No backup saved.";
      detail.textContent = "Your plans are stored on the Yarbo itself, not in the Yarbo cloud, and a firmware update " +
        "wipes them. Back up before you accept one.";
    }
    const list = $("copies");
    list.replaceChildren();
    const withPlans = snapshots.filter((s) => (s.count || 0) > 0);
    if (!withPlans.length) {
      const count = Array.isArray(state.plans) ? state.plans.length : 0;
      list.append(el("p", {class: "sub", text: gone.length
        ? "No backup to restore from. Plans are missing from the Yarbo and Corvale has no saved copy of them, so they " +
          "cannot be put back from here. They will have to be recreated in the Yarbo app. Back up now to protect the " +
          "ones that are left."
        : "No backup saved yet, so there is nothing to restore. Press Back up now to keep a copy of your " +
          counted(count, "plan", "plans") + " on this computer."}));
      return;
    }
    const now = Date.now() / 1000;
    for (const copy of snapshots) list.append(copyRow(copy, now));
  }

  function copyRow(copy, now) {
    const about = counted(copy.count || 0, "plan", "plans") + " \u00b7 " + ageText(copy.at, now) +
      (copy.name ? "" : " \u00b7 kept while newer ones arrive");
    const acts = el("span", {class: "acts"});
    if ((copy.count || 0) > 0) acts.append(el("button", {type: "button", text: "Restore", onclick: () => restore(copy)}));
    acts.append(el("button", {type: "button", text: "Rename", onclick: async () => {
      const name = window.prompt("Name this copy", copy.name || "");
      if (name === null) return;
      await post("/api/plans/backup/rename", {id: copy.id, name});
      loadBackups();
    }}));
    acts.append(el("button", {type: "button", class: "danger", text: "\u2715", "aria-label": "Delete this copy", onclick: async () => {
      if (!window.confirm("Delete this saved copy?")) return;
      await post("/api/plans/backup/delete", {id: copy.id});
      say("Copy deleted.");
      loadBackups();
    }}));
    return el("div", {class: "copy"}, [el("div", {class: "who"}, [el("span", {class: "name", text: copy.name || "Automatic"}),
      el("span", {class: "zones", text: about})]), acts]);
  }

  function say(text, problem) {
    const line = $("backupSaid");
    line.textContent = text;
    line.className = problem ? "said bad" : "said good";
  }

  async function backUpNow() {
    const button = $("backupNow");
    button.disabled = true;
    say("Reading your plans from the Yarbo\u2026");
    const reply = await post("/api/plans/backup", {serial: state.core, name: $("copyName").value});
    button.disabled = false;
    if (reply.error) return say(reply.error === "network" ? "Could not reach Corvale." : reply.error, true);
    $("copyName").value = "";
    const when = typeof reply.listAt === "number" ? new Date(reply.listAt * 1000).toLocaleString() : "an earlier time";
    say(backedUpLine(reply, when), reply.answered === false);
    loadBackups();
  }

  async function restore(copy) {
    if (!window.confirm(restoreQuestion(copy.count || 0, copy.name))) return;
    say("Writing plans back to the Yarbo\u2026");
    const reply = await post("/api/plans/restore", {serial: state.core, id: copy.id});
    if (reply.error) return say(reply.error === "network" ? "Could not reach Corvale." : reply.error, true);
    const verify = reply.verify || {};
    say(restoredLine(verify), !verify.complete);
    await loadBackups();
    await loadPlans();
  }

  // ---- start-up ----
  async function loadCore() {
    closeEditor();
    state.machine = null;
    commandWatch.clear();
    state.backups = null;
    $("copies").replaceChildren();
    await loadAreasAndSignIn();
    await loadPlans();
    await loadBackups();
    refreshRunning();
  }

  async function startUp() {
    $("signInLink").addEventListener("click", (e) => { e.preventDefault(); openSignIn(); });
    $("offerYes").addEventListener("click", () => openSignIn());
    $("offerNo").addEventListener("click", () => { pageStore.set(NO_SIGN_IN_KEY, "1"); drawSignIn(); });
    $("signInForm").addEventListener("submit", signIn);
    $("signInCancel").addEventListener("click", () => { $("signInForm").classList.add("hidden"); drawSignIn(); });
    $("newPlan").addEventListener("click", () => openEditor(null));
    $("backupNow").addEventListener("click", backUpNow);
    $("pause").addEventListener("click", () => cardCommand("pause"));
    $("resume").addEventListener("click", () => cardCommand("resume"));
    $("dock").addEventListener("click", async () => {
      const reply = await cardCommand("dock");
      if (!reply.ok) notice(reply.error && reply.error !== "network" ? reply.error : "Could not send it to the dock.", true);
    });
    const status = await get("/api/control/status");
    const robots = (Array.isArray(status.robots) ? status.robots : Array.isArray(status.machines) ? status.machines : [])
      .filter((r) => r && r.serial);
    state.robots = robots;
    if (!robots.length) {
      notice("No robot is configured. Add one in Settings.", true);
      return;
    }
    state.core = robots[0].serial;
    const select = $("core");
    for (const robot of robots) select.append(el("option", {value: robot.serial, text: robot.label || robot.name || robot.serial}));
    $("coreBox").classList.toggle("hidden", robots.length < 2);
    select.addEventListener("change", () => { state.core = select.value; loadCore(); });
    await loadCore();
    every(refreshRunning, 4000);
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", startUp);
  else startUp();
})();
