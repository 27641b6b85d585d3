// What the Software card shows for each update status and source-check answer, as pure
// functions of them.
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript} = require("./page_script.js");

const view = loadPageScript(["shared/text.js", "setup/update_view.js"],
  ["updateView", "sourceCheckView", "channelWord", "safeLinkUrl", "stepLines", "autoUpdateLine", "autoUpdateSaved",
    "newerInstallReport", "versionChanged"], {URL});

const BASE = {enabled: true, current: "1.0.12", available: null, url: null, channelVersion: "1.0.12", checkedAt: 1700000000,
  aheadOfChannel: false, canInstall: true, isPackaged: false, canPackageInstall: false, bridgeManaged: false,
  platformBuildPublished: true};

test("each status paints its own line, colour, notes and buttons", () => {
  const cases = [
    {name: "no status", status: null, line: "Update checks are switched off.", keepRest: true},
    {name: "switched off", status: {...BASE, enabled: false}, line: "Update checks are switched off.", keepRest: true},
    {name: "up to date, daily", status: BASE, tone: "ok",
      line: "<b>No updates available.</b> You are on the current version, 1.0.12.",
      notes: "Corvale checks once a day on its own.", shown: [], hidden: ["installBtn", "pkgBtn", "backBtn", "healBtn"]},
    {name: "up to date, just checked", status: BASE, justChecked: true, tone: "ok", notes: "Checked just now."},
    {name: "the channel list could not be read", status: {...BASE, channelVersion: null}, tone: "bad",
      line: "<b>Could not check for updates.</b> You are on 1.0.12. The list of releases for the Testing channel could not be read, so this is not a report that you are up to date.",
      channel: "testing", hidden: ["installBtn", "pkgBtn"]},
    {name: "never checked", status: {...BASE, channelVersion: null, checkedAt: 0}, tone: "ok"},
    {name: "ahead of the channel", status: {...BASE, aheadOfChannel: true, channelVersion: "1.0.9"}, tone: "new",
      line: "You are on <b>1.0.12</b>, which is newer than the Stable channel, which is on <b>1.0.9</b>.",
      shown: ["backBtn"], backLabel: "Go back to 1.0.9"},
    {name: "ahead, no installer", status: {...BASE, aheadOfChannel: true, channelVersion: "1.0.9", canInstall: false},
      hidden: ["backBtn"]},
    {name: "available with notes", status: {...BASE, available: "1.1.0", url: "https://corvale.example/changes/1.1.0"}, tone: "new",
      line: "<b>Corvale 1.1.0 is available.</b> You are on 1.0.12.", shown: ["installBtn"],
      notes: '<a href="https://corvale.example/changes/1.1.0" target="_blank" rel="noopener">See what changed</a> before installing.'},
    {name: "available, a script address", status: {...BASE, available: "1.1.0", url: "javascript:alert(document.cookie)"}, notes: ""},
    {name: "available, no installer", status: {...BASE, available: "1.1.0", canInstall: false}, tone: "new",
      line: "Version <b>1.1.0</b> is out.", hidden: ["installBtn"], askSource: true},
    {name: "unknown version", status: {...BASE, current: "", available: "1.1.0"}, line: "<b>Corvale 1.1.0 is available.</b> You are on ?."},
    {name: "a build with no release service", status: {...BASE, notInThisBuild: true, available: "1.1.0", channelVersion: null},
      line: "Update checks are not available in this build.", notes: "", hidden: ["installBtn", "pkgBtn", "backBtn", "healBtn"]},
    {name: "markup in a version", status: {...BASE, available: "<img src=x>"},
      line: "<b>Corvale &lt;img src=x&gt; is available.</b> You are on 1.0.12."},
  ];
  for (const c of cases) {
    const got = view.updateView(c.status, c.justChecked === true, c.channel || "stable");
    if (c.line !== undefined) assert.equal(got.line, c.line, c.name);
    if (c.tone !== undefined) assert.equal(got.tone, c.tone, c.name);
    if (c.notes !== undefined) assert.equal(got.notes, c.notes, c.name);
    if (c.keepRest) assert.equal(got.keepRest, true, c.name);
    for (const id of c.shown || []) assert.equal(got.show[id], true, c.name + ": " + id + " shown");
    for (const id of c.hidden || []) assert.equal(got.show[id], false, c.name + ": " + id + " hidden");
    if (c.backLabel) assert.equal(got.backLabel, c.backLabel, c.name);
    assert.equal(got.askSource === true, c.askSource === true, c.name + ": asks the source check");
  }
});

test("the source-check answer decides, first match wins", () => {
  const status = {...BASE, available: "1.1.0", canInstall: false};
  const cases = [
    {name: "a managed checkout", answer: {ok: true, managed: true, canHeal: true}, status: {...status, platformBuildPublished: false},
      show: {sourceBtn: true}, notes: "This copy was installed from source. It can pull the new version and restart itself."},
    {name: "an unmanaged checkout", answer: {ok: true, managed: false}, status, show: {sourceBtn: true},
      notes: "This copy was installed from source. It can pull and install the new version, but you will have to restart it yourself."},
    {name: "build not out", answer: {ok: false, message: "x"}, status: {...status, platformBuildPublished: false, isPackaged: true, canPackageInstall: true},
      show: {}, notes: /^The build for this computer is not out yet\. Version 1\.1\.0 has been released/},
    {name: "a package", answer: {ok: false, message: "x", canHeal: true}, status: {...status, isPackaged: true, canPackageInstall: true},
      show: {pkgBtn: true}, notes: /^This copy was installed from a package\. Corvale will download the new one/},
    {name: "a bridge", answer: {ok: false}, status: {...status, isPackaged: true, canPackageInstall: true, bridgeManaged: true},
      show: {pkgBtn: true}, notes: "Corvale will restart itself and come back on the new version. Your recordings and settings are kept."},
    {name: "a stranded install", answer: {ok: false, canHeal: true, message: "Move <it> to the package."}, status,
      show: {healBtn: true}, notes: "Move &lt;it&gt; to the package."},
    {name: "a packaged install that cannot", answer: {ok: false, message: "Use apt."}, status: {...status, isPackaged: true},
      show: {}, notes: "Use apt."},
    {name: "a source copy that cannot", answer: {ok: false, message: "git is not installed."}, status,
      show: {}, notes: /^git is not installed\. {2}To update it by hand: /},
  ];
  for (const c of cases) {
    const got = view.sourceCheckView(c.answer, c.status);
    assert.deepEqual(structuredClone(got.show), c.show, c.name);
    if (c.notes instanceof RegExp) assert.match(got.notes, c.notes, c.name);
    else assert.equal(got.notes, c.notes, c.name);
  }
});

test("links, channel words, step lists and the install waits' tests", () => {
  assert.equal(view.safeLinkUrl("https://corvale.example/a?b=1"), "https://corvale.example/a?b=1");
  assert.equal(view.safeLinkUrl(" http://192.0.2.1/notes "), "http://192.0.2.1/notes");
  for (const bad of ["javascript:alert(1)", "JAVASCRIPT:alert(1)", "data:text/html,x", "/relative", "", null, 7]) {
    assert.equal(view.safeLinkUrl(bad), null, String(bad));
  }
  assert.deepEqual(["internal", "testing", "stable", "", undefined, "beta"].map(view.channelWord),
    ["Internal", "Testing", "Stable", "Stable", "Stable", "Stable"]);
  assert.equal(view.stepLines([{name: "fetch", ok: true, output: "x"}, {name: "build <all>", ok: false, output: "error: 1"},
    {name: "restart", ok: false, output: ""}]), "\u2713 fetch\n\u2717 build &lt;all&gt;\n    error: 1\n\u2717 restart");
  assert.equal(view.autoUpdateLine(true, "testing"), "On. New Testing builds install on their own.");
  assert.equal(view.autoUpdateLine(false, "testing"), "Off unless you turn it on.");
  assert.equal(view.autoUpdateSaved(true, "internal"), "On. New Internal builds install on their own, once the robot is not working.");
  const report = {at: 200, ok: false, message: "The signature did not check out."};
  assert.equal(view.newerInstallReport({update: {lastInstall: report}}, 100).message, report.message);
  assert.equal(view.newerInstallReport({update: {lastInstall: report}}, 200), null, "the report before the press");
  assert.equal(view.newerInstallReport({update: {lastInstall: report}}, 0).at, 200);
  assert.equal(view.newerInstallReport({update: {}}, 0), null);
  assert.equal(view.versionChanged({update: {current: "1.1.0"}}, "1.0.12"), true);
  assert.equal(view.versionChanged({update: {current: "1.0.12"}}, "1.0.12"), false);
  assert.equal(view.versionChanged({update: {current: ""}}, "1.0.12"), false);
  assert.equal(view.versionChanged(null, "1.0.12"), false);
});
