// The trouble card: the trouble spots grouped by what fixes them, the stalls on the way back to
// the dock and the obstructions that recur. Each reply also feeds the numbered markers of the
// map, which is redrawn only when a list really changed. Every text from a reply goes in as text.

const SPOT_GROUPS = [
  {rtk: false, title: "GPS reception",
    advice: "Sky view \u2014 trees, rooflines, walls. Answered by moving the route or clearing what is overhead."},
  {rtk: true, title: "RTK corrections",
    advice: "The correction stream, not the satellites. Answered at the base station, the radio link or the subscription."},
];

const listOf = (value) => (Array.isArray(value) ? value.filter((item) => item && typeof item === "object") : []);

// Opens the trouble card, unfolded, and brings it into view.
function showTroubleCard() {
  const card = document.getElementById("troubleCard");
  card.classList.remove("hidden");
  unfoldCard("trouble");
  scrollToView(card, "start");
}

// A count that opens the trouble card, by click or by Enter or Space.
function troubleOpener(node) {
  node.title = "Show the trouble spots";
  if (node.tagName !== "BUTTON") {
    node.setAttribute("role", "button");
    node.tabIndex = 0;
    node.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      showTroubleCard();
    });
  }
  node.addEventListener("click", showTroubleCard);
  return node;
}

// A row that takes the map to a place when clicked.
function placeRow(id, item, label) {
  const row = element("div", "spot-go");
  row.id = id;
  row.dataset.east = String(item.east);
  row.dataset.north = String(item.north);
  row.dataset.label = label;
  row.title = "Show this on the map";
  return row;
}

function spotRow(spot, index, pin) {
  const row = placeRow("row-sp" + index, spot, pin + " " + (spot.sentence ?? ""));
  const where = element("span", "spot-where");
  where.append(element("b", "", pin), " ", given(spot.area) ? String(spot.area) : "Unnamed area");
  row.append(where, element("span", "spot-sentence", spot.sentence ?? ""),
    element("span", "spot-count", (spot.badPasses ?? "") + "/" + (spot.passes ?? "")), element("span", "show", "Show"));
  return row;
}

function drawSpots(spots, pins) {
  const box = document.getElementById("troubleSpots");
  box.replaceChildren();
  for (const group of SPOT_GROUPS) {
    const members = spots.map((spot, i) => [spot, i]).filter(([spot]) => (spot.category === "rtk") === group.rtk);
    if (!members.length) continue;
    const section = element("div", "spot-group");
    const heading = element("h3", "", group.title + " ");
    heading.appendChild(troubleOpener(element("span", "count", counted(members.length, "spot", "spots"))));
    section.append(heading, element("p", "note", group.advice));
    for (const [spot, i] of members) section.appendChild(spotRow(spot, i, pins[i]));
    box.appendChild(section);
  }
}

function drawObstructions(obstructions, more) {
  const list = document.getElementById("obstructionList");
  list.replaceChildren();
  obstructions.forEach((item, i) => {
    const row = positioned(item) ? placeRow("row-bl" + i, item, item.sentence ?? "") : element("div", "");
    row.append(element("b", "", (i + 1) + ". Seen on " + (item.visits ?? "") + " visits"), " ",
      element("span", "spot-sentence", item.sentence ?? ""));
    if (positioned(item)) row.appendChild(element("span", "show", "Show"));
    list.appendChild(row);
  });
  const extra = Number(more) || 0;
  if (extra > 0) {
    list.appendChild(element("p", "note", extra + (extra === 1 ? " more spot was" : " more spots were") +
      " found but not marked \u2014 these are the ones seen most often."));
  }
  showIf("obstructionBlock", obstructions.length > 0);
}

function runWhen(seconds) {
  return typeof seconds === "number" ? new Date(seconds * 1000).toLocaleString() : "";
}

// The runs home, each stall numbered by its place among the stalls that have a position, as
// the map numbers them.
function drawHomeward(runs) {
  const list = document.getElementById("homewardList");
  list.replaceChildren();
  let numbered = 0;
  for (const run of runs) {
    const entry = element("div", "run");
    const figures = (value) => (typeof value === "number" ? fixedText(value, 1) : String(value ?? ""));
    const line = element("p", "");
    line.append(runWhen(run.ts) + " ",
      element("b", "", (run.distance ?? "") + " " + (run.unit ?? "") + " took " + figures(run.minutes) + " minutes"),
      (run.arrived ? " \u2014 got there eventually" : " \u2014 never made it") + ", averaging " + figures(run.rate) +
      " m/min.");
    entry.appendChild(line);
    for (const stall of listOf(run.stalls)) {
      if (!positioned(stall)) {
        entry.appendChild(element("div", "stall-line", stall.sentence ?? ""));
        continue;
      }
      const row = placeRow("row-hw" + numbered, stall, stall.sentence ?? "");
      numbered += 1;
      row.classList.add("stall-line");
      row.append(element("b", "", "S" + numbered + "."), " ", element("span", "spot-sentence", stall.sentence ?? ""),
        element("span", "show", "Show"));
      entry.appendChild(row);
    }
    list.appendChild(entry);
  }
  showIf("homewardBlock", runs.length > 0);
}

// The markers the map draws; true when any list changed.
function takeMarkers(spots, pins, runs, obstructions) {
  const place = (item) => ({east: item.east, north: item.north, sentence: item.sentence ?? ""});
  const next = {
    spots: spots.map((spot, i) => ({...place(spot), pin: pins[i]})),
    stalls: runs.flatMap((run) => listOf(run.stalls)).filter(positioned).map(place),
    obstructions: obstructions.map(place),
  };
  const changed = JSON.stringify(next) !== JSON.stringify({spots: VIEW.spots, stalls: VIEW.stalls,
    obstructions: VIEW.obstructions});
  Object.assign(VIEW, next);
  return changed;
}

function drawTrouble(reply) {
  const spots = listOf(reply.spots);
  const runs = listOf(reply.homeward);
  const obstructions = listOf(reply.obstructions);
  const pins = spotPins(spots);
  const changed = takeMarkers(spots, pins, runs, obstructions);
  document.getElementById("troubleNote").textContent = troubleNote(spots.length > 0, reply.minPasses, DATA);
  drawSpots(spots, pins);
  const badge = document.getElementById("troubleBadge");
  badge.textContent = counted(spots.length, "trouble spot", "trouble spots");
  badge.classList.toggle("hidden", !spots.length);
  drawHomeward(runs);
  drawObstructions(obstructions, reply.obstructionsMore);
  showIf("toggleTrouble", spots.length + VIEW.stalls.length + obstructions.length > 0);
  showIf("troubleCard", true);
  if (changed) drawMap();
}

async function pollTrouble() {
  if (!servedPage()) return;
  let reply;
  try {
    reply = await requestJson("api/trouble" + location.search);
  } catch (error) {
    return;  // the card and markers stay as drawn
  }
  if (reply.ok) drawTrouble(reply.data);
}

function startTrouble() {
  troubleOpener(document.getElementById("troubleBadge"));
  pollTrouble();
  every(pollTrouble, 300000);
}
