// The move page's behaviour: the preview tiles, the code input (none in a build without the
// hosted edition), and one poll of the move's state that repeats only while a move runs.
// Paths are relative to the page.
const TILE_ORDER = [
  ["samples", "readings"],
  ["maps", "map snapshots"],
  ["daily_summary", "daily summaries"],
  ["alerts", "alerts"],
  ["raw_messages", "plan messages"],
  ["plan_paths", "saved paths"],
];
const POLL_MS = 1500;
const POLL_AFTER_FAILURE_MS = 4000;
const MOVING_STAGES = ["sending", "waiting", "finishing"];

// What the owner typed as a code: upper case, letters and digits only, at most eight, with a
// dash after the fourth.
function formatCode(text) {
  const kept = String(text).toUpperCase().replace(/[^A-Z0-9]/g, "").slice(0, 8);
  return kept.length > 4 ? kept.slice(0, 4) + "-" + kept.slice(4) : kept;
}

// Tiles of the counts above 0, in TILE_ORDER; empty text when there are none.
function tilesHtml(counts) {
  return TILE_ORDER.filter(([key]) => Number(counts && counts[key]) > 0)
    .map(([key, label]) => `<div class="stat"><b>${groupedText(Number(counts[key]))}</b><span>${label}</span></div>`)
    .join("");
}

// The bar's width in per cent: rows written over rows expected, at most 99; 8 before the total is known.
function barPercent(sent, of) {
  if (!(Number(of) > 0)) return 8;
  return Math.min(99, (100 * Number(sent || 0)) / Number(of));
}

function stageText(stage) {
  if (stage === "finishing") return "Setting up your yard on Corvale Anywhere";
  if (stage === "waiting") return "Waiting for the connection";
  return "Sending";
}

function progressText(state) {
  if (state.stage === "starting" || !(Number(state.of) > 0)) return "Starting";
  return `${groupedText(Number(state.sent || 0))} of about ${groupedText(Number(state.of))} rows, part ${state.parts}`;
}

function movedText(state) {
  const robots = (state.handedOverSerials || []).join(", ") || "this yard";
  const at = Number(state.handedOverAt) > 0 ? new Date(Number(state.handedOverAt) * 1000).toLocaleDateString() : "";
  return at ? `Moved ${robots} on ${at}.` : `Moved ${robots}.`;
}

function show(id, visible) {
  document.getElementById(id).classList.toggle("hidden", !visible);
}

function text(id, value) {
  document.getElementById(id).textContent = value;
}

function renderState(state) {
  const running = Boolean(state.running);
  const done = Boolean(state.done);
  show("codeCard", !running && !done);
  show("progressCard", running || MOVING_STAGES.includes(state.stage));
  show("doneCard", done);
  show("handedCard", Boolean(state.handedOver) && !running && !done);
  text("stageText", stageText(state.stage));
  document.getElementById("bar").style.width = barPercent(state.sent, state.of) + "%";
  text("progressText", progressText(state));
  text("codeError", state.error || "");
  if (done) {
    document.getElementById("doneTiles").innerHTML = tilesHtml(state.rows);
    const stood = state.stood_down || {};
    text("schedulingNote", stood.scheduling ? "Scheduling on this computer was switched off." :
      "Scheduling was already off on this computer.");
  }
  text("doneSaveError", state.save_error || "");
  text("handedSaveError", state.save_error || "");
  text("movedText", movedText(state));
  return running;
}

let pollTimer = null;

function pollLater(ms) {
  clearTimeout(pollTimer);
  pollTimer = setTimeout(pollState, ms);
}

async function pollState() {
  try {
    const answer = await requestJson("api/move/state");
    if (!answer.ok) throw new Error("state " + answer.status);
    if (renderState(answer.data)) pollLater(POLL_MS);
  } catch (error) {
    pollLater(POLL_AFTER_FAILURE_MS);
  }
}

async function loadPreview() {
  const lead = document.getElementById("whatLead");
  try {
    const answer = await requestJson("api/move/preview");
    const preview = answer.data;
    if (!answer.ok || preview.error) throw new Error(preview.error || "preview " + answer.status);
    const tiles = tilesHtml(preview.counts);
    lead.textContent = `The last ${preview.days} days of your recording come with you. ` +
      (tiles ? "" : "nothing recorded yet");
    document.getElementById("tiles").innerHTML = tiles;
  } catch (error) {
    lead.textContent = "Could not read your yard.";
  }
}

async function startMove() {
  const button = document.getElementById("startBtn");
  button.disabled = true;
  text("codeError", "");
  try {
    const answer = await postJson("api/move/start", {code: document.getElementById("code").value});
    if (!answer.json) throw new Error("start " + answer.status);
    if (answer.data.error) text("codeError", answer.data.error);
  } catch (error) {
    text("codeError", "Corvale could not start the move.");
  } finally {
    button.disabled = false;
  }
  pollState();
}

async function takeBack() {
  try {
    await postJson("api/move/take-back", {});
  } finally {
    location.reload();
  }
}

function wirePage() {
  show("notInBuild", !ANYWHERE_IN_BUILD);
  show("codeSteps", ANYWHERE_IN_BUILD);
  const code = document.getElementById("code");
  code.addEventListener("input", () => {
    code.value = formatCode(code.value);
  });
  code.addEventListener("keydown", (event) => {
    if (event.key === "Enter") startMove();
  });
  document.getElementById("startBtn").addEventListener("click", startMove);
  document.getElementById("takeBackBtn").addEventListener("click", takeBack);
  loadPreview();
  pollState();
}

if (typeof document !== "undefined" && document.getElementById("code")) wirePage();
