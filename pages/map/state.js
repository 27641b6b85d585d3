// The map page's state: what is shown and how. Layer choices are remembered per browser;
// everything else lives only as long as the page. Parts of the page that load later (the
// aerial photo, the trouble lists, the live position) put what they learn here and redraw.

const LAYER_DEFAULTS = {cells: true, path: true, plan: true, miss: false, yard: true, aerial: true};

function rememberedFlag(key, fallback) {
  const stored = pageStore.get("corvale-view-" + key);
  return stored === null ? fallback : stored === "1";
}

function initialLayers() {
  const layers = {};
  for (const key of Object.keys(LAYER_DEFAULTS)) layers[key] = rememberedFlag(key, LAYER_DEFAULTS[key]);
  layers.fit = rememberedFlag("fit", DATA.cells.length < 25 && DATA.zones.length > 0);
  return layers;
}

const VIEW = {
  metric: chooseMetric(DATA.metrics, location.search, location.hash),
  layers: initialLayers(),
  trouble: pageStore.get("yarbo-trouble") !== "off",
  zoom: {k: 1, x: 0, y: 0},
  imperial: pageStore.get("yarbo-units") !== "metric",
  fahrenheit: pageStore.get("yarbo-temp") !== "c",
  theme: pageStore.get("corvale-theme") === "light" ? "light" : "dark",
  stalls: [],  // {east, north, sentence}
  obstructions: [],  // {east, north, sentence}
  spots: [],  // {east, north, sentence, pin}
  pinpoint: null,  // {east, north, label}
  live: null,  // {east, north, fresh}
  aerial: null,  // the photo's placement
  alignShift: {east: 0, north: 0},
  aligning: false,
  geometry: null,  // the frame of the last drawing
  missed: null,  // missed-grass totals of the last drawing
};

function currentMetric() {
  return DATA.metrics.find((metric) => metric.key === VIEW.metric) || DATA.metrics[0];
}

function setLayer(key, on) {
  VIEW.layers[key] = on;
  pageStore.set("corvale-view-" + key, on ? "1" : "0");
}
