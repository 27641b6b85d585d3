/*
 * Sends the four POST paths through one handler, which records the JSON body, waits while the path
 * is held, then returns the canned answer or the built-in one; for BOX_CERT that is a certificate
 * signed by the CA. publish() and redirect() add GET paths that obey the same holds. One mutex
 * guards the answers, holds, signing options and records, shared by tests and request handlers.
 */
#include "tests/fakes/fake_vendor.h"

namespace corvale::testing {

FakeVendor::FakeVendor(const TestCa& ca) : ca_(ca), server_(&ca, "vendor") {
  for (const char* path : {BOX_CERT, BOX_IP, TELEMETRY, SUPPORT}) {
    server_.route("POST", path, [this, path](const HttpRequest& request) { return handle(path, request); });
  }
}

void FakeVendor::answer(const std::string& path, HttpReply reply) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(reply);
}

void FakeVendor::restore(const std::string& path) {
  std::lock_guard lock(mutex_);
  answers_.erase(path);
}

void FakeVendor::sign_with(CsrSigning signing) {
  std::lock_guard lock(mutex_);
  signing_ = std::move(signing);
}

void FakeVendor::hold(const std::string& path) {
  std::lock_guard lock(mutex_);
  held_.insert(path);
}

void FakeVendor::release(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(path);
  }
  // Requests for different paths wait on the same condition, so all are woken and each checks its
  // own path.
  released_.notify_all();
}

std::vector<Json> FakeVendor::received(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = received_.find(path);
  return found == received_.end() ? std::vector<Json>{} : found->second;
}

void FakeVendor::publish(const std::string& path, HttpReply reply) {
  // The route keeps its own copy of the reply, so answer() and restore() don't affect it.
  server_.route("GET", path, [this, path, reply](const HttpRequest&) {
    std::unique_lock lock(mutex_);
    wait_while_held(lock, path);
    return reply;
  });
}

void FakeVendor::redirect(const std::string& path, const std::string& location) {
  HttpReply reply = HttpReply::text("moved", 302);
  reply.headers.emplace_back("Location", location);
  publish(path, reply);
}

void FakeVendor::wait_while_held(std::unique_lock<std::mutex>& lock, const std::string& path) {
  // Bounded, so a test that forgets to release cannot hang its server's shutdown.
  released_.wait_for(lock, std::chrono::seconds(60), [&] { return held_.count(path) == 0; });
}

HttpReply FakeVendor::handle(const std::string& path, const HttpRequest& request) {
  Json body;
  try {
    body = request.json();
  } catch (const std::exception&) {
    // A body that doesn't parse is refused here and not recorded.
    return HttpReply::json({{"error", "the body is not JSON"}}, 400);
  }
  {
    std::unique_lock lock(mutex_);
    // Recorded before the wait, so a test can see a held request in received() and then release
    // it.
    received_[path].push_back(body);
    wait_while_held(lock, path);
    // Looked up after the wait, so an answer set during the hold still applies. It also skips the
    // token check below.
    if (auto canned = answers_.find(path); canned != answers_.end()) return canned->second;
  }
  // Telemetry is accepted before the token check, so it needs no token.
  if (path == TELEMETRY) return HttpReply::json({{"ok", true}}, 202);
  if (!body.is_object() || body.value("token", "") != TOKEN) {
    return HttpReply::json({{"ok", false}, {"error", "unknown token"}}, 403);
  }
  if (path == BOX_CERT) return issue(body);
  if (path == BOX_IP) return HttpReply::json({{"ok", !body.value("ip", "").empty()}});
  return HttpReply::json({{"ok", true}, {"reference", REFERENCE}});
}

HttpReply FakeVendor::issue(const Json& body) const {
  // Signing works on a copy, outside the lock. handle() has given up the mutex by now, which this
  // needs because std::mutex can't be locked twice by one thread.
  CsrSigning signing;
  {
    std::lock_guard lock(mutex_);
    signing = signing_;
  }
  try {
    const std::string leaf = ca_.sign_csr(body.value("csr", ""), signing);
    // The leaf comes first and the CA certificate after it, the order a TLS server's chain file
    // needs.
    return HttpReply::json({{"fullchain", leaf + ca_.cert_pem()}});
  } catch (const std::exception& e) {
    return HttpReply::json({{"error", e.what()}}, 400);
  }
}

}  // namespace corvale::testing
