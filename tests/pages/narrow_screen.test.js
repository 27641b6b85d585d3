// Every page at a phone's width, 390 × 844, served live over a simulated recording (the radar
// services faked on loopback, the aerial photo's pointed at a loopback port where nothing
// listens, so no photo is ever had): the agreement, the map page with its panels open, the
// phone view and the wall's fleet map drawn from the yard without a photo, each view of the
// wall display and its alarm, every section of the settings page
// opened from its menu with every folded note unfolded, and the scheduler, plans, seasonal,
// map editor, move, welcome and sign-in pages. On each, no element and no line of text may reach
// past either edge of the screen; what a box of its own scrolls or clips is that box's business.
const test = require("node:test");
const assert = require("node:assert/strict");
const {SKIP_REASON, browserTest, launchBrowser, openPage, pageErrors} = require("./browser.js");
const {startLiveSite} = require("./live_site.js");
const {freePort} = require("./programs.js");

const PHONE = {width: 390, height: 844};

let browser;
let site;

test.before(async () => {
  if (SKIP_REASON) return;
  const noPhoto = `http://127.0.0.1:${await freePort()}`;
  // The watched robot is the simulated recording's, so the wall and phone maps have a yard.
  site = await startLiveSite({licence_accepted: false, wall_rotate_seconds: 3, wall_show_radar: true,
                              alerts_enabled: true, season_button: "fall", aerial_usgs_url: noPhoto,
                              aerial_google_url: noPhoto, robots: [{host: "127.0.0.1", serial: "SIMULATED0001"}]});
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

// What reaches past the left or the right edge of the window, outermost first: elements and
// lines of text that are shown and not inside a box that scrolls or clips them (the page
// itself aside). Each as "tag#id.class: left..right" with the start of its text.
function pastTheEdge() {
  const width = document.documentElement.clientWidth;
  const shown = (element) => element.checkVisibility({visibilityProperty: true, opacityProperty: true});
  const inOwnBox = (node) => {
    for (let up = node.parentElement; up && up !== document.body && up !== document.documentElement; up = up.parentElement) {
      if (getComputedStyle(up).overflowX !== "visible") return true;
    }
    return false;
  };
  const outside = (rect) => rect.width > 0 && (rect.right > width + 1 || rect.left < -1);
  const name = (element) => element.tagName.toLowerCase() + (element.id ? "#" + element.id : "") +
    [...element.classList].map((c) => "." + c).join("");
  const found = [];
  const reported = new Set();
  const underReported = (element) => {
    for (let up = element; up; up = up.parentElement) if (reported.has(up)) return true;
    return false;
  };
  for (const element of document.body.querySelectorAll("*")) {
    if (!shown(element) || inOwnBox(element) || underReported(element)) continue;
    const rect = element.getBoundingClientRect();
    if (!outside(rect)) continue;
    reported.add(element);
    found.push(`${name(element)}: ${Math.round(rect.left)}..${Math.round(rect.right)} "${element.textContent.trim().slice(0, 40)}"`);
  }
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const holder = node.parentElement;
    if (!node.textContent.trim() || !holder || !shown(holder) || inOwnBox(node) || underReported(holder)) continue;
    if (holder.closest("script, style, svg")) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const line = [...range.getClientRects()].find(outside);
    if (!line) continue;
    reported.add(holder);
    found.push(`text in ${name(holder)}: ${Math.round(line.left)}..${Math.round(line.right)} "${node.textContent.trim().slice(0, 40)}"`);
  }
  return found;
}

async function phonePage(path) {
  const page = await browser.context.newPage();
  await page.setViewportSize(PHONE);
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(site.base + path);
  return {page, problems};
}

// Lets the page's first requests answer and draw.
async function settle(page) {
  await page.waitForLoadState("networkidle", {timeout: 8000}).catch(() => {});
  await page.waitForTimeout(150);
}

async function assertFits(page, where) {
  await page.evaluate(() => document.querySelectorAll("details").forEach((folded) => { folded.open = true; }));
  assert.deepEqual(await page.evaluate(pastTheEdge), [], where + " fits a phone's width");
}

browserTest("the agreement, then the map page with its panels open, fit a phone", async () => {
  const {page, problems} = await phonePage("/");
  await page.waitForSelector("#doc");
  await assertFits(page, "the agreement");
  assert.equal((await fetch(site.base + "/api/agreement/accept", {method: "POST", body: "{}"})).status, 200);

  await page.goto(site.base + "/?panel=battery");
  await page.waitForSelector("#map rect.cell");
  for (const toggle of ["#toggleTable"]) await page.click(toggle);
  await page.waitForSelector("#batteryCard:not(.hidden)");
  await settle(page);
  await assertFits(page, "the map page");
  assert.deepEqual(pageErrors(problems.map((p) => "page error: " + p)), []);
  await page.close();
});

browserTest("the phone view and every view of the wall display fit a phone", async () => {
  const phone = await phonePage("/m");
  await phone.page.waitForFunction(() => document.getElementById("chipText").textContent !== "Connecting");
  // "Where it is" draws the recorded coverage, with no photo under it.
  await phone.page.waitForSelector("#sketch svg rect.cell", {state: "attached", timeout: 20000});
  assert.equal(await phone.page.$eval("#photo", (image) => image.hidden), true);
  assert.ok(await phone.page.locator("#sketch svg rect.cell.settled").count() > 0, "cells of 3+ passes stand out");
  await settle(phone.page);
  await assertFits(phone.page, "the phone view");
  await phone.page.close();

  const wall = await phonePage("/wall");
  const seen = new Set();
  const deadline = Date.now() + 30000;
  while (seen.size < 3 && Date.now() < deadline) {
    const view = await wall.page.evaluate(() => ["screen", "mapview", "radarview"].find((id) => !document.getElementById(id).hidden));
    if (view && !seen.has(view)) {
      if (view === "mapview") {
        await wall.page.waitForSelector("#mapSketch svg rect.cell", {state: "attached"});
        assert.equal(await wall.page.$eval("#mapPhoto", (image) => image.hidden), true, "no photo, the yard alone");
        assert.ok(await wall.page.locator("#markers .marker").count() > 0, "the robot is marked");
      }
      await wall.page.waitForTimeout(300);
      await assertFits(wall.page, "the wall's " + view);
      seen.add(view);
    }
    await wall.page.waitForTimeout(250);
  }
  assert.deepEqual([...seen].sort(), ["mapview", "radarview", "screen"], "each view was shown");
  const simulated = await fetch(site.base + "/api/alerts/simulate", {method: "POST", body: JSON.stringify({severity: "critical", seconds: 30})});
  assert.equal(simulated.status, 200);
  await wall.page.waitForSelector("#alarm:not([hidden])", {timeout: 15000});
  await assertFits(wall.page, "the wall's alarm");
  await wall.page.click("#dismiss");
  assert.deepEqual(wall.problems, []);
  await wall.page.close();
});

const SECTIONS = ["sRobot", "sRec", "sStore", "sBackup", "sAlerts", "sNotify", "sCommands", "sSeason", "sAccess",
                  "sWall", "sWeather", "sTerrasculpt", "sMap", "sHA", "sMove", "sSupport", "sSoft"];

browserTest("every section of the settings page, opened from its menu, fits a phone", async () => {
  const {page, problems} = await phonePage("/setup");
  await settle(page);
  await assertFits(page, "the settings page with its menu closed");
  for (const section of SECTIONS) {
    await page.click("#menuBtn");
    await page.click(`#rail button[data-sec="${section}"]`);
    await page.waitForSelector(`#${section}:not([hidden]):not(.hidden)`);
    // The menu slides away once a section is chosen; measured once it is gone.
    await page.waitForFunction(() => !document.getElementById("rail").checkVisibility({visibilityProperty: true}));
    await settle(page);
    await assertFits(page, "the settings section " + section);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

browserTest("the scheduler, plans, seasonal, map editor, move, welcome and sign-in pages fit a phone", async () => {
  for (const path of ["/scheduler", "/plans", "/fall", "/spring", "/terrasculptor", "/move", "/welcome", "/login"]) {
    const {page, problems} = await phonePage(path);
    await settle(page);
    await assertFits(page, path);
    assert.deepEqual(problems, [], path);
    await page.close();
  }
});
