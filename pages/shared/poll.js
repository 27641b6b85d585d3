// One polling discipline for every request a page repeats: a registered function runs on
// its interval only while the page is visible, and when the page is shown again every
// registered function runs once at once. A tab nobody looks at requests nothing, and a
// failed poll is ignored until the next.
const pollers = [];

function runPoll(poll) {
  try {
    const result = poll();
    if (result && typeof result.catch === "function") result.catch(() => {});
  } catch (error) {
    // a failed poll waits for its next turn
  }
}

// Runs `poll` every `intervalMs` milliseconds while the page is visible.
function every(poll, intervalMs) {
  pollers.push(poll);
  setInterval(() => {
    if (!document.hidden) runPoll(poll);
  }, intervalMs);
}

document.addEventListener("visibilitychange", () => {
  if (!document.hidden) pollers.forEach(runPoll);
});
