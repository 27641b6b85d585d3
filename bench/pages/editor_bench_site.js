// What the map editor's benchmarks share: the test service (tests/pages/setup_site.js) with
// the editor page open on a 300-shape, 30,000-point map, its editor routes answered in the
// browser, and the browser and service stopped afterwards.
const path = require("node:path");
const tests = path.join(__dirname, "..", "..", "tests", "pages");
const {launchBrowser, openPage, SKIP_REASON} = require(path.join(tests, "browser.js"));
const {startSetupSite} = require(path.join(tests, "setup_site.js"));

// The service's outside calls stay off, as under CTest.
process.env.CORVALE_TEST_RUN = "1";

const SHAPES = 300;
const POINTS = 100;

// Work areas on a 20 x 15 grid, each a circle of POINTS points.
function bigMap() {
  const areas = [];
  for (let i = 0; i < SHAPES; i += 1) {
    const cx = (i % 20) * 12;
    const cy = Math.floor(i / 20) * 12;
    const range = [];
    for (let k = 0; k < POINTS; k += 1) {
      const a = (2 * Math.PI * k) / POINTS;
      range.push({x: cx + 5 * Math.cos(a), y: cy + 5 * Math.sin(a), phi: 0});
    }
    areas.push({id: i + 1, name: "Zone " + (i + 1), enable: true, range});
  }
  return {areas};
}

const TYPES = {areas: {label: "Work area", geometry: "polygon", linksAreas: false}};

// Runs `measure(page)` on the editor with the big map loaded; prints the skip reason
// instead when there is no browser.
async function withBigMap(measure) {
  if (SKIP_REASON) {
    console.log(SKIP_REASON);
    return;
  }
  const site = await startSetupSite({settings: {robots: [{serial: "SERIALW0001"}]}});
  const browser = await launchBrowser();
  try {
    const answers = {
      status: {signedIn: true, email: "owner@example.com", cores: [{serial: "SERIALW0001", name: "Yard", attached: "mower"}],
        serial: "SERIALW0001", types: TYPES},
      map: {map: bigMap()},
      jobstate: {active: false, reasons: [], stale: false, freshSeconds: 3},
      backups: {backups: []},
      aerial: {available: false},
      robot: {available: false},
    };
    const {page} = await openPage(browser, site.address + "/terrasculptor", {
      prepare: (p) => p.route("**/api/terrasculpt/**", (route) => {
        const name = new URL(route.request().url()).pathname.split("/").pop();
        return route.fulfill({contentType: "application/json", body: JSON.stringify(answers[name] || {})});
      }),
    });
    await page.waitForFunction(() => /^Map loaded/.test(document.getElementById("status").textContent), null, {timeout: 60000});
    await measure(page);
  } finally {
    await browser.close();
    await site.stop();
  }
}

// Runs a benchmark's main, failing the process on an error.
function run(main) {
  main().catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}

module.exports = {SHAPES, POINTS, withBigMap, run};
