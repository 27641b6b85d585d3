// Loads page script files (as the build inlines them into one script) into a fresh
// JavaScript context and hands back the named functions and constants, so pure page
// functions are tested exactly as the page runs them.
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const PAGES = path.join(__dirname, "..", "..", "pages");

// files: paths under pages/; names: what to take out; globals: what the context starts with.
function loadPageScript(files, names, globals = {}) {
  const context = vm.createContext({URLSearchParams, ...globals});
  for (const file of files) {
    vm.runInContext(fs.readFileSync(path.join(PAGES, file), "utf8"), context, {filename: file});
  }
  return vm.runInContext("({" + names.join(",") + "})", context);
}

module.exports = {loadPageScript, PAGES};
