// The Robot commands section: whether this computer may command the robot, and the optional
// control password, through the control routes. The password is never shown; a blank one in a
// save keeps any stored one. A refused save unticks the switch, as nothing was allowed.

async function readControl() {
  let reply;
  try {
    reply = await requestJson("api/control/status");
  } catch (error) {
    return;  // a failed read changes nothing
  }
  if (!reply.ok) return;
  byId("controlOn").checked = reply.data.enabled === true;
  showIf("clearControlBtn", reply.data.passwordSet === true);
}

async function saveControl() {
  const button = byId("saveControlBtn");
  const field = byId("controlPassword");
  const body = {enabled: byId("controlOn").checked, password: field.value};
  field.value = "";
  button.disabled = true;
  try {
    const reply = await postJson("api/control/settings", body);
    if (!reply.ok || reply.data.ok !== true) {
      say("controlSaid", refusalText(reply.data, "Could not save."), "bad");
      byId("controlOn").checked = false;
      return;
    }
    say("controlSaid", reply.data.enabled === true
      ? "On. Open the drive pad and sign in with that password."
      : "Off. Anything that was moving has been stopped.", "ok");
    readControl();
  } catch (error) {
    say("controlSaid", "Could not save: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
}

async function clearControlPassword() {
  const button = byId("clearControlBtn");
  byId("controlPassword").value = "";
  button.disabled = true;
  try {
    const reply = await postJson("api/control/settings", {enabled: byId("controlOn").checked, clearPassword: true});
    if (!reply.ok || reply.data.ok !== true) {
      say("controlSaid", "Could not remove the password: " + refusalText(reply.data, "status " + reply.status), "bad");
      return;
    }
    say("controlSaid", "Password removed — the controls are now open.", "ok");
  } catch (error) {
    say("controlSaid", "Could not remove the password: " + errorText(error), "bad");
  } finally {
    button.disabled = false;
  }
  readControl();
}

function wireCommands() {
  byId("saveControlBtn").addEventListener("click", saveControl);
  byId("clearControlBtn").addEventListener("click", clearControlPassword);
}
