// The pages' one request helper over a stubbed fetch: how every kind of answer reads (a success
// and refusals in JSON, pages that are not JSON, an empty or cut-off body), that only a request
// with nothing back rejects, and what goes out for a read, a JSON post, a file and a stream;
// and that no page file asks the server any other way.
const fs = require("node:fs");
const path = require("node:path");
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript, PAGES} = require("./page_script.js");

// The helper with a fetch that answers `answer()` (a Response, or a thrown error) and keeps
// what it was asked.
function helperAnswering(answer) {
  const asked = [];
  const fetch = async (path, init) => {
    asked.push({path, init});
    return answer();
  };
  return {asked, ...loadPageScript(["shared/request.js"], ["requestJson", "postJson"], {fetch})};
}

const jsonReply = (status, value) =>
  new Response(JSON.stringify(value), {status, headers: {"Content-Type": "application/json"}});
const textReply = (status, text, type) => new Response(text, {status, headers: {"Content-Type": type}});
const cutReply = () => new Response(new ReadableStream({start: (control) => control.error(new Error("cut"))}));

const seen = (answer) => structuredClone({ok: answer.ok, status: answer.status, json: answer.json, data: answer.data});

test("every answer that came back resolves: ok only for a 2xx in JSON, data always an object", async () => {
  const cases = [
    // what came back, {ok, status, json, data}
    ["a success", () => jsonReply(200, {ok: true, n: 3}), {ok: true, status: 200, json: true, data: {ok: true, n: 3}}],
    ["a list", () => jsonReply(200, [1, 2]), {ok: true, status: 200, json: true, data: [1, 2]}],
    ["a 2xx saying no", () => jsonReply(200, {ok: false, error: "busy"}),
      {ok: true, status: 200, json: true, data: {ok: false, error: "busy"}}],
    ["a refusal", () => jsonReply(403, {error: "sign in"}), {ok: false, status: 403, json: true, data: {error: "sign in"}}],
    ["a failure", () => jsonReply(500, {ok: false, error: "disk full"}),
      {ok: false, status: 500, json: true, data: {ok: false, error: "disk full"}}],
    ["a proxy's page", () => textReply(502, "<html>Bad gateway</html>", "text/html"),
      {ok: false, status: 502, json: false, data: {}}],
    ["a login page after a redirect", () => textReply(200, "<!doctype html><title>Sign in</title>", "text/html"),
      {ok: false, status: 200, json: false, data: {}}],
    ["an empty answer", () => new Response("", {status: 200}), {ok: false, status: 200, json: false, data: {}}],
    ["a bare value", () => jsonReply(200, 42), {ok: true, status: 200, json: true, data: {}}],
    ["JSON null", () => jsonReply(404, null), {ok: false, status: 404, json: true, data: {}}],
    ["a body cut off", cutReply, {ok: false, status: 200, json: false, data: {}}],
  ];
  for (const [what, answer, expected] of cases) {
    const {requestJson} = helperAnswering(answer);
    assert.deepEqual(seen(await requestJson("api/thing")), expected, what);
  }
});

test("only a request with nothing back rejects, with the browser's own error", async () => {
  const gone = new TypeError("Failed to fetch");
  const {requestJson, postJson} = helperAnswering(() => {
    throw gone;
  });
  await assert.rejects(requestJson("api/status"), (error) => error === gone);
  await assert.rejects(postJson("api/config", {port: 8080}), (error) => error === gone);
});

test("what goes out: an uncached read, a JSON post, a typed body, a probe; the answer's headers come back", async () => {
  const {asked, requestJson, postJson} = helperAnswering(() =>
    new Response("{}", {status: 200, headers: {"X-Corvale-Data-Version": "7"}}));
  const read = await requestJson("api/data", {headers: {"X-Corvale-Data-Have": "6"}});
  assert.equal(read.headers.get("X-Corvale-Data-Version"), "7");
  await postJson("api/alerts/ack", {key: "a<b"});
  await postJson("api/mfa/off");
  await requestJson("api/record/reconnect", {method: "POST"});
  await requestJson("api/scheduler/program", {json: {id: 2}});
  const file = new Blob(["PK"]);
  await requestJson("api/restore", {method: "POST", headers: {"Content-Type": "application/zip"}, body: file});
  await requestJson("https://yard.example.invalid/favicon.ico", {mode: "no-cors"});
  const sent = asked.map(({path, init}) => structuredClone({path, ...init, body: init.body === file ? "the file" : init.body}));
  assert.deepEqual(sent, [
    {path: "api/data", method: "GET", cache: "no-store", headers: {"X-Corvale-Data-Have": "6"}, body: undefined},
    {path: "api/alerts/ack", method: "POST", cache: "no-store", headers: {"Content-Type": "application/json"},
      body: '{"key":"a<b"}'},
    {path: "api/mfa/off", method: "POST", cache: "no-store", headers: {"Content-Type": "application/json"}, body: undefined},
    {path: "api/record/reconnect", method: "POST", cache: "no-store", headers: {}, body: undefined},
    {path: "api/scheduler/program", method: "POST", cache: "no-store", headers: {"Content-Type": "application/json"},
      body: '{"id":2}'},
    {path: "api/restore", method: "POST", cache: "no-store", headers: {"Content-Type": "application/zip"}, body: "the file"},
    {path: "https://yard.example.invalid/favicon.ico", method: "GET", cache: "no-store", headers: {}, body: undefined,
      mode: "no-cors"},
  ]);
});

test("a stream is handed over unread, ok for any 2xx whatever it holds", async () => {
  const zip = () => new Response(new Uint8Array([0x50, 0x4b, 3, 4]), {status: 200, headers: {"Content-Type": "application/zip"}});
  const {requestJson} = helperAnswering(zip);
  const answer = await requestJson("api/backup?recordings=0", {stream: true});
  assert.equal(answer.ok, true);
  assert.equal(answer.json, false);
  assert.deepEqual([...new Uint8Array(await new Response(answer.data).arrayBuffer())], [0x50, 0x4b, 3, 4]);
  const refused = helperAnswering(() => textReply(500, "no room", "text/plain"));
  assert.equal((await refused.requestJson("api/backup", {stream: true})).ok, false);
});

// A page file with its `[[@path]]` includes written in, as the build inlines them.
function expanded(file) {
  const text = fs.readFileSync(path.join(PAGES, file), "utf8");
  return text.replace(/\[\[@([A-Za-z0-9_./-]+)\]\]/g, (_, inner) => expanded(inner));
}

function pageFiles(folder = "") {
  return fs.readdirSync(path.join(PAGES, folder), {withFileTypes: true}).flatMap((entry) => {
    const name = path.posix.join(folder, entry.name);
    return entry.isDirectory() ? pageFiles(name) : /\.(js|html)$/.test(name) ? [name] : [];
  });
}

test("pages reach the server only through the helper, and every page calling it includes it", () => {
  const files = pageFiles();
  const doors = files.filter((file) => !file.startsWith("shared/"))
    .filter((file) => /\bfetch\s*\(|XMLHttpRequest|sendBeacon/.test(fs.readFileSync(path.join(PAGES, file), "utf8")));
  assert.deepEqual(doors, [], "a page file asking the server past pages/shared/request.js");
  const helper = fs.readFileSync(path.join(PAGES, "shared/request.js"), "utf8");
  const calling = files.filter((file) => file.endsWith(".html")).map((file) => [file, expanded(file)])
    .filter(([, text]) => /\b(requestJson|postJson)\(/.test(text.split(helper).join("")));
  assert.ok(calling.length >= 10, "the pages that call the server are found");
  for (const [file, text] of calling) assert.ok(text.includes(helper), file + " calls the helper without including it");
});
