// The map editor's working model, as pure functions: kind colours, copies, the map's bounds
// and the fitted view, the undo history, the operation list a save sends, and the sentences
// the page says about saves, combines and the job lock. Nothing here touches the page.

const COLORS = {
  areas: "#3fb950",
  nogozones: "#f85149",
  novisionzones: "#d29922",
  elec_fence: "#a371f7",
  pathways: "#58a6ff",
  sidewalks: "#39c5cf",
  deadends: "#ff7b72",
  allchargingData: "#e3b341",
};
const OTHER_COLOR = "#8b98a6";
const HEAD_WORDS = {mower: "mower", snow: "snow blower", blower: "leaf blower", sam: "SAM"};
const DRAG_SLOP = 4;
const UNDO_LIMIT = 300;
const PILE_KEYS = ["snowPiles", "leaf_piles"];

function kindColor(key) {
  return COLORS[key] || OTHER_COLOR;
}

// Every copy of a map or shape goes through JSON text, so a copy never shares anything.
function copyOf(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// The registry as a list [{key, label, geometry}] in the status route's order; a kind
// without a geometry is a polygon.
function kindList(types) {
  if (!types || typeof types !== "object") return [];
  return Object.keys(types).map((key) => {
    const entry = types[key] && typeof types[key] === "object" ? types[key] : {};
    return {key, label: String(entry.label || key), geometry: entry.geometry || "polygon"};
  });
}

function isDrawable(kind) {
  return Boolean(kind) && kind.geometry !== "point";
}

// The shapes of one kind; a value that is not a list holds none.
function shapesOf(map, key) {
  const value = map && typeof map === "object" ? map[key] : undefined;
  return Array.isArray(value) ? value : [];
}

// The points a shape is drawn from: its range, or its one charging point.
function pointsOf(shape) {
  if (!shape || typeof shape !== "object") return [];
  if (Array.isArray(shape.range)) return shape.range.filter((p) => p && typeof p === "object");
  if (shape.chargingPoint && typeof shape.chargingPoint === "object") return [shape.chargingPoint];
  return [];
}

// A shape's name for the owner, else "id <id>".
function shapeName(shape) {
  const name = shape && shape.name;
  return name !== undefined && name !== null && String(name) !== "" ? String(name) : "id " + (shape ? shape.id : "");
}

// The least and greatest x and y of the points of `shapes` that have an x, or null.
function extentOf(shapes) {
  let box = null;
  for (const shape of shapes) {
    for (const p of pointsOf(shape)) {
      if (typeof p.x !== "number" || !Number.isFinite(p.x)) continue;
      const y = typeof p.y === "number" && Number.isFinite(p.y) ? p.y : 0;
      if (!box) box = {x0: p.x, x1: p.x, y0: y, y1: y};
      box.x0 = Math.min(box.x0, p.x);
      box.x1 = Math.max(box.x1, p.x);
      box.y0 = Math.min(box.y0, y);
      box.y1 = Math.max(box.y1, y);
    }
  }
  return box;
}

// Every shape of every kind of the map, in document order.
function allShapes(map) {
  const shapes = [];
  if (!map || typeof map !== "object") return shapes;
  for (const key of Object.keys(map)) shapes.push(...shapesOf(map, key));
  return shapes;
}

// The box the view is fitted to: the map's extent widened by 8% of each span plus 3 m at both
// ends, or -15 .. 15 m on both axes for a map without points.
function bounds(map) {
  const box = extentOf(allShapes(map));
  if (!box) return {x0: -15, x1: 15, y0: -15, y1: 15};
  const padX = (box.x1 - box.x0) * 0.08 + 3;
  const padY = (box.y1 - box.y0) * 0.08 + 3;
  return {x0: box.x0 - padX, x1: box.x1 + padX, y0: box.y0 - padY, y1: box.y1 + padY};
}

// The view box of world bounds (world (x, y) is drawn at (-x, -y)).
function viewOf(box) {
  return {x: -box.x1, y: -box.y1, w: box.x1 - box.x0, h: box.y1 - box.y0};
}

// The view lengthened on its shorter side about its centre so that it has the drawing's
// aspect (width / height in pixels), giving one scale in both directions.
function fitAspect(view, aspect) {
  if (!(aspect > 0) || !(view.w > 0) || !(view.h > 0)) return {...view};
  if (view.w / view.h < aspect) {
    const w = view.h * aspect;
    return {x: view.x - (w - view.w) / 2, y: view.y, w, h: view.h};
  }
  const h = view.w / aspect;
  return {x: view.x, y: view.y - (h - view.h) / 2, w: view.w, h};
}

// The view zoomed by `factor` about the view point (vx, vy), which stays where it is on screen.
function zoomAbout(view, factor, vx, vy) {
  return {x: vx - (vx - view.x) * factor, y: vy - (vy - view.y) * factor, w: view.w * factor, h: view.h * factor};
}

// Bounds of one shape widened on every side by half its larger dimension plus 3 m, or null.
function frameBox(shape) {
  const box = extentOf([shape]);
  if (!box) return null;
  const pad = Math.max(box.x1 - box.x0, box.y1 - box.y0) / 2 + 3;
  return {x0: box.x0 - pad, x1: box.x1 + pad, y0: box.y0 - pad, y1: box.y1 + pad};
}

function round3(x) {
  return Math.round(x * 1000) / 1000;
}

// A point moved by (dx, dy), rounded to millimetres, with phi 0; other members keep their place.
function shiftedPoint(point, dx, dy) {
  return {...point, x: round3(point.x + dx), y: round3(point.y + dy), phi: 0};
}

// The shape with every outline point of `original` shifted, and its direction-line points
// with it unless `withLines` is false.
function movedShape(original, dx, dy, withLines = true) {
  const moved = copyOf(original);
  if (Array.isArray(moved.range)) moved.range = moved.range.map((p) => shiftedPoint(p, dx, dy));
  for (const key of withLines ? PILE_KEYS : []) {
    if (!Array.isArray(moved[key])) continue;
    moved[key] = moved[key].map((line) => (line && Array.isArray(line.range)
      ? {...line, range: line.range.map((p) => shiftedPoint(p, dx, dy))}
      : line));
  }
  return moved;
}

// The outline of a new shape around (cx, cy): two points for a line, else a square or a
// circle of 20 points of radius s.
function newOutline(geometry, outline, cx, cy, s) {
  const point = (x, y) => ({x: round3(x), y: round3(y), phi: 0});
  if (geometry === "line") return [point(cx - s, cy), point(cx + s, cy)];
  if (outline === "circle") {
    const points = [];
    for (let i = 0; i < 20; i += 1) {
      const a = (2 * Math.PI * i) / 20;
      points.push(point(cx + s * Math.cos(a), cy + s * Math.sin(a)));
    }
    return points;
  }
  return [point(cx - s, cy - s), point(cx + s, cy - s), point(cx + s, cy + s), point(cx - s, cy + s)];
}

// The shape a new one of `kind` copies: the kind's first, else the first of any kind with
// the same geometry, in registry order; null when there is none.
function templateFor(map, kinds, kind) {
  const own = shapesOf(map, kind.key)[0];
  if (own) return own;
  for (const other of kinds) {
    if (other.geometry !== kind.geometry) continue;
    const first = shapesOf(map, other.key)[0];
    if (first) return first;
  }
  return null;
}

// A new shape of `kind` from its template: a copy with the given id, its own name, on, no
// piles or labels, and the given outline.
function newShape(template, kind, id, range) {
  const shape = copyOf(template);
  shape.id = id;
  shape.name = kind.label + " (new)";
  shape.enable = true;
  for (const key of ["leaf_piles", "snowPiles", "labels"]) {
    if (key in shape) shape[key] = [];
  }
  delete shape.cv_from;
  shape.range = range;
  return shape;
}

// Whole-map snapshots (JSON texts) for undo and redo, at most `limit` kept for undo.
class History {
  constructor(limit = UNDO_LIMIT) {
    this.limit = limit;
    this.undoStack = [];
    this.redoStack = [];
  }

  // Records the map as it is before a change; a new change forgets what could be redone.
  push(text) {
    this.undoStack.push(text);
    while (this.undoStack.length > this.limit) this.undoStack.shift();
    this.redoStack = [];
  }

  // The map to go back to, given the current one, or null.
  undo(current) {
    if (!this.undoStack.length) return null;
    this.redoStack.push(current);
    return this.undoStack.pop();
  }

  redo(current) {
    if (!this.redoStack.length) return null;
    this.undoStack.push(current);
    return this.redoStack.pop();
  }

  clear() {
    this.undoStack = [];
    this.redoStack = [];
  }

  get canUndo() {
    return this.undoStack.length > 0;
  }

  get canRedo() {
    return this.redoStack.length > 0;
  }
}

function withoutLineage(shape) {
  const copy = copyOf(shape);
  delete copy.cv_from;
  return copy;
}

// What a save sends, kind by kind in registry order: each working shape in list order (new
// ones with id 0, a split half of a saved area as a split save, changed ones as a save),
// then a delete for each baseline shape whose id is gone. cv_from never goes out.
function operationList(working, baseline, kinds) {
  const ops = [];
  for (const kind of kinds) {
    const now = shapesOf(working, kind.key);
    const before = shapesOf(baseline, kind.key);
    const newLabel = kind.label + " (new)";
    for (const shape of now) {
      if (!shape || typeof shape !== "object") continue;
      const id = Number(shape.id);
      if (!(id > 0)) {
        const obj = withoutLineage(shape);
        obj.id = 0;
        const from = Number(shape.cv_from);
        if (kind.key === "areas" && from > 0) {
          const label = shape.name ? String(shape.name) : newLabel;
          ops.push({op: "split", type: kind.key, obj, from, label});
        } else {
          ops.push({op: "save", type: kind.key, obj, label: newLabel});
        }
        continue;
      }
      const old = before.find((b) => b && b.id === shape.id);
      if (old && JSON.stringify(old) !== JSON.stringify(shape)) {
        ops.push({op: "save", type: kind.key, obj: withoutLineage(shape), label: shapeName(shape)});
      }
    }
    for (const old of before) {
      if (!old || typeof old !== "object") continue;
      if (!now.some((shape) => shape && shape.id === old.id)) {
        ops.push({op: "delete", type: kind.key, id: old.id, label: shapeName(old)});
      }
    }
  }
  return ops;
}

// One sentence on a split half's settings, from the split-save result.
function splitOutcome(label, result) {
  const head = '"' + label + '": ';
  const r = result && typeof result === "object" ? result : {};
  if (r.why) return head + "settings not copied (" + r.why + ").";
  const copied = Array.isArray(r.copied) ? r.copied : [];
  if (!copied.length) return head + "the original had no saved settings, so it starts at the default settings.";
  const word = (key) => HEAD_WORDS[key] || String(key);
  let text = head + "settings copied for the " + copied.map(word).join(", ") + ".";
  const skipped = Array.isArray(r.skipped) ? r.skipped.filter((s) => s && typeof s === "object") : [];
  const notCopied = skipped
    .filter((s) => !String(s.why).includes("no saved settings"))
    .map((s) => word(s.head) + " (" + s.why + ")");
  if (notCopied.length) text += " Not copied: " + notCopied.join("; ") + ".";
  return text;
}

// "1 travel path", "2 travel paths".
function counted(n, singular, plural) {
  return n + " " + (n === 1 ? singular : plural);
}

// A count from a list or a number.
function countOf(value) {
  if (Array.isArray(value)) return value.length;
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function combineConfirmText(keeper, absorbed, plan) {
  const p = plan && typeof plan === "object" ? plan : {};
  const parts = [];
  const paths = countOf(p.pathways);
  const lines = countOf(p.sidewalks);
  const plans = countOf(p.plans);
  if (paths) parts.push(counted(paths, "travel path", "travel paths") + " re-pointed at it");
  if (lines) parts.push(counted(lines, "patrol line", "patrol lines") + " re-pointed at it");
  if (plans) parts.push(counted(plans, "plan", "plans") + " updated");
  const out = [
    'Combine "' + absorbed + '" into "' + keeper + '"?',
    "",
    '"' + keeper + '" keeps its name and all of its settings, and grows to ' + countOf(p.points) + " points.",
    '"' + absorbed + '" is deleted.',
  ];
  if (parts.length) out.push("", "Also: " + parts.join(", ") + ".");
  out.push("", "A backup is taken on the robot first, so this can be undone from Backups.");
  return out.join("\n");
}

function combineReport(keeper, log) {
  const l = log && typeof log === "object" ? log : {};
  const parts = [];
  const paths = countOf(l.pathways);
  const lines = countOf(l.sidewalks);
  const plans = countOf(l.plans);
  if (paths) parts.push(counted(paths, "travel path", "travel paths"));
  if (lines) parts.push(counted(lines, "patrol line", "patrol lines"));
  if (plans) parts.push(counted(plans, "plan", "plans"));
  return 'Combined into "' + keeper + '"' + (parts.length ? ", and updated " + parts.join(" and ") : "") +
    ". A backup was taken first if you need to undo it.";
}

// The notice bar for a job-state answer: {tone, bold, rest}. No answer yet is "checking".
function jobNotice(job) {
  if (!job) return {tone: "checking", bold: "", rest: "Checking whether Yarbo is running a job…"};
  if (job.active) {
    const reasons = Array.isArray(job.reasons) ? job.reasons.join("; ") : "";
    // Corvale's own way to end the job sits beside the app's, so an owner without the app has one.
    return {tone: "alarm", bold: "Map editing is locked — Yarbo has a job in progress.",
      rest: " " + reasons + ". You can pan and look around; editing unlocks when the job finishes or is canceled in the Yarbo app.",
      link: {before: " It can also be stopped from the ", text: "Plans page", href: "/plans", after: "."}};
  }
  if (job.stale) {
    const fresh = typeof job.freshSeconds === "number" ? " for " + Math.round(job.freshSeconds / 60) + " min" : "";
    return {tone: "warn", bold: "Cannot confirm what Yarbo is doing",
      rest: " — no fresh telemetry" + fresh + ". Editing is allowed, but check the robot is not mid-job."};
  }
  return {tone: "idle", bold: "", rest: "Yarbo is idle — safe to edit. Nothing reaches the robot until you press Save changes."};
}

// The status line once a map is loaded: what can be done now, the lock included.
function loadedText(isLocked) {
  if (isLocked) return "Map loaded. Editing is locked while Yarbo has a job in progress; you can pan and look around.";
  return "Map loaded. Select a shape to move it, drag its points, or add one. Nothing saves until you press Save.";
}

// The status line for a press on a shape or a point while the lock holds.
const LOCKED_PRESS = "Nothing can be moved while Yarbo has a job in progress. Stop the job or wait for it to finish.";

// What the status line says when the lock changes: {text, error} or null.
function jobChange(before, after) {
  const was = Boolean(before && before.active);
  const is = Boolean(after && after.active);
  if (was && !is) return {text: "Job finished — map editing unlocked.", error: false};
  if (!was && is) return {text: "Yarbo started a job — map editing locked.", error: true};
  return null;
}
