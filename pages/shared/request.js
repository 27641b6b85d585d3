// How every page calls a route: one function, one contract for refusals and for failures.
//   requestJson(path, {method, json, body, headers, stream, mode}) resolves for every answer
//   that came back, whatever its status, as {ok, status, json, data, headers}: `json` when the
//   body was JSON (a proxy's error page or a login page is not), `ok` for a 2xx in JSON (the
//   route did what was asked; `status` keeps the HTTP code), `data` the body's JSON object or
//   array, else {}, so `data.error` can always be read. It rejects only when nothing came back
//   (no network, the service stopped, the browser would not send it), with the browser's own
//   error, so a page showing that error's message says what the browser said.
// `json` is sent as the JSON body (a POST unless `method` says otherwise); `body` goes as it is,
// typed by `headers`. `stream: true` leaves the body unread as `data`, for a download written
// straight to a file; `mode: "no-cors"` asks another address, whose answer is opaque (status 0).
// Nothing is cached: an answer is the service's state now.
async function requestJson(path, options = {}) {
  const {json, body, headers, stream, mode} = options;
  const sendsJson = "json" in options;
  const init = {method: options.method || (sendsJson ? "POST" : "GET"), cache: "no-store", headers: {...headers}};
  if (sendsJson) {
    init.headers["Content-Type"] = "application/json";
    if (json !== undefined) init.body = JSON.stringify(json);
  } else if (body !== undefined) {
    init.body = body;
  }
  if (mode) init.mode = mode;
  const reply = await fetch(path, init);
  const read = stream ? {json: false, data: reply.body} : await bodyJson(reply);
  return {ok: reply.ok && (read.json || Boolean(stream)), status: reply.status, headers: reply.headers, ...read};
}

// Posts `value` as JSON (no body when it is undefined): the same contract as requestJson.
function postJson(path, value) {
  return requestJson(path, {method: "POST", json: value});
}

// {json, data} of a body; a body cut off on the way reads as not JSON.
async function bodyJson(reply) {
  let value;
  try {
    value = JSON.parse(await reply.text());
  } catch (error) {
    return {json: false, data: {}};
  }
  return {json: true, data: value !== null && typeof value === "object" ? value : {}};
}
