// The service for the map page's and the wall's live tests: `corvale serve` on a simulated
// recording on a free loopback port, with the aerial photo's image services and the radar's
// public data services faked on loopback (the imagery site), so the pages' every route answers
// as an owner's service does. Nothing leaves 127.0.0.1.
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {execFileSync} = require("node:child_process");
const {answering, endProgram, freePort, startProgram, startReady, stopChild} = require("./programs.js");

// The settings that send the aerial photo's and the radar's requests to the imagery site.
function pictureSettings(imageryUrl, publicDataUrl) {
  return {
    aerial_usgs_url: imageryUrl,
    aerial_google_url: imageryUrl,
    radar_mrms_url: publicDataUrl,
    radar_nexrad_url: publicDataUrl,
    radar_dwd_url: publicDataUrl,
    radar_eccc_url: publicDataUrl,
    radar_tiles_url: publicDataUrl,
    radar_overlay_url: publicDataUrl,
  };
}

// Resolves with {base, stop()} once the service answers; `settings` go into config.json.
async function startLiveSite(settings = {}) {
  const program = process.env.CORVALE_PROGRAM;
  assert.ok(program && process.env.CORVALE_IMAGERY_SITE, "CTest names the programs");
  const imagery = await startReady(process.env.CORVALE_IMAGERY_SITE, []);
  const [imageryUrl, publicDataUrl] = imagery.words;
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "corvale-map-live-"));
  const env = {...process.env, CORVALE_DATA_DIR: folder, TZ: "UTC"};
  const db = path.join(folder, "corvale.db");
  execFileSync(program, ["simulate", "--start", "1754000000", "--out", path.join(folder, "capture.jsonl"), "--db", db], {env, stdio: "pipe"});
  fs.writeFileSync(path.join(folder, "config.json"), JSON.stringify({
    licence_accepted: true,
    intro_acknowledged: true,
    yarbo_email: "owner@example.com",
    yarbo_password: "secret",
    auto_start: false,
    enable_https: false,
    robots: [{host: "127.0.0.1", serial: "SIM0001"}],
    ...pictureSettings(imageryUrl, publicDataUrl),
    // The simulated season is older than the default windows: the first sweep would delete it.
    recording_retention_days: 0,
    raw_retention_days: 0,
    retention_policy: 2,
    ...settings,
  }));
  const port = await freePort();
  const server = startProgram(program, ["serve", "--db", db, "--port", String(port), "--bind", "127.0.0.1"], {env, stdio: "pipe"});
  const base = `http://127.0.0.1:${port}`;
  await answering(base + "/api/status", 20000);
  return {
    base,
    async stop() {
      await stopChild(server);
      await endProgram(imagery.child);
      fs.rmSync(folder, {recursive: true, force: true});
    },
  };
}

// Pages that keep polling would outlive their test: open them here and close them after it.
function pageKeeper(browser, openPage) {
  const opened = [];
  return {
    async open(url, options) {
      const page = await openPage(browser.get(), url, options);
      opened.push(page.page);
      return page;
    },
    async closeAll() {
      for (const page of opened.splice(0)) {
        await page.unrouteAll({behavior: "ignoreErrors"});
        await page.close();
      }
    },
  };
}

module.exports = {startLiveSite, pageKeeper, pictureSettings};
