// How the alert, readiness, trouble and weather parts of the map page word a reply: names,
// counts, how an alert reached the owner, the pins of the trouble spots, the readiness line
// and the weather pieces. Pure functions; the caller puts every text in as text.

// "1 alert kept", "3 alerts kept".
function counted(n, one, many) {
  return n === 1 ? "1 " + one : n + " " + many;
}

// An alert's name: the robot is named only when the service names it (several robots).
function alertName(alert) {
  const label = alert.label === null || alert.label === undefined ? "" : String(alert.label);
  return alert.robot ? alert.robot + " \u2014 " + label : label;
}

const CHANNEL_PHRASES = {
  email: "emailed you",
  ntfy: "sent to your phone",
  toast: "popped up on this computer",
  screen: "shown on the map",
};

const given = (value) => value !== null && value !== undefined && value !== "";

// How a kept alert reached the owner, from its delivery records: what worked, then what failed.
function deliveryText(delivered) {
  if (!Array.isArray(delivered) || !delivered.length) return "not recorded";
  const records = delivered.filter((d) => d && typeof d === "object");
  const worked = records.filter((d) => d.ok === true).map((d) => {
    const phrase = Object.hasOwn(CHANNEL_PHRASES, d.channel) ? CHANNEL_PHRASES[d.channel] : String(d.channel ?? "");
    return phrase + (given(d.detail) ? " (" + d.detail + ")" : "");
  });
  const failed = records.filter((d) => d.ok !== true).map((d) =>
    (given(d.channel) ? d.channel + " failed" : "a channel failed") + (given(d.detail) ? ": " + d.detail : ""));
  return [worked.join(", "), failed.join(", ")].filter(Boolean).join("; ");
}

// The severity words the page styles; anything else is drawn plain.
function severityClass(severity) {
  return severity === "critical" || severity === "warning" || severity === "info" ? severity : "";
}

// Each spot's pin, numbered within its group: "R1", "R2" … for RTK corrections, "G1" … for
// everything else (an older service sends no category).
function spotPins(spots) {
  let gps = 0;
  let rtk = 0;
  return spots.map((spot) => (spot && spot.category === "rtk" ? "R" + ++rtk : "G" + ++gps));
}

// The page's date window as the panels name it.
function windowLabel(data) {
  return data.rangeLabel ? String(data.rangeLabel) : "the selected period";
}

// The readiness line: {ready, settled, lead (bold), rest (plain)}. On a page of the whole
// record the share is the drawn grid's, the one its tile shows; in a date window, the reply's.
function readinessText(reply, data) {
  const grid = !data.filtered && Array.isArray(data.cells) && data.cells.length > 0;
  const settled = roundEven(100 * (grid ? settledShare(data.cells) : Number(reply.settledFraction) || 0));
  const days = Number(reply.days) || 0;
  const span = days + " day" + (days === 1 ? "" : "s");
  const across = data.filtered ? " (across everything recorded, not just " + windowLabel(data) + ")" : "";
  if (reply.ready) {
    return {ready: true, settled, lead: "Enough data to draw conclusions.",
      rest: " " + settled + "% of the yard has been covered three or more times, over " + span + across + "."};
  }
  const advice = Array.isArray(reply.advice) && given(reply.advice[0]) ? String(reply.advice[0]) : "";
  return {ready: false, settled, lead: "Building up: " + settled + "% of your yard covered three or more times",
    rest: ", over " + span + across + ". " + advice};
}

// The trouble card's note before its lists.
function troubleNote(hasSpots, minPasses, data) {
  const filter = data.filtered ? "Counted across the whole record, not just " + windowLabel(data) +
    " \u2014 this needs repeat visits to mean anything. " : "";
  if (hasSpots) {
    return filter + "Places the robot keeps having trouble with while it is working, grouped by what you would do " +
      "about them. Somewhere parked or idle is never counted, and neither is standing still with a good signal.";
  }
  const passes = given(minPasses) ? minPasses : 3;
  return filter + "Nothing to report. A place appears here only after going wrong on more than half of at least " +
    passes + " separate visits, so one bad afternoon never shows up \u2014 and a stall counts only when the robot " +
    "sat still with no fix for a sustained spell, not while it paused to turn or to plan.";
}

const isNumber = (value) => typeof value === "number" && Number.isFinite(value);
const nonZero = (value) => given(value) && Number(value) !== 0;

// The weather line's pieces in order, each {text, css}; none when there is nothing to show.
function weatherPieces(reading) {
  if (!reading || typeof reading !== "object" || reading.available !== true) return [];
  const pieces = [];
  if (isNumber(reading.temp)) pieces.push({text: reading.temp + "\u00b0" + (reading.tempUnit ?? ""), css: "strong"});
  if (isNumber(reading.feels)) pieces.push({text: "Feels " + reading.feels + "\u00b0", css: ""});
  if (given(reading.humidity)) pieces.push({text: reading.humidity + "% RH", css: ""});
  if (given(reading.wind)) pieces.push({text: "Wind " + reading.wind + " " + (reading.windUnit ?? ""), css: ""});
  if (nonZero(reading.uv)) pieces.push({text: "UV " + reading.uv, css: ""});
  if (nonZero(reading.rain)) {
    pieces.push({text: "Rain " + reading.rain + (reading.rainUnit === "in" ? '"' : " mm"), css: ""});
  }
  if (given(reading.attribution)) {
    pieces.push({text: reading.attribution + (reading.forecast ? " \u00b7 forecast" : ""), css: "quiet"});
  }
  return pieces;
}
