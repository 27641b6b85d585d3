// The error-code history: every fault episode in a sortable table, each with a "What
// happened?" view of the recording around its start, and the folding of the page's cards.

const FAULTS = {list: [], sort: {key: "started", direction: "desc"}};

function faultWhen(seconds) {
  return new Date(seconds * 1000).toLocaleString(undefined, {month: "short", day: "numeric", hour: "numeric",
    minute: "2-digit"});
}

function sortBy(key) {
  const column = FAULT_COLUMNS.find((c) => c.key === key);
  if (FAULTS.sort.key === key) FAULTS.sort.direction = FAULTS.sort.direction === "asc" ? "desc" : "asc";
  else FAULTS.sort = {key, direction: column.first};
  drawFaultTable();
}

function drawFaultTable() {
  const table = document.getElementById("faultTable");
  const head = element("tr");
  for (const column of FAULT_COLUMNS) {
    const mark = FAULTS.sort.key === column.key ? (FAULTS.sort.direction === "asc" ? " \u2191" : " \u2193") : "";
    const th = element("th", "sortable", column.title + mark);
    th.title = "Sort by " + column.title.toLowerCase();
    th.addEventListener("click", () => sortBy(column.key));
    head.appendChild(th);
  }
  head.appendChild(element("th"));
  const body = document.createElement("tbody");
  for (const fault of sortFaults(FAULTS.list, FAULTS.sort.key, FAULTS.sort.direction)) {
    const row = element("tr");
    const code = element("td");
    code.appendChild(element("b", "", fault.code === undefined || fault.code === null ? "" : String(fault.code)));
    const cleared = element("td");
    cleared.appendChild(element("span", "chip " + (fault.cleared ? "chip-ok" : "chip-grey"),
      fault.cleared ? "Yes" : "Not reported"));
    const asking = element("td");
    const button = element("button", "linkish", "What happened?");
    button.type = "button";
    button.addEventListener("click", () => toggleMoment(row, fault));
    asking.appendChild(button);
    row.append(element("td", "", typeof fault.started === "number" ? faultWhen(fault.started) : ""),
      element("td", "", fault.label || ""), code, element("td", "", faultLastedText(fault.seconds)), cleared, asking);
    body.appendChild(row);
  }
  const thead = document.createElement("thead");
  thead.appendChild(head);
  table.replaceChildren(thead, body);
}

const FINDING_CSS = {reported: "chip-bad", range: "chip-warn", change: "chip-grey"};

async function toggleMoment(row, fault) {
  const next = row.nextElementSibling;
  if (next && next.classList.contains("moment")) {
    next.remove();
    return;
  }
  const moment = element("tr", "moment");
  const cell = element("td", "", "Reading the recording\u2026");
  cell.colSpan = FAULT_COLUMNS.length + 1;
  moment.appendChild(cell);
  row.after(moment);
  const query = new URLSearchParams(location.search);
  query.set("at", String(fault.started));
  let answer;
  try {
    answer = await requestJson("api/moment?" + query.toString());
  } catch (error) {
    answer = null;
  }
  if (!answer || !answer.ok) {
    cell.textContent = "Could not read the recording for that moment.";
    return;
  }
  const reply = answer.data;
  if (reply.error) {
    cell.textContent = reply.error;
    return;
  }
  cell.replaceChildren(element("b", "", reply.summary || ""));
  for (const finding of reply.findings || []) {
    const line = element("div", "finding");
    line.append(element("span", "chip " + (FINDING_CSS[finding.kind] || "chip-grey"), finding.kind || ""), " ",
      element("b", "", typeof finding.at === "number" ? faultWhen(finding.at) : ""), " ", finding.what || "");
    cell.appendChild(line);
  }
  const window_ = reply.window || {};
  cell.appendChild(element("p", "note", "Read " + reply.samples + " readings from " + roundEven(Number(window_.before) || 0) +
    "s before to " + roundEven(Number(window_.after) || 0) + "s after. Corvale reports what was unusual, not why \u2014 " +
    "it has no table of Yarbo's error codes and will not invent one."));
}

async function loadFaults() {
  if (!servedPage()) return;
  const note = document.getElementById("faultNote");
  let answer;
  try {
    answer = await requestJson("api/faults" + location.search);
  } catch (error) {
    answer = null;
  }
  if (!answer || !answer.ok) {
    note.textContent = "Could not read the fault history.";
    showIf("faultCard", true);
    return;
  }
  const reply = answer.data;
  showIf("faultCard", true);
  if (reply.error) {
    note.textContent = reply.error;
    return;
  }
  FAULTS.list = Array.isArray(reply.faults) ? reply.faults : [];
  note.classList.remove("bad-text");
  if (!FAULTS.list.length) {
    note.textContent = reply.readings ? "No faults reported in anything recorded so far." : "No fault readings recorded yet.";
    document.getElementById("faultTable").replaceChildren();
    showIf("faultSortHint", false);
    return;
  }
  const active = (reply.summary && reply.summary.active) || 0;
  note.textContent = (FAULTS.list.length === 1 ? "1 fault" : FAULTS.list.length + " faults") +
    (active > 0 ? ", " + active + " happening now" : "");
  note.classList.toggle("bad-text", active > 0);
  drawFaultTable();
  showIf("faultSortHint", true);
}

const FOLDABLE = [["trouble", "Trouble spots"], ["health", "Health"], ["battery", "Battery"], ["faults", "Error codes"],
  ["table", "Table"]];
const CARD_OF = {trouble: "troubleCard", health: "healthCard", battery: "batteryCard", faults: "faultCard",
  table: "tableCard"};

function foldedKeys() {
  try {
    const list = JSON.parse(pageStore.get("corvale-home-folded") || "[]");
    return Array.isArray(list) ? list : [];
  } catch (error) {
    return [];
  }
}

function setFolded(key, label, folded) {
  const card = document.getElementById(CARD_OF[key]);
  if (!card || !card.foldParts) return;
  const {head, toggle, summary, body} = card.foldParts;
  card.classList.toggle("folded", folded);
  body.classList.toggle("hidden", folded);
  toggle.setAttribute("aria-label", (folded ? "Show " : "Hide ") + label);
  toggle.setAttribute("aria-expanded", String(!folded));
  const source = head.querySelector("[id$='Note'], [id$='Age']");
  summary.textContent = folded ? (source && source.textContent) || label : "";
  const keys = foldedKeys().filter((k) => k !== key);
  if (folded) keys.push(key);
  pageStore.set("corvale-home-folded", JSON.stringify(keys));
}

function unfoldCard(name) {
  const key = name === "faults" ? "faults" : name;
  const card = document.getElementById(CARD_OF[key]);
  if (card && card.classList.contains("folded")) setFolded(key, FOLDABLE.find((f) => f[0] === key)[1], false);
}

function makeFoldable() {
  const folded = foldedKeys();
  for (const [key, label] of FOLDABLE) {
    const card = document.getElementById(CARD_OF[key]);
    if (!card || card.foldParts) continue;
    let head = card.querySelector(".card-head");
    if (!head) {
      head = element("div", "card-head");
      const heading = card.querySelector("h2");
      card.insertBefore(head, heading);
      head.appendChild(heading);
    }
    const body = element("div", "fold-body");
    while (head.nextSibling) body.appendChild(head.nextSibling);
    card.appendChild(body);
    const toggle = element("button", "fold-toggle", "\u25be");
    toggle.type = "button";
    const summary = element("span", "fold-summary");
    head.prepend(toggle);
    head.appendChild(summary);
    card.foldParts = {head, toggle, summary, body};
    const flip = () => setFolded(key, label, !card.classList.contains("folded"));
    toggle.addEventListener("click", (event) => {
      event.stopPropagation();
      flip();
    });
    head.addEventListener("click", (event) => {
      if (event.target.closest("button, a, input, select, label")) return;
      flip();
    });
    if (folded.includes(key)) setFolded(key, label, true);
    else setFolded(key, label, false);
  }
}

async function startFaults() {
  await loadFaults();
  makeFoldable();
}
