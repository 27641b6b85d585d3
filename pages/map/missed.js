// Missed grass: the parts of the planned route the robot never drove within a mower's width
// of. The driven path goes into buckets of the threshold's size, with points added every
// threshold along each driven segment, never across a break of the path; a planned segment
// is covered when both its ends have a driven point within the threshold. Pure functions.

const MISS_THRESHOLD_M = 0.6;

function drivenBuckets(path, step) {
  const buckets = new Map();
  const add = (east, north) => {
    const key = Math.floor(east / step) + "," + Math.floor(north / step);
    const bucket = buckets.get(key);
    if (bucket) bucket.push(east, north);
    else buckets.set(key, [east, north]);
  };
  let previous = null;
  for (const point of path) {
    if (!point) {
      previous = null;  // the pen lifts: nothing is laid across the gap
      continue;
    }
    if (previous) {
      const dx = point[0] - previous[0];
      const dy = point[1] - previous[1];
      const length = Math.hypot(dx, dy);
      for (let along = step; along < length; along += step) {
        add(previous[0] + (dx * along) / length, previous[1] + (dy * along) / length);
      }
    }
    add(point[0], point[1]);
    previous = point;
  }
  return buckets;
}

function nearDriven(buckets, step, east, north) {
  const bx = Math.floor(east / step);
  const by = Math.floor(north / step);
  for (let dx = -1; dx <= 1; dx++) {
    for (let dy = -1; dy <= 1; dy++) {
      const bucket = buckets.get(bx + dx + "," + (by + dy));
      if (!bucket) continue;
      for (let i = 0; i < bucket.length; i += 2) {
        if (Math.hypot(bucket[i] - east, bucket[i + 1] - north) <= step) return true;
      }
    }
  }
  return false;
}

// The planned segments split into covered and missed ([from, to] pairs) with their lengths
// in metres.
function missedGrass(path, areas, step = MISS_THRESHOLD_M) {
  const buckets = drivenBuckets(path, step);
  const result = {covered: [], missed: [], coveredLength: 0, missedLength: 0};
  for (const area of areas) {
    const points = area.points || [];
    const near = points.map((p) => nearDriven(buckets, step, p[0], p[1]));
    for (let i = 1; i < points.length; i++) {
      const length = Math.hypot(points[i][0] - points[i - 1][0], points[i][1] - points[i - 1][1]);
      if (near[i - 1] && near[i]) {
        result.covered.push([points[i - 1], points[i]]);
        result.coveredLength += length;
      } else {
        result.missed.push([points[i - 1], points[i]]);
        result.missedLength += length;
      }
    }
  }
  return result;
}
