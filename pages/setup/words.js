// The sentences the settings sections build from what the service answered: ages, the
// broken-channel notice, the mail greeting line, the test results. Pure functions over their
// arguments (escapeText of shared/text.js for anything going into markup).

// "just now", "<m> min ago", "1 hour ago", "<h> hours ago", "<d> days ago".
function ageText(seconds) {
  const minutes = Math.round(Math.max(0, Number(seconds) || 0) / 60);
  if (minutes < 1) return "just now";
  if (minutes < 60) return minutes + " min ago";
  const hours = Math.round(minutes / 60);
  if (hours < 48) return hours === 1 ? "1 hour ago" : hours + " hours ago";
  return Math.round(hours / 24) + " days ago";
}

// The sub-line of one fault code, `now` in epoch seconds.
function codeSeenText(lastSeen, now) {
  if (typeof lastSeen !== "number" || !Number.isFinite(lastSeen)) return "Not reported since Corvale started watching";
  return "Last reported " + ageText(now - lastSeen);
}

const CHANNEL_NAMES = {email: "Email", ntfy: "Phone"};

// The notice for channels that stopped delivering, as markup; empty for none.
function brokenNoticeHtml(broken) {
  if (!Array.isArray(broken)) return "";
  return broken.map((entry) => {
    const name = CHANNEL_NAMES[entry.channel] || String(entry.channel || "");
    const detail = entry.detail ? " (" + escapeText(entry.detail) + ")" : "";
    return "<b>" + escapeText(name) + " alerts are not arriving.</b> The last " + escapeText(entry.misses) +
      " could not be sent" + detail + ". This channel is switched on, but nothing is getting through it.";
  }).join("<br>");
}

// The line under the mail greeting name; empty when no effective name is known.
function heloLineText(helo, effective) {
  if (!effective) return "";
  return String(helo || "").trim() !== ""
    ? "Announcing " + effective + "."
    : "Left blank, so this machine announces itself as " + effective + ".";
}

// The channel line after "Send a test".
function testResultsText(results) {
  if (!Array.isArray(results) || results.length === 0) return "No channels are switched on.";
  return results.map((r) => r.channel + ": " + (r.ok ? "sent" : "failed \u2014 " + (r.detail || "?"))).join("   ");
}

// What a refused answer says: its error or message, else `fallback`.
function refusalText(data, fallback) {
  const said = data && (data.error || data.message);
  return said ? String(said) : fallback;
}

