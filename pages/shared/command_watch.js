// Whether the robot did what it was told. A command answered ok has only been sent: the
// robot's own reports, as the wall record's state word gives them, must show its effect
// within a while, else the command is said not to have taken. A command is watched only
// when the robot's state before it is one the command must change (a pause of a robot
// already paused has nothing to show). Pure rules and one watcher per page; the page calls
// check() with each machine record its polls bring.
const WORKING_WORDS = ["mowing", "blowing", "snow blowing", "patrolling", "working", "travelling", "planning route"];
// A start may wait for the robot to wake and plan its route; the rest show within seconds.
const TAKE_MS = {"start-plan": 60000, pause: 30000, resume: 30000, dock: 30000, stop: 30000};

function stateWord(machine) {
  return String((machine && machine.state) || "").toLowerCase();
}

function isWorking(word) {
  return WORKING_WORDS.includes(word);
}

// Whether `word` shows the effect of `action`.
function commandShows(action, word) {
  if (action === "start-plan" || action === "resume") return isWorking(word);
  if (action === "pause") return word === "paused";
  // Heading home is reported as charging, as is sitting on the dock.
  if (action === "dock") return word === "charging";
  if (action === "stop") return !isWorking(word) && word !== "paused";
  return true;
}

// Whether a robot in state `word` has anything to show for `action`.
function commandMustChange(action, word) {
  if (!word || word === "out of contact") return false;
  if (action === "resume") return word === "paused";
  if (action === "pause") return isWorking(word);
  if (action === "dock" || action === "stop") return isWorking(word) || word === "paused";
  return !commandShows(action, word);
}

function notTakenText(seconds, word) {
  return "That has not taken: " + Math.round(seconds) + " seconds on, the robot still says it is " + word + ".";
}

// One command watched at a time: a newer command replaces the one before.
function makeCommandWatch() {
  let watching = null;
  return {
    start(action, machine, now = Date.now()) {
      const word = stateWord(machine);
      watching = commandMustChange(action, word) ? {action, since: now, until: now + (TAKE_MS[action] || 30000)} : null;
    },
    // The sentence to show once the command's time is up with nothing to show, else null.
    check(machine, now = Date.now()) {
      if (!watching || !machine) return null;
      const word = stateWord(machine);
      if (commandShows(watching.action, word)) {
        watching = null;
        return null;
      }
      if (now < watching.until) return null;
      const seconds = (now - watching.since) / 1000;
      watching = null;
      return notTakenText(seconds, word);
    },
    clear() {
      watching = null;
    },
  };
}
