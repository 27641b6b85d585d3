// The scheduler's own rules as the page repeats them, so the week bars, the coming runs and
// the warnings agree with what the service will do: times of day, the days a program runs,
// its length, quiet hours, clashes and the wording of moments. Pure functions over the
// payload's plain values; days are 0 (Monday) to 6 (Sunday).

const DAY_MS = 86400000;
const SHORT_DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];
const LONG_DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"];
const SHORT_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
// A plan the service has no estimate for counts this long; a program at least the minimum.
const UNKNOWN_PLAN_MINUTES = 40;
const MIN_PROGRAM_MINUTES = 15;
const MIN_BAR_PERCENT = 0.6;

// Minutes past midnight of "H:M" (hours 0-23, minutes 0-59), else null.
function toMinutes(text) {
  const found = /^(\d+):(\d+)$/.exec(typeof text === "string" ? text : "");
  if (!found) return null;
  const h = Number(found[1]);
  const m = Number(found[2]);
  return h <= 23 && m <= 59 ? h * 60 + m : null;
}

// "h:mm AM" of minutes past midnight.
function clock12(minutes) {
  const h = Math.floor(minutes / 60) % 24;
  const m = minutes % 60;
  return `${h % 12 === 0 ? 12 : h % 12}:${String(m).padStart(2, "0")} ${h < 12 ? "AM" : "PM"}`;
}

function time12(text) {
  const minutes = toMinutes(text);
  return minutes === null ? String(text || "") : clock12(minutes);
}

// A local calendar day as {y, m, d} and the days since the epoch it stands for.
function parseDate(text) {
  const found = /^(\d{4})-(\d{2})-(\d{2})$/.exec(typeof text === "string" ? text : "");
  if (!found) return null;
  const y = Number(found[1]);
  const m = Number(found[2]);
  const d = Number(found[3]);
  const check = new Date(Date.UTC(y, m - 1, d));
  if (check.getUTCFullYear() !== y || check.getUTCMonth() !== m - 1 || check.getUTCDate() !== d) return null;
  return {y, m, d};
}
function dayNumber(date) {
  return Math.round(Date.UTC(date.y, date.m - 1, date.d) / DAY_MS);
}
function weekday(date) {
  return (new Date(Date.UTC(date.y, date.m - 1, date.d)).getUTCDay() + 6) % 7;
}
function dateOf(jsDate) {
  return {y: jsDate.getFullYear(), m: jsDate.getMonth() + 1, d: jsDate.getDate()};
}
function plusDays(date, count) {
  const moved = new Date(Date.UTC(date.y, date.m - 1, date.d) + count * DAY_MS);
  return {y: moved.getUTCFullYear(), m: moved.getUTCMonth() + 1, d: moved.getUTCDate()};
}
function isoDate(date) {
  return `${date.y}-${String(date.m).padStart(2, "0")}-${String(date.d).padStart(2, "0")}`;
}

function wholeNumber(value) {
  if (typeof value === "number" && Number.isInteger(value)) return value;
  if (typeof value === "string" && /^\s*-?\d+\s*$/.test(value)) return Number(value);
  return null;
}

// Whether a program runs on a day: an interval program counts whole days from its anchor, a
// weekday program looks at its days.
function programDueOn(program, date) {
  const every = wholeNumber(program.every) || 0;
  if (every >= 1) {
    const anchor = parseDate(program.anchor);
    if (!anchor) return false;
    const elapsed = dayNumber(date) - dayNumber(anchor);
    return elapsed >= 0 && elapsed % every === 0;
  }
  return Array.isArray(program.days) && program.days.some((day) => wholeNumber(day) === weekday(date));
}

// The program's estimated length in minutes.
function programMinutes(program, planMinutes) {
  let total = 0;
  for (const plan of program.plans || []) {
    const known = planMinutes ? planMinutes[String(plan)] : undefined;
    total += typeof known === "number" ? known : UNKNOWN_PLAN_MINUTES;
  }
  return Math.max(MIN_PROGRAM_MINUTES, total);
}

// Quiet hours as minute spans of one day: none, one, or two when they wrap midnight.
function quietBands(curfew) {
  if (!curfew || !curfew.enabled) return [];
  const start = toMinutes(curfew.start);
  const end = toMinutes(curfew.end);
  if (start === null || end === null || start === end) return [];
  return start < end ? [[start, end]] : [[start, 1440], [0, end]];
}
function inQuietHours(minute, curfew) {
  return quietBands(curfew).some(([from, to]) => from <= minute && minute < to);
}

// The bars of one day: each enabled program with plans that runs that day, from its start for
// its length, marked blocked (starts in quiet hours), cut where quiet hours begin (docks), and
// overlapping another bar of the day.
function dayBars(programs, curfew, planMinutes, date) {
  const bars = [];
  for (const program of programs || []) {
    if (!program.enabled || !(program.plans || []).length || !programDueOn(program, date)) continue;
    const start = toMinutes(program.start);
    if (start === null) continue;
    const minutes = programMinutes(program, planMinutes);
    let end = Math.min(1440, start + minutes);
    const blocked = inQuietHours(start, curfew);
    let docks = false;
    if (!blocked) {
      for (const [from] of quietBands(curfew)) {
        if (from > start && from < end) {
          end = from;
          docks = true;
        }
      }
    }
    bars.push({programId: program.id, name: program.name || "Program", start, end, minutes, blocked, docks,
               overlap: false, every: wholeNumber(program.every) || 0});
  }
  for (const a of bars) {
    for (const b of bars) {
      if (a !== b && a.start < b.end && b.start < a.end) a.overlap = true;
    }
  }
  return bars;
}

// Left and width of a bar in percent of the day.
function barBox(bar) {
  return {left: (bar.start / 1440) * 100, width: Math.max(MIN_BAR_PERCENT, ((bar.end - bar.start) / 1440) * 100)};
}

function lengthText(minutes) {
  if (minutes < 60) return `~${minutes} min`;
  return `~${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}
function everyText(every) {
  return every === 1 ? "every day" : `every ${every} days`;
}

function barTooltip(bar) {
  let text = `${bar.name} · ${clock12(bar.start)}`;
  if (bar.every) text += ` · ${everyText(bar.every)}`;
  text += ` · ${lengthText(bar.minutes)}`;
  if (bar.blocked) text += " (blocked by quiet hours)";
  else if (bar.docks) text += " (docks at quiet hours)";
  else if (bar.overlap) text += " (overlaps another run)";
  return text;
}

// The coming runs with their clash marks: a run that starts before an earlier run's end
// clashes with the latest such earlier run's program.
function markClashes(rows, programs, planMinutes) {
  const byId = {};
  for (const program of programs || []) byId[program.id] = program;
  const marked = rows.map((row) => Object.assign({}, row, {clashesWith: null}));
  const ends = marked.map((row) => {
    const program = byId[row.programId] || {plans: row.plans || []};
    return Date.parse(row.when) + programMinutes(program, planMinutes) * 60000;
  });
  for (let i = 0; i < marked.length; i += 1) {
    const start = Date.parse(marked[i].when);
    for (let j = 0; j < i; j += 1) {
      if (start < ends[j]) marked[i].clashesWith = marked[j].name || "Program";
    }
  }
  return marked;
}

// A moment told from today: "Today, 9:00 AM", "Tomorrow, …", the short weekday 2 to 6 days
// ahead, else "Monday, Jun 8, …".
function momentText(when, now) {
  const at = new Date(when);
  if (Number.isNaN(at.getTime())) return "";
  const days = dayNumber(dateOf(at)) - dayNumber(dateOf(now));
  const time = clock12(at.getHours() * 60 + at.getMinutes());
  const day = weekday(dateOf(at));
  if (days === 0) return `Today, ${time}`;
  if (days === 1) return `Tomorrow, ${time}`;
  if (days >= 2 && days <= 6) return `${SHORT_DAYS[day]}, ${time}`;
  return `${LONG_DAYS[day]}, ${SHORT_MONTHS[at.getMonth()]} ${at.getDate()}, ${time}`;
}

// A coming run's moment with, for a run under 7 calendar days away, its short month and day
// beside it; a later run's moment already carries its date, so the date is never said twice.
function comingWhenText(when, now) {
  const moment = momentText(when, now);
  if (!moment) return "";
  const at = new Date(when);
  const days = dayNumber(dateOf(at)) - dayNumber(dateOf(now));
  return days >= 0 && days < 7 ? `${moment} · ${SHORT_MONTHS[at.getMonth()]} ${at.getDate()}` : moment;
}

function plural(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

const PROBLEM_TYPES = ["lost", "start_failed", "skipped", "suspended"];

// The folded activity line: the worst event kept leads, so a failure is not hidden by a
// routine run logged after it.
function activitySummary(history, now) {
  if (!history || !history.length) return {text: "nothing yet", tone: ""};
  const lead = history.find((e) => e.type === "lost") ||
      history.find((e) => PROBLEM_TYPES.includes(e.type)) || history[0];
  const problems = history.filter((e) => PROBLEM_TYPES.includes(e.type));
  const limit = problems.length ? 52 : 64;
  let text = String(lead.text || "").replace(/\s+/g, " ").trim();
  if (text.length > limit) text = text.slice(0, limit - 1) + "\u2026";
  const line = `${momentText(lead.ts, now)} · ${text}`;
  if (!problems.length) return {text: line, tone: ""};
  return {text: `${plural(problems.length, "problem", "problems")} in the last ${history.length} · ${line}`,
          tone: problems.some((e) => e.type === "lost") ? "bad" : "warn"};
}

function programsSummary(programs) {
  if (!programs.length) return "none yet";
  const on = programs.filter((p) => p.enabled).length;
  let text = plural(programs.length, "program", "programs") + (on === programs.length ? ", all on" : `, ${on} on`);
  const interval = programs.filter((p) => p.enabled && (wholeNumber(p.every) || 0) > 0).length;
  if (interval) text += ` · ${interval} on an interval`;
  return text;
}

function weekSummary(upcoming, now) {
  const limit = now.getTime() + 7 * DAY_MS;
  const count = (upcoming || []).filter((row) => {
    const at = Date.parse(row.when);
    return at >= now.getTime() - 60000 && at <= limit;
  }).length;
  return count ? `${plural(count, "run", "runs")} in the next 7 days` : "no runs this week";
}

function quietSummary(curfew) {
  if (!curfew || !curfew.enabled) return "off";
  return `${time12(curfew.start || "21:00")} – ${time12(curfew.end || "08:00")}`;
}
