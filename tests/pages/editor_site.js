// What the map editor's browser tests share: the editor over `serve` on the fake robot cloud
// (setup_site.js), a page opened on it that accepts every dialog and records its message,
// and helpers that act as the owner does (a mouse drag on a shape, waiting for the status).
const assert = require("node:assert/strict");
const {openPage} = require("./browser.js");
const {startSetupSite} = require("./setup_site.js");

const SERIAL = "SERIALW0001";

function startEditorSite(settings = {}) {
  return startSetupSite({settings: {robots: [{serial: SERIAL, name: "Yard <b>bot</b>"}], ...settings}});
}

// The editor page; `answers` gives what prompt dialogs answer (in order), every other dialog
// is accepted, and `dialogs` collects their messages.
async function openEditor(browser, site, {answers = [], refuseStorage = false, prepare = null} = {}) {
  const dialogs = [];
  const opened = await openPage(browser, site.address + "/terrasculptor", {refuseStorage, prepare});
  opened.page.on("dialog", async (dialog) => {
    dialogs.push(dialog.message());
    if (dialog.type() === "prompt") await dialog.accept(answers.length ? answers.shift() : undefined);
    else await dialog.accept();
  });
  return {...opened, dialogs};
}

// Waits until the status line matches `pattern`; returns its text.
async function statusMatching(page, pattern, timeout = 20000) {
  await page.waitForFunction((source) => new RegExp(source).test(document.getElementById("status").textContent),
    pattern.source, {timeout});
  return page.textContent("#status");
}

async function mapLoaded(page) {
  return statusMatching(page, /^Map loaded\./);
}

// Every status the page shows from now on.
async function recordStatuses(page) {
  await page.evaluate(() => {
    window.statusesSeen = [];
    const line = document.getElementById("status");
    new MutationObserver(() => window.statusesSeen.push(line.textContent)).observe(line, {childList: true, characterData: true, subtree: true});
  });
  return () => page.evaluate(() => window.statusesSeen.slice());
}

// A point of a drawn shape's box on screen, at fractions of its width and height (a quarter
// in from the left by default: the seeded pathway crosses the middle of the first area).
async function shapePoint(page, kind, id, fx = 0.25, fy = 0.5) {
  const box = await page.locator(`#drawing [data-kind="${kind}"][data-id="${id}"]`).boundingBox();
  assert.ok(box, `the ${kind} ${id} is drawn`);
  return {x: box.x + box.width * fx, y: box.y + box.height * fy};
}

// Presses on a shape and drags it by (dx, dy) screen pixels in small steps.
async function dragShape(page, kind, id, dx, dy) {
  const at = await shapePoint(page, kind, id, kind === "areas" ? 0.25 : 0.5);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await page.mouse.move(at.x + dx, at.y + dy, {steps: 8});
  await page.mouse.up();
}

function shapeOf(page, kind, id) {
  return page.evaluate(([k, i]) => shapesOf(state.working, k).find((s) => s.id === i), [kind, id]);
}

module.exports = {SERIAL, startEditorSite, openEditor, statusMatching, mapLoaded, recordStatuses, dragShape, shapePoint, shapeOf};
