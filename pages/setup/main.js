// Start-up, in order: the rail and the remembered section, the theme, every section filled
// from the page copy, the sections' first reads, the first robots panel, the status poll.
function startSetupPage() {
  wireFrame();
  showWantedSection();
  applyStoredTheme();
  fillRecording();
  fillStorage();
  wireRecording();
  wireRobots();
  wireStorage();
  wireBackup();
  wireAlerts();
  wireCommands();
  wireAccess();
  wireWall();
  wireOutside();
  wireHomeAssistant();
  wireSoftware();
  wireSupport();
  wireMove();
  readService();
  readAccount();
  readStorage();
  readReadiness();
  loadAlerts();
  readControl();
  firstRobotsPanel();
  startStatusPoll();
}

startSetupPage();
