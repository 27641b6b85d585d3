// Whether a command took: the rules that read the robot's state word before and after a
// command, and the watcher that says a command did not take once its time is up.
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript} = require("./page_script.js");

const watch = loadPageScript(["shared/command_watch.js"], ["commandShows", "commandMustChange", "makeCommandWatch"]);

test("each command is judged only from a state it must change, and by the state that shows it", () => {
  const cases = [
    // action, state before, watched, states after that show it, states that do not
    ["pause", "mowing", true, ["paused"], ["mowing", "travelling"]],
    ["pause", "paused", false],
    ["pause", "idle", false],
    ["resume", "paused", true, ["mowing", "travelling", "planning route"], ["paused", "idle"]],
    ["resume", "mowing", false],
    ["dock", "mowing", true, ["charging"], ["mowing", "paused", "idle"]],
    ["dock", "paused", true, ["charging"], ["paused"]],
    ["dock", "charging", false],
    ["stop", "blowing", true, ["idle", "charging", "finished"], ["blowing", "paused"]],
    ["stop", "idle", false],
    ["start-plan", "idle", true, ["travelling", "mowing", "snow blowing"], ["idle", "charging", "paused"]],
    ["start-plan", "charging", true, ["mowing"], ["charging"]],
    ["start-plan", "mowing", false],
    ["start-plan", "out of contact", false],
    ["dock", "", false],
  ];
  for (const [action, before, watched, shows = [], not = []] of cases) {
    assert.equal(watch.commandMustChange(action, before), watched, `${action} from ${before}`);
    for (const word of shows) assert.equal(watch.commandShows(action, word), true, `${action} shows as ${word}`);
    for (const word of not) assert.equal(watch.commandShows(action, word), false, `${action} is not ${word}`);
  }
});

test("the watcher says a command did not take once its time is up, and nothing once it shows", () => {
  const watcher = watch.makeCommandWatch();
  const mowing = {state: "mowing"};
  watcher.start("dock", mowing, 0);
  assert.equal(watcher.check(mowing, 10000), null, "still within its time");
  assert.equal(watcher.check(mowing, 32000), "That has not taken: 32 seconds on, the robot still says it is mowing.");
  assert.equal(watcher.check(mowing, 40000), null, "said once");

  watcher.start("dock", mowing, 0);
  assert.equal(watcher.check({state: "Charging"}, 4000), null);
  assert.equal(watcher.check(mowing, 60000), null, "once shown, a later state is no longer the command's");

  watcher.start("start-plan", {state: "idle"}, 0);
  assert.equal(watcher.check({state: "idle"}, 45000), null, "a start has a minute");
  assert.match(watcher.check({state: "idle"}, 61000), /^That has not taken: 61 seconds on, the robot still says it is idle\.$/);

  watcher.start("pause", {state: "idle"}, 0);
  assert.equal(watcher.check({state: "idle"}, 90000), null, "nothing to show: not watched");
  watcher.start("pause", mowing, 0);
  watcher.clear();
  assert.equal(watcher.check(mowing, 90000), null, "a cleared watch says nothing");
});
