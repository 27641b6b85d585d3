// The plans page's counted words and times, loaded as the page runs them.
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript} = require("./page_script.js");

const words = loadPageScript(
  ["shared/text.js", "plans/words.js"],
  ["counted", "ageText", "zoneCount", "chosenLine", "leftText", "missingLine", "backedUpLine", "restoreQuestion",
   "restoredLine", "isActive"],
);

test("counts put the plural of every counted word", () => {
  assert.equal(words.missingLine(1, 3, 2), "1 plan is missing from your Yarbo. It had 3 and now has 2.");
  assert.equal(words.missingLine(2, 2, 0), "2 plans are missing from your Yarbo. It had 2 and now has 0.");
  for (const [ids, text] of [[[], "no zones"], [[4], "1 zone"], [[1, 2, 3], "3 zones"], [null, "no zones"]]) {
    assert.equal(words.zoneCount(ids), text);
  }
  assert.equal(words.chosenLine(0), "Pick at least one area.");
  assert.equal(words.chosenLine(1), "1 area chosen");
  assert.equal(words.chosenLine(4), "4 areas chosen");
});

test("ages round their count and step from seconds to days", () => {
  const now = 1_700_000_000;
  const cases = [[null, "never"], [0, "never"], [now - 89, "just now"], [now - 90, "2 minutes ago"],
    [now - 60 * 89, "89 minutes ago"], [now - 60 * 90, "2 hours ago"], [now - 3600 * 1.5, "2 hours ago"],
    [now - 3600 * 35, "35 hours ago"], [now - 3600 * 36, "2 days ago"], [now - 86400 * 2.5, "2 days ago"],
    [now - 86400 * 3.5, "4 days ago"]];
  for (const [at, text] of cases) assert.equal(words.ageText(at, now), text, String(at));
  assert.equal(words.ageText(now - 60, now), "just now");
  assert.equal(words.ageText(now - 100, now), "2 minutes ago");
});

test("time left reads in minutes under the hour", () => {
  assert.deepEqual([59 * 60, 3600, 3660 + 29, 7 * 3600 + 5 * 60].map(words.leftText),
    ["59 min", "1 h 0 min", "1 h 1 min", "7 h 5 min"]);
});

test("back up and restore lines tell a silent robot and a partial restore apart", () => {
  assert.equal(words.backedUpLine({answered: false, unchanged: true, count: 2}, "09:14"),
    "Your Yarbo did not answer, so this is the list read at 09:14.");
  assert.equal(words.backedUpLine({answered: true, unchanged: true, count: 1}, ""),
    "Your 1 plan was already saved \u2014 nothing had changed.");
  assert.equal(words.backedUpLine({answered: true, unchanged: true, count: 4}, ""),
    "Your 4 plans were already saved \u2014 nothing had changed.");
  assert.equal(words.backedUpLine({answered: true, unchanged: false, count: 3}, ""), "3 plans saved to this computer.");
  assert.match(words.restoreQuestion(1, ""), /^Write 1 plan back to the Yarbo\? Plans already/);
  assert.match(words.restoreQuestion(2, "Spring"), /^Write 2 plans back to the Yarbo from "Spring"\? /);
  assert.equal(words.restoredLine({complete: true, ok: [1]}), "1 plan is back on the Yarbo.");
  assert.equal(words.restoredLine({complete: false, ok: [1], missing: [2], wrong: [{id: 3}]}),
    "Restored, but 2 did not land. Try again, or check the Yarbo is awake.");
});

test("the running card shows for work and a pause, never for a robot at rest", () => {
  assert.equal(words.isActive("paused"), true);
  assert.equal(words.isActive("planning route"), true);
  assert.equal(words.isActive("idle"), false);
  assert.equal(words.isActive("charging"), false);
});
