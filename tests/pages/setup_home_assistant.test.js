// The settings page's Home Assistant card in Chromium over a running service on loopback, as
// an owner uses it: switching the bridge on starts Corvale's own broker at once and shows the
// login it made (the password on request, and copied), which the broker then takes; a port
// another broker holds is said, with that broker offered instead;
// and choosing it saves its login as a secret and connects there.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const {execFileSync, spawn} = require("node:child_process");
const {SKIP_REASON, browserTest, launchBrowser, openPage, pageErrors} = require("./browser.js");
const {startSetupSite, capturePosts, flip, saidAfter} = require("./setup_site.js");
const {freePort} = require("./programs.js");

let browser;
let site;

test.before(async () => {
  if (SKIP_REASON) return;
  browser = await launchBrowser();
  site = await startSetupSite();
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

// A broker of the owner's on `port` of this computer, taking any login; stop() ends it.
async function ownersBroker(port) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "corvale-owners-broker-"));
  const config = path.join(folder, "mosquitto.conf");
  fs.writeFileSync(config, `listener ${port} 127.0.0.1\nallow_anonymous true\npersistence false\n`);
  const child = spawn("mosquitto", ["-c", config], {stdio: "ignore"});
  const deadline = Date.now() + 10000;
  for (;;) {
    const up = await new Promise((resolve) => {
      const socket = net.connect({port, host: "127.0.0.1"}, () => socket.end(() => resolve(true)));
      socket.once("error", () => resolve(false));
    });
    if (up) break;
    if (Date.now() > deadline) throw new Error("the owner's broker did not start");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    async stop() {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await ended;
      fs.rmSync(folder, {recursive: true, force: true});
    },
  };
}

// The first retained message on the bridge's availability topic, as a client with this login
// reads it from the broker on `port`.
function bridgeAvailability(port, username, password) {
  return execFileSync("mosquitto_sub", ["-h", "127.0.0.1", "-p", String(port), "-u", username, "-P", password,
    "-t", "corvale/+/status", "-C", "1", "-W", "10"], {encoding: "utf8"}).trim();
}

const stateLine = (page) => page.textContent("#haState");
const waitForState = (page, start) => page.waitForFunction(
  (prefix) => document.getElementById("haState").textContent.startsWith(prefix), start, {timeout: 20000});

browserTest("switched on, Corvale's broker starts at once and shows the login Home Assistant needs", async () => {
  const {page, problems} = await openPage(browser, site.address + "/setup#sHA");
  const posts = capturePosts(page, "/api/config");
  await waitForState(page, "The bridge is off.");
  assert.equal(await page.isChecked("#haRunBroker"), true, "Corvale's own broker unless the owner chose");
  assert.equal(await page.isHidden("#haLoginBox"), true, "no login before the broker first ran");
  assert.equal(await page.isVisible("#haNoLogin"), true);
  assert.equal(await page.isHidden("#haOwnRows"), true);

  const port = await freePort();
  await page.fill("#haPort", String(port));
  await flip(page, "#haEnabled");
  assert.equal(await saidAfter(page, "haSaid", () => page.click("#saveHaBtn")), "Saved. The bridge follows at once.");
  assert.deepEqual(posts.at(-1), {ha_enabled: true, ha_run_broker: true, ha_port: port}, "Corvale keeps the login it makes");
  await waitForState(page, "Running and connected to the broker");

  await page.waitForSelector("#haLoginBox:not(.hidden)");
  assert.equal(await page.textContent("#haLoginUser"), "homeassistant");
  assert.equal(await page.textContent("#haBrokerPort"), String(port));
  assert.match(await page.textContent("#haLoginPassword"), /^•+$/, "the password waits behind Show");
  await page.click("#haShowPassword");
  await page.waitForFunction(() => !/^•+$/.test(document.getElementById("haLoginPassword").textContent));
  const password = await page.textContent("#haLoginPassword");
  const saved = JSON.parse(fs.readFileSync(path.join(site.data, "config.json"), "utf8"));
  assert.equal(password, saved.ha_password);
  assert.equal(password.length, 24);
  assert.equal(await page.textContent("#haShowPassword"), "Hide");
  assert.equal(bridgeAvailability(port, "homeassistant", password), "online", "the broker takes the login shown");

  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], {origin: site.address});
  await page.click("#haCopyPassword");
  await page.waitForFunction(() => document.getElementById("haCopyPassword").textContent === "Copied");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), password);

  const config = await site.config();
  assert.equal(config.ha_password, undefined, "the settings a page reads never carry it");
  assert.equal(config.has_ha_password, true);
  assert.deepEqual(pageErrors(problems), []);
  await page.close();
});

browserTest("a port another broker holds is said, and that broker is offered and used instead", async () => {
  const port = await freePort();
  const theirs = await ownersBroker(port);
  try {
    const {page, problems} = await openPage(browser, site.address + "/setup#sHA");
    const posts = capturePosts(page, "/api/config");
    await page.waitForFunction(() => document.getElementById("haState").textContent !== "Reading…");
    await page.check("#haRunBroker");
    await page.fill("#haPort", String(port));
    if (!await page.isChecked("#haEnabled")) await flip(page, "#haEnabled");
    await saidAfter(page, "haSaid", () => page.click("#saveHaBtn"));
    await waitForState(page, "Not running");
    assert.match(await stateLine(page), new RegExp(`^Not running: port ${port} is taken by another program \\(.*Address already in use.*\\)\\.$`));
    assert.match(await page.textContent("#haAdvice"), /That program is left running: it may be the MQTT broker your Home Assistant already uses/);

    assert.equal(await page.textContent("#haUseTaken"), `Use the broker already on port ${port}`);
    await page.click("#haUseTaken");
    assert.equal(await page.isChecked("#haOwnBroker"), true);
    assert.equal(await page.inputValue("#haHost"), "127.0.0.1");
    assert.equal(await page.isVisible("#haOwnRows"), true);
    assert.equal(await page.isHidden("#haLoginBox"), true, "the owner's broker has the owner's login");
    await page.fill("#haUsername", "owner");
    await page.fill("#haPassword", "the owner's secret");
    assert.equal(await saidAfter(page, "haSaid", () => page.click("#saveHaBtn")), "Saved. The bridge follows at once.");
    assert.deepEqual(posts.at(-1), {ha_enabled: true, ha_run_broker: false, ha_port: port, ha_host: "127.0.0.1",
      ha_username: "owner", ha_password: "the owner's secret"});
    await waitForState(page, "Running and connected to the broker");
    assert.equal(await page.isHidden("#haUseTaken"), true);
    assert.equal(await page.inputValue("#haPassword"), "", "a secret is not left in the form");
    assert.equal(await page.getAttribute("#haPassword", "placeholder"), "saved — leave blank to keep");
    assert.equal(bridgeAvailability(port, "anyone", "x"), "online", "the bridge publishes on the owner's broker");
    const config = await site.config();
    assert.equal(config.ha_run_broker, false);
    assert.equal(JSON.stringify(config).includes("the owner's secret"), false);
    assert.equal((await site.post("/api/ha-bridge/login", {})).ok, false, "the owner's password is never given back");

    // A later save that does not retype it keeps it.
    await saidAfter(page, "haSaid", () => page.click("#saveHaBtn"));
    assert.equal(posts.at(-1).ha_password, undefined);
    assert.equal(JSON.parse(fs.readFileSync(path.join(site.data, "config.json"), "utf8")).ha_password, "the owner's secret");
    assert.deepEqual(pageErrors(problems), []);
    await page.close();
  } finally {
    await theirs.stop();
  }
});
