// The scheduler page: draws everything from GET api/scheduler and posts the owner's changes
// back; every answer with ok true is the whole payload again and is drawn at once. The
// background refresh waits while the owner is in the middle of something.

const FOLD_KEY = "corvale-scheduler-folded";
const REFRESH_MS = 12000;
const TOAST_MS = 3200;
const DAY_LETTERS = ["M", "T", "W", "T", "F", "S", "S"];
// Sunday first, as the owner reads a week.
const SHOWN_ORDER = [6, 0, 1, 2, 3, 4, 5];
// New programs and zone schedules start on Monday to Friday.
const NEW_DAYS = [0, 1, 2, 3, 4];
const EVERY_CHOICES = [1, 2, 3, 4, 5, 7, 10, 14, 21, 30];

const state = {payload: null, core: "", busy: false, editor: null, failed: false};

function $(id) {
  return document.getElementById(id);
}

function folded() {
  try {
    const list = JSON.parse(pageStore.get(FOLD_KEY) || "[]");
    return new Set(Array.isArray(list) ? list : []);
  } catch (error) {
    return new Set();
  }
}
const foldedNow = folded();
function setFolded(key, closed) {
  if (closed) foldedNow.add(key);
  else foldedNow.delete(key);
  pageStore.set(FOLD_KEY, JSON.stringify([...foldedNow]));
}

// A route's JSON whatever its status, a post carrying the chosen robot; no answer, or one not
// in JSON, reads as {ok: false, error: "network"}.
async function api(path, body) {
  const reply = await requestJson(path, body === undefined ? {} : {json: Object.assign({serial: state.core}, body)})
    .catch(() => null);
  return reply && reply.json ? reply.data : {ok: false, error: "network"};
}

function toast(text, bad) {
  const box = $("toast");
  box.textContent = text;
  box.className = "toast" + (bad ? " bad" : "");
  clearTimeout(toast.timer);
  toast.timer = setTimeout(() => box.classList.add("hidden"), TOAST_MS);
}

// Posts an action; a reply with ok true becomes the payload and is drawn.
async function act(action, body, done, fallback) {
  const reply = await api("api/scheduler/" + action, body || {});
  if (reply && reply.ok) {
    adopt(reply);
    if (done) toast(done);
  } else if (fallback !== null) {
    toast((reply && reply.error) || fallback || "Failed", true);
  }
  return reply;
}

function adopt(payload) {
  state.payload = payload;
  state.failed = false;
  if (!state.core && payload.serial) state.core = payload.serial;
  state.busy = false;
  draw();
}

async function load() {
  const path = "api/scheduler" + (state.core ? "?robot=" + encodeURIComponent(state.core) : "");
  const reply = await api(path);
  if (reply && reply.ok === false && reply.error === "network") {
    state.failed = true;
    if (!state.payload) draw();
    return;
  }
  adopt(reply);
}

function refreshHeld() {
  if (state.busy || state.editor) return true;
  const focused = document.activeElement;
  return !!focused && ["INPUT", "TEXTAREA", "SELECT"].includes(focused.tagName) && focused.id !== "core";
}

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}
function button(text, className, onClick) {
  const node = el("button", className, text);
  node.type = "button";
  node.addEventListener("click", onClick);
  return node;
}
function toggleSwitch(checked, onChange, label) {
  const wrap = el("label", "sw");
  const input = el("input");
  input.type = "checkbox";
  input.checked = !!checked;
  if (label) input.setAttribute("aria-label", label);
  input.addEventListener("change", () => onChange(input.checked));
  wrap.append(input, el("span"));
  return wrap;
}

function planName(id, row) {
  const p = state.payload;
  if (row && row.planNames) {
    const index = (row.plans || []).indexOf(id);
    if (index >= 0 && row.planNames[index]) return row.planNames[index];
  }
  return (p.planNames && p.planNames[String(id)]) || "area";
}
function chainText(row) {
  return (row.plans || []).map((id) => planName(id, row)).join(" \u2192 ");
}
function daysText(days) {
  return SHOWN_ORDER.filter((d) => (days || []).includes(d)).map((d) => SHORT_DAYS[d]).join(", ");
}
function dayLetters(days) {
  const wrap = el("span", "days");
  for (const d of SHOWN_ORDER) wrap.append(el("span", (days || []).includes(d) ? "lit" : "", DAY_LETTERS[d]));
  return wrap;
}

// ---- the header and what the page shows ----

function drawHeader() {
  const p = state.payload;
  const cores = (p && p.cores) || [];
  $("coreBox").classList.toggle("hidden", cores.length < 2);
  const select = $("core");
  select.replaceChildren(...cores.map((c) => {
    const option = el("option", "", c.label || c.serial);
    option.value = c.serial;
    option.selected = c.serial === state.core;
    return option;
  }));
  const pill = $("statePill");
  pill.replaceChildren();
  if (p && p.robotConfigured && !p.handedOver && p.enabled) {
    pill.append(el("span", "chip good", "Corvale is scheduling"), button("Turn off", "", turnOff));
  }
}

function draw() {
  drawHeader();
  const body = $("body");
  const p = state.payload;
  if (!p && state.failed) {
    body.replaceChildren(el("p", "err", "The schedule could not be loaded. Trying again…"));
    return;
  }
  if (!p || !p.robotConfigured) {
    const card = el("section", "card");
    const text = el("p", "", "No robot is configured yet. Add one in ");
    const link = el("a", "", "Settings");
    link.href = "setup";
    text.append(link, ", then come back.");
    card.append(text);
    body.replaceChildren(card);
    return;
  }
  if (p.handedOver) {
    const card = el("section", "card");
    const link = el("a", "", "Open the move page");
    link.href = "/move";
    card.append(el("div", "tag", "Moved"), el("h2", "", "This yard is run from Corvale Anywhere"),
                el("p", "sub", "Your programs, curfew and zone rules now live on the hosted edition, and this " +
                               "computer has stopped acting on its own copies. Nothing was deleted."),
                link);
    body.replaceChildren(card);
    return;
  }
  if (!p.enabled) {
    body.replaceChildren(enableFlow());
    return;
  }
  body.replaceChildren(...dashboard());
}

async function turnOff() {
  if (!confirm("Turn Corvale scheduling off? Your programs are kept, but nothing will run until you turn it back " +
               "on. Remember to re-enable your Yarbo schedules if you want the robot to run on its own.")) return;
  await act("disable", {}, "Scheduling turned off.", null);
}

// ---- the enable flow ----

function enableFlow(showSignIn, manualError) {
  const p = state.payload;
  const card = el("section", "card enable");
  card.append(el("div", "tag", "Get started"), el("h2", "", "Let Corvale run your mowing"),
              el("p", "sub", "Turning this on makes Corvale the only scheduler for this robot. Your Yarbo app " +
                             "schedules are switched off first, which needs you signed in to your Yarbo account " +
                             "(the same sign-in as the map editor)."));
  const go = button("Enable Corvale Scheduling", "primary", () => (p.signedIn ? enable(go) : showPanel()));
  go.id = "enableBtn";
  card.append(go);
  const panel = el("div", "signin hidden");
  panel.id = "signinPanel";
  const email = el("input");
  email.type = "email";
  email.id = "yarboEmail";
  email.value = p.yarboEmail || "";
  const password = el("input");
  password.type = "password";
  password.id = "yarboPassword";
  const error = el("p", "err");
  const signIn = button("Sign in and enable", "primary", () => doSignIn());
  signIn.id = "signinBtn";
  const labelled = (text, input) => {
    const label = el("label", "field", text);
    label.append(input);
    return label;
  };
  panel.append(el("h3", "", "Sign in to your Yarbo account"), labelled("Yarbo email", email),
               labelled("Yarbo password", password), error,
               (() => {
                 const row = el("div", "row");
                 row.append(signIn, button("Cancel", "", () => {
                   panel.classList.add("hidden");
                   state.busy = false;
                 }));
                 return row;
               })());
  for (const input of [email, password]) {
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter") doSignIn();
    });
  }
  function showPanel() {
    state.busy = true;
    panel.classList.remove("hidden");
    email.focus();
  }
  async function doSignIn() {
    if (!email.value.trim() || !password.value) {
      error.textContent = "Enter your Yarbo email and password.";
      return;
    }
    signIn.disabled = true;
    signIn.textContent = "Signing in…";
    const reply = await api("api/terrasculpt/login", {email: email.value.trim(), password: password.value});
    signIn.disabled = false;
    signIn.textContent = "Sign in and enable";
    if (!reply || !reply.ok) {
      error.textContent = (reply && reply.error) || "Sign-in failed.";
      return;
    }
    toast("Signed in to Yarbo.");
    panel.classList.add("hidden");
    await enable(go);
  }
  card.append(panel);
  if (showSignIn) showPanel();
  if (manualError !== undefined) card.append(manualBanner(manualError));
  return card;
}

async function enable(go) {
  state.busy = true;
  go.disabled = true;
  go.textContent = "Working…";
  const wait = el("div", "banner");
  wait.append(el("b", "", "Please wait while we turn off your Yarbo app schedules."),
              el("p", "", "This can take a few moments, and longer if you have several. Keep this page open."));
  go.after(wait);
  const reply = await api("api/scheduler/enable", {});
  wait.remove();
  go.disabled = false;
  go.textContent = "Enable Corvale Scheduling";
  if (!reply || !reply.ok) {
    state.busy = false;
    toast((reply && reply.error) || "Could not enable scheduling.", true);
    return;
  }
  const disable = reply.disable || {};
  if (disable.mode === "auto") {
    adopt(reply);
    const n = disable.count || 0;
    toast(disable.total === 0 ? "Scheduling on. You had no Yarbo schedules to turn off."
                              : `Corvale is in charge. Turned off ${n} Yarbo ${n === 1 ? "schedule" : "schedules"}.`);
    return;
  }
  state.payload = reply;
  state.busy = true;
  $("body").replaceChildren(enableFlow(disable.mode === "signin", disable.mode === "manual" ? disable.error || "" : undefined));
}

function manualBanner(error) {
  const banner = el("div", "banner warn");
  banner.append(el("b", "", "One manual step."),
                el("p", "", "We could not reach your Yarbo account to switch the schedules off just now" +
                            (error ? ` (${error})` : "") +
                            ". Open the Yarbo app, turn off every schedule there, then confirm below."),
                button("I turned off my Yarbo schedules", "primary",
                       () => act("confirm-manual", {}, "Scheduling on.", "Could not enable.")));
  return banner;
}

// ---- the dashboard ----

function dashboard() {
  const p = state.payload;
  const parts = [];
  parts.push(p.yarboSchedulesCleared
      ? el("div", "banner good", "Corvale is the only thing scheduling this robot. Your Yarbo app schedules are turned off.")
      : el("div", "banner warn", "Check your Yarbo schedules. Make sure every schedule in the Yarbo app is off, or the " +
                                 "robot may start on its own and clash with Corvale."));
  parts.push(el("p", "hint", "Keep this computer on and connected — schedules run only while Corvale is, and a power " +
                             "or network interruption can stop one from firing. Don't rely on scheduling for " +
                             "safety; Yarbo's own safety systems always take priority."));
  parts.push(nextRunCard());
  const now = new Date();
  parts.push(section("the week ahead", "The week ahead", weekSummary(p.upcoming, now), weekCard()));
  if ((p.upcoming || []).length) {
    const first = p.upcoming[0];
    const firstPlan = (first.plans || []).length ? " · " + planName(first.plans[0], first) : "";
    parts.push(section("coming up", "Coming up", `next ${momentText(first.when, now)}${firstPlan}`, comingCard()));
  }
  parts.push(section("programs", "Programs", programsSummary(p.programs || []), programsCard()));
  if (p.stripeway) {
    parts.push(section("mowing direction", "Mowing direction", cardSummary(p.stripeway), directionCard()));
  }
  parts.push(section("no-go zones", "No-go zones", zonesSummary(), zonesCard()));
  parts.push(section("weather rules", "Weather rules", rulesSummary(), rulesCard()));
  parts.push(section("quiet hours", "Quiet hours", quietSummary(p.curfew), quietCard()));
  const activity = activitySummary(p.history || [], now);
  parts.push(section("activity", "Activity", activity.text, activityCard(), activity.tone));
  return parts;
}

function section(key, title, summary, content, tone) {
  const card = el("section", "card fold");
  card.dataset.fold = key;
  const head = el("div", "fold-head");
  const toggle = el("button", "fold-toggle", "");
  toggle.type = "button";
  toggle.setAttribute("aria-label", "Show or hide " + title);
  const shut = foldedNow.has(key);
  head.append(toggle, el("h2", "", title), el("span", "fold-summary" + (tone ? " " + tone : ""), summary));
  const inner = el("div", "fold-body");
  inner.append(...[].concat(content));
  card.append(head, inner);
  card.classList.toggle("shut", shut);
  head.addEventListener("click", (event) => {
    if (event.target !== toggle && event.target.closest("a,input,select,textarea,button:not(.fold-toggle)")) return;
    const closed = !card.classList.contains("shut");
    card.classList.toggle("shut", closed);
    setFolded(key, closed);
  });
  return card;
}

function nextRunCard() {
  const p = state.payload;
  const card = el("section", "card next");
  const run = p.activeRun;
  if (run) {
    card.append(el("div", "tag", run.waiting ? "Paused" : "Running now"), el("h2", "", run.name));
    const current = run.currentPlanName || (run.currentPlan !== null ? (p.planNames || {})[String(run.currentPlan)] : "") ||
                    `Plan ${run.currentPlan}`;
    const more = (run.remaining || []).length - 1;
    card.append(el("p", "", `${run.waiting ? "Waiting to resume" : "Running"} ${current}` +
                            (more > 0 ? ` · ${more} more in the chain` : "")));
    if (run.waiting) {
      let why = run.waitReason === "never_started" ? "It went back to the dock without starting this one."
                                                   : "It went back to the dock part way through.";
      if (run.resumePercent && run.waitReason !== "never_started") why += ` It got ${run.resumePercent}% of the way.`;
      card.append(el("p", "sub", why));
    }
    card.append(button(run.waiting ? "Give up on the rest of this program" : "Stop and send to dock", "danger",
                       () => act("stop", {}, run.waiting ? "Program stopped." : "Sending the robot to the dock.",
                                 "Could not stop it.")));
    return card;
  }
  const rows = p.nextRuns || [];
  const row = rows.find((r) => !r.blocked) || rows[0];
  card.append(el("div", "tag", "Next run"));
  if (!row) {
    card.append(el("h2", "", "Nothing scheduled yet"), el("p", "sub", "Add a program below to send Yarbo out on a weekly clock."));
    return card;
  }
  card.append(el("h2", "", momentText(row.when, new Date())), el("p", "", `${row.name} · ${chainText(row)}`));
  if (row.blocked) {
    const at = new Date(row.when);
    const end = time12((p.curfew || {}).end || "08:00");
    card.append(el("p", "banner bad", `This will never run. The ${clock12(at.getHours() * 60 + at.getMinutes())} start ` +
                                      `falls inside quiet hours, which end at ${end} — the scheduler skips it every ` +
                                      `time. Move the start after ${end}, or end quiet hours earlier in the Quiet ` +
                                      `hours card below.`));
  }
  return card;
}

function weekCard() {
  const p = state.payload;
  const parts = [];
  const today = dateOf(new Date());
  const programs = p.programs || [];
  for (let i = 0; i < 7; i += 1) {
    const date = plusDays(today, i);
    const row = el("div", "week-row");
    row.append(el("span", "week-day", i === 0 ? "Today" : SHORT_DAYS[weekday(date)]));
    const track = el("div", "track");
    for (const [from, to] of quietBands(p.curfew)) {
      const band = el("span", "quiet");
      band.style.left = `${(from / 1440) * 100}%`;
      band.style.width = `${((to - from) / 1440) * 100}%`;
      track.append(band);
    }
    for (const bar of dayBars(programs, p.curfew, p.planMinutes, date)) {
      const box = barBox(bar);
      const node = el("span", "bar" + (bar.blocked ? " blocked" : bar.docks ? " docks" : "") +
                                  (bar.overlap ? " overlap" : "") + (bar.every ? " interval" : ""));
      node.style.left = `${box.left}%`;
      node.style.width = `${box.width}%`;
      node.title = barTooltip(bar);
      node.dataset.program = bar.programId;
      track.append(node);
    }
    row.append(track);
    parts.push(row);
  }
  const hours = el("div", "week-hours");
  for (const label of ["12a", "6a", "12p", "6p", "12a"]) hours.append(el("span", "", label));
  parts.push(hours);
  const legend = el("div", "legend");
  for (const [cls, text] of [["bar", "Scheduled run"], ["quiet", "Quiet hours"], ["overlap", "Overlap"],
                             ["blocked", "Blocked / docks at curfew"]]) {
    const item = el("span", "");
    item.append(el("i", cls), text);
    legend.append(item);
  }
  if (programs.some((pr) => (wholeNumber(pr.every) || 0) > 0)) {
    const item = el("span", "");
    item.append(el("i", "interval"), "Repeats on an interval");
    legend.append(item);
  }
  parts.push(legend);
  parts.push(el("p", "hint", measuredNote()));
  return parts;
}

function measuredNote() {
  const p = state.payload;
  const plans = (p.plans || []).map((pl) => String(pl.id));
  const learned = new Set(p.learnedPlans || []);
  const measured = plans.filter((id) => learned.has(id)).length;
  const guessed = plans.length - measured;
  if (!measured) {
    return "Run times are rough estimates until Corvale has seen each plan run once. It reads the length from your " +
           "robot’s own recording, so a plan you start from the Yarbo app counts too.";
  }
  if (guessed) {
    return `Bars for ${measured} ${measured === 1 ? "plan" : "plans"} are measured from real runs. ${guessed} ` +
           `${guessed === 1 ? "plan has" : "plans have"} not finished a run yet, so ${guessed === 1 ? "its bar is" : "their bars are"} ` +
           "a rough guess and will be well short of the truth.";
  }
  return "Every bar is measured from real runs: time mowing, plus the time on the charger the job needs. Time spent " +
         "stuck is left out, so one bad afternoon does not stretch every future bar.";
}

function comingCard() {
  const p = state.payload;
  const rows = markClashes(p.upcoming || [], p.programs || [], p.planMinutes);
  const byId = {};
  for (const program of p.programs || []) byId[program.id] = program;
  const parts = [el("p", "sub", `The next ${rows.length} runs, in order.`)];
  const now = new Date();
  for (const row of rows) {
    const line = el("div", "coming" + (row.blocked ? " blocked" : row.clashesWith ? " clash" : ""));
    line.append(el("span", "when", comingWhenText(row.when, now)),
                el("span", "what", `${row.name} · ${chainText(row)}`));
    const program = byId[row.programId] || {};
    const every = wholeNumber(program.every) || 0;
    const tag = row.clashesWith ? `clashes with ${row.clashesWith}`
                                : every ? everyText(every) : (program.days || []).length === 7 ? "daily" : "weekly";
    line.append(el("span", "chip plain", tag));
    parts.push(line);
  }
  if (rows.some((r) => r.blocked)) parts.push(el("p", "hint", "Runs shown in red start inside quiet hours, so they will be skipped."));
  if (rows.some((r) => r.clashesWith)) {
    parts.push(el("p", "hint", "A clash means that run starts while the earlier one is still out. The scheduler does " +
                               "not queue it, so it is skipped that day and reported in the activity log. Move its " +
                               "start time later, or shorten what it mows."));
  }
  return parts;
}

function programsCard() {
  const p = state.payload;
  const parts = [];
  const head = el("div", "card-head");
  head.append(el("p", "sub", "Send Yarbo out to mow, blow leaves, or clear snow on the days and times you choose."),
              button("+ New program", "primary", () => programEditor(null)));
  parts.push(head);
  const programs = p.programs || [];
  if (!programs.length) parts.push(el("p", "sub", "No programs yet. Add one to send Yarbo out on a schedule."));
  const plans = {};
  for (const plan of p.plans || []) plans[String(plan.id)] = plan;
  for (const program of programs) {
    const card = el("div", "item" + (program.enabled ? "" : " off"));
    card.dataset.program = program.id;
    const top = el("div", "row");
    const every = wholeNumber(program.every) || 0;
    top.append(el("b", "", program.name), every ? el("span", "sub", everyText(every)) : dayLetters(program.days),
               el("span", "sub", `at ${time12(program.start)}`),
               toggleSwitch(program.enabled, (on) => act("toggle", {id: program.id, enabled: on}, null, "Failed"),
                            "Program on"));
    const chips = el("div", "chips");
    (program.plans || []).forEach((id, index) => {
      if (index) chips.append(el("span", "arrow", "\u2192"));
      const areas = ((plans[String(id)] || {}).areaIds || []).length;
      chips.append(el("span", "chip plain", `${planName(id)}${areas ? ` ${areas} ${areas === 1 ? "zone" : "zones"}` : ""}`));
    });
    const actions = el("div", "row");
    actions.append(
        button("Run now", "", () => {
          if (confirm(`Start "${program.name}" now?`)) act("run-now", {id: program.id}, `Starting ${program.name}.`, "Could not start.");
        }),
        button("Skip next", "", () => act("skip", {id: program.id}, `The next run of "${program.name}" will be skipped.`, "Failed")),
        button("Edit", "", () => programEditor(program)),
        button("Delete", "danger", () => {
          if (confirm(`Delete “${program.name}”? This removes the program completely and cannot be undone.`)) {
            act("delete", {id: program.id}, "Program deleted.", "Could not delete.");
          }
        }));
    card.append(top, chips, actions);
    parts.push(card);
  }
  const resume = el("div", "set");
  const note = p.smartResume
      ? "When a job stops to charge, Yarbo goes back out as soon as it has enough for the part still to mow, instead " +
        "of always waiting for a full charge. It never waits longer than it used to, and never leaves the dock below " +
        "35%. If Corvale cannot measure your machine yet, it waits for the usual level."
      : "A job that stops to charge waits for the usual level before going out again, however little is left to mow.";
  const words = el("div", "");
  words.append(el("div", "t", "Go back out on a partial charge"), el("p", "hint", note));
  resume.append(words, toggleSwitch(p.smartResume, (on) => act("settings", {smartResume: on},
      on ? "Yarbo will go back out on a partial charge." : "Yarbo will wait for the usual level.", "Failed"),
      "Go back out on a partial charge"));
  parts.push(resume);
  return parts;
}

function zoneName(rule, index) {
  const name = (rule.zoneNames || [])[index];
  return name || `Zone ${(rule.zones || [])[index]}`;
}

function zonesSummary() {
  const list = state.payload.zoneSchedules || [];
  if (!list.length) return "none scheduled";
  const on = list.filter((z) => z.enabled).length;
  return plural(list.length, "schedule", "schedules") + (on === list.length ? "" : `, ${on} on`);
}

function rulesSummary() {
  const p = state.payload;
  if (!p.weatherEnabled) return "weather is off";
  const list = p.zoneConditions || [];
  if (!list.length) return "none yet";
  const closing = list.filter((r) => r.enabled && r.status && r.status.active).length;
  return plural(list.length, "rule", "rules") + (closing ? ` · ${closing} closing a zone now` : "");
}

function zoneChips(rule) {
  const chips = el("div", "chips");
  (rule.zones || []).forEach((id, index) => chips.append(el("span", "chip plain", zoneName(rule, index))));
  return chips;
}

function zonesCard() {
  const p = state.payload;
  const head = el("div", "card-head");
  head.append(el("p", "sub", "Close off an area on a schedule — a driveway while the car is out, a play area on weekends."),
              button("+ New zone schedule", "primary", () => zoneEditor(null)));
  const parts = [head];
  const list = p.zoneSchedules || [];
  if (!list.length) {
    if ((p.noGoZones || []).length) {
      parts.push(el("p", "sub", "No zone schedules yet. Add one to open and close a no-go zone automatically."));
    } else {
      const text = el("p", "sub", "No no-go zones found on your map yet. Draw one in the ");
      const link = el("a", "", "map editor");
      link.href = "terrasculptor";
      text.append(link, ", then schedule it here.");
      parts.push(text);
    }
  }
  for (const rule of list) {
    const card = el("div", "item" + (rule.enabled ? "" : " off"));
    const top = el("div", "row");
    top.append(el("b", "", rule.name), dayLetters(rule.days), el("span", "sub", `active ${time12(rule.start)} – ${time12(rule.end)}`),
               toggleSwitch(rule.enabled, (on) => act("zone-toggle", {id: rule.id, enabled: on}, null, "Failed"), "Zone schedule on"));
    const actions = el("div", "row");
    actions.append(button("Edit", "", () => zoneEditor(rule)), button("Delete", "danger", () => {
      if (confirm(`Delete “${rule.name}”? The zones it controls will return to off.`)) {
        act("zone-delete", {id: rule.id}, "Zone schedule deleted.", "Failed");
      }
    }));
    card.append(top, zoneChips(rule), actions);
    parts.push(card);
  }
  return parts;
}

function ruleStatus(rule) {
  if (!rule.enabled) return "Rule is off.";
  const status = rule.status || {};
  if (status.available === false) return "Weather unavailable — holding";
  if (status.active) {
    return "Active now — zones closed" + (typeof status.rainToday === "number" ? ` · ${fixedText(status.rainToday, 2)}" today` : "");
  }
  return "Dry — zones open";
}

function rulesCard() {
  const p = state.payload;
  const head = el("div", "card-head");
  const add = button("+ New weather rule", "primary", () => ruleEditor(null));
  add.disabled = !p.weatherEnabled;
  head.append(el("p", "sub", "Close a no-go zone automatically after it rains — a low corner too soft to work — and " +
                             "reopen it once it has dried out."), add);
  const parts = [head];
  if (!p.weatherEnabled) {
    parts.push(el("p", "sub", "Turn on a weather source in Settings to use rain rules."));
    return parts;
  }
  const list = p.zoneConditions || [];
  if (!list.length) parts.push(el("p", "sub", "No weather rules yet. Add one to close a zone after rain."));
  for (const rule of list) {
    const card = el("div", "item" + (rule.enabled ? "" : " off"));
    const top = el("div", "row");
    const amount = typeof rule.amount_in === "number" ? rule.amount_in : 0.1;
    const days = wholeNumber(rule.dry_days) || 1;
    top.append(el("b", "", rule.name), el("span", "sub", `after ${fixedText(amount, 2)}" of rain · stays ${plural(days, "day", "days")}`),
               toggleSwitch(rule.enabled, (on) => act("condition-toggle", {id: rule.id, enabled: on}, null, "Failed"), "Rule on"));
    const actions = el("div", "row");
    actions.append(button("Edit", "", () => ruleEditor(rule)), button("Delete", "danger", () => {
      if (confirm(`Delete “${rule.name}”? The zones it controls will return to off.`)) {
        act("condition-delete", {id: rule.id}, "Weather rule deleted.", "Failed");
      }
    }));
    card.append(top, el("p", "sub", ruleStatus(rule)), zoneChips(rule), actions);
    parts.push(card);
  }
  return parts;
}

function quietSentence(curfew) {
  if (!curfew.enabled) return "Quiet hours are off. Yarbo can run at any time.";
  if (!quietBands(curfew).length) return "Set a start and end time.";
  return `No activity between ${time12(curfew.start)} and ${time12(curfew.end)}.`;
}

function quietCard() {
  const p = state.payload;
  const stored = p.curfew || {};
  const curfew = {enabled: !!stored.enabled, start: stored.start || "21:00", end: stored.end || "08:00"};
  const parts = [el("p", "sub", "Hours Yarbo must stay docked — no mowing, blowing, or snow clearing. This overrides everything above."),
                 el("p", "hint", "Yarbo will not start any job inside this window, and if quiet hours begin while it is out working, it returns to the dock and stays put.")];
  const on = toggleSwitch(curfew.enabled, (value) => {
    curfew.enabled = value;
    changed();
  }, "Quiet hours on");
  const from = el("input");
  from.type = "time";
  from.id = "quietFrom";
  from.value = curfew.start;
  const to = el("input");
  to.type = "time";
  to.id = "quietTo";
  to.value = curfew.end;
  const bar = el("div", "track quietbar");
  const sentence = el("p", "sub");
  function paint() {
    bar.replaceChildren();
    for (const [a, b] of quietBands(curfew)) {
      const band = el("span", "quiet");
      band.style.left = `${(a / 1440) * 100}%`;
      band.style.width = `${((b - a) / 1440) * 100}%`;
      bar.append(band);
    }
    sentence.textContent = quietSentence(curfew);
  }
  function changed() {
    curfew.start = from.value;
    curfew.end = to.value;
    state.busy = true;
    paint();
  }
  from.addEventListener("input", changed);
  to.addEventListener("input", changed);
  paint();
  const row = el("div", "row");
  const label = (text, input) => {
    const node = el("label", "field", text);
    node.append(input);
    return node;
  };
  row.append(on, el("span", "", "Quiet hours on"), label("From", from), label("To", to));
  const ticks = el("div", "week-hours quarters");
  for (const t of ["12a", "3a", "6a", "9a", "12p", "3p", "6p", "9p", "12a"]) ticks.append(el("span", "", t));
  parts.push(row, bar, ticks, sentence,
             button("Save quiet hours", "primary", () => act("settings", {curfew}, "Quiet hours saved.", "Failed")));
  return parts;
}

function activityCard() {
  const history = state.payload.history || [];
  if (!history.length) return [el("p", "sub", "Nothing has run yet. Events show up here as programs fire.")];
  const tone = {started: "accent", plan_done: "accent", resumed: "accent", finished: "good", curfew: "night",
                skipped: "warn", start_failed: "warn", suspended: "warn", lost: "bad"};
  return history.map((event) => {
    const row = el("div", "event");
    const at = new Date(event.ts);
    const when = Number.isNaN(at.getTime()) ? "" : `${SHORT_MONTHS[at.getMonth()]} ${at.getDate()} ${clock12(at.getHours() * 60 + at.getMinutes())}`;
    row.append(el("i", "dot " + (tone[event.type] || "")), el("span", "when", when), el("span", "", event.text));
    return row;
  });
}

// ---- editors ----

function openDialog(build) {
  const box = $("dialogBox");
  box.replaceChildren(...build());
  $("dialog").classList.remove("hidden");
}
function closeDialog() {
  $("dialog").classList.add("hidden");
  $("dialogBox").replaceChildren();
  state.editor = null;
}
$("dialog").addEventListener("click", (event) => {
  if (event.target === $("dialog")) closeDialog();
});
document.addEventListener("keydown", (event) => {
  if (event.key === "Escape" && state.editor) closeDialog();
});

function dayPicker(work, onChange) {
  const wrap = el("div", "daypick");
  for (const d of SHOWN_ORDER) {
    const b = button(DAY_LETTERS[d], work.days.includes(d) ? "day on" : "day", () => {
      work.days = work.days.includes(d) ? work.days.filter((x) => x !== d) : work.days.concat([d]).sort();
      b.className = work.days.includes(d) ? "day on" : "day";
      onChange();
    });
    b.setAttribute("aria-label", LONG_DAYS[d]);
    wrap.append(b);
  }
  return wrap;
}

function field(labelText, input) {
  const node = el("label", "field", labelText);
  node.append(input);
  return node;
}
function textInput(id, value, type) {
  const input = el("input");
  input.type = type || "text";
  input.id = id;
  input.value = value;
  return input;
}

function todayIso() {
  return isoDate(dateOf(new Date()));
}

function programEditor(program) {
  const p = state.payload;
  const work = program
      ? {id: program.id, name: program.name, start: program.start, days: (program.days || []).slice(),
         plans: (program.plans || []).slice(), every: wholeNumber(program.every) || 0,
         anchor: program.anchor || todayIso(), enabled: program.enabled}
      : {name: "", start: "09:00", days: NEW_DAYS.slice(), plans: [], every: 0, anchor: todayIso(), enabled: true};
  state.editor = work;
  openDialog(() => {
    const name = textInput("programName", work.name);
    name.maxLength = 60;
    const start = textInput("programStart", work.start, "time");
    const mode = el("select");
    mode.id = "programMode";
    mode.append(new Option("On chosen days", "days"), new Option("Every so many days", "every"));
    mode.value = work.every ? "every" : "days";
    const days = dayPicker(work, review);
    const every = el("select");
    for (const n of EVERY_CHOICES) every.append(new Option(n === 1 ? "day" : `${n} days`, String(n)));
    every.value = String(work.every || 2);
    const anchor = textInput("programAnchor", work.anchor, "date");
    const intervalBox = el("div", "interval-box");
    intervalBox.append(field("Run every", every), field("starting", anchor),
                       el("p", "hint", "The count runs from that date like a sprinkler timer; a run that is prevented is missed, not moved."));
    const mixNote = el("p", "banner warn hidden");
    const pool = el("div", "pool");
    const chain = el("ol", "chain");
    const reviewLine = el("p", "review");
    const error = el("p", "err");
    function drawPool() {
      pool.replaceChildren();
      if (!(p.plans || []).length) pool.append(el("p", "sub", "No plans found. Build one in the Yarbo app first."));
      for (const plan of p.plans || []) {
        const areas = (plan.areaIds || []).length;
        pool.append(button(`+ ${plan.name || "Plan " + plan.id} ${areas}z`, "chip plain", () => {
          work.plans.push(plan.id);
          drawChain();
          review();
        }));
      }
    }
    function drawChain() {
      chain.replaceChildren();
      if (!work.plans.length) {
        chain.append(el("li", "sub", "Click areas on the left to add them."), el("li", "hint", "Drag to reorder."));
        return;
      }
      work.plans.forEach((id, index) => {
        const item = el("li", "link");
        item.draggable = true;
        item.dataset.index = index;
        item.append(el("span", "", `${index + 1}. ${planName(id)}`), button("\u00d7", "", () => {
          work.plans.splice(index, 1);
          drawChain();
          review();
        }));
        item.addEventListener("dragstart", (event) => event.dataTransfer.setData("text/plain", String(index)));
        item.addEventListener("dragover", (event) => event.preventDefault());
        item.addEventListener("drop", (event) => {
          event.preventDefault();
          const from = Number(event.dataTransfer.getData("text/plain"));
          const moved = work.plans.splice(from, 1)[0];
          work.plans.splice(index, 0, moved);
          drawChain();
          review();
        });
        chain.append(item);
      });
    }
    function review() {
      work.name = name.value;
      work.start = start.value;
      work.every = mode.value === "every" ? Number(every.value) : 0;
      work.anchor = anchor.value || todayIso();
      days.classList.toggle("hidden", !!work.every);
      intervalBox.classList.toggle("hidden", !work.every);
      const weekdayOthers = (p.programs || []).filter((o) => o.enabled && o.id !== work.id && !(wholeNumber(o.every) || 0));
      mixNote.classList.toggle("hidden", !(work.every && weekdayOthers.length));
      mixNote.textContent = "Worth knowing. Mixing interval and weekday programs on one robot is not recommended unless " +
          "you plan the times: they meet every so often and only one can run. Corvale refuses to save a schedule it " +
          "can see will clash" + (weekdayOthers.length === 1 ? ` with “${weekdayOthers[0].name}”.` : ` with your ${weekdayOthers.length} weekday programs.`);
      reviewLine.classList.remove("warn");
      if (!work.plans.length || (!work.every && !work.days.length)) {
        reviewLine.textContent = work.every ? "Pick at least one area." : "Pick at least one day and one area.";
        return;
      }
      const names = work.plans.map((id) => planName(id)).join(" \u2192 ");
      let text;
      if (work.every) {
        const anchorDate = parseDate(work.anchor) || dateOf(new Date());
        const today = dateOf(new Date());
        let first = anchorDate;
        while (dayNumber(first) < dayNumber(today)) first = plusDays(first, work.every);
        const next = [0, 1, 2, 3].map((k) => plusDays(first, k * work.every))
            .map((d) => `${SHORT_MONTHS[d.m - 1]} ${d.d}`).join(", ");
        text = `Runs ${everyText(work.every)} at ${time12(work.start)} — Next: ${next}… ${names}, back to back.`;
      } else {
        text = `Runs ${daysText(work.days)} at ${time12(work.start)}: ${names}, back to back.`;
      }
      const minute = toMinutes(work.start);
      if (minute !== null && inQuietHours(minute, p.curfew)) {
        text += " ⚠ This start is inside your quiet hours, so it will never run. Move it earlier, or change quiet hours.";
        reviewLine.classList.add("warn");
      }
      reviewLine.textContent = text;
    }
    for (const input of [name, start, mode, every, anchor]) input.addEventListener("input", review);
    mode.addEventListener("change", review);
    drawPool();
    drawChain();
    review();
    const save = button("Save", "primary", async () => {
      review();
      if (!work.name.trim()) return (error.textContent = "Give the program a name.");
      if (!work.every && !work.days.length) return (error.textContent = "Choose at least one day.");
      if (!work.plans.length) return (error.textContent = "Add at least one area.");
      const body = {name: work.name, start: work.start, days: work.days, plans: work.plans, every: work.every,
                    anchor: work.every ? work.anchor : "", enabled: program ? work.enabled : true};
      if (program) body.id = program.id;
      const reply = await api("api/scheduler/program", body);
      if (reply && reply.ok) {
        closeDialog();
        adopt(reply);
        toast("Program saved.");
      } else if (reply && reply.conflict) {
        alert(reply.error);
      } else {
        toast((reply && reply.error) || "Could not save.", true);
      }
    });
    save.id = "programSave";
    const actions = el("div", "row");
    actions.append(save, button("Cancel", "", closeDialog));
    if (program) {
      actions.append(button("Delete", "danger", async () => {
        if (!confirm(`Delete "${program.name}"?`)) return;
        const reply = await api("api/scheduler/delete", {id: program.id});
        if (reply && reply.ok) {
          closeDialog();
          adopt(reply);
          toast("Program deleted.");
        }
      }));
    }
    const columns = el("div", "columns");
    const left = el("div", "");
    left.append(el("h3", "", "Areas to mow, in order"), pool);
    columns.append(left, chain);
    return [el("h2", "", program ? "Edit program" : "New program"),
            el("p", "sub", "A program starts your chosen areas at a set time on the days you pick."),
            field("Name", name), field("Start time", start), field("Repeat", mode), days, intervalBox, mixNote,
            columns, reviewLine, error, actions];
  });
}

// The no-go zones the map has, picked by ticking; a search narrows the list by name.
function zonePicker(work, onChange) {
  const p = state.payload;
  const wrap = el("div", "zonepick");
  const chosen = el("div", "chips");
  const search = textInput("zoneSearch", "");
  search.placeholder = "Search zones by name…";
  const list = el("div", "zonelist");
  function paint() {
    chosen.replaceChildren(...work.zones.map((id) => button(`${nameOf(id)} \u00d7`, "chip plain", () => {
      work.zones = work.zones.filter((z) => z !== id);
      paint();
      onChange();
    })));
    list.replaceChildren();
    const zones = p.noGoZones || [];
    if (!zones.length) {
      list.append(el("p", "sub", "No no-go zones on your map. Draw one in the map editor first."));
      return;
    }
    const needle = search.value.trim().toLowerCase();
    const shown = zones.filter((z) => !needle || String(z.name || "").toLowerCase().includes(needle));
    if (!shown.length) list.append(el("p", "sub", "No zones match."));
    for (const zone of shown) {
      const row = el("label", "zonerow");
      const tick = el("input");
      tick.type = "checkbox";
      tick.checked = work.zones.includes(zone.id);
      tick.addEventListener("change", () => {
        work.zones = tick.checked ? work.zones.concat([zone.id]) : work.zones.filter((z) => z !== zone.id);
        paint();
        onChange();
      });
      row.append(tick, el("span", "", zone.name || `Zone ${zone.id}`), el("span", "hint", zone.enable ? "on now" : "off now"));
      list.append(row);
    }
  }
  function nameOf(id) {
    const zone = (p.noGoZones || []).find((z) => z.id === id);
    return (zone && zone.name) || `Zone ${id}`;
  }
  search.addEventListener("input", paint);
  paint();
  wrap.append(chosen, search, list);
  wrap.nameOf = nameOf;
  return wrap;
}

function zoneEditor(rule) {
  const work = rule ? {name: rule.name, start: rule.start, end: rule.end, days: (rule.days || []).slice(), zones: (rule.zones || []).slice()}
                    : {name: "", start: "07:00", end: "19:00", days: NEW_DAYS.slice(), zones: []};
  state.editor = work;
  openDialog(() => {
    const name = textInput("zoneName", work.name);
    name.maxLength = 60;
    const start = textInput("zoneStart", work.start, "time");
    const end = textInput("zoneEnd", work.end, "time");
    const reviewLine = el("p", "review");
    const error = el("p", "err");
    const picker = zonePicker(work, review);
    function review() {
      work.name = name.value;
      work.start = start.value;
      work.end = end.value;
      reviewLine.textContent = !work.days.length || !work.zones.length
          ? "Pick at least one day and one no-go zone."
          : `On ${daysText(work.days)} from ${time12(work.start)} to ${time12(work.end)}, these zones are active: ` +
            `${work.zones.map(picker.nameOf).join(", ")}. Outside that window they turn off.`;
    }
    for (const input of [name, start, end]) input.addEventListener("input", review);
    const days = dayPicker(work, review);
    review();
    const save = button("Save", "primary", async () => {
      review();
      if (!work.name.trim()) return (error.textContent = "Give the zone schedule a name.");
      if (!work.days.length) return (error.textContent = "Choose at least one day.");
      if (!work.zones.length) return (error.textContent = "Pick at least one no-go zone.");
      const body = {name: work.name, start: work.start, end: work.end, days: work.days, zones: work.zones,
                    enabled: rule ? rule.enabled : true};
      if (rule) body.id = rule.id;
      const reply = await api("api/scheduler/zone", body);
      if (reply && reply.ok) {
        closeDialog();
        adopt(reply);
        toast("Zone schedule saved.");
      } else {
        toast((reply && reply.error) || "Could not save.", true);
      }
    });
    const actions = el("div", "row");
    actions.append(save, button("Cancel", "", closeDialog));
    return [el("h2", "", rule ? "Edit zone schedule" : "New zone schedule"),
            el("p", "sub", "Pick the no-go zones and the hours they should be active. Outside that window they turn themselves off."),
            field("Name", name), days, field("On at", start), field("Off at", end), picker, reviewLine, error, actions];
  });
}

function ruleEditor(rule) {
  const work = rule ? {name: rule.name, amount: typeof rule.amount_in === "number" ? rule.amount_in : 0.1,
                       days: wholeNumber(rule.dry_days) || 1, zones: (rule.zones || []).slice()}
                    : {name: "", amount: 0.1, days: 2, zones: []};
  state.editor = work;
  openDialog(() => {
    const name = textInput("ruleName", work.name);
    name.maxLength = 60;
    const amount = textInput("ruleAmount", fixedText(work.amount, 2), "number");
    amount.min = "0.01";
    amount.step = "0.01";
    const days = el("select");
    for (let n = 1; n <= 30; n += 1) days.append(new Option(plural(n, "day", "days"), String(n)));
    days.value = String(work.days);
    const reviewLine = el("p", "review");
    const error = el("p", "err");
    const picker = zonePicker(work, review);
    function review() {
      work.name = name.value;
      work.amount = Number(amount.value) || 0.1;
      work.days = Number(days.value) || 2;
      reviewLine.textContent = !work.zones.length ? "Pick at least one no-go zone."
          : `When rain reaches ${fixedText(work.amount, 2)}", these zones close: ${work.zones.map(picker.nameOf).join(", ")}. ` +
            `They reopen ${plural(work.days, "day", "days")} after the last rain.`;
    }
    for (const input of [name, amount, days]) input.addEventListener("input", review);
    review();
    const sentence = el("p", "");
    sentence.append("After ", amount, " inches of rain, keep the zones closed for ", days, " after the last rain.");
    const save = button("Save", "primary", async () => {
      review();
      if (!work.name.trim()) return (error.textContent = "Give the rule a name.");
      if (!work.zones.length) return (error.textContent = "Pick at least one no-go zone.");
      const body = {name: work.name, amountIn: Number(amount.value) || 0.1, dryDays: Number(days.value) || 2,
                    zones: work.zones, enabled: rule ? rule.enabled : true};
      if (rule) body.id = rule.id;
      const reply = await api("api/scheduler/condition", body);
      if (reply && reply.ok) {
        closeDialog();
        adopt(reply);
        toast("Weather rule saved.");
      } else {
        toast((reply && reply.error) || "Could not save.", true);
      }
    });
    const actions = el("div", "row");
    actions.append(save, button("Cancel", "", closeDialog));
    return [el("h2", "", rule ? "Edit weather rule" : "New weather rule"), field("Name", name), sentence, picker,
            reviewLine, error, actions];
  });
}

$("core").addEventListener("change", () => {
  state.core = $("core").value;
  load();
});

load();
every(() => {
  if (!refreshHeld()) return load();
  return null;
}, REFRESH_MS);
