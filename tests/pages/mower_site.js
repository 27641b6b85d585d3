// `serve` on a fake clock over a robot that mows (tests/pages/serve_fake_mower.cpp), for the
// browser tests of what the service does over hours of a robot's life. mowerSite(yard) sets up
// the test file: before its tests the site and a browser start, after them both end. What it
// returns is filled in once they have started: `browser`, `address`, robot(line), which sends
// one of the site's scripting lines ("live 60", "until docked 3000 5", "robot") and resolves
// with the robot as it is then, and post(path, body, status), which posts to the service for
// the site's robot and checks the answer's status.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, launchBrowser} = require("./browser.js");
const {startSite, scriptLines} = require("./programs.js");

const SERIAL = "SERIALM0001";

function mowerSite(yard) {
  let site = null;
  let send = null;
  const held = {
    browser: null,
    address: null,
    async robot(line = "robot") {
      return JSON.parse((await send(line)).slice("DONE ".length));
    },
    async post(path, body, status = 200) {
      const reply = await fetch(held.address + path, {method: "POST", headers: {"Content-Type": "application/json"},
                                                      body: JSON.stringify({serial: SERIAL, ...body})});
      const data = await reply.json();
      assert.equal(reply.status, status, path + ": " + JSON.stringify(data));
      return data;
    },
  };
  test.before(async () => {
    if (SKIP_REASON) return;
    site = await startSite("CORVALE_SERVE_FAKE_MOWER", [JSON.stringify(yard)]);
    send = scriptLines(site.child);
    held.address = site.address;
    held.browser = await launchBrowser();
  });
  test.after(async () => {
    if (held.browser) await held.browser.close();
    if (site) await site.stop();
  });
  return held;
}

module.exports = {SERIAL, mowerSite};
