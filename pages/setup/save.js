// How the page saves. Every save posts only the keys it is about, so a setting changed
// elsewhere while this page is open (the account e-mail, the season steps, the off-map stop)
// is never sent back stale. After each save the page copy takes what was sent (the
// keep-in-step rule), so the screen and the copy agree with the server.
const FEET_PER_METRE = 3.280839895;
const DEFAULT_CELL_FEET = 5;

function wholeNumber(text) {
  const trimmed = String(text === null || text === undefined ? "" : text).trim();
  if (trimmed === "") return NaN;
  const value = Number(trimmed);
  return Number.isFinite(value) ? Math.trunc(value) : NaN;
}

// Blank, 0 or not a number gives `fallback`.
function wholeOr(text, fallback) {
  const value = wholeNumber(text);
  return Number.isFinite(value) && value !== 0 ? value : fallback;
}

function feetToMetres(text) {
  const trimmed = String(text).trim();
  const feet = trimmed === "" ? NaN : Number(trimmed);
  return (Number.isFinite(feet) && feet !== 0 ? feet : DEFAULT_CELL_FEET) / FEET_PER_METRE;
}

function metresToFeetText(metres) {
  return fixedText(Number(metres) * FEET_PER_METRE, 1);
}

function faultSeconds(text) {
  const trimmed = String(text).trim();
  const value = trimmed === "" ? 0 : Number(trimmed);
  return Number.isFinite(value) ? Math.max(0, value) : 0;
}

// The general save's fields: the settings key, the control it is read from and how. A field
// whose control is not on the page is not sent.
const PERSIST_FIELDS = [
  {key: "port", id: "port", read: (el) => wholeOr(el.value, DEFAULT_PORT)},
  {key: "https_port", id: "httpsPort", read: (el) => wholeOr(el.value, 0)},
  {key: "trusted_https", id: "trustedHttps", read: (el) => el.checked},
  {key: "cell_size", id: "cellSize", read: (el) => feetToMetres(el.value)},
  {key: "auto_start", id: "autoStart", read: (el) => el.checked},
  {key: "auto_update", id: "autoUpdate", read: (el) => el.checked},
  {key: "keep_raw", id: "keepRaw", read: (el) => el.checked},
  {key: "keep_awake", id: "keepAwake", read: (el) => el.checked},
  {key: "idle_interval_s", id: "idleThin", read: (el) => (el.checked ? 30 : 0)},
  {key: "data_saver", id: "dataSaver", read: (el) => el.checked},
  {key: "fault_min_seconds", id: "faultMin", read: (el) => faultSeconds(el.value)},
];

// The general save's body: the screen values as they stand, saved or not.
function persistBody(extra = {}) {
  const body = {};
  for (const field of PERSIST_FIELDS) {
    const control = byId(field.id);
    if (control) body[field.key] = field.read(control);
  }
  return Object.assign(body, extra);
}

// The keep-in-step rule: the copy holds what was last saved from this page.
function keepInStep(sent) {
  for (const [key, value] of Object.entries(sent)) {
    if (key !== "robots") SETTINGS[key] = value;
  }
}

// Posts `body` (general settings keys only) and keeps the copy in step with it.
async function saveKeys(body) {
  keepInStep(body);
  return postJson("api/config", body);
}

// The general save: the Recording fields and the other screen fields of its table, plus
// whatever the caller adds (update_channel when a channel change starts it).
function persist(extra = {}) {
  return saveKeys(persistBody(extra));
}
