/*
 * Sends HTTP requests with a new libcurl easy handle per call, while one share handle per client
 * carries connections, TLS sessions, DNS answers and cookies between calls. The send method sets
 * up the handle, then libcurl calls back into a stack-held exchange record that collects headers
 * and either stores the body or passes it on. Afterwards the outcome becomes a Response or an
 * HttpError whose cause and wording come from the libcurl code. The convenience methods just build
 * a Request for send, and the default CA path is process-wide state behind a mutex.
 */
#include "app/base/http_client.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

#include "app/base/curl_failure.h"
#include "app/base/json_text.h"

namespace corvale::http_client {
namespace {

void init_library() {
  // A function-local static runs the global start-up once even when threads race here. Its result
  // is kept, so after a failed start later calls throw too.
  static const CURLcode once = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (once != CURLE_OK) throw HttpError(HttpError::Cause::other, "libcurl could not start");
}

// At least 1, because libcurl reads a timeout of 0 as unset: 0.0004 s rounds to 0 and is raised to
// 1 ms.
long milliseconds(double seconds) { return std::max(1L, std::lround(seconds * 1000.0)); }

bool same_name(std::string_view a, std::string_view b) {
  // The equal-length test comes first because the views need not end in a null byte, and a shared
  // prefix must not count as a match.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return same_name(h.name, name); });
}

std::string with_query(const std::string& url, const Query& query) {
  if (query.empty()) return url;
  std::string out = url;
  // A URL that already has a query is extended: "/p?a=1" with b=2 gives "/p?a=1&b=2".
  char joiner = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : query) {
    out += joiner;
    out += url_encode(name) + "=" + url_encode(value);
    joiner = '&';
  }
  return out;
}

// A body refused by the cap surfaces as a write error, which would land in `other` here; send
// checks `over_cap` first to avoid that.
HttpError::Cause cause_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError::Cause::resolve;
    case CURLE_COULDNT_CONNECT:
      return HttpError::Cause::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Cause::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
      return HttpError::Cause::tls;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return HttpError::Cause::lost;
    default:
      return HttpError::Cause::other;
  }
}

// One exchange's state, reached from libcurl's callbacks.
struct Exchange {
  // Borrowed from send's caller, which keeps the request alive until the transfer returns.
  const Request* request = nullptr;
  std::size_t cap = 0;
  std::size_t received = 0;
  bool over_cap = false;
  Response response;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t bytes = size * count;
  // The piece that would cross the cap is refused whole, so neither the Response nor the caller's
  // callback sees any of it. With a cap of 100 and 90 received, a piece of 10 passes and one of 11
  // stops the transfer.
  if (exchange->received + bytes > exchange->cap) {
    exchange->over_cap = true;
    return 0;  // makes libcurl stop with a write error
  }
  exchange->received += bytes;
  if (exchange->request->on_body) {
    exchange->request->on_body(std::string_view(data, bytes));
  } else {
    exchange->response.body.append(data, bytes);
  }
  return bytes;
}

// libcurl passes one complete header line per call, not null-terminated. Returning less than the
// full size would abort the transfer, so skipped lines still return it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    exchange->response.headers.clear();  // a new status line: an interim or redirected reply
    return size * count;
  }
  std::size_t colon = line.find(':');
  // Covers the blank line that ends a header block.
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  exchange->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return size * count;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using List = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

// The session shared by every request of one Client: libcurl's share handle, whose data
// (connections, TLS sessions, DNS, cookies) is guarded by one lock per kind of data.
struct Client::Shared {
  CURLSH* handle = nullptr;
  // Indexed by curl_lock_data, so the array needs a slot for each value libcurl may pass,
  // including kinds not shared below.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    handle = curl_share_init();
    if (handle == nullptr) throw HttpError(HttpError::Cause::other, "libcurl could not make a session");
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, unlock);
    // libcurl keeps this address for the lock callbacks, so a Shared must stay where it was made;
    // the client holds it through a unique_ptr.
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    for (curl_lock_data data :
         {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
      curl_share_setopt(handle, CURLSHOPT_SHARE, data);
    }
  }
  // Runs before the mutexes are destroyed, which matters because the cleanup itself may call the
  // lock callbacks. No request may still be using the handle.
  ~Shared() { curl_share_cleanup(handle); }

  // The access kind is ignored: readers lock exclusively too, as these are plain mutexes.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Shared*>(self)->locks[data].unlock(); }
};

Request& Request::json(const Json& value) {
  body = json_text::compact(value);
  // Drops an earlier Content-Type in whatever case it was written, so that the request carries a
  // single one.
  std::erase_if(headers, [](const Header& h) { return same_name(h.name, "Content-Type"); });
  headers.push_back({"Content-Type", "application/json"});
  return *this;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (same_name(h.name, name)) return h.value;
  }
  return std::nullopt;
}

Json Response::json() const { return json_text::parse(body); }

Client::Client(Options options) : options_(std::move(options)) {
  // Must precede the share handle, since libcurl's global start-up has to come before its other
  // calls.
  init_library();
  shared_ = std::make_unique<Shared>();
}

Client::~Client() = default;

// Since the easy handle and exchange are local to the call, parallel calls meet only in the share
// handle, under its locks. The Client must outlive the calls in progress.
Response Client::send(const Request& request) {
  Easy easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) throw HttpError(HttpError::Cause::other, "libcurl could not make a request");
  CURL* h = easy.get();
  std::string url = with_query(request.url, request.query);
  double timeout = request.timeout.value_or(options_.timeout);
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, shared_->handle);
  // Keeps libcurl from using signals for timeouts, which would be unsound in a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(timeout));
  // Connecting never gets longer than the whole exchange: with a timeout of 5 s and a connect
  // limit of 10 s, both are 5000 ms.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(std::min(timeout, options_.connect_timeout)));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // the session's cookie engine, nothing read from disk
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (request.follow_https_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  // The default is read per request, so a change to it also reaches clients that already exist.
  const std::string ca_file = options_.ca_file.empty() ? default_ca_file() : options_.ca_file;
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());

  // HEAD needs its own option, or libcurl would wait for a body that never comes. A body set on a
  // HEAD request is not sent.
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    static const std::string NO_BODY;
    const std::string& body = request.body ? *request.body : NO_BODY;
    // libcurl does not copy these bytes, so `body` refers to the request or to a static string,
    // both of which outlive the transfer. Setting the fields also turns the request into a POST,
    // hence the method override below for PUT and the like. The explicit size lets the body
    // contain null bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  List headers(nullptr, curl_slist_free_all);
  // The append returns the head of the list, so ownership is released for the call and taken back
  // from its result.
  auto add = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  for (const Header& header : request.headers) add(header.name + ": " + header.value);
  if (!has_header(request.headers, "User-Agent")) add("User-Agent: " + options_.user_agent);
  add("Expect:");  // no 100-continue round trip before a body
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  Exchange exchange;
  exchange.request = &request;
  // A request can lower the client's cap but not raise it: 1 GiB asked of a 64 MiB client still
  // stops at 64 MiB.
  exchange.cap = std::min(options_.max_body_bytes, request.max_body_bytes.value_or(options_.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);

  CURLcode code = curl_easy_perform(h);
  if (exchange.over_cap) {
    throw HttpError(HttpError::Cause::too_large, "the reply from " + curl_failure::host_of(url) +
                                                     " is over the limit of " + std::to_string(exchange.cap) +
                                                     " bytes");
  }
  if (code != CURLE_OK) {
    // The buffer usually has more detail than the generic text for the code, but libcurl may leave
    // it empty.
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    HttpError::Cause cause = cause_of(code);
    if (cause == HttpError::Cause::resolve) {
      // This looks the name up a second time, so it can block beyond the request's own timeout.
      text = curl_failure::resolve_failure(url, text);
    } else {
      long os_error = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_error);
      text = curl_failure::with_os_reason(text, os_error);
    }
    throw HttpError(cause, text);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &exchange.response.status);
  // The explicit move is needed because a member of a local is not moved implicitly; without it
  // the whole body would be copied.
  return std::move(exchange.response);
}

Response Client::get(std::string url, Headers headers) {
  Request request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return send(request);
}

Response Client::post_json(std::string url, const Json& body, Headers headers) {
  Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  // Comes after the headers are assigned, which would otherwise overwrite the Content-Type it
  // sets.
  request.json(body);
  return send(request);
}

namespace {

struct DefaultRoots {
  std::mutex mutex;
  std::string path;
};

DefaultRoots& default_roots() {
  // Built on first use, so it is ready even when called during static initialization.
  static DefaultRoots roots;
  return roots;
}

}  // namespace

void set_default_ca_file(std::string path) {
  DefaultRoots& roots = default_roots();
  std::lock_guard lock(roots.mutex);
  roots.path = std::move(path);
}

std::string default_ca_file() {
  DefaultRoots& roots = default_roots();
  std::lock_guard lock(roots.mutex);
  // Returns a copy made under the lock; a reference would let a caller read the string while
  // another thread replaces it.
  return roots.path;
}

std::string url_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, not characters: a space becomes "%20", and a two-byte UTF-8 letter such as C3
  // A9 becomes "%C3%A9".
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

}  // namespace corvale::http_client
