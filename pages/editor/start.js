// Start-up of the map editor page: the controls wired, the preferences applied, the job
// state asked at once and every 20 s, then the status, and the map for a signed-in owner.

function bindControls() {
  for (const button of document.querySelectorAll("[data-tool]")) {
    button.addEventListener("click", () => setTool(button.dataset.tool));
  }
  $("addShape").addEventListener("change", (event) => {
    const key = event.target.value;
    event.target.value = "";
    if (key) addShape(key);
  });
  $("deleteShape").addEventListener("click", deleteSelected);
  $("onOff").addEventListener("click", toggleEnable);
  $("combine").addEventListener("click", startCombine);
  $("undo").addEventListener("click", () => stepHistory(false));
  $("redo").addEventListener("click", () => stepHistory(true));
  $("save").addEventListener("click", saveAll);
  $("headerSave").addEventListener("click", saveAll);
  $("reload").addEventListener("click", reloadAll);
  $("signOut").addEventListener("click", signOut);
  for (const [id, hook] of [["throwLine", "throwLine"], ["deleteThrow", "deleteThrowLine"], ["split", "split"],
    ["settings", "settings"]]) {
    $(id).addEventListener("click", () => {
      if (toolHooks[hook]) toolHooks[hook]();
    });
  }
  const name = $("name");
  name.addEventListener("focus", () => {
    if (selectedShape()) pushUndo();
  });
  name.addEventListener("input", () => {
    const shape = selectedShape();
    if (!shape) return;
    shape.name = name.value;
    refreshControls();
    if (panelHooks.refresh) panelHooks.refresh();
  });
  $("core").addEventListener("change", (event) => switchCore(event.target.value));
  $("zoomIn").addEventListener("click", () => zoomBy(0.8));
  $("zoomOut").addEventListener("click", () => zoomBy(1.25));
  $("fit").addEventListener("click", fitMap);
  const svg = $("drawing");
  svg.addEventListener("pointerdown", onPointerDown);
  svg.addEventListener("pointermove", onPointerMove);
  svg.addEventListener("pointerup", onPointerUp);
  svg.addEventListener("pointercancel", onPointerUp);
  svg.addEventListener("wheel", onWheel, {passive: false});
  new ResizeObserver(drawingResized).observe(svg);
  document.addEventListener("keydown", onKeyDown);
  document.addEventListener("keyup", onKeyUp);
  $("signinForm").addEventListener("submit", (event) => {
    event.preventDefault();
    signIn();
  });
  $("help").addEventListener("click", openHelp);
  $("helpClose").addEventListener("click", closeHelp);
  $("helpSheet").addEventListener("click", (event) => {
    if (event.target === $("helpSheet")) closeHelp();
  });
  window.addEventListener("beforeunload", (event) => {
    if (!isDirty()) return;
    event.preventDefault();
    event.returnValue = "";
  });
}

async function startEditor() {
  if (panelHooks.applyPreferences) panelHooks.applyPreferences();
  bindControls();
  renderNotice();
  refreshControls();
  pollJob();
  every(pollJob, 20000);
  let status;
  try {
    status = await api("status");
    if (!status || typeof status !== "object") throw new Error("the service gave no answer");
  } catch (error) {
    setStatus("Could not start the editor: " + reasonOf(error), true);
    $("cover").classList.add("hidden");
    return;
  }
  applyStatus(status);
  if (!state.signedIn) {
    $("cover").classList.add("hidden");
    showSignIn();
    return;
  }
  await loadMap();
  loadAerial();
  await loadBackups();
}

startEditor();
