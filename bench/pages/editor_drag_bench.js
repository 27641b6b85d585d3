// Benchmark: pointer moves per second of a vertex drag in the map editor on a 300-shape,
// 30,000-point map in headless Chromium, with snapping to every shown point, beside the same
// drag with Alt held (no snapping), so the cost of snapping is a ratio measured in one run.
// Each move is handled as the page handles it (the point placed, lines followed, the whole
// drawing rebuilt) and the drawing is laid out before the next. The page comes from the
// test service (tests/pages/setup_site.js) with its editor routes answered in the browser.
// Run from the build tree's environment:
//   CORVALE_PROGRAM=build/app/corvale CORVALE_SERVE_FAKE_CLOUD=build/tests/serve_fake_cloud \
//     node bench/pages/editor_drag_bench.js
const {SHAPES, POINTS, withBigMap, run} = require("./editor_bench_site.js");

const MOVES = 200;
const ROUNDS = 5;

async function main() {
  await withBigMap(async (page) => {
    const figures = await page.evaluate(({moves, rounds}) => {
      const svg = document.getElementById("drawing");
      const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      // The middle zone, framed so that its neighbours are on screen; its first point dragged
      // around a circle that passes near its neighbours' points.
      const zone = state.working.areas[150];
      state.selection = {kind: "areas", id: zone.id};
      frameShapeOf(state.selection);
      refreshAll();
      const screen = (x, y) => {
        const box = svg.getBoundingClientRect();
        return {clientX: box.left + (-x - state.view.x) / unit(), clientY: box.top + (-y - state.view.y) / unit()};
      };
      const fire = (type, at, altKey) => {
        const target = type === "pointerdown" ? svg.querySelector("[data-handle='vertex'][data-index='0']") : svg;
        target.dispatchEvent(new PointerEvent(type, {bubbles: true, button: 0, buttons: type === "pointerup" ? 0 : 1,
          pointerId: 1, isPrimary: true, altKey, ...at}));
      };
      const drag = (altKey) => {
        const start = zone.range[0];
        fire("pointerdown", screen(start.x, start.y), altKey);
        const began = performance.now();
        for (let i = 0; i < moves; i += 1) {
          const a = (2 * Math.PI * i) / moves;
          fire("pointermove", screen(start.x + 3 + 4 * Math.cos(a), start.y + 4 * Math.sin(a)), altKey);
          svg.getBoundingClientRect();
        }
        const seconds = (performance.now() - began) / 1000;
        fire("pointerup", screen(start.x, start.y), altKey);
        stepHistory(false);  // the next drag starts from the same map
        return moves / seconds;
      };
      drag(false);
      drag(true);
      const snapping = [];
      const free = [];
      for (let r = 0; r < rounds; r += 1) {  // interleaved, so neither gets the warmer turn
        snapping.push(drag(false));
        free.push(drag(true));
      }
      return {snapping: median(snapping), free: median(free), polygons: svg.querySelectorAll("polygon").length};
    }, {moves: MOVES, rounds: ROUNDS});
    console.log(`map editor vertex drag, ${SHAPES} shapes, ${SHAPES * POINTS} points, ${MOVES} moves, median of ${ROUNDS}:`);
    console.log(`  with snapping   ${figures.snapping.toFixed(1)} moves/s (${figures.polygons} polygons drawn)`);
    console.log(`  Alt held        ${figures.free.toFixed(1)} moves/s`);
    console.log(`  ratio           ${(figures.snapping / figures.free).toFixed(2)}`);
  });
}

run(main);
