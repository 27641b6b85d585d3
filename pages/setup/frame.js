// The page frame: the theme toggle, the section rail (one section on screen, the owner's
// choice remembered under cv-setup-sec), the drawer on narrow screens, the map and update
// links, and the status poll that the robot cards and the update link read.
const SETTINGS = PAGE.settings;  // the page copy of the settings (see save.js)
const SECTION_KEY = "cv-setup-sec";
const STATUS_EVERY_MS = 10000;
const QUICK_POLL_MS = 3000;
const QUICK_POLL_ROUNDS = 21;

function byId(id) {
  return document.getElementById(id);
}

function showIf(id, shown) {
  const element = typeof id === "string" ? byId(id) : id;
  if (element) element.classList.toggle("hidden", !shown);
}

// A status line: its text and at most one of the said-* colours.
function say(id, text, tone) {
  const element = byId(id);
  if (!element) return;
  element.textContent = text;
  element.classList.remove("said-ok", "said-new", "said-bad");
  if (tone) element.classList.add("said-" + tone);
}

// Whether this build has the vendor service behind `feature` (a key of PAGE.inThisBuild); a
// page copy that does not say reads as yes.
function inThisBuild(feature) {
  const features = PAGE.inThisBuild || {};
  return features[feature] !== false;
}

// Puts `text` on the clipboard: the clipboard API where the page may use it (this computer, or
// HTTPS), else the older copy of a selection, which plain HTTP from another device still allows.
// True when it was copied.
async function copyText(text) {
  if (navigator.clipboard && navigator.clipboard.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (error) {
      // refused: try the older way
    }
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } catch (error) {
    copied = false;
  }
  area.remove();
  return copied;
}

function errorText(error) {
  return error && error.message ? error.message : String(error);
}

// ---- theme ----

const MOON = '<svg viewBox="0 0 16 16" width="14" height="14"><path d="M13 9.5A5.5 5.5 0 0 1 6.5 3a5.5 5.5 0 1 0 6.5 6.5z"/></svg>';
const SUN = '<svg viewBox="0 0 16 16" width="14" height="14"><circle cx="8" cy="8" r="3"/><path d="M8 1v2M8 13v2M1 8h2M13 8h2M3 3l1.4 1.4M11.6 11.6 13 13M3 13l1.4-1.4M11.6 4.4 13 3"/></svg>';

function currentTheme() {
  return document.documentElement.getAttribute("data-theme") === "light" ? "light" : "dark";
}

function paintThemeToggle() {
  const light = currentTheme() === "light";
  byId("themeLabel").textContent = light ? "Light" : "Dark";
  byId("themeIcon").innerHTML = light ? SUN : MOON;
}

function applyStoredTheme() {
  document.documentElement.setAttribute("data-theme", pageStore.get("corvale-theme") === "light" ? "light" : "dark");
  paintThemeToggle();
}

function flipTheme() {
  const next = currentTheme() === "light" ? "dark" : "light";
  document.documentElement.setAttribute("data-theme", next);
  pageStore.set("corvale-theme", next);
  paintThemeToggle();
}

// ---- rail ----

function railButtons() {
  return Array.from(document.querySelectorAll("#rail > button[data-sec]"));
}

function sectionIds() {
  return railButtons().map((button) => button.dataset.sec);
}

function setDrawer(open) {
  byId("rail").classList.toggle("open", open);
  byId("scrim").classList.toggle("open", open);
  byId("menuBtn").setAttribute("aria-expanded", open ? "true" : "false");
}

// Shows one section. `chosen` is an owner's click: remembered, and put in the address.
function showSection(id, chosen) {
  if (!sectionIds().includes(id)) return;
  for (const button of railButtons()) button.setAttribute("aria-current", button.dataset.sec === id ? "true" : "false");
  for (const other of sectionIds()) showIf(other, other === id);
  setDrawer(false);
  window.scrollTo(0, 0);
  if (!chosen) return;
  pageStore.set(SECTION_KEY, id);
  try {
    history.replaceState(null, "", "#" + id);
  } catch (error) {
    // an address that cannot be changed keeps its old fragment
  }
}

// The fragment wins over the remembered section; an unknown one leaves "Your Yarbo".
function showWantedSection() {
  const fragment = location.hash.replace(/^#/, "");
  const wanted = fragment || pageStore.get(SECTION_KEY) || "";
  if (sectionIds().includes(wanted)) showSection(wanted, false);
}

function wireFrame() {
  for (const button of railButtons()) button.addEventListener("click", () => showSection(button.dataset.sec, true));
  byId("menuBtn").addEventListener("click", () => setDrawer(!byId("rail").classList.contains("open")));
  byId("scrim").addEventListener("click", () => setDrawer(false));
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") setDrawer(false);
  });
  byId("themeToggle").addEventListener("click", flipTheme);
}

// ---- links ----

function configuredRobots() {
  return Array.isArray(SETTINGS.robots) ? SETTINGS.robots : [];
}

function paintMapLink() {
  const link = byId("mapLink");
  if (!link) return;
  const any = configuredRobots().some((robot) => (robot.serial || "") !== "" || (robot.host || "") !== "");
  link.classList.toggle("hidden", !any);
}

function paintUpdateLink(update) {
  const link = byId("updateLink");
  if (!update || !update.available) {
    link.classList.add("hidden");
    return;
  }
  link.textContent = "Corvale " + update.available + " available";
  link.href = update.url || "#";
  link.classList.remove("hidden");
}

// ---- status poll ----

let quickRounds = 0;
let quickTimer = null;

// A few quick rounds after new robots arrived, so their state shows without waiting.
function pollQuickly() {
  quickRounds = QUICK_POLL_ROUNDS;
  if (quickTimer) return;
  quickTimer = setInterval(() => {
    if (quickRounds <= 0) {
      clearInterval(quickTimer);
      quickTimer = null;
      return;
    }
    quickRounds -= 1;
    refreshRobots();
  }, QUICK_POLL_MS);
}

function startStatusPoll() {
  refreshRobots();
  every(refreshRobots, STATUS_EVERY_MS);
}
