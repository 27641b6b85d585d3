// The plans page's counted words and times: pure functions, shared by the page and its tests.

// "1 plan", "3 plans": the count in front of the singular or plural words.
function counted(n, one, many) {
  return n + " " + (n === 1 ? one : many);
}

// How long ago an epoch time (seconds) was, from `now` (seconds).
function ageText(at, now) {
  if (typeof at !== "number" || !Number.isFinite(at) || at <= 0) return "never";
  const seconds = Math.max(0, now - at);
  if (seconds < 90) return "just now";
  if (seconds < 90 * 60) return counted(roundEven(seconds / 60), "minute", "minutes") + " ago";
  if (seconds < 36 * 3600) return counted(roundEven(seconds / 3600), "hour", "hours") + " ago";
  return counted(roundEven(seconds / 86400), "day", "days") + " ago";
}

// A plan's zone count: "1 zone", "3 zones", "no zones".
function zoneCount(ids) {
  const n = Array.isArray(ids) ? ids.length : 0;
  return n === 0 ? "no zones" : counted(n, "zone", "zones");
}

// The editor's count line.
function chosenLine(n) {
  return n === 0 ? "Pick at least one area." : counted(n, "area chosen", "areas chosen");
}

// Time left of a job: "{m} min" under an hour, else "{h} h {m} min".
function leftText(seconds) {
  const minutes = Math.max(0, roundEven(seconds / 60));
  if (minutes < 60) return minutes + " min";
  return Math.floor(minutes / 60) + " h " + (minutes % 60) + " min";
}

// The first line of the backup card when plans are gone.
function missingLine(gone, had, now) {
  return counted(gone, "plan is", "plans are") + " missing from your Yarbo. It had " + had + " and now has " + now + ".";
}

// Whether the robot gave the list this time, else when the kept list was read.
function backedUpLine(reply, when) {
  if (reply.answered === false) {
    return "Your Yarbo did not answer, so this is the list read at " + when + ".";
  }
  if (reply.unchanged) {
    return "Your " + counted(reply.count, "plan", "plans") + (reply.count === 1 ? " was" : " were") +
      " already saved \u2014 nothing had changed.";
  }
  return counted(reply.count, "plan", "plans") + " saved to this computer.";
}

// The confirmation before a restore.
function restoreQuestion(count, name) {
  return "Write " + counted(count, "plan", "plans") + " back to the Yarbo" + (name ? ' from "' + name + '"' : "") +
    "? Plans already on the Yarbo are left alone. Only missing ones are written, each under the number it had, " +
    "so your schedules keep working.";
}

// The line after a restore, from the reply's verification.
function restoredLine(verify) {
  const bad = (verify.missing || []).length + (verify.wrong || []).length;
  if (verify.complete) return counted((verify.ok || []).length, "plan is", "plans are") + " back on the Yarbo.";
  return "Restored, but " + bad + " did not land. Try again, or check the Yarbo is awake.";
}

// The running card is shown only while the machine is at work.
const ACTIVE_STATES = ["mowing", "blowing", "snow blowing", "patrolling", "working", "travelling", "planning route",
  "paused"];
function isActive(state) {
  return ACTIVE_STATES.includes(state);
}
