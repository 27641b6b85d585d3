// The mowing-direction card's own reasoning, apart from drawing it: a stripe axis has two equal
// bearings 180° apart, so every axis is folded into 0..180 and shown northward first; areas
// within ALIGN_TOL of each other cut the same way. Pure functions over the payload's plain
// values and the survey's areas.

const ALIGN_TOL = 5;
const STEP_CHOICES = [0, 10, 15, 20, 30, 45, 90];

function foldAxis(x) {
  const r = ((Number(x) % 180) + 180) % 180;
  return r === 180 ? 0 : r;
}

// The two bearings of an axis, northward (the larger cosine; the smaller at 90 and 270) first.
function axisBearings(bearing) {
  const a = ((Math.round(Number(bearing)) % 360) + 360) % 360;
  const b = (a + 180) % 360;
  const ca = Math.round(Math.cos((a * Math.PI) / 180) * 1e9);
  const cb = Math.round(Math.cos((b * Math.PI) / 180) * 1e9);
  if (ca === cb) return a < b ? [a, b] : [b, a];
  return ca > cb ? [a, b] : [b, a];
}

// The compass bearing of an area's stripes from the survey, which gives them in the robot's
// frame as the card's heading is: turned by the north offset as the dial's bearing is; null for
// an area never mowed.
function surveyCompass(area, northOffset) {
  if (area.compass === null || area.compass === undefined) return null;
  return foldAxis(Number(area.compass) + (Number(northOffset) || 0));
}

function dialTexts(compass) {
  const [north, south] = axisBearings(compass);
  return {main: `${north}°`, other: `and ${south}° — same stripes`};
}

// The pending bearing of a pointer at (dx, dy) from the dial's centre, screen y down: 0 at
// north, clockwise, folded and to the whole degree.
function pointerBearing(dx, dy) {
  const degrees = (Math.atan2(dx, -dy) * 180) / Math.PI;
  return Math.round(foldAxis(degrees)) % 180;
}

function axisDistance(a, b) {
  const d = Math.abs(a - b) % 180;
  return Math.min(d, 180 - d);
}

// How many directions the sorted axes spread across: one per gap wider than ALIGN_TOL, the
// wrap from the last back round to the first included; none when there are no axes.
function clusterCount(axes) {
  const sorted = axes.map(foldAxis).sort((x, y) => x - y);
  if (!sorted.length) return 0;
  let wide = 0;
  for (let i = 1; i < sorted.length; i++) if (sorted[i] - sorted[i - 1] > ALIGN_TOL) wide++;
  if (sorted[0] + 180 - sorted[sorted.length - 1] > ALIGN_TOL) wide++;
  return Math.max(wide, 1);
}

// The survey's areas taking part: the pending set, else the saved list, an empty one meaning all.
function areasInPlay(surveyAreas, saved, pending) {
  const chosen = pending || saved || [];
  if (!pending && !chosen.length) return surveyAreas.slice();
  const ids = new Set(chosen.map(Number));
  return surveyAreas.filter((a) => ids.has(Number(a.id)));
}

// The alignment verdict of the areas in play: {banner, leads, clusters, uncalibrated}.
function alignment(inPlay, masterId) {
  const known = inPlay.filter((a) => a.compass !== null && a.compass !== undefined);
  const followers = known.filter((a) => Number(a.id) !== Number(masterId)).map((a) => foldAxis(a.compass))
                         .sort((x, y) => x - y);
  const master = known.find((a) => Number(a.id) === Number(masterId));
  const leads = !!master && followers.length > 0 && axisDistance(foldAxis(master.compass), followers[0]) > ALIGN_TOL;
  const clusters = clusterCount(followers);
  let banner;
  if (!inPlay.length) banner = "No areas chosen. Tick the ones you want cut in the same direction.";
  else if (clusters <= 1) {
    banner = "The areas you chose are cutting the same way." +
             (leads ? " The master area leads by one step, which is expected." : "");
  } else {
    banner = `Not lined up. The areas you have chosen are spread across ${clusters} different directions. ` +
             "Save to point them all one way.";
  }
  const waiting = inPlay.filter((a) => a.compass === null || a.compass === undefined);
  let uncalibrated = "";
  if (waiting.length === 1) {
    uncalibrated = `${waiting[0].name} hasn't mowed yet. It lines up on its own the first time the robot mows it on ` +
                   "the normal schedule. Nothing for you to do.";
  } else if (waiting.length > 1) {
    uncalibrated = `${waiting.length} chosen zones haven't mowed yet (${waiting.map((a) => a.name).join(", ")}). ` +
                   "Each lines up on its own the first time the robot mows it. Nothing for you to do.";
  }
  return {banner, leads, clusters, uncalibrated};
}

function stepNote(step, masterName) {
  if (!Number(step)) return "The direction stays exactly where you set it, for good. Nothing rotates.";
  const who = masterName || "the master area";
  return `Only ${who} moves the direction on. Each time it finishes a run the whole property turns ${step}°, and ` +
         `every other area keeps cutting at the angle ${who} last cut — even days later. A full circuit takes ` +
         `${Math.round(180 / Number(step))} of its runs.`;
}

function masterNote(masterId) {
  return Number(masterId)
      ? "Its current direction is the one the whole property uses. Change the master and everything re-points to " +
        "match that area."
      : "Pick the area whose direction you want the rest of the lawn to copy. Its angle becomes the starting point.";
}

// Where the rotation stands; "" when it is not shown (off, or no compass yet).
function rotationSentence(card, masterName) {
  if (!card.enabled || card.compass === null || card.compass === undefined) return "";
  if (!Number(card.masterArea)) {
    return "No master area chosen, so nothing moves the direction on. Every area just holds the angle you set.";
  }
  const who = masterName || "the master area";
  const now = axisBearings(card.compass)[0];
  const next = axisBearings(card.nextCompass === null || card.nextCompass === undefined ? card.compass
                                                                                        : card.nextCompass)[0];
  if (now === next) return `${who} has not run yet at this direction. When it does it cuts at ${next}°, and everything else follows.`;
  return `Every area is cutting at ${now}° — the angle ${who} last cut. When ${who} next finishes a run it cuts at ` +
         `${next}°` + (Number(card.step) ? " and the rest of the property moves to match." : ".");
}

function cardSummary(card) {
  if (card.withdrawn) return card.canRestore ? "withdrawn · restore pending" : "withdrawn";
  if (!card.enabled) return "off";
  let text = card.compass === null || card.compass === undefined ? "on" : `${Math.round(card.compass)}°`;
  const k = (card.areas || []).length;
  if (k) text += ` · ${k} area(s) in step`;
  return text;
}

function saveToast(reply, uncalibrated) {
  const sync = (reply && reply.sync) || {};
  if (sync.failed) return `${sync.failed} area(s) did not take the new direction.`;
  let text = sync.changed !== undefined ? `Direction saved — ${sync.changed} area(s) updated.` : "Direction saved.";
  if (uncalibrated === 1) text += " 1 zone will line up after its first mow.";
  else if (uncalibrated > 1) text += ` ${uncalibrated} zone(s) will line up after their first mow.`;
  return text;
}

function reapplyToast(sync) {
  sync = sync || {};
  if (typeof sync.blocked === "string") {
    return sync.blocked === "not enabled" ? "Turn mowing direction on first." : sync.blocked;
  }
  if (sync.error) return sync.error;
  if (sync.failed) return `${sync.failed} area(s) did not take it.`;
  return `Applied — ${sync.changed || 0} changed, ${sync.unchanged || 0} already right` +
         (sync.skipped ? `, ${sync.skipped} not calibrated yet.` : ".");
}

function restoreToast(restore) {
  restore = restore || {};
  if (typeof restore.skipped === "string") return {text: restore.skipped, bad: true};
  if (restore.error) return {text: restore.error, bad: true};
  if (restore.failed) return {text: `${restore.failed} area(s) could not be put back.`, bad: true};
  return {text: `${restore.restored || 0} area(s) restored. Mowing direction is off.`, bad: false};
}
