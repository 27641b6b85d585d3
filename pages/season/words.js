// The season page's rules and words: the height ladders of the two pickers, snapping a height
// to a rung, the next step, which zones count as cut at the step, the age of a cut and the
// counted sentences. Pure functions over the /api/season reply, shared by the page and its
// tests. Heights are inches everywhere; only the text shown follows the units.

const CM_PER_INCH = 2.54;
const INCH_STEP = 0.2;        // one step of the season in inches
const CM_STEP = 0.5;          // and in centimetres
// A cut this close to the step is a cut at the step; the slack keeps a decimal difference of
// just under 0.05 (3.55 against 3.6) under it in binary too.
const AT_STEP_WITHIN = 0.05 + 1e-9;
const SAME_WITHIN = 0.01;     // a picked height this close to the stored one changes nothing
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// "1 zone", "3 zones".
function counted(n, one, many) {
  return n + " " + (n === 1 ? one : many);
}

// A height in inches as the owner reads it: "3.5 in", or "8.9 cm" with `metric`.
function heightText(inches, metric) {
  return metric ? fixedText(inches * CM_PER_INCH, 1) + " cm" : fixedText(inches, 1) + " in";
}

// The rungs of both pickers, in inches, from the blade's range: every tenth of an inch, or for
// a metric owner the top, every half centimetre below it and the bottom, so a metric owner
// picks round centimetres rather than converted tenths. High to low for a season going down
// (`direction` -1), low to high going up.
function ladder(minInch, maxInch, metric, direction) {
  const rungs = [];
  if (!(maxInch >= minInch)) return rungs;
  if (!metric) {
    const count = Math.round((maxInch - minInch) * 10);
    for (let i = 0; i <= count; i++) rungs.push(roundEven(maxInch - i / 10, 1));
  } else {
    const topCm = maxInch * CM_PER_INCH;
    const bottomCm = minInch * CM_PER_INCH;
    rungs.push(roundEven(maxInch, 3));
    for (let cm = Math.floor(topCm / CM_STEP) * CM_STEP; cm > bottomCm + 0.05; cm -= CM_STEP) {
      if (cm < topCm - 0.001) rungs.push(roundEven(cm / CM_PER_INCH, 3));
    }
    rungs.push(roundEven(minInch, 3));
  }
  return direction > 0 ? rungs.reverse() : rungs;
}

// What a rung reads in a picker: its height, and " · low" below the caution line.
function rungLabel(inches, metric, cautionInch) {
  return heightText(inches, metric) + (inches < cautionInch ? " \u00b7 low" : "");
}

// The rung nearest a height (the first of two as near); the height itself when there are none.
function snap(height, rungs) {
  let best = null;
  for (const rung of rungs) {
    if (best === null || Math.abs(rung - height) < Math.abs(best - height)) best = rung;
  }
  return best === null ? height : best;
}

// The step after `step`: one step further in the season's direction, snapped, kept in range.
function nextStep(step, direction, metric, rungs, minInch, maxInch) {
  const moved = step + direction * (metric ? CM_STEP / CM_PER_INCH : INCH_STEP);
  return snap(Math.min(maxInch, Math.max(minInch, moved)), rungs);
}

// Whether two heights are the same choice.
function sameHeight(a, b) {
  return typeof a === "number" && typeof b === "number" && Math.abs(a - b) < SAME_WITHIN;
}

// What a picker's change sends, or null for nothing: an unreadable value, or one that is the
// stored height again. The start picker's blank choice (`blankSends` 0) clears a set start.
function pickedValue(text, stored, blankSends = null) {
  if (text === "" && blankSends !== null) return typeof stored === "number" ? blankSends : null;
  const value = Number(text);
  if (text === "" || !Number.isFinite(value)) return null;
  return sameHeight(value, stored) ? null : value;
}

// A zone is at the step when its LAST FINISHED CUT was at the step's height (what it is set to
// now is shown apart).
function atStep(zone, step) {
  return typeof step === "number" && step > 0 && typeof zone.cutAt === "number" &&
    Math.abs(zone.cutAt - step) < AT_STEP_WITHIN;
}

// The included zones split into done and to do at the step, the zones left out and the bar's
// whole per cent.
function tally(zones, step) {
  const included = zones.filter((zone) => zone.included);
  const done = included.filter((zone) => atStep(zone, step));
  const todo = included.filter((zone) => !atStep(zone, step));
  const percent = typeof step === "number" && step > 0 && included.length ?
    roundEven(100 * done.length / included.length) : 0;
  return {included, done, todo, leftOut: zones.length - included.length, percent};
}

// The line under the bar as parts: `bold`, then `text`, then `muted` (any may be empty).
function progressLine(reply, word) {
  const step = reply.step;
  if (typeof step !== "number" || step <= 0) {
    return {bold: "", text: "Pick the height you are working " + word +
      " to, and this will show you which zones have reached it.", muted: ""};
  }
  if (!reply.everRecorded) {
    return {bold: "", text: "Nothing has finished a cut yet. Corvale marks a zone once a mow covers " +
      wholePercent(reply.completeAt) + "% of it, so the first marks appear after your next mow.", muted: ""};
  }
  const counts = tally(reply.zones || [], step);
  let text = " cut at " + heightText(step, reply.metric) + ".";
  if (counts.todo.length) text += " " + counts.todo.length + " still to do.";
  return {
    bold: counts.done.length + " of " + counts.included.length + " zones",
    text,
    muted: counts.leftOut ? counted(counts.leftOut, "zone", "zones") + " not included." : "",
  };
}

function wholePercent(fraction) {
  return roundEven(100 * (typeof fraction === "number" ? fraction : 0));
}

// The labels of the three buttons.
function setLabel(n, height) {
  return n === 1 ? "Set the remaining zone to " + height : "Set the " + n + " remaining zones to " + height;
}
function nextLabel(height) {
  return "Start the next step (" + height + ")";
}
function restoreLabel(n, start) {
  if (n === 1) return "Put the zone back to " + (start || "where it started");
  return "Put all " + n + " zones back to " + (start || "where they started");
}

// A zone's "Last cut at" pill: {text, kind} with kind "none", "unknown", "good" or "todo".
function cutPill(zone, step, metric) {
  if (typeof zone.cutTs !== "number") return {text: "not cut yet", kind: "none"};
  if (typeof zone.cutAt !== "number") return {text: "height not recorded", kind: "unknown"};
  return {text: heightText(zone.cutAt, metric), kind: atStep(zone, step) ? "good" : "todo"};
}

// The last column of an included zone's row.
function zoneNote(zone, step, completeAt) {
  if (atStep(zone, step)) return "";
  if (typeof zone.peak === "number" && zone.peak < completeAt) return "stopped at " + wholePercent(zone.peak) + "%";
  return "still to do";
}

// The age of a cut at `ts` (seconds) seen at `now` (a Date), in calendar days between local
// midnights rather than elapsed hours: a cut last night is "yesterday" at breakfast.
function cutAge(ts, now) {
  if (typeof ts !== "number" || !Number.isFinite(ts)) return "";
  const at = new Date(ts * 1000);
  const midnight = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((midnight(now) - midnight(at)) / 86400000);
  const time = at.getHours() + ":" + String(at.getMinutes()).padStart(2, "0");
  if (days <= 0) return "today, " + time;
  if (days === 1) return "yesterday, " + time;
  if (days < 7) return days + " days ago";
  return MONTHS[at.getMonth()] + " " + at.getDate();
}

// The messages of the writes.
function settingLine(n) {
  return "Setting " + counted(n, "zone", "zones") + "...";
}
function setResult(reply) {
  const set = Array.isArray(reply.set) ? reply.set.length : 0;
  const failed = Array.isArray(reply.failed) ? reply.failed : [];
  if (!failed.length) return {text: counted(set, "zone", "zones") + " set.", bad: false};
  return {text: set + " set, " + failed.length + " would not take. " + (failed[0].error || ""), bad: true};
}
function restoreResult(reply) {
  const restored = Array.isArray(reply.restored) ? reply.restored.length : 0;
  const unknown = Array.isArray(reply.unknown) ? reply.unknown.length : 0;
  const failed = Array.isArray(reply.failed) ? reply.failed.length : 0;
  let text = counted(restored, "zone", "zones") + " put back.";
  if (unknown) text += " " + unknown + " had no starting height on record.";
  return {text, bad: failed > 0};
}
