// Where things go in the drawing: the frame (a box of cell indices holding the cells, the
// driven path, the planned route while it is shown and, with "Whole property", the yard),
// the mapping of east/north metres into the fixed 1000 x 600 view box with north up, the
// cell under a point of the drawing, and the scale bar. Pure functions.

const VIEW_WIDTH = 1000;
const VIEW_HEIGHT = 600;
const VIEW_MARGIN = 26;
const FEET_PER_METRE = 3.280839895;
const SCALE_STEPS_FT = [5, 10, 15, 25, 50, 75, 100, 150, 250, 500];
const SCALE_STEPS_M = [1, 2, 5, 10, 20, 25, 50, 100, 200, 500];

// options: {plan: the planned route is shown, whole: "Whole property" is on}. Null when
// nothing widens the box.
function mapFrame(doc, options) {
  const size = doc.cellSize;
  const box = {c0: Infinity, c1: -Infinity, r0: Infinity, r1: -Infinity};
  const take = (ix, iy) => {
    box.c0 = Math.min(box.c0, ix);
    box.c1 = Math.max(box.c1, ix + 1);
    box.r0 = Math.min(box.r0, iy);
    box.r1 = Math.max(box.r1, iy + 1);
  };
  const point = (p) => {
    if (p) take(Math.floor(p[0] / size), Math.floor(p[1] / size));
  };
  doc.cells.forEach((cell) => take(cell.ix, cell.iy));
  (doc.path || []).forEach(point);
  if (options.plan && doc.plan) doc.plan.areas.forEach((area) => area.points.forEach(point));
  if (options.whole) {
    (doc.zones || []).forEach((zone) => zone.points.forEach(point));
    (doc.charging || []).forEach(point);
  }
  if (box.c0 === Infinity) return null;
  const cols = box.c1 - box.c0;
  const rows = box.r1 - box.r0;
  const p = Math.min((VIEW_WIDTH - 2 * VIEW_MARGIN) / cols, (VIEW_HEIGHT - 2 * VIEW_MARGIN) / rows);
  return {...box, cols, rows, p, cellSize: size, ox: (VIEW_WIDTH - cols * p) / 2, oy: (VIEW_HEIGHT - rows * p) / 2};
}

// East/north metres as [x, y] of the drawing.
function toFrame(frame, east, north) {
  return [
    frame.ox + (east / frame.cellSize - frame.c0) * frame.p,
    frame.oy + (frame.r1 - north / frame.cellSize) * frame.p,
  ];
}

// The column and row of the cell square under a point of the unzoomed drawing; the gap
// between two squares belongs to the square it surrounds.
function cellUnder(frame, x, y) {
  return {
    ix: frame.c0 + Math.floor((x - frame.ox) / frame.p),
    iy: frame.r1 - 1 - Math.floor((y - frame.oy) / frame.p),
  };
}

// The scale bar: a round length near a fifth of the frame's width, and its drawn length.
function scaleBar(frame, imperial) {
  const spanMetres = frame.cols * frame.cellSize;
  const span = imperial ? spanMetres * FEET_PER_METRE : spanMetres;
  const steps = imperial ? SCALE_STEPS_FT : SCALE_STEPS_M;
  const wanted = Math.max(1, span / 5);
  const length = steps.find((step) => step >= wanted) ?? steps[steps.length - 1];
  const metres = imperial ? length / FEET_PER_METRE : length;
  return {length, label: length + (imperial ? " ft" : " m"), drawn: (metres / frame.cellSize) * frame.p};
}

// The driven path's stroke width in drawing units. Alone it is as wide as the mower deck
// (0.508 m), so it grows with zoom; over the coverage grid it is a thin centre line (0.08 m,
// at least 0.25 units), because deck-wide passes side by side would cover every cell's colour.
function drivenWidth(frame, overCells) {
  const unitsPerMetre = frame.p / frame.cellSize;
  return overCells ? Math.max(0.25, 0.08 * unitsPerMetre) : Math.max(0.4, 0.508 * unitsPerMetre);
}
