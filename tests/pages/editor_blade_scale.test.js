// The map editor's blade scale against the service's: the editor writes the position the
// robot cuts at and the seasonal pages read the same positions back, so one scale changed
// without the other would have the two disagree about every cut. The service's side comes
// from blade_scale.cpp over the same rules the seasonal routes use.
const test = require("node:test");
const assert = require("node:assert/strict");
const {execFileSync} = require("node:child_process");
const {loadPageScript} = require("./page_script.js");

const sheets = loadPageScript(["shared/text.js", "editor/sheet_codes.js"], ["inchToHeight", "heightToInch"]);

function serviceScale() {
  const program = process.env.CORVALE_BLADE_SCALE;
  assert.ok(program, "CORVALE_BLADE_SCALE names the service's scale printer (CTest sets it)");
  return JSON.parse(execFileSync(program, {encoding: "utf8"}));
}

test("every blade position shows the inches the service shows for it, and every height writes its position", () => {
  const {positions, heights} = serviceScale();
  assert.equal(positions.length, 201, "0 to 100 in halves");
  assert.equal(heights.length, 401, "0.50 to 4.50 in in hundredths");
  const apart = (pairs, pageOf) => pairs.filter(([given, service]) => pageOf(given) !== service)
    .map(([given, service]) => `${given}: page ${pageOf(given)}, service ${service}`);
  assert.deepEqual(apart(positions, sheets.heightToInch), []);
  assert.deepEqual(apart(heights, sheets.inchToHeight), []);
  // The scale's landmarks, so the two cannot agree on a scale both got wrong.
  assert.deepEqual([0, 19, 100].map(sheets.heightToInch), [4.0, 3.5, 0.8]);
});
