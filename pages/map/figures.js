// The figures written around the map: the subtitle, the tiles, the explainer's line on this
// recording, and the metric a page opens on. Pure functions of the page document; lengths
// and areas in feet or metres as the reader chose.

const SQUARE_FEET_PER_M2 = 10.7639104;
const M2_PER_ACRE = 4046.8564224;

function lengthIn(metres, imperial) {
  return imperial ? metres * FEET_PER_METRE : metres;
}

// The cell edge: feet with 1 decimal, or metres with 1 decimal and a trailing ".0" dropped.
function gridText(cellSize, imperial) {
  if (imperial) return fixedText(cellSize * FEET_PER_METRE, 1) + " ft";
  return fixedText(cellSize, 1).replace(/\.0$/, "") + " m";
}

// A span of minutes as a reader takes it in: whole minutes under three hours, then hours
// under three days, then days; 1 decimal below 100, a ".0" dropped ("95 minutes", "5.5 hours",
// "504 days").
function spanMinutesText(minutes) {
  const m = Math.max(0, Number(minutes) || 0);
  const amount = (n, one, many) => {
    const text = n >= 100 ? groupedText(n) : fixedText(n, 1).replace(/\.0$/, "");
    return text + " " + (text === "1" ? one : many);
  };
  if (m < 180) return amount(roundEven(m), "minute", "minutes");
  if (m < 4320) return amount(m / 60, "hour", "hours");
  return amount(m / 1440, "day", "days");
}

function subtitleText(doc, imperial) {
  return (
    groupedText(doc.totalSamples) + " positioned samples over " + spanMinutesText(doc.spanMinutes) + " \u00b7 " +
    gridText(doc.cellSize, imperial) + " grid \u00b7 " + fixedText(doc.goodFraction * 100, 1) + "% fixed RTK"
  );
}

// An area tile's value and its second line in acres.
function areaFigure(squareMetres, imperial) {
  const value = imperial
    ? groupedText(squareMetres * SQUARE_FEET_PER_M2) + " ft\u00b2"
    : groupedText(squareMetres) + " m\u00b2";
  const acres = squareMetres / M2_PER_ACRE;
  return {value, sub: acres < 0.01 ? "under 0.01 acres" : fixedText(acres, 2) + " acres"};
}

// The share of the grid's cells with 3+ passes (not provisional), 0 to 1; 0 with no cells. The
// tile and, on a page of the whole record, the readiness line both say this one figure.
function settledShare(cells) {
  const list = Array.isArray(cells) ? cells : [];
  return list.length ? list.filter((cell) => !cell.provisional).length / list.length : 0;
}

// The tiles in order: {label, value, sub?}.
function tileList(doc, imperial) {
  const cells = doc.cells.length;
  const recorded = cells * doc.cellSize * doc.cellSize;
  const tiles = [
    {label: "Fixed RTK", value: fixedText(doc.goodFraction * 100, 1) + "%"},
    {label: "Recorded area", ...areaFigure(recorded, imperial)},
  ];
  const plan = doc.plan;
  if (plan && plan.areaTotal) {
    tiles.push({label: "Job area", ...areaFigure(plan.areaTotal, imperial)});
    tiles.push({label: "Recorded of job", value: fixedText(Math.min(100, (100 * recorded) / plan.areaTotal), 0) + "%"});
    if (plan.areaProgress !== null && plan.areaProgress !== undefined) {
      tiles.push({label: "Robot progress", value: fixedText(plan.areaProgress * 100, 0) + "%"});
    }
  } else {
    tiles.push({label: "Positioned samples", value: groupedText(doc.totalSamples)});
    tiles.push({label: "Grid cells", value: groupedText(cells)});
  }
  if (doc.strongLock !== null && doc.strongLock !== undefined) {
    tiles.push({label: "RTK quality strong", value: fixedText(doc.strongLock * 100, 0) + "%"});
  }
  tiles.push({label: "Cells with 3+ passes", value: fixedText(100 * settledShare(doc.cells), 0) + "%"});
  return tiles;
}

// "Showing ... squares" for a zero-is-nothing layer, else empty text.
function floorSentence(cells, metric) {
  if (!metric.zeroIsNothing) return "";
  let shown = 0;
  let below = 0;
  for (const cell of cells) {
    const value = metricValue(cell, metric, false);
    if (value === null) continue;
    if (value > metric.floor) shown++;
    else if (value > 0) below++;
  }
  const tail = below ? "; " + below + " more had occasional detections below that bar." : ".";
  return "Showing " + shown + " squares" + tail;
}

// The missed-grass sentence for measured totals, or empty text without them.
function missedSentence(totals, imperial) {
  if (!totals) return "";
  const unit = imperial ? "ft" : "m";
  const total = totals.coveredLength + totals.missedLength;
  if (totals.missedLength < 0.5) {
    return (
      "Missed grass: none. All " + groupedText(lengthIn(totals.coveredLength, imperial)) + " " + unit +
      " of the planned route was driven within a mower's width, shown faint."
    );
  }
  const percent = total > 0 ? fixedText((100 * totals.missedLength) / total, 0) : "0";
  return (
    "Missed grass: " + groupedText(lengthIn(totals.missedLength, imperial)) + " " + unit + " of the " +
    groupedText(lengthIn(total, imperial)) + " " + unit + " planned route (" + percent +
    "%) was never driven within a mower's width, drawn in red. The rest was covered, shown faint."
  );
}

// The metric a page opens on: the query's `metric`, else the fragment's, else the first.
function chooseMetric(metrics, search, hash) {
  const known = (key) => metrics.some((metric) => metric.key === key);
  const asked = new URLSearchParams(search || "").get("metric");
  if (asked && known(asked)) return asked;
  const fragment = (hash || "").replace(/^#/, "");
  return known(fragment) ? fragment : metrics[0].key;
}
