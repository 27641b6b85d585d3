// What the Software card shows for an update status, as pure functions of the status (and the
// source-check answer), so every way a status can read is tested without a page. The card's
// script (software.js) applies a view: `line` and `notes` are markup (undefined notes: leave
// them), `tone` a said-* colour, `show` the buttons to show or hide by id.

const UPDATE_BUTTONS = ["installBtn", "sourceBtn", "pkgBtn", "healBtn", "backBtn"];

// "Internal", "Testing" or "Stable" for the channel list's value.
function channelWord(channel) {
  if (channel === "internal") return "Internal";
  if (channel === "testing") return "Testing";
  return "Stable";
}

// The address as a link target only when it is http or https: a manifest's `javascript:` one
// would run in this page's origin.
function safeLinkUrl(url) {
  if (typeof url !== "string" || url.trim() === "") return null;
  let parsed;
  try {
    parsed = new URL(url.trim());
  } catch (error) {
    return null;
  }
  return parsed.protocol === "http:" || parsed.protocol === "https:" ? parsed.href : null;
}

function bold(text) {
  return "<b>" + escapeText(text) + "</b>";
}

function hidden(ids) {
  return Object.fromEntries(ids.map((id) => [id, false]));
}

// The view of a status; `justChecked` after a check or a channel change.
function updateView(status, justChecked, channel) {
  if (!status || status.enabled === false) return {line: "Update checks are switched off.", keepRest: true};
  if (status.notInThisBuild === true) {
    return {line: "Update checks are not available in this build.", notes: "",
      show: hidden(UPDATE_BUTTONS)};
  }
  const word = channelWord(channel);
  const current = status.current || "?";
  const show = hidden(["backBtn", "pkgBtn", "healBtn"]);
  if (!status.available && status.aheadOfChannel === true && status.channelVersion) {
    return {
      tone: "new",
      line: "You are on " + bold(current) + ", which is newer than the " + escapeText(word) +
        " channel, which is on " + bold(status.channelVersion) + ".",
      notes: "Switching channel does not move you back on its own \u2014 updates only ever go forwards. This installs the channel version over the top.",
      show: {...show, backBtn: status.canInstall !== false},
      backLabel: "Go back to " + status.channelVersion,
    };
  }
  if (status.available) {
    const news = "Corvale " + status.available + " is available.";
    if (status.canInstall === false) {
      return {tone: "new", line: "Version " + bold(status.available) + " is out.", show: {...show, installBtn: false},
        askSource: true};
    }
    const link = safeLinkUrl(status.url);
    return {
      tone: "new",
      line: bold(news) + " You are on " + escapeText(current) + ".",
      notes: link ? '<a href="' + escapeText(link) + '" target="_blank" rel="noopener">See what changed</a> before installing.' : "",
      show: {...show, installBtn: true},
    };
  }
  const quiet = {...show, installBtn: false, pkgBtn: false};
  if (status.checkedAt && !status.channelVersion) {
    return {
      tone: "bad",
      line: bold("Could not check for updates.") + " You are on " + escapeText(current) + ". The list of releases for the " +
        escapeText(word) + " channel could not be read, so this is not a report that you are up to date.",
      notes: "Usually the internet connection or a hiccup at our end. Corvale keeps trying once a day. Nothing else is affected: recording, alerts and schedules carry on.",
      show: quiet,
    };
  }
  return {
    tone: "ok",
    line: bold("No updates available.") + " You are on the current version, " + escapeText(current) + ".",
    notes: justChecked ? "Checked just now." : "Corvale checks once a day on its own.",
    show: quiet,
  };
}

const SOURCE_HAND_UPDATE = "To update it by hand: <span class=\"mono\">git pull</span> in the checkout, then " +
  "<span class=\"mono\">cmake --build build</span> and restart Corvale.";

// What the source-check answer adds to a status with a version available; first match wins.
function sourceCheckView(answer, status) {
  const said = escapeText(answer && answer.message ? answer.message : "");
  if (answer && answer.ok) {
    return {
      show: {sourceBtn: true},
      notes: answer.managed
        ? "This copy was installed from source. It can pull the new version and restart itself."
        : "This copy was installed from source. It can pull and install the new version, but you will have to restart it yourself.",
    };
  }
  if (status.platformBuildPublished === false) {
    return {
      show: {},
      notes: "The build for this computer is not out yet. Version " + escapeText(status.available) +
        " has been released, and the package for this platform is signed separately once it is ready. This will offer it as soon as it is published \u2014 nothing to do in the meantime.",
    };
  }
  if (status.isPackaged && status.canPackageInstall) {
    return {
      show: {pkgBtn: true},
      notes: status.bridgeManaged
        ? "Corvale will restart itself and come back on the new version. Your recordings and settings are kept."
        : "This copy was installed from a package. Corvale will download the new one, check it, and open the installer for you. Your recordings and settings are kept.",
    };
  }
  if (answer && answer.canHeal) return {show: {healBtn: true}, notes: said};
  return {show: {}, notes: status.isPackaged ? said : said + "  " + SOURCE_HAND_UPDATE};
}

// The source install's step list: one line per step, a failed step's output under it.
function stepLines(steps) {
  if (!Array.isArray(steps)) return "";
  return steps.map((step) => {
    const mark = (step.ok ? "\u2713 " : "\u2717 ") + escapeText(step.name);
    return !step.ok && step.output ? mark + "\n    " + escapeText(step.output) : mark;
  }).join("\n");
}

// The auto-update sub-line, and the line a change leaves.
function autoUpdateLine(on, channel) {
  return on ? "On. New " + channelWord(channel) + " builds install on their own." : "Off unless you turn it on.";
}

function autoUpdateSaved(on, channel) {
  return on
    ? "On. New " + channelWord(channel) + " builds install on their own, once the robot is not working."
    : "Off. You will be told when there is a new version, and nothing installs until you press the button.";
}

// Whether a package wait's report is new: `lastInstall.at` later than before the press.
function newerInstallReport(status, beforeAt) {
  const last = status && status.update && status.update.lastInstall;
  if (!last || typeof last.at !== "number") return null;
  return last.at > (Number(beforeAt) || 0) ? last : null;
}

// Whether a wait's status shows the new version running.
function versionChanged(status, from) {
  const current = status && status.update && status.update.current;
  return typeof current === "string" && current !== "" && current !== from;
}
