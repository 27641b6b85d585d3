// The Support section: the vendor's help pages and the one-click diagnostics report, sent
// only with a contact so the answer can reach the sender. A build without the website or the
// report's intake says so in place of the links or the form.
function supportSaid(text, tone) {
  say("supportSaid", text, tone);
}

function markContactMissing(missing) {
  byId("supportContact").classList.toggle("needs-value", missing);
  byId("supportSaid").classList.toggle("needs-value", missing);
}

async function sendDiagnostics() {
  const field = byId("supportContact");
  const contact = field.value.trim();
  if (contact === "") {
    markContactMissing(true);
    supportSaid("Enter your email address or a ticket number so we know who sent this.");
    field.focus();
    return;
  }
  const button = byId("supportSend");
  button.textContent = "Sending\u2026";
  button.disabled = true;
  supportSaid("Gathering your logs and sending them to us. This can take a few seconds.");
  try {
    const reply = await postJson("api/support/send", {contact});
    if (reply.data.ok) {
      supportSaid("Sent. Your reference is " + reply.data.reference + ". Quote it when you reply to us, and we will have your logs.", "ok");
      field.value = "";
    } else {
      supportSaid("Could not send it (" + (reply.data.error || "unknown error") + "). Try again in a moment, or write to us and quote your version.", "bad");
    }
  } catch (error) {
    supportSaid("Could not reach us (" + errorText(error) + "). Try again in a moment, or write to us and quote your version.", "bad");
  }
  button.textContent = "Send diagnostics to Corvale";
  button.disabled = false;
}

function wireSupport() {
  byId("ticketLink").href = PAGE.supportUrl;
  byId("helpLink").href = PAGE.helpUrl;
  byId("changesLink").href = PAGE.changelogUrl;
  byId("siteLink").href = PAGE.webUrl;
  byId("siteLink").textContent = PAGE.webUrl.replace(/^https?:\/\//, "");
  byId("supportVersion").textContent = PAGE.version;
  byId("supportMail").href = "mailto:" + PAGE.supportEmail;
  byId("supportMail").textContent = PAGE.supportEmail;
  byId("supportPage").href = PAGE.supportUrl;
  const site = inThisBuild("website");
  showIf("siteLinks", site);
  showIf("siteMissing", !site);
  showIf("supportWrite", site);
  const send = inThisBuild("support");
  showIf("sendForm", send);
  showIf("sendMissing", !send);
  byId("supportSend").addEventListener("click", sendDiagnostics);
  byId("supportContact").addEventListener("input", () => {
    const wasRed = byId("supportSaid").classList.contains("needs-value");
    markContactMissing(false);
    if (wasRed) supportSaid("");
  });
}

// The Corvale Anywhere card: the way to the move, or a line saying the build has no hosted edition.
function wireMove() {
  const anywhere = inThisBuild("anywhere");
  showIf("moveRow", anywhere);
  showIf("moveMissing", !anywhere);
}
