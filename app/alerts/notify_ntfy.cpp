/*
 * Posts an alert to an ntfy server over HTTP: the topic ends the URL, the message is the body, and
 * title, priority and tags travel as headers. The severity text picks priority and tags through
 * two lookups. A bad status and a thrown client error end in the same place, which logs the reason
 * and returns it in the Delivery.
 */
#include "app/alerts/notify_channels.h"

#include "app/base/ascii_text.h"
#include "app/base/log.h"
#include "app/settings/config_vendor.h"

namespace corvale::notify {
namespace {

// Severities are matched exactly, so an unknown one is sent at ntfy's default priority.
std::string_view priority_of(std::string_view severity) {
  if (severity == "critical") return "urgent";
  if (severity == "warning") return "high";
  return "default";
}

std::string_view tags_of(std::string_view severity) {
  if (severity == "critical") return "rotating_light";
  if (severity == "warning") return "warning";
  if (severity == "info") return "white_check_mark";
  return "robot";
}

}  // namespace

NtfyChannel::NtfyChannel(std::string topic, std::string server, std::shared_ptr<http_client::Client> client)
    : Channel("ntfy"), topic_(ascii_text::trim(topic)), server_(ascii_text::trim(server)), client_(std::move(client)) {
  // A blank server falls back to the default before trailing slashes go, so that send() can join
  // server and topic with a single slash.
  if (server_.empty()) server_ = std::string(config::DEFAULT_NTFY_SERVER);
  while (!server_.empty() && server_.back() == '/') server_.pop_back();
  if (!client_) client_ = std::make_shared<http_client::Client>();
}

Delivery NtfyChannel::send(const std::string& title, const std::string& body, const std::string& severity) {
  if (topic_.empty()) return Delivery{"ntfy", false, "no topic set"};
  http_client::Request request;
  request.method = "POST";
  request.url = server_ + "/" + topic_;
  request.body = body;
  request.timeout = SEND_TIMEOUT_S;
  request.headers = {{"Title", header_safe(title)},
                     {"Priority", std::string(priority_of(severity))},
                     {"Tags", std::string(tags_of(severity))},
                     {"Content-Type", "text/plain; charset=utf-8"}};
  std::string failure;
  try {
    const auto response = client_->send(request);
    if (response.status >= 200 && response.status < 300) return Delivery{"ntfy", true, ""};
    failure = "HTTP " + std::to_string(response.status);
    // At most the first 160 bytes of the reply are quoted, which keeps a long error page out of
    // the log.
    const std::string said(ascii_text::trim(std::string_view(response.body).substr(0, 160)));
    if (!said.empty()) failure += ": " + said;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  log::named<"notify">()->warn("ntfy notification not delivered: {}", failure);
  return Delivery{"ntfy", false, failure};
}

}  // namespace corvale::notify
