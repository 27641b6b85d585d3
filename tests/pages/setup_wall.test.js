// The settings page's Wall display, Seasonal heights, Weather, Map editing and Map imagery
// sections in Chromium over a running service on loopback: the wall save's one partial post
// (rotation clamped and written back, the phone view and season choice marking it unsaved),
// the radar distance in miles, the test alarm, the alarm sound kept when going back to the
// beep is refused, the weather and imagery saves keeping a stored secret without ever showing
// it, the editing gate, and the television addresses with the wall's token.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const {SKIP_REASON, browserTest, launchBrowser, openPage, pageErrors, artifactPath} = require("./browser.js");
const {startSetupSite, capturePosts, flip, saidAfter} = require("./setup_site.js");

const WEATHER_TOKEN = "stored-weather-token-77";

let browser;
let site;

test.before(async () => {
  if (SKIP_REASON) return;
  browser = await launchBrowser();
  site = await startSetupSite({settings: {
    units: "imperial",
    wall_radar_span_km: 30,
    weather_source: "tempest",
    weather_station_id: "12345",
    weather_token: WEATHER_TOKEN,
  }});
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

const WALL_KEYS = ["phone_view", "season_button", "wall_map_zoom", "wall_marker_size", "wall_marker_stats", "wall_markers",
  "wall_radar_span_km", "wall_rotate_seconds", "wall_show_map", "wall_show_radar", "wall_show_stats"];

browserTest("the wall save posts only its keys, clamps the rotation, and the phone view and season mark it unsaved", async () => {
  const {page, problems} = await openPage(browser, site.address + "/setup#sWall");
  const posts = capturePosts(page, "/api/config");
  assert.equal(await page.inputValue("#wallSpan"), "32.187", "a stored 30 km selects 20 miles");
  assert.equal(await page.isHidden("#wallSpanRow"), true, "the distance shows only with the radar on");
  assert.equal(await page.isHidden("#wallUnsaved"), true);

  // The phone view (Access) and the season (Seasonal heights) belong to this save.
  await page.click('#rail button[data-sec="sAccess"]');
  await flip(page, "#phoneView");
  await page.click('#rail button[data-sec="sWall"]');
  assert.equal(await page.isVisible("#wallUnsaved"), true, "the phone view marks the wall unsaved");
  assert.equal(await saidAfter(page, "wallSaid", () => page.click("#saveWallBtn")), "Saved. Reopen the wall display to see it.");
  assert.equal(await page.isHidden("#wallUnsaved"), true);
  await page.click('#rail button[data-sec="sSeason"]');
  await page.check('input[name="seasonButton"][value="spring"]');
  await page.click('#rail button[data-sec="sWall"]');
  assert.equal(await page.isVisible("#wallUnsaved"), true, "the season marks the wall unsaved");

  const cases = [{typed: "1", saved: 3}, {typed: "1000", saved: 600}, {typed: "", saved: 12}, {typed: "7.6", saved: 8}];
  for (const c of cases) {
    await page.fill("#wallRotate", c.typed);
    assert.equal(await page.isVisible("#wallUnsaved"), true, "typing marks it unsaved");
    assert.equal(await saidAfter(page, "wallSaid", () => page.click("#saveWallBtn")), "Saved. Reopen the wall display to see it.");
    assert.equal(posts.at(-1).wall_rotate_seconds, c.saved, `rotation "${c.typed}"`);
    assert.equal(await page.inputValue("#wallRotate"), String(c.saved), "written back into the field");
    assert.equal((await site.config()).wall_rotate_seconds, c.saved);
  }
  for (const body of posts) assert.deepEqual(Object.keys(body).sort(), WALL_KEYS);
  const last = posts.at(-1);
  assert.equal(last.phone_view, false);
  assert.equal(last.season_button, "spring");
  assert.equal(last.wall_radar_span_km, 32.187);
  assert.deepEqual(last.wall_marker_stats, ["completion", "battery", "speed", "time"]);

  // The radar switch and its distance, the chips; the marker row dims with its switch.
  await flip(page, "#wallRadar");
  await page.selectOption("#wallSpan", "64.374");
  await flip(page, "#wallMarkers");
  assert.equal(await page.isDisabled('#wallChips input[data-stat="area"]'), true);
  await flip(page, "#wallMarkers");
  await page.click('#wallChips label:has(input[data-stat="area"])');
  assert.equal(await saidAfter(page, "wallSaid", () => page.click("#saveWallBtn")), "Saved. Reopen the wall display to see it.");
  const stored = await site.config();
  assert.equal(stored.wall_show_radar, true);
  assert.equal(stored.wall_radar_span_km, 64.374);
  assert.deepEqual(stored.wall_marker_stats, ["completion", "battery", "speed", "time", "area"]);
  assert.equal(stored.phone_view, false);
  assert.equal(stored.season_button, "spring");
  assert.equal(await page.evaluate(() => SETTINGS.wall_show_radar), true, "the copy keeps the radar on");
  await site.post("/api/config", {phone_view: true, season_button: "fall"});
  assert.deepEqual(pageErrors(problems), []);
  await page.close();
});

browserTest("a refused wall save says so, and the test alarm raises the test alert", async () => {
  const {page, problems} = await openPage(browser, site.address + "/setup#sWall", {prepare: (p) =>
    p.route("**/api/config", (route) => route.request().method() === "POST"
      ? route.fulfill({status: 500, json: {ok: false, error: "disk full"}})
      : route.continue())});
  assert.equal(await saidAfter(page, "wallSaid", () => page.click("#saveWallBtn")), "Could not save.");
  assert.equal(await page.textContent("#alarmLine"), "Using the built-in beep.");
  assert.equal(await page.isHidden("#beepBtn"), true);
  assert.equal(await saidAfter(page, "alarmSaid", () => page.click("#useAlarmBtn")), "Choose a file first.");
  assert.equal(await saidAfter(page, "alarmSaid", () => page.click("#testAlarmBtn")),
    "Sent. The wall display should go red and start beeping for 45 seconds.");
  const alerts = await site.get("/api/alerts");
  assert.ok(alerts.active.some((alert) => alert.label === "Test alert" && alert.severity === "critical"), JSON.stringify(alerts.active));
  assert.deepEqual(pageErrors(problems), []);
  await page.close();
});

browserTest("an alarm sound is taken from a file and dropped again", async () => {
  const {page, problems} = await openPage(browser, site.address + "/setup#sWall");
  const wav = Buffer.alloc(44 + 800);
  wav.write("RIFF", 0); wav.writeUInt32LE(36 + 800, 4); wav.write("WAVEfmt ", 8); wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20); wav.writeUInt16LE(1, 22); wav.writeUInt32LE(8000, 24); wav.writeUInt32LE(8000, 28);
  wav.writeUInt16LE(1, 32); wav.writeUInt16LE(8, 34); wav.write("data", 36); wav.writeUInt32LE(800, 40);
  await page.setInputFiles("#alarmFile", {name: "Chime.WAV", mimeType: "audio/wav", buffer: wav});
  const kinds = [];
  page.on("request", (request) => {
    if (new URL(request.url()).pathname === "/api/alarm-sound") kinds.push(request.headers()["x-audio-kind"]);
  });
  assert.equal(await saidAfter(page, "alarmSaid", () => page.click("#useAlarmBtn")),
    "Saved. Send a test alarm to hear it, and reload the wall display.");
  assert.deepEqual(kinds, ["wav"]);
  assert.equal(await page.textContent("#alarmLine"), "Using your own sound.");
  assert.equal((await fetch(site.address + "/alarm-sound")).status, 200);

  // A refused clear, by status or by its answer, says why and keeps the sound in the page copy.
  for (const refusal of [{status: 500, json: {error: "The settings file is read-only."}},
    {status: 200, json: {ok: false, error: "The sound is in use."}}]) {
    await page.route("**/api/alarm-sound/clear", (route) => route.fulfill(refusal));
    assert.equal(await saidAfter(page, "alarmSaid", () => page.click("#beepBtn")),
      "Could not go back to the beep: " + refusal.json.error);
    assert.match(await page.getAttribute("#alarmSaid", "class"), /\bsaid-bad\b/);
    assert.equal(await page.textContent("#alarmLine"), "Using your own sound.");
    assert.equal(await page.isVisible("#beepBtn"), true);
    assert.equal(await page.evaluate(() => SETTINGS.alarm_sound_url), "/alarm-sound");
    await page.unroute("**/api/alarm-sound/clear");
  }
  assert.equal(await saidAfter(page, "alarmSaid", () => page.click("#beepBtn")), "Back to the built-in beep.");
  assert.equal(await page.textContent("#alarmLine"), "Using the built-in beep.");
  assert.equal((await site.config()).alarm_sound_url, "");
  assert.deepEqual(pageErrors(problems), []);
  await page.close();
});

browserTest("weather and imagery keep a stored secret without showing it, and refuse what cannot work", async () => {
  const {page, problems} = await openPage(browser, site.address + "/setup#sWeather");
  const posts = capturePosts(page, "/api/config");
  assert.equal((await page.content()).includes(WEATHER_TOKEN), false, "the token is never in the page");
  assert.equal(await page.inputValue("#weatherToken"), "");
  assert.equal(await page.getAttribute("#weatherToken", "placeholder"), "saved — leave blank to keep");
  assert.equal(await page.inputValue("#weatherStation"), "12345");
  assert.equal(await saidAfter(page, "weatherSaid", () => page.click("#saveWeatherBtn")), "Saved. It appears on the wall within a minute.");
  assert.deepEqual(posts.at(-1), {weather_source: "tempest", weather_enabled: true, weather_station_id: "12345", weather_units: "f"});
  assert.equal((await site.config()).has_weather_token, true, "the stored token stands");

  await page.fill("#weatherStation", "");
  const before = posts.length;
  assert.equal(await saidAfter(page, "weatherSaid", () => page.click("#saveWeatherBtn")),
    "Tempest needs both a Station ID and a token. Pick another source to use one that needs neither.");
  assert.equal(posts.length, before, "nothing is sent");
  await page.selectOption("#weatherSource", "off");
  assert.equal(await page.isHidden("#tempestRows"), true);
  assert.equal(await page.isHidden("#testWeatherBtn"), true);
  assert.equal(await saidAfter(page, "weatherSaid", () => page.click("#saveWeatherBtn")), "Saved. Weather is off.");
  assert.equal(posts.at(-1).weather_enabled, false);
  assert.equal(posts.at(-1).weather_station_id, "", "the station id goes with every source");

  // Imagery: Google without a key is refused in the page; a typed key is kept, never shown.
  await page.click('#rail button[data-sec="sMap"]');
  await page.selectOption("#aerialSource", "google");
  const beforeMap = posts.length;
  assert.equal(await saidAfter(page, "mapSaid", () => page.click("#saveMapBtn")), "Paste a Google key first, or choose USGS.");
  assert.equal(posts.length, beforeMap);
  await page.fill("#googleKey", "AIzaTypedKey-123");
  await flip(page, "#aerialDebug");
  assert.equal(await saidAfter(page, "mapSaid", () => page.click("#saveMapBtn")), "Saved. Reopen the map to see it.");
  assert.deepEqual(posts.at(-1), {aerial_source: "google", aerial_debug: true, google_maps_key: "AIzaTypedKey-123"});
  assert.equal(await page.inputValue("#googleKey"), "");
  assert.equal(await page.getAttribute("#googleKey", "placeholder"), "saved — leave blank to keep");
  assert.equal(await saidAfter(page, "mapSaid", () => page.click("#saveMapBtn")), "Saved. Reopen the map to see it.");
  assert.deepEqual(posts.at(-1), {aerial_source: "google", aerial_debug: true}, "a stored key needs no typing");
  const stored = await site.config();
  assert.equal(stored.has_google_maps_key, true);
  assert.equal(JSON.stringify(stored).includes("AIzaTypedKey"), false);
  await page.reload();
  assert.equal((await page.content()).includes("AIzaTypedKey"), false);
  await site.post("/api/config", {aerial_source: "usgs", aerial_debug: false});
  assert.deepEqual(pageErrors(problems), []);
  await page.close();
});

browserTest("the editing gate follows the account, and Sign in to Yarbo opens the account card", async () => {
  const {page, problems} = await openPage(browser, site.address + "/setup#sTerrasculpt");
  await page.waitForFunction(() => document.getElementById("gateTitle").textContent !== "Checking…");
  assert.equal(await page.textContent("#gateTitle"), "Signed in to Yarbo");
  assert.equal(await page.textContent("#gateText"), "Signed in as owner@example.com. The editor is ready.");
  assert.equal(await page.getAttribute("#gateOpen", "href"), "/terrasculptor");
  await page.close();

  const out = await openPage(browser, site.address + "/setup#sTerrasculpt", {prepare: (p) =>
    p.route("**/api/terrasculpt/status", (route) => route.fulfill({json: {signedIn: false, email: ""}}))});
  await out.page.waitForFunction(() => document.getElementById("gateTitle").textContent === "Not signed in to Yarbo");
  await out.page.click("#gateSignIn");
  assert.equal(await out.page.isVisible("#yarboEmail"), true);
  assert.equal(await out.page.evaluate(() => document.activeElement.id), "yarboEmail");
  assert.equal(new URL(out.page.url()).hash, "#sRobot");
  assert.equal(await out.page.evaluate(() => localStorage.getItem("cv-setup-sec")), "sRobot");
  assert.deepEqual(pageErrors(problems.concat(out.problems)), []);
  await out.page.close();
});

browserTest("with the site and wall login on, the television addresses carry the wall's token", async () => {
  const plain = await openPage(browser, site.address + "/setup#sWall");
  await plain.page.waitForFunction(() => document.getElementById("wallAddresses").textContent !== "");
  for (const address of (await plain.page.textContent("#wallAddresses")).split(" or ")) assert.match(address, /\/wall$/);
  await plain.page.close();

  const login = {adminUser: "owner", adminPassword: "pw-wall-1", requireLogin: true, wallRequiresLogin: true};
  assert.equal((await site.post("/api/config", login)).ok, true);
  const signedIn = await launchBrowser();
  try {
    await signedIn.context.request.post(site.address + "/login", {form: {user: "owner", password: "pw-wall-1"}});
    const {page, problems} = await openPage(signedIn, site.address + "/setup#sWall");
    const token = JSON.parse(fs.readFileSync(path.join(site.data, "config.json"), "utf8")).wall_token;
    assert.ok(token);
    await page.waitForFunction(() => document.getElementById("wallAddresses").textContent.includes("token="));
    const addresses = (await page.textContent("#wallAddresses")).split(" or ");
    for (const address of addresses) assert.ok(address.endsWith("wall?token=" + token), address);
    await page.screenshot({path: artifactPath("setup-wall.png"), fullPage: true});
    const cleared = await signedIn.context.request.post(site.address + "/api/config", {data: {clearLogin: true}});
    assert.equal(cleared.status(), 200);
    assert.deepEqual(pageErrors(problems), []);
  } finally {
    await signedIn.close();
  }
});
