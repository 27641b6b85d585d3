// The mowing-direction card's reasoning: the two bearings of an axis, the dial's pointer, how
// many directions the areas spread across, and the card's sentences.
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript} = require("./page_script.js");

const d = loadPageScript(["scheduler/direction.js"], [
  "foldAxis", "axisBearings", "dialTexts", "surveyCompass", "pointerBearing", "axisDistance", "clusterCount", "areasInPlay",
  "alignment", "stepNote", "rotationSentence", "cardSummary", "saveToast", "reapplyToast", "restoreToast",
]);

// Values made in the page's own context, as plain values of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));

test("an axis shows its northward bearing first", () => {
  assert.deepEqual(plain(d.dialTexts(168)), {main: "348°", other: "and 168° — same stripes"});
  assert.deepEqual(plain(d.dialTexts(90)), {main: "90°", other: "and 270° — same stripes"});
  assert.deepEqual(plain(d.dialTexts(0)), {main: "0°", other: "and 180° — same stripes"});
  assert.deepEqual(plain(d.dialTexts(30)), {main: "30°", other: "and 210° — same stripes"});
  // The survey's areas turned by the north offset, as the dial's bearing is.
  assert.equal(d.surveyCompass({compass: 175}, 53), 48);
  assert.equal(d.surveyCompass({compass: null}, 53), null);
});

test("the pointer's angle from the centre, folded to a whole degree", () => {
  const at = (degrees) => {
    const r = (degrees * Math.PI) / 180;
    return d.pointerBearing(50 * Math.sin(r), -50 * Math.cos(r));
  };
  assert.equal(at(200), 20);
  assert.equal(at(0), 0);
  assert.equal(at(90), 90);
  assert.equal(at(179.6), 0);
  assert.equal(at(359.4), 179);
});

test("areas within five degrees cut the same way, across the wrap too", () => {
  assert.equal(d.clusterCount([2, 178]), 1);
  assert.equal(d.clusterCount([168.4, 168.6]), 1);
  assert.equal(d.clusterCount([10, 100]), 2);
  assert.equal(d.clusterCount([0, 60, 120]), 3);
  assert.equal(d.clusterCount([]), 0);
  assert.equal(d.axisDistance(2, 178), 4);
  const areas = [{id: 1, name: "A", compass: 168.4}, {id: 2, name: "B", compass: 168.6}, {id: 3, name: "M", compass: 10}];
  const verdict = d.alignment(areas, 3);
  assert.equal(verdict.clusters, 1);
  assert.equal(verdict.leads, true);
  assert.equal(verdict.banner, "The areas you chose are cutting the same way. The master area leads by one step, which is expected.");
  assert.equal(d.alignment([{id: 1, compass: 10}, {id: 2, compass: 100}], 0).banner,
               "Not lined up. The areas you have chosen are spread across 2 different directions. Save to point them all one way.");
  assert.equal(d.alignment([], 0).banner, "No areas chosen. Tick the ones you want cut in the same direction.");
  assert.equal(d.alignment([{id: 4, name: "Side", compass: null}], 0).uncalibrated,
               "Side hasn't mowed yet. It lines up on its own the first time the robot mows it on the normal schedule. Nothing for you to do.");
  assert.equal(d.alignment([{id: 4, name: "Side", compass: null}, {id: 5, name: "Top", compass: null}], 0).uncalibrated,
               "2 chosen zones haven't mowed yet (Side, Top). Each lines up on its own the first time the robot mows it. Nothing for you to do.");
});

test("the areas in play: pending, else saved, an empty saved list meaning all", () => {
  const survey = [{id: 1}, {id: 2}, {id: 3}];
  assert.deepEqual(plain(d.areasInPlay(survey, [], null).map((a) => a.id)), [1, 2, 3]);
  assert.deepEqual(plain(d.areasInPlay(survey, [2], null).map((a) => a.id)), [2]);
  assert.deepEqual(plain(d.areasInPlay(survey, [2], [1, 3]).map((a) => a.id)), [1, 3]);
  assert.deepEqual(plain(d.areasInPlay(survey, [2], []).map((a) => a.id)), []);
});

test("the card's sentences", () => {
  assert.equal(d.stepNote(0, "Front"), "The direction stays exactly where you set it, for good. Nothing rotates.");
  assert.equal(d.stepNote(20, "Front"),
               "Only Front moves the direction on. Each time it finishes a run the whole property turns 20°, and every " +
               "other area keeps cutting at the angle Front last cut — even days later. A full circuit takes 9 of its runs.");
  const card = {enabled: true, compass: 30, nextCompass: 40, masterArea: 3, step: 10};
  assert.equal(d.rotationSentence(card, "Front"),
               "Every area is cutting at 30° — the angle Front last cut. When Front next finishes a run it cuts at 40° " +
               "and the rest of the property moves to match.");
  assert.equal(d.rotationSentence({...card, nextCompass: 30}, "Front"),
               "Front has not run yet at this direction. When it does it cuts at 30°, and everything else follows.");
  assert.equal(d.rotationSentence({...card, masterArea: 0}, ""),
               "No master area chosen, so nothing moves the direction on. Every area just holds the angle you set.");
  assert.equal(d.rotationSentence({...card, compass: null}, ""), "");
  assert.equal(d.cardSummary({enabled: false}), "off");
  assert.equal(d.cardSummary({enabled: true, compass: 29.6, areas: [1, 2]}), "30° · 2 area(s) in step");
  assert.equal(d.cardSummary({enabled: true, compass: null, areas: []}), "on");
  assert.equal(d.cardSummary({withdrawn: true, canRestore: true}), "withdrawn · restore pending");
  assert.equal(d.saveToast({sync: {changed: 2}}, 0), "Direction saved — 2 area(s) updated.");
  assert.equal(d.saveToast({sync: {changed: 2}}, 1), "Direction saved — 2 area(s) updated. 1 zone will line up after its first mow.");
  assert.equal(d.saveToast({sync: null}, 0), "Direction saved.");
  assert.equal(d.saveToast({sync: {failed: 1, changed: 2}}, 0), "1 area(s) did not take the new direction.");
  assert.equal(d.reapplyToast({changed: 0, unchanged: 3}), "Applied — 0 changed, 3 already right.");
  assert.equal(d.reapplyToast({changed: 1, unchanged: 1, skipped: 2}), "Applied — 1 changed, 1 already right, 2 not calibrated yet.");
  assert.equal(d.reapplyToast({blocked: "not enabled"}), "Turn mowing direction on first.");
  assert.equal(d.reapplyToast({blocked: "no direction chosen yet"}), "no direction chosen yet");
  assert.deepEqual(plain(d.restoreToast({restored: 2, failed: 0})), {text: "2 area(s) restored. Mowing direction is off.", bad: false});
  assert.deepEqual(plain(d.restoreToast({skipped: "nothing was recorded to go back to"})), {text: "nothing was recorded to go back to", bad: true});
});
