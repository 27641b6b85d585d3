// The markers of the map: trouble findings (stalls on the way home, obstructions, trouble
// spots), the place asked for and the live robot. Each is drawn around its own origin and
// placed at its point by applyZoom, scaled by the inverse of the zoom, so it keeps its size
// on screen at any zoom.

function markerGroup(group, frame, east, north, css) {
  const [x, y] = toFrame(frame, east, north);
  const marker = svgElement("g", {class: "marker " + css}, group);
  marker.dataset.x = x.toFixed(2);
  marker.dataset.y = y.toFixed(2);
  return marker;
}

function numberedRing(marker, radius, text, css) {
  svgElement("circle", {r: radius, class: css}, marker);
  svgElement("text", {y: 3, "text-anchor": "middle", class: "marker-text"}, marker).textContent = text;
}

// The invisible circle that carries a finding's sentence and its pin identity.
function hitCircle(marker, sentence, pin) {
  const hit = svgElement("circle", {r: 11, class: "hit"}, marker);
  hit.dataset.pin = pin;
  if (sentence) svgElement("title", {}, hit).textContent = sentence;
}

function positioned(item) {
  return item && Number.isFinite(item.east) && Number.isFinite(item.north);
}

function drawFindings(group, frame) {
  VIEW.stalls.forEach((stall, i) => {
    if (!positioned(stall)) return;
    const marker = markerGroup(group, frame, stall.east, stall.north, "stall");
    numberedRing(marker, 7, "S" + (i + 1), "ring-warn");
    hitCircle(marker, stall.sentence, "hw" + i);
  });
  VIEW.obstructions.forEach((item, i) => {
    if (!positioned(item)) return;
    const marker = markerGroup(group, frame, item.east, item.north, "obstruction");
    numberedRing(marker, 7, String(i + 1), "ring-muted");
    hitCircle(marker, item.sentence, "bl" + i);
  });
  VIEW.spots.forEach((spot, i) => {
    if (!positioned(spot)) return;
    const marker = markerGroup(group, frame, spot.east, spot.north, "spot");
    numberedRing(marker, 7, spot.pin || "", "ring-bad");
    hitCircle(marker, spot.sentence, "sp" + i);
  });
}

function drawPinpoint(group, frame) {
  const pin = VIEW.pinpoint;
  if (!pin) return;
  const marker = markerGroup(group, frame, pin.east, pin.north, "pinpoint");
  svgElement("circle", {r: 13, class: "pin-halo"}, marker);
  svgElement("circle", {r: 6, class: "pin-ring"}, marker);
  svgElement("path", {d: "M0 -9V-15M0 9V15M-9 0H-15M9 0H15", class: "pin-ticks"}, marker);
  if (pin.label) svgElement("title", {}, marker).textContent = pin.label;
}

function drawLiveRobot(group, frame) {
  const live = VIEW.live;
  if (!positioned(live)) return;
  const marker = markerGroup(group, frame, live.east, live.north, "robot");
  if (live.fresh) {
    const ring = svgElement("circle", {r: 6, class: "robot-pulse"}, marker);
    svgElement("animate", {attributeName: "r", from: 6, to: 19, dur: "1.5s", repeatCount: "indefinite"}, ring);
    svgElement("animate", {attributeName: "opacity", from: 0.55, to: 0, dur: "1.5s", repeatCount: "indefinite"}, ring);
  }
  svgElement("circle", {r: 5, class: "robot-dot"}, marker);
}

function drawMarkers(group, frame) {
  if (VIEW.trouble) drawFindings(group, frame);
  drawPinpoint(group, frame);
  drawLiveRobot(group, frame);
}
