// Benchmark: one full redraw of the map editor's drawing for a 300-shape, 30,000-point map in
// headless Chromium, beside a bare loop that builds the same number of SVG elements with the
// same point lists, so the figure is a ratio measured in one run. The page comes from the
// test service (tests/pages/setup_site.js) with its editor routes answered in the browser.
// Run from the build tree's environment:
//   CORVALE_PROGRAM=build/app/corvale CORVALE_SERVE_FAKE_CLOUD=build/tests/serve_fake_cloud \
//     node bench/pages/editor_redraw_bench.js
const {SHAPES, POINTS, withBigMap, run} = require("./editor_bench_site.js");

const ROUNDS = 30;

async function main() {
  await withBigMap(async (page) => {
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
  });
}

run(main);
