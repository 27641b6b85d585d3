// The map editor's merge over the browser tests' service (serve on the fake robot cloud whose
// one robot keeps the seeded yard: two touching areas, a pathway joining them, a plan naming
// both): the preview comes without the merged shape and writes nothing, the merge leaves one
// area, the pathway pointed at the keeper and the plan naming it once.
const test = require("node:test");
const assert = require("node:assert/strict");
const {startSetupSite} = require("./setup_site.js");

test("merging the seeded areas over the service leaves one area and every reference on it", async () => {
  const site = await startSetupSite({settings: {robots: [{serial: "SERIALW0001"}]}});
  try {
    const preview = await site.post("/api/terrasculpt/merge/plan", {keep: 1, absorb: 2});
    assert.ok(preview.merge, JSON.stringify(preview));
    assert.equal("merged" in preview.merge, false);
    assert.equal(preview.merge.points, 6);
    assert.deepEqual(preview.merge.pathways, [1]);
    assert.deepEqual(preview.merge.plans, [1]);
    let map = (await (await fetch(site.address + "/api/terrasculpt/map")).json()).map;
    assert.equal(map.areas.length, 2, "the preview wrote nothing");

    const merged = await site.post("/api/terrasculpt/merge", {keep: 1, absorb: 2});
    assert.ok(merged.merge, JSON.stringify(merged));
    assert.equal(merged.merge.deleted, true);
    assert.deepEqual(merged.merge.plans, [{id: 1, name: "Whole yard", areaIds: [1]}]);
    assert.equal(merged.merge.backup.name, "pre-merge-2-into-1");
    map = (await (await fetch(site.address + "/api/terrasculpt/map")).json()).map;
    assert.deepEqual(map.areas.map((area) => area.id), [1]);
    assert.equal(map.areas[0].range.length, 6);
    assert.deepEqual([map.pathways[0].start_id, map.pathways[0].end_id], [1, 1]);
  } finally {
    await site.stop();
  }
});
