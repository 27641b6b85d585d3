// The settings sections' sentences, as pure functions of what the service answered.
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript} = require("./page_script.js");

const words = loadPageScript(["shared/text.js", "setup/words.js"],
  ["ageText", "codeSeenText", "brokenNoticeHtml", "heloLineText", "testResultsText", "refusalText",
    "secureStaleText", "brokerHostsText", "bridgeStateWords", "nearestSpanIndex", "rotationSeconds", "wallAddressHtml", "audioKind",
    "weatherReadingLine"]);

test("ages round to minutes, hours and days at their edges", () => {
  const cases = [
    [0, "just now"], [29, "just now"], [30, "just now"], [31, "1 min ago"], [90, "2 min ago"], [150, "2 min ago"], [59 * 60 + 29, "59 min ago"], [59 * 60 + 30, "1 hour ago"],
    [89 * 60, "1 hour ago"], [91 * 60, "2 hours ago"], [47 * 3600, "47 hours ago"], [48 * 3600, "2 days ago"],
    [10 * 86400, "10 days ago"], [-5, "just now"],
  ];
  for (const [seconds, text] of cases) assert.equal(words.ageText(seconds), text, `${seconds} s`);
  assert.equal(words.codeSeenText(1000 - 7200, 1000), "Last reported 2 hours ago");
  assert.equal(words.codeSeenText(null, 1000), "Not reported since Corvale started watching");
  assert.equal(words.codeSeenText(undefined, 1000), "Not reported since Corvale started watching");
});

test("the broken-channel notice names each channel and escapes what the service said", () => {
  assert.equal(words.brokenNoticeHtml([]), "");
  assert.equal(words.brokenNoticeHtml(undefined), "");
  assert.equal(words.brokenNoticeHtml([{channel: "email", misses: 3, detail: "535 <bad> login"}, {channel: "ntfy", misses: 2},
    {channel: "screen", misses: 1, detail: ""}]),
  "<b>Email alerts are not arriving.</b> The last 3 could not be sent (535 &lt;bad&gt; login). This channel is switched on, but nothing is getting through it." +
    "<br><b>Phone alerts are not arriving.</b> The last 2 could not be sent. This channel is switched on, but nothing is getting through it." +
    "<br><b>screen alerts are not arriving.</b> The last 1 could not be sent. This channel is switched on, but nothing is getting through it.");
});

test("the greeting line, the test results and a refusal's sentence", () => {
  assert.equal(words.heloLineText("box.lan", "box.lan"), "Announcing box.lan.");
  assert.equal(words.heloLineText("  ", "corvale-pc.home"), "Left blank, so this machine announces itself as corvale-pc.home.");
  assert.equal(words.heloLineText("", ""), "");
  assert.equal(words.testResultsText([]), "No channels are switched on.");
  assert.equal(words.testResultsText(undefined), "No channels are switched on.");
  assert.equal(words.testResultsText([{channel: "ntfy", ok: true}, {channel: "email", ok: false, detail: "refused"},
    {channel: "screen", ok: false}]), "ntfy: sent   email: failed \u2014 refused   screen: failed \u2014 ?");
  assert.equal(words.refusalText({error: "No."}, "x"), "No.");
  assert.equal(words.refusalText({message: "Set a username and password first."}, "x"), "Set a username and password first.");
  assert.equal(words.refusalText({}, "Not saved."), "Not saved.");
  assert.equal(words.refusalText(null, "Not saved."), "Not saved.");
});

test("the secure address's stale notice, in order of what matters", () => {
  assert.match(words.secureStaleText(false, {ipError: "x"}), /^Trusted certificate is switched off below/);
  assert.equal(words.secureStaleText(true, {ipError: "no route", certError: "expired"}), "This address is not being updated: no route");
  assert.equal(words.secureStaleText(undefined, {certError: "rate limited."}),
    "The certificate for this address could not be renewed: rate limited. The page still works, but your browser will warn until it succeeds.");
  assert.equal(words.secureStaleText(true, {}), "");
});

test("where Home Assistant finds the broker, and what the bridge's line says", () => {
  assert.equal(words.brokerHostsText([]), "<this computer's address>");
  assert.equal(words.brokerHostsText(["http://10.0.0.5:8477/", "http://192.168.1.9:8477/", "http://10.0.0.5:8477/"]),
    "10.0.0.5 or 192.168.1.9", "each host once, without the web page's port");
  const now = 1000000;
  const cases = [
    [null, "The bridge is off.", "", false],
    [{enabled: false, running: false, error: "left over"}, "The bridge is off.", "", false],
    [{enabled: true, running: true, brokerReachable: true, lastPublish: now - 200}, "Running and connected to the broker; the robot's state was last published 3 min ago.", "ok", false],
    [{enabled: true, running: true, brokerReachable: true, lastPublish: null}, "Running and connected to the broker.", "ok", false],
    [{enabled: true, running: true, brokerReachable: false, error: null}, "Running, and connecting to the broker\u2026", "", false],
    [{enabled: true, running: true, brokerReachable: false, error: "Connection refused", ownBroker: true},
      "Running, but the broker cannot be reached: Connection refused. Corvale keeps trying.", "bad", true],
    [{enabled: true, running: false, portTaken: true, port: 1883, error: "Error: Address already in use"},
      "Not running: port 1883 is taken by another program (Error: Address already in use).", "bad", true],
    [{enabled: true, running: false, error: "external broker selected but no ha_host is set"},
      "Not running: external broker selected but no ha_host is set", "bad", false],
  ];
  for (const [state, text, tone, advised] of cases) {
    const said = words.bridgeStateWords(state, now);
    assert.equal(said.text, text);
    assert.equal(said.tone, tone, text);
    assert.equal(said.advice !== "", advised, text);
  }
  assert.match(words.bridgeStateWords(cases[6][0], now).advice, /A broker I already run" with address 127\.0\.0\.1, port 1883/);
});

test("the wall's radar span, rotation, addresses and alarm file kind", () => {
  const miles = [{km: 32.187, label: "20 miles"}, {km: 64.374, label: "40 miles"}, {km: 120.701, label: "75 miles"}];
  assert.equal(words.nearestSpanIndex(miles, 30), 0);
  assert.equal(words.nearestSpanIndex(miles, 60), 1);
  assert.equal(words.nearestSpanIndex(miles, 1000), 2);
  assert.equal(words.nearestSpanIndex([{km: 30}, {km: 90}], 60), 0, "the first of equally near ones");
  assert.equal(words.nearestSpanIndex([], 60), -1);
  const rotations = [["1", 3], ["1000", 600], ["", 12], ["  ", 12], ["abc", 12], ["45", 45], ["7.4", 7], [" 600 ", 600]];
  for (const [typed, saved] of rotations) assert.equal(words.rotationSeconds(typed), saved, `"${typed}"`);
  assert.equal(words.wallAddressHtml(["http://10.0.0.5:8477/", "http://10.0.0.6:8477"], "wall?token=a&b", 8477),
    "<code>http://10.0.0.5:8477/wall?token=a&amp;b</code> or <code>http://10.0.0.6:8477/wall?token=a&amp;b</code>");
  assert.equal(words.wallAddressHtml([], "wall", 8500), "<code>http://&lt;this computer&gt;:8500/wall</code>");
  for (const [name, kind] of [["bell.MP3", "mp3"], ["a.b.Ogg", "ogg"], ["chime", "mp3"], ["dir.x/chime", "mp3"], ["x.wav", "wav"]]) {
    assert.equal(words.audioKind(name), kind, name);
  }
});

test("a weather test's reading line", () => {
  const base = {available: true, temp: 71, tempUnit: "F", feels: 73, humidity: 40, wind: 5, windUnit: "mph"};
  const cases = [
    {reading: null, source: "tempest", line: "No reading \u2014 check the Station ID and token, and that the station is online."},
    {reading: {available: false}, source: "noaa", line: "No reading \u2014 the service did not answer. Try again in a minute."},
    {reading: {available: false, error: "Corvale does not know where the yard is yet."}, source: "metno",
      line: "Corvale does not know where the yard is yet."},
    {reading: base, source: "tempest", line: "71\u00b0F   Feels 73\u00b0   40% RH   Wind 5 mph"},
    {reading: {...base, uv: 3, rain: 0.12, rainUnit: "in", station: "Back yard"}, source: "tempest",
      line: "71\u00b0F   Feels 73\u00b0   40% RH   Wind 5 mph   UV 3   Rain 0.12\"   from Back yard"},
    {reading: {...base, tempUnit: "C", temp: 21, feels: 22, windUnit: "km/h", uv: 0, rain: 3.5, rainUnit: "mm", stale: true},
      source: "noaa", line: "Stale reading \u2014 21\u00b0C   Feels 22\u00b0   40% RH   Wind 5 km/h   UV 0   Rain 3.5 mm"},
    {reading: {...base, forecast: true, attribution: "Data from MET Norway"}, source: "metno",
      line: "71\u00b0F   Feels 73\u00b0   40% RH   Wind 5 mph   (forecast, not measured)   \u00b7  Data from MET Norway"},
  ];
  for (const c of cases) assert.equal(words.weatherReadingLine(c.reading, c.source), c.line);
});
