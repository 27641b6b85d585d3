// The readiness line under the figures: how far the recording can be trusted yet. A reply that
// is still warming draws nothing and is asked again once, 8 s later.

const READINESS_RETRY_MS = 8000;

function drawReadiness(reply) {
  const line = document.getElementById("readyLine");
  const text = readinessText(reply, DATA);
  if (text.ready) {
    line.className = "ready";
    line.replaceChildren(element("b", "", text.lead), element("span", "", text.rest));
    return;
  }
  line.className = "ready building";
  const bar = element("span", "ready-bar");
  const fill = element("span", "ready-fill");
  fill.style.width = Math.max(2, Math.min(100, text.settled)) + "%";
  bar.appendChild(fill);
  line.replaceChildren(bar, element("b", "", text.lead), document.createTextNode(text.rest));
}

async function loadReadiness() {
  if (!servedPage()) return;
  let answer;
  try {
    answer = await requestJson("api/readiness" + location.search);
  } catch (error) {
    return;  // the line stays as drawn
  }
  if (!answer.ok) return;
  const reply = answer.data;
  if (reply.warming === true) {
    // One delayed retry, not a second poll; a hidden page is asked again when it is shown.
    setTimeout(() => {
      if (!document.hidden) loadReadiness();
    }, READINESS_RETRY_MS);
    return;
  }
  drawReadiness(reply);
}

function startReadiness() {
  loadReadiness();
  every(loadReadiness, 300000);
}
