// The map page's start: the theme, the buttons and their remembered states, then the first
// drawing in its order (metric buttons, explainer, subtitle, tiles, map, table).

const LAYER_BUTTONS = {
  toggleYard: "yard",
  toggleAerial: "aerial",
  toggleFit: "fit",
  togglePlan: "plan",
  toggleMiss: "miss",
  toggleCells: "cells",
  togglePath: "path",
};

function pressed(id, on) {
  const button = document.getElementById(id);
  button.classList.toggle("on", on);
  button.setAttribute("aria-pressed", String(on));
}

function applyTheme() {
  document.documentElement.setAttribute("data-theme", VIEW.theme);
  document.getElementById("toggleTheme").textContent = VIEW.theme === "light" ? "Light" : "Dark";
}

function labelButtons() {
  for (const [id, key] of Object.entries(LAYER_BUTTONS)) pressed(id, VIEW.layers[key]);
  pressed("toggleTrouble", VIEW.trouble);
  pressed("toggleTable", !document.getElementById("tableCard").classList.contains("hidden"));
  document.getElementById("toggleUnits").textContent = VIEW.imperial ? "Units: ft" : "Units: m";
  document.getElementById("toggleTemp").textContent = VIEW.fahrenheit ? "Temp: \u00b0F" : "Temp: \u00b0C";
}

function flipLayer(key) {
  setLayer(key, !VIEW.layers[key]);
  if (key === "fit" && VIEW.layers.fit) setLayer("yard", true);
  labelButtons();
  if (key === "aerial") showAerialParts();
  drawMap();
  if (key === "miss") writeExplainer();
}

function flipTable() {
  const card = document.getElementById("tableCard");
  const open = card.classList.contains("hidden");
  card.classList.toggle("hidden", !open);
  pageStore.set("corvale-panel-table", open ? "1" : "0");
  labelButtons();
  drawTable();
}

function wireButtons() {
  const on = (id, handler) => document.getElementById(id).addEventListener("click", handler);
  for (const [id, key] of Object.entries(LAYER_BUTTONS)) on(id, () => flipLayer(key));
  on("toggleTrouble", () => {
    VIEW.trouble = !VIEW.trouble;
    pageStore.set("yarbo-trouble", VIEW.trouble ? "on" : "off");
    labelButtons();
    drawMap();
  });
  on("toggleTable", flipTable);
  on("toggleUnits", () => {
    VIEW.imperial = !VIEW.imperial;
    pageStore.set("yarbo-units", VIEW.imperial ? "imperial" : "metric");
    labelButtons();
    drawSubtitle();
    drawTiles();
    drawMap();
    drawTable();
    writeExplainer();
    showAlignState();
  });
  on("toggleTemp", () => {
    VIEW.fahrenheit = !VIEW.fahrenheit;
    pageStore.set("yarbo-temp", VIEW.fahrenheit ? "f" : "c");
    labelButtons();
    drawMap();
    drawTable();
    drawBattery();
  });
  on("toggleTheme", () => {
    VIEW.theme = VIEW.theme === "light" ? "dark" : "light";
    pageStore.set("corvale-theme", VIEW.theme);
    applyTheme();
    drawMap();
    drawTiles();
  });
}

function startMapPage() {
  applyTheme();
  if (pageStore.get("corvale-panel-table") === "1") showIf("tableCard", true);
  labelButtons();
  wireButtons();
  wirePointer();
  wireAerial();
  drawMetricButtons();
  writeExplainer();
  drawSubtitle();
  drawTiles();
  drawMap();
  drawTable();
  writeExplainer();  // the missed-grass line needs the first drawing's totals
  showAerialParts();
  loadAerial();
  startPageActions();
  startAlerts();
  startReadiness();
  startTrouble();
  startWeather();
  wirePanels();
  startFaults();
}

startMapPage();
