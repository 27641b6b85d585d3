// Colours of the coverage grid and the legend that explains them. The extent runs over the
// cells that have a value; step 0 of a ramp is the good end and step 5 the worse, except for
// a neutral layer, whose colour simply follows the value. Pure functions of the page
// document's metric records.

// The cell's value for the metric, in the reader's temperature scale; null when it has none.
function metricValue(cell, metric, fahrenheit) {
  const raw = cell.v ? cell.v[metric.key] : null;
  if (typeof raw !== "number" || !Number.isFinite(raw)) return null;
  return metric.celsius && fahrenheit ? (raw * 9) / 5 + 32 : raw;
}

// Lowest and highest value over the cells (for a zero-is-nothing layer only those above its
// floor); flat when there is none or the spread is nil.
function valueExtent(cells, metric, fahrenheit) {
  let lo = Infinity;
  let hi = -Infinity;
  for (const cell of cells) {
    const value = metricValue(cell, metric, fahrenheit);
    if (value === null || (metric.zeroIsNothing && !(value > metric.floor))) continue;
    lo = Math.min(lo, value);
    hi = Math.max(hi, value);
  }
  if (lo === Infinity) return {lo: 0, hi: 1, flat: true};
  if (hi - lo < 1e-9) return {lo, hi: lo + 1, flat: true};
  return {lo, hi, flat: false};
}

// The ramp step 0-5 of a value, or null for a cell without one.
function colourStep(value, extent, metric) {
  if (extent.flat) return 0;
  if (value === null) return null;
  const t = (value - extent.lo) / (extent.hi - extent.lo);
  const severity = metric.neutral || metric.highIsWorse ? t : 1 - t;
  return Math.max(0, Math.min(5, Math.floor(severity * 6)));
}

// The six colours a metric is drawn in on a theme ("light" or "dark").
function rampFor(doc, metric, theme) {
  if (metric.palette === "alert") return theme === "light" ? doc.rampAlertLight : doc.rampAlertDark;
  return theme === "light" ? doc.rampLight : doc.rampDark;
}

// Whether a cell is drawn at all: a zero-is-nothing layer leaves out cells at or below its floor.
function cellDrawn(value, metric) {
  return !metric.zeroIsNothing || (value !== null && value > metric.floor);
}

// A value with the metric's decimals and unit (the reader's scale for a temperature); "—" for none.
function formatValue(value, metric, fahrenheit) {
  if (value === null || value === undefined) return "\u2014";
  const unit = metric.celsius ? (fahrenheit ? " \u00b0F" : " \u00b0C") : metric.unit;
  return fixedText(value, metric.decimals) + unit;
}

// The legend's texts: {flat, text} for a flat extent, else {low, high, direction}.
function legendParts(extent, metric, theme, fahrenheit) {
  if (extent.flat) {
    return {flat: true, text: "constant at " + formatValue(extent.lo, metric, fahrenheit) + " across every cell"};
  }
  const lowest = formatValue(extent.lo, metric, fahrenheit);
  const highest = formatValue(extent.hi, metric, fahrenheit);
  const light = theme === "light";
  let direction;
  if (metric.palette === "alert") direction = "stronger red is more often";
  else if (metric.neutral) direction = light ? "darker is higher" : "brighter is higher";
  else direction = light ? "darker is worse" : "brighter is worse";
  if (metric.neutral) return {flat: false, low: lowest, high: highest, direction};
  const [better, worse] = metric.highIsWorse ? [lowest, highest] : [highest, lowest];
  return {flat: false, low: better + " (better)", high: worse + " (worse)", direction};
}
