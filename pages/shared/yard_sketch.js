// The yard as the service knows it, for the maps of the whole yard (the wall's fleet map, the
// phone view's "Where it is"), drawn whether or not an aerial photo lies under it: the `yard`
// of GET /api/wall/map (per core its zones and coverage cells, points as [lat, lon]) in the
// answer's `geoBox`. `yardSketch(yard, box)` gives an SVG element that fills a frame spanning
// that box, classed for the page's own style sheet: `area` (work areas), `nogo` (no-go zones),
// `line` (every other map line), `cell` and `cell settled` (3+ passes). `sketchAspect(box)` is
// the box's width over its height on the ground; `sketchEmpty(yard)` tells there is nothing to
// draw. Nothing here reads the page.

const SKETCH_SVG = "http://www.w3.org/2000/svg";

function sketchNode(tag, attributes) {
  const node = document.createElementNS(SKETCH_SVG, tag);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  return node;
}

function sketchBoxUsable(box) {
  return Boolean(box) && [box.lat0, box.lat1, box.lon0, box.lon1].every(Number.isFinite) &&
         box.lat1 > box.lat0 && box.lon1 > box.lon0;
}

// A point's place in the box, in percent of its width and height (north up).
function sketchPlace(box, lat, lon) {
  return {x: ((lon - box.lon0) / (box.lon1 - box.lon0)) * 100, y: ((box.lat1 - lat) / (box.lat1 - box.lat0)) * 100};
}

function sketchAspect(box) {
  if (!sketchBoxUsable(box)) return 1;
  const across = Math.cos((((box.lat0 + box.lat1) / 2) * Math.PI) / 180);
  return ((box.lon1 - box.lon0) * across) / (box.lat1 - box.lat0);
}

function sketchEmpty(yard) {
  return !Array.isArray(yard) || yard.every((core) => !core || (!(core.zones || []).length && !(core.cells || []).length));
}

const SKETCH_KIND = {areas: "area", nogozones: "nogo"};

function sketchZone(box, zone) {
  const points = (Array.isArray(zone.points) ? zone.points : []).filter((p) => Array.isArray(p) && p.length >= 2);
  if (points.length < 2) return null;
  const path = points.map(([lat, lon], i) => {
    const at = sketchPlace(box, lat, lon);
    return (i ? "L" : "M") + at.x.toFixed(3) + " " + at.y.toFixed(3);
  }).join("") + (zone.closed ? "Z" : "");
  const kind = SKETCH_KIND[zone.kind] || "line";
  return sketchNode("path", {d: path, class: kind, "vector-effect": "non-scaling-stroke"});
}

function yardSketch(yard, box) {
  const svg = sketchNode("svg", {viewBox: "0 0 100 100", preserveAspectRatio: "none", class: "yard-sketch",
                                 "aria-hidden": "true"});
  if (!sketchBoxUsable(box)) return svg;
  const cores = Array.isArray(yard) ? yard : [];
  const zones = cores.flatMap((core) => (core && Array.isArray(core.zones) ? core.zones : []));
  // Work areas first, no-go zones over them, the lines over both.
  const rank = (zone) => (zone.kind === "areas" ? 0 : zone.kind === "nogozones" ? 1 : 2);
  for (const zone of zones.slice().sort((a, b) => rank(a) - rank(b))) {
    const drawn = zone && sketchZone(box, zone);
    if (drawn) svg.append(drawn);
  }
  for (const core of cores) {
    if (!core || !Array.isArray(core.cells)) continue;
    const width = (Number(core.cellLon) / (box.lon1 - box.lon0)) * 100;
    const height = (Number(core.cellLat) / (box.lat1 - box.lat0)) * 100;
    if (!(width > 0) || !(height > 0)) continue;
    for (const [lat, lon, settled] of core.cells) {
      const at = sketchPlace(box, lat, lon);
      svg.append(sketchNode("rect", {x: (at.x - width / 2).toFixed(3), y: (at.y - height / 2).toFixed(3),
                                     width: width.toFixed(3), height: height.toFixed(3),
                                     class: settled ? "cell settled" : "cell"}));
    }
  }
  return svg;
}
