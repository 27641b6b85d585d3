// The browser side of the page tests, shared by every page's test file (pages/README.md
// shows how a test uses it): Debian's Chromium, headless, on a fresh profile, with every
// background service that could reach outside this machine switched off. Pages are opened
// from files written here or from servers on loopback. Each page collects its console
// errors and uncaught exceptions so a test can require that there were none. Without
// Chromium the browser tests are skipped, saying why (under CI they fail); without
// playwright-core (`npm ci`) they fail, saying what to run.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const test = require("node:test");

const CHROMIUM = process.env.CORVALE_CHROMIUM || "/usr/bin/chromium";

// Why browser tests cannot run here, or null when they can. The words after SKIPPED are
// what CTest looks for to count the test as skipped rather than passed.
const SKIP_REASON = fs.existsSync(CHROMIUM)
  ? null
  : `[  SKIPPED ] no Chromium at ${CHROMIUM} (scripts/setup installs Debian's chromium)`;

// A node:test test that needs the browser: skipped with SKIP_REASON when there is none, except
// under CI (CI=true), where a run without its browser tests must not read green.
function browserTest(name, fn) {
  if (SKIP_REASON && process.env.CI === "true") {
    return test(name, () => {
      throw new Error(SKIP_REASON.replace("[  SKIPPED ] ", "") + "; under CI a browser test fails instead of skipping");
    });
  }
  return test(name, {skip: SKIP_REASON || false}, fn);
}

function playwright() {
  try {
    return require("playwright-core");
  } catch (error) {
    throw new Error("playwright-core is not installed: run `npm ci --ignore-scripts` in the repository (" +
      error.message + ")");
  }
}
const ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--lang=en-US",
];

// A browser on a profile folder of its own; close() also removes the folder.
async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "corvale-chromium-"));
  const context = await playwright().chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    viewport: {width: 1280, height: 900},
    locale: "en-US",
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, {recursive: true, force: true});
    },
  };
}

// A new tab recording its console errors and page errors in `problems`. With refuseStorage
// every touch of localStorage throws, as in a browser that blocks site data; `prepare(page)`
// runs before the page loads (routes, headers, a fake clock).
async function openPage(browser, url, {refuseStorage = false, prepare = null} = {}) {
  const page = await browser.context.newPage();
  if (prepare) await prepare(page);
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push("console: " + message.text());
  });
  page.on("pageerror", (error) => problems.push("page error: " + error.message));
  if (refuseStorage) {
    await page.addInitScript(() => {
      Object.defineProperty(window, "localStorage", {
        get() {
          throw new DOMException("The user denied storage.", "SecurityError");
        },
      });
    });
  }
  await page.goto(url);
  return {page, problems};
}

// The page's uncaught exceptions among its problems.
function pageErrors(problems) {
  return problems.filter((p) => p.startsWith("page error"));
}

// The problems but Chromium's console line for each answer with one of the `statuses` a test
// expects: a route the test's site does not serve answers 404, and a refusal the test makes
// answers what the test chose.
function realProblems(problems, statuses = [404]) {
  const expected = new RegExp("status of (" + statuses.join("|") + ")");
  return problems.filter((p) => !expected.test(p));
}

// Where a test keeps what a person may want to look at afterwards (under the build folder).
function artifactPath(name) {
  const folder = process.env.CORVALE_TEST_ARTIFACTS || path.join(os.tmpdir(), "corvale-test-artifacts");
  fs.mkdirSync(folder, {recursive: true});
  return path.join(folder, name);
}

module.exports = {SKIP_REASON, browserTest, launchBrowser, openPage, pageErrors, realProblems, artifactPath};
