// Benchmark: one full redraw of the map editor's drawing for a 300-shape, 30,000-point map in
// headless Chromium, beside a bare loop that builds the same number of SVG elements with the
// same point lists, so the figure is a ratio measured in one run. The page comes from the
// test service (tests/pages/setup_site.js) with its editor routes answered in the browser.
// Run from the build tree's environment:
//   CORVALE_PROGRAM=build/app/corvale CORVALE_SERVE_FAKE_CLOUD=build/tests/serve_fake_cloud \
//     node bench/pages/editor_redraw_bench.js
const path = require("node:path");
const tests = path.join(__dirname, "..", "..", "tests", "pages");
const {launchBrowser, openPage, SKIP_REASON} = require(path.join(tests, "browser.js"));
const {startSetupSite} = require(path.join(tests, "setup_site.js"));

const SHAPES = 300;
const POINTS = 100;
const ROUNDS = 30;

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

async function main() {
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
    const figures = await page.evaluate((rounds) => {
      const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      const svg = document.getElementById("drawing");
      const lists = state.working.areas.map((shape) => shape.range.map((p) => -p.x + "," + -p.y).join(" "));
      const bareLoop = () => {
        svg.replaceChildren();
        for (const points of lists) {
          const polygon = document.createElementNS("http://www.w3.org/2000/svg", "polygon");
          polygon.setAttribute("points", points);
          svg.appendChild(polygon);
        }
      };
      // Layout is included: the drawing is measured after each build.
      const once = (fn) => {
        const start = performance.now();
        fn();
        svg.getBoundingClientRect();
        return performance.now() - start;
      };
      once(bareLoop);
      once(redraw);
      const bare = [];
      const full = [];
      for (let r = 0; r < rounds; r += 1) {  // interleaved, so neither gets the warmer turn
        bare.push(once(bareLoop));
        full.push(once(redraw));
      }
      return {full: median(full), bare: median(bare), elements: svg.querySelectorAll("polygon").length};
    }, ROUNDS);
    console.log(`map editor redraw, ${SHAPES} shapes, ${SHAPES * POINTS} points, median of ${ROUNDS}:`);
    console.log(`  full redraw     ${figures.full.toFixed(2)} ms (${figures.elements} polygons)`);
    console.log(`  bare SVG loop   ${figures.bare.toFixed(2)} ms`);
    console.log(`  ratio           ${(figures.full / figures.bare).toFixed(2)}`);
  } finally {
    await browser.close();
    await site.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
