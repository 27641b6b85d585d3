// The sentences the settings sections build from what the service answered: ages, the
// broken-channel notice, the mail greeting line, the test results. Pure functions over their
// arguments (escapeText of shared/text.js for anything going into markup).

// "just now", "<m> min ago", "1 hour ago", "<h> hours ago", "<d> days ago"; halves go to the even
// neighbour, as every figure the service shows.
function ageText(seconds) {
  const minutes = roundEven(Math.max(0, Number(seconds) || 0) / 60);
  if (minutes < 1) return "just now";
  if (minutes < 60) return minutes + " min ago";
  const hours = roundEven(minutes / 60);
  if (hours < 48) return hours === 1 ? "1 hour ago" : hours + " hours ago";
  return roundEven(hours / 24) + " days ago";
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

// Why the secure address may not be kept up to date, or empty when it is.
function secureStaleText(trusted, state) {
  if (trusted === false) {
    return "Trusted certificate is switched off below, so this address is no longer being kept up to date. It still points wherever this computer was when it was last reported, which may not be here any more. Turn it back on and restart Corvale to start updating it again.";
  }
  if (state && state.ipError) return "This address is not being updated: " + state.ipError;
  if (state && state.certError) {
    return "The certificate for this address could not be renewed: " + state.certError +
      " The page still works, but your browser will warn until it succeeds.";
  }
  return "";
}

// Where Home Assistant reaches this computer's broker: the host of each LAN address, or a
// pattern when none is known.
function brokerHostsText(lanUrls) {
  const hosts = [];
  for (const url of lanUrls) {
    const found = /^[a-z]+:\/\/(\[[^\]]*\]|[^/:]+)/i.exec(String(url));
    if (found && !hosts.includes(found[1])) hosts.push(found[1]);
  }
  return hosts.length ? hosts.join(" or ") : "<this computer's address>";
}

// The Home Assistant bridge's line from GET api/ha-bridge: {text, tone, advice}, `now` in epoch
// seconds. A port another program holds says what to do about it.
function bridgeStateWords(state, now) {
  if (!state || !state.enabled) return {text: "The bridge is off.", tone: "", advice: ""};
  const error = state.error ? String(state.error) : "";
  if (state.running && state.brokerReachable) {
    const last = typeof state.lastPublish === "number" ? "; the robot's state was last published " + ageText(now - state.lastPublish) : "";
    return {text: "Running and connected to the broker" + last + ".", tone: "ok", advice: ""};
  }
  if (state.running && !error) return {text: "Running, and connecting to the broker…", tone: "", advice: ""};
  if (state.running) {
    return {text: "Running, but the broker cannot be reached" + (error ? ": " + error : "") + ". Corvale keeps trying.",
      tone: "bad", advice: state.ownBroker ? "Check the broker's address, port and login below." : ""};
  }
  if (state.portTaken) {
    return {text: "Not running: port " + state.port + " is taken by another program (" + error + ").", tone: "bad",
      advice: "That program is left running: it may be the MQTT broker your Home Assistant already uses. To use it, " +
        "choose \"A broker I already run\" with address 127.0.0.1, port " + state.port + " and a login of that broker; " +
        "or give Corvale's broker a free port."};
  }
  return {text: "Not running" + (error ? ": " + error : "."), tone: error ? "bad" : "", advice: ""};
}

// The index of the offered radar span nearest `km` (the first of equally near ones); -1 for none.
function nearestSpanIndex(spans, km) {
  let best = -1;
  for (let i = 0; i < spans.length; i += 1) {
    if (best < 0 || Math.abs(spans[i].km - km) < Math.abs(spans[best].km - km)) best = i;
  }
  return best;
}

// The wall's rotation as saved: a whole number of seconds from 3 to 600, 12 when not a number.
function rotationSeconds(text) {
  const trimmed = String(text === null || text === undefined ? "" : text).trim();
  const value = trimmed === "" ? NaN : Number(trimmed);
  if (!Number.isFinite(value)) return 12;
  return Math.min(600, Math.max(3, roundEven(value)));
}

// Where a television opens the wall, as markup: each LAN address followed by `wallPath`, or
// the pattern with the port when no address is known.
function wallAddressHtml(lanUrls, wallPath, port) {
  if (!lanUrls.length) return "<code>http://&lt;this computer&gt;:" + escapeText(port) + "/" + escapeText(wallPath) + "</code>";
  return lanUrls.map((url) => "<code>" + escapeText(url.replace(/\/?$/, "/") + wallPath) + "</code>").join(" or ");
}

// The kind an alarm file is sent as: its extension in lower case, "mp3" without one.
function audioKind(name) {
  const match = /\.([^./\\]+)$/.exec(String(name || ""));
  return match ? match[1].toLowerCase() : "mp3";
}

const NO_TEMPEST_READING = "No reading \u2014 check the Station ID and token, and that the station is online.";
const NO_PUBLIC_READING = "No reading \u2014 the service did not answer. Try again in a minute.";

const isGiven = (value) => value !== undefined && value !== null && value !== "";

// The line a weather test shows for one reading of `source`.
function weatherReadingLine(reading, source) {
  if (!reading || reading.available === false) {
    if (reading && reading.error) return String(reading.error);
    return source === "tempest" ? NO_TEMPEST_READING : NO_PUBLIC_READING;
  }
  const parts = [
    reading.temp + "\u00b0" + reading.tempUnit,
    "Feels " + reading.feels + "\u00b0",
    reading.humidity + "% RH",
    "Wind " + reading.wind + " " + reading.windUnit,
  ];
  if (isGiven(reading.uv)) parts.push("UV " + reading.uv);
  if (isGiven(reading.rain)) parts.push("Rain " + reading.rain + (reading.rainUnit === "in" ? '"' : " mm"));
  let line = (reading.stale ? "Stale reading \u2014 " : "") + parts.join("   ");
  if (reading.station) line += "   from " + reading.station;
  if (reading.forecast) line += "   (forecast, not measured)";
  if (reading.attribution) line += "   \u00b7  " + reading.attribution;
  return line;
}
