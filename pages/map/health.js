// The health panel (the robot's state from its newest snapshot) with its one-line summary in
// the live bar, and the two panel buttons. Every value from a reply goes in as text.

const HEALTH_SECTIONS = [
  ["machine", "Machine state"],
  ["ranges", "Obstacle sensors"],
  ["corrections", "Correction stream"],
  ["computer", "Robot computer"],
  ["connectivity", "Connectivity"],
  ["charging", "Charging"],
  ["inventory", "Firmware and hardware"],
];

// A panel opens when its key was never set, is "1", or the page asks for it by `panel`.
function panelOpenAtLoad(name) {
  if (new URLSearchParams(location.search).get("panel") === name) return true;
  const stored = pageStore.get("corvale-panel-" + name);
  return stored === null || stored === "1";
}

function healthValueText(value) {
  if (typeof value === "number" && Number.isFinite(value)) {
    return Number.isInteger(value) ? groupedText(value) : fixedText(value, 1);
  }
  return value === null || value === undefined ? "" : String(value);
}

function chip(label, ok) {
  const node = element("span", "chip " + (ok === true ? "chip-ok" : ok === false ? "chip-bad" : "chip-grey"));
  node.append(element("i", "chip-dot"), document.createTextNode(label));
  return node;
}

function healthSection(title, rows, css) {
  const box = element("div", "hsec" + (css ? " " + css : ""));
  box.appendChild(element("h3", "", title));
  const list = element("dl");
  for (const [label, entry] of Object.entries(rows || {})) {
    const value = entry && typeof entry === "object" && "value" in entry ? entry.value : entry;
    list.append(element("dt", "", label), element("dd", "", healthValueText(value)));
  }
  box.appendChild(list);
  return box;
}

function drawHealth(health) {
  const age = health.snapshotAgeS;
  document.getElementById("healthAge").textContent =
    typeof age === "number" ? "last snapshot " + roundEven(age / 60) + " min ago" : "no snapshot yet";
  const body = document.getElementById("healthBody");
  const chips = element("div", "chips");
  for (const entry of [...(health.faults || []), ...(health.links || [])]) chips.appendChild(chip(entry.label, entry.ok));
  const sentence = element("p", "note", health.allClear ? "No faults reported." :
    "The robot is reporting a fault \u2014 see the red items above.");
  const grid = element("div", "hgrid");
  for (const [key, title] of HEALTH_SECTIONS) {
    const section = healthSection(title, health[key], key === "inventory" ? "wide" : "");
    if (key === "connectivity") {
      const services = element("div", "chips");
      for (const service of health.services || []) services.appendChild(chip(service.label, service.ok));
      section.appendChild(services);
    }
    grid.appendChild(section);
  }
  body.replaceChildren(chips, sentence, grid);
}

async function loadHealth() {
  if (!servedPage()) return;
  try {
    const reply = await requestJson("api/health" + location.search);
    if (!reply.ok) throw new Error("HTTP " + reply.status);
    drawHealth(reply.data);
  } catch (error) {
    document.getElementById("healthBody").replaceChildren(
      element("p", "note", "Could not read health: " + (error.message || error)));
  }
}

// The live bar's line: the failing entries in bold red, or "· no faults" and the activity.
async function pollHealthSummary() {
  if (!servedPage()) return;
  let reply;
  try {
    reply = await requestJson("api/health" + location.search);
  } catch (error) {
    return;
  }
  if (!reply.ok) return;
  const health = reply.data;
  const failing = [...(health.faults || []), ...(health.links || [])].filter((entry) => entry.ok === false);
  const line = document.getElementById("healthSummary");
  if (failing.length) {
    line.replaceChildren(element("b", "bad-text", failing.length + (failing.length === 1 ? " fault: " : " faults: ")),
      document.createTextNode(failing.map((entry) => entry.label).join(", ")));
    return;
  }
  const activity = health.machine && health.machine.Activity;
  const value = activity && typeof activity === "object" ? activity.value : activity;
  line.textContent = "\u00b7 no faults" + (value ? " \u00b7 " + value : "");
}

function setPanel(name, open) {
  const card = document.getElementById(name + "Card");
  card.classList.toggle("hidden", !open);
  const id = "toggle" + name[0].toUpperCase() + name.slice(1);
  pressed(id, open);
  if (!open) return;
  if (typeof unfoldCard === "function") unfoldCard(name);
  if (name === "health") loadHealth();
  if (name === "battery") loadBattery();
}

function wirePanels() {
  for (const name of ["health", "battery"]) {
    const id = "toggle" + name[0].toUpperCase() + name.slice(1);
    document.getElementById(id).addEventListener("click", () => {
      const open = document.getElementById(name + "Card").classList.contains("hidden");
      pageStore.set("corvale-panel-" + name, open ? "1" : "0");
      setPanel(name, open);
    });
    setPanel(name, panelOpenAtLoad(name));
  }
  every(pollHealthSummary, 30000);
  pollHealthSummary();
}
