// The Weather, Map editing and Map imagery sections. The weather token and the Google key are
// never shown: each field stays empty, its placeholder says whether one is stored, and a save
// sends one only when typed (an absent one keeps what is stored).
const KEPT_PLACEHOLDER = "saved — leave blank to keep";
const GOOGLE_KEY_PLACEHOLDER = "AIza…";
const WEATHER_SOURCES = ["off", "tempest", "noaa", "metno"];

function weatherSourceShown() {
  if (WEATHER_SOURCES.includes(SETTINGS.weather_source)) return SETTINGS.weather_source;
  return SETTINGS.weather_station_id ? "tempest" : "off";
}

function paintWeatherRows() {
  const source = byId("weatherSource").value;
  showIf("tempestRows", source === "tempest");
  showIf("testWeatherBtn", source !== "off");
}

function paintWeatherToken() {
  byId("weatherToken").placeholder = SETTINGS.has_weather_token ? KEPT_PLACEHOLDER : "paste your token";
}

function fillWeather() {
  byId("weatherSource").value = weatherSourceShown();
  byId("weatherStation").value = SETTINGS.weather_station_id || "";
  byId("weatherToken").value = "";
  byId("weatherUnits").value = SETTINGS.weather_units === "c" ? "c" : "f";
  paintWeatherToken();
  paintWeatherRows();
}

async function testWeather() {
  const button = byId("testWeatherBtn");
  const source = byId("weatherSource").value;
  button.disabled = true;
  say("weatherSaid", "Checking…");
  try {
    const reply = await postJson("api/weather/test", {source, station_id: byId("weatherStation").value.trim(),
      token: byId("weatherToken").value.trim(), units: byId("weatherUnits").value});
    const reading = reply.ok ? reply.data : null;
    const good = reading && reading.available !== false;
    say("weatherSaid", weatherReadingLine(reading, source), good ? "ok" : "bad");
  } catch (error) {
    say("weatherSaid", "Could not reach the service: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

async function saveWeather() {
  const source = byId("weatherSource").value;
  const station = byId("weatherStation").value.trim();
  const token = byId("weatherToken").value.trim();
  if (source === "tempest" && (station === "" || (token === "" && !SETTINGS.has_weather_token))) {
    say("weatherSaid", "Tempest needs both a Station ID and a token. Pick another source to use one that needs neither.", "bad");
    return;
  }
  const body = {weather_source: source, weather_enabled: source !== "off", weather_station_id: station,
    weather_units: byId("weatherUnits").value};
  if (token !== "") body.weather_token = token;
  const button = byId("saveWeatherBtn");
  button.disabled = true;
  try {
    const reply = await postJson("api/config", body);
    if (!reply.ok || reply.data.ok !== true) {
      say("weatherSaid", "Could not save.", "bad");
      return;
    }
    const {weather_token: sentToken, ...kept} = body;
    keepInStep(kept);
    if (sentToken !== undefined) {
      SETTINGS.has_weather_token = true;
      byId("weatherToken").value = "";
      paintWeatherToken();
    }
    say("weatherSaid", source === "off" ? "Saved. Weather is off." : "Saved. It appears on the wall within a minute.", "ok");
  } catch (error) {
    say("weatherSaid", "Could not save: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

// ---- map editing ----

// Painted from the account state the robots section reads (readAccount calls this).
function paintEditingGate(status) {
  const signedIn = status.signedIn === true;
  byId("gateTitle").textContent = signedIn ? "Signed in to Yarbo" : "Not signed in to Yarbo";
  byId("gateText").textContent = signedIn
    ? "Signed in as " + (status.email || "your Yarbo account") + ". The editor is ready."
    : "The editor needs your Yarbo account before it can open.";
  showIf("gateOpen", signedIn);
  showIf("gateSignIn", !signedIn);
}

// The account's credentials are typed only in the robots section: take the owner there.
function goToAccountSignIn() {
  showSection("sRobot", true);
  const field = byId("yarboEmail");
  field.scrollIntoView({block: "center"});
  field.focus();
}

// ---- map imagery ----

function paintGoogleKey() {
  byId("googleKey").placeholder = SETTINGS.has_google_maps_key ? KEPT_PLACEHOLDER : GOOGLE_KEY_PLACEHOLDER;
}

function fillImagery() {
  byId("aerialSource").value = SETTINGS.aerial_source === "google" ? "google" : "usgs";
  byId("aerialDebug").checked = SETTINGS.aerial_debug === true;
  byId("googleKey").value = "";
  paintGoogleKey();
}

async function saveImagery() {
  const source = byId("aerialSource").value;
  const key = byId("googleKey").value.trim();
  if (source === "google" && key === "" && !SETTINGS.has_google_maps_key) {
    say("mapSaid", "Paste a Google key first, or choose USGS.", "bad");
    return;
  }
  const body = {aerial_source: source, aerial_debug: byId("aerialDebug").checked};
  if (key !== "") body.google_maps_key = key;
  const button = byId("saveMapBtn");
  button.disabled = true;
  try {
    const reply = await postJson("api/config", body);
    if (!reply.ok || reply.data.ok !== true) {
      say("mapSaid", "Could not save.", "bad");
      return;
    }
    keepInStep({aerial_source: body.aerial_source, aerial_debug: body.aerial_debug});
    if (key !== "") {
      SETTINGS.has_google_maps_key = true;
      byId("googleKey").value = "";
      paintGoogleKey();
    }
    say("mapSaid", "Saved. Reopen the map to see it.", "ok");
  } catch (error) {
    say("mapSaid", "Could not save: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

function wireOutside() {
  fillWeather();
  fillImagery();
  const guides = String(PAGE.supportUrl || "").replace(/\/$/, "");
  byId("editingHelp").href = guides;
  byId("googleGuide").href = guides + "/google-maps-key";
  byId("weatherSource").addEventListener("change", () => {
    paintWeatherRows();
    say("weatherSaid", "");
  });
  byId("testWeatherBtn").addEventListener("click", testWeather);
  byId("saveWeatherBtn").addEventListener("click", saveWeather);
  byId("gateSignIn").addEventListener("click", goToAccountSignIn);
  byId("saveMapBtn").addEventListener("click", saveImagery);
}
