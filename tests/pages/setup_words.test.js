// The settings sections' sentences, as pure functions of what the service answered.
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript} = require("./page_script.js");

const words = loadPageScript(["shared/text.js", "setup/words.js"],
  ["ageText", "codeSeenText", "brokenNoticeHtml", "heloLineText", "testResultsText", "refusalText"]);

test("ages round to minutes, hours and days at their edges", () => {
  const cases = [
    [0, "just now"], [29, "just now"], [30, "1 min ago"], [59 * 60 + 29, "59 min ago"], [59 * 60 + 30, "1 hour ago"],
    [89 * 60, "1 hour ago"], [91 * 60, "2 hours ago"], [47 * 3600, "47 hours ago"], [48 * 3600, "2 days ago"],
    [10 * 86400, "10 days ago"], [-5, "just now"],
  ];
  for (const [seconds, text] of cases) assert.equal(words.ageText(seconds), text, `${seconds} s`);
  assert.equal(words.codeSeenText(1000 - 7200, 1000), "Last reported 2 hours ago");
  assert.equal(words.codeSeenText(null, 1000), "Not reported since Corvale started watching");
  assert.equal(words.codeSeenText(undefined, 1000), "Not reported since Corvale started watching");
});

test("the broken-channel notice names each channel and escapes what the service said", () => {
  assert.equal(words.brokenNoticeHtml([]), "");
  assert.equal(words.brokenNoticeHtml(undefined), "");
  assert.equal(words.brokenNoticeHtml([{channel: "email", misses: 3, detail: "535 <bad> login"}, {channel: "ntfy", misses: 2},
    {channel: "screen", misses: 1, detail: ""}]),
  "<b>Email alerts are not arriving.</b> The last 3 could not be sent (535 &lt;bad&gt; login). This channel is switched on, but nothing is getting through it." +
    "<br><b>Phone alerts are not arriving.</b> The last 2 could not be sent. This channel is switched on, but nothing is getting through it." +
    "<br><b>screen alerts are not arriving.</b> The last 1 could not be sent. This channel is switched on, but nothing is getting through it.");
});

test("the greeting line, the test results and a refusal's sentence", () => {
  assert.equal(words.heloLineText("box.lan", "box.lan"), "Announcing box.lan.");
  assert.equal(words.heloLineText("  ", "corvale-pc.home"), "Left blank, so this machine announces itself as corvale-pc.home.");
  assert.equal(words.heloLineText("", ""), "");
  assert.equal(words.testResultsText([]), "No channels are switched on.");
  assert.equal(words.testResultsText(undefined), "No channels are switched on.");
  assert.equal(words.testResultsText([{channel: "ntfy", ok: true}, {channel: "email", ok: false, detail: "refused"},
    {channel: "screen", ok: false}]), "ntfy: sent   email: failed \u2014 refused   screen: failed \u2014 ?");
  assert.equal(words.refusalText({error: "No."}, "x"), "No.");
  assert.equal(words.refusalText({message: "Set a username and password first."}, "x"), "Set a username and password first.");
  assert.equal(words.refusalText({}, "Not saved."), "Not saved.");
  assert.equal(words.refusalText(null, "Not saved."), "Not saved.");
});

