// The alert banner (what is wrong now, with Dismiss and, for a fault code, "Never again") and
// the card of every alert kept ("What Corvale has told you"). Both are drawn from each alerts
// reply; every text from it goes in as text.

const ALERTS = {
  dismissing: new Set(),  // keys whose acknowledgement is under way
  silencing: new Set(),  // tags whose mute is under way
  saidApplied: false,  // the remembered open or folded choice was applied
};

function keptWhen(seconds) {
  return new Date(seconds * 1000).toLocaleString(undefined, {month: "short", day: "numeric", hour: "2-digit",
    minute: "2-digit"});
}

function keptRow(alert) {
  const row = element("tr", severityClass(alert.severity));
  const when = element("td");
  if (typeof alert.at === "number") {
    when.textContent = keptWhen(alert.at);
    when.title = new Date(alert.at * 1000).toLocaleString();
  }
  const lasted = element("td");
  if (alert.clearedAt === null || alert.clearedAt === undefined) lasted.appendChild(element("b", "", "still open"));
  else lasted.textContent = keptLastedText(Math.max(0, Number(alert.clearedAt) - Number(alert.at)));
  row.append(when, element("td", "", alertName(alert)), element("td", "", alert.detail ?? ""), lasted,
    element("td", "", deliveryText(alert.delivered)));
  return row;
}

function drawKeptAlerts(recent) {
  const card = document.getElementById("saidCard");
  const list = Array.isArray(recent) ? recent.filter((alert) => alert && typeof alert === "object") : [];
  card.classList.toggle("hidden", !list.length);
  if (!list.length) return;
  if (!ALERTS.saidApplied) {
    ALERTS.saidApplied = true;
    if (pageStore.get("corvale-said-open") === "0") card.open = false;
  }
  document.getElementById("saidNote").textContent = counted(list.length, "alert kept", "alerts kept");
  const head = element("tr");
  for (const title of ["When", "Alert", "What it said", "Lasted", "How it reached you"]) head.appendChild(element("th", "", title));
  const thead = document.createElement("thead");
  thead.appendChild(head);
  const body = document.createElement("tbody");
  for (const alert of list) body.appendChild(keptRow(alert));
  const table = element("table");
  table.append(thead, body);
  const box = element("div", "tablebox");
  box.appendChild(table);
  document.getElementById("saidList").replaceChildren(box);
}

async function dismissAlert(button, key) {
  button.disabled = true;
  ALERTS.dismissing.add(key);
  try {
    await postJson("api/alerts/ack", {key});
  } catch (error) {
    // the reload below shows the alert again when the acknowledgement did not arrive
  }
  ALERTS.dismissing.delete(key);
  await pollAlerts();
}

async function silenceCode(button, tag) {
  button.disabled = true;
  button.textContent = "Silenced";
  ALERTS.silencing.add(tag);
  let done = false;
  try {
    done = (await postJson("api/alerts/mute", {tag, on: true})).ok;
  } catch (error) {
    done = false;
  }
  ALERTS.silencing.delete(tag);
  if (done) {
    await pollAlerts();
    return;
  }
  button.disabled = false;
  button.textContent = "Never again";
}

function alertBlock(alert, now) {
  const block = element("div", "alert " + severityClass(alert.severity));
  const text = element("div", "alert-text");
  text.append(element("b", "", alertName(alert)), " ", element("span", "", alert.detail ?? ""), " ",
    element("span", "alert-age", typeof alert.at === "number" ? ageText(now - alert.at) : ""));
  const actions = element("div", "alert-actions");
  const dismiss = element("button", "", "Dismiss");
  dismiss.type = "button";
  dismiss.disabled = ALERTS.dismissing.has(alert.key);
  dismiss.addEventListener("click", () => dismissAlert(dismiss, alert.key));
  actions.appendChild(dismiss);
  if (given(alert.tag)) {
    const tag = String(alert.tag);
    const silencing = ALERTS.silencing.has(tag);
    const never = element("button", "quiet", silencing ? "Silenced" : "Never again");
    never.type = "button";
    never.title = "Never alert on this code again";
    never.disabled = silencing;
    never.addEventListener("click", () => silenceCode(never, tag));
    actions.appendChild(never);
  }
  block.append(text, actions);
  return block;
}

function drawAlerts(reply) {
  drawKeptAlerts(reply.recent);
  const active = reply.enabled === false || !Array.isArray(reply.active) ? [] :
    reply.active.filter((alert) => alert && typeof alert === "object" && !alert.acknowledged);
  const now = Date.now() / 1000;
  document.getElementById("alertBanner").replaceChildren(...active.map((alert) => alertBlock(alert, now)));
}

async function pollAlerts() {
  if (!servedPage()) return;
  let reply;
  try {
    reply = await requestJson("api/alerts" + location.search);
  } catch (error) {
    return;  // the banner stays as drawn until the next poll
  }
  if (reply.ok) drawAlerts(reply.data);
}

function startAlerts() {
  const card = document.getElementById("saidCard");
  card.addEventListener("toggle", () => {
    if (ALERTS.saidApplied) pageStore.set("corvale-said-open", card.open ? "1" : "0");
  });
  pollAlerts();
  every(pollAlerts, 15000);
}
