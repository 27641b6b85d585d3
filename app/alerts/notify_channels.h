// The three notification channels: the screen (the page's banner list, and a toast on Windows),
// ntfy push (one POST to a topic the owner's phone follows) and e-mail through the owner's own
// SMTP account. Each fails on its own and quietly: send() gives a failed Delivery with the
// reason and never throws. Safe from any thread; a screen channel guards its list with its own
// lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/alerts/notify.h"
#include "app/base/clock.h"
#include "app/base/http_client.h"
#include "app/base/json.h"
#include "app/base/smtp_client.h"

namespace corvale::notify {

// How a toast is shown: PowerShell with a fixed script that reads the title and body from its
// environment, so no text of an alert (a zone named "Kids’ corner") is ever read as script.
struct ToastPlan {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> environment;
};
ToastPlan toast_plan(const std::string& title, const std::string& body);

class ScreenChannel final : public Channel {
 public:
  struct Banner {
    std::string title;
    std::string body;
    std::string severity;
    double at = 0.0;
  };
  // `show_toast` runs a toast plan on a short-lived thread of its own; null where the host has
  // no toasts (everywhere but Windows).
  using ShowToast = std::function<void(const ToastPlan&)>;
  explicit ScreenChannel(bool toast = true, ShowToast show_toast = nullptr, std::size_t keep = 25,
                         Clock& clock = system_clock());

  Delivery send(const std::string& title, const std::string& body, const std::string& severity) override;
  // Oldest first, at most `keep`.
  std::vector<Banner> recent() const;
  Json recent_json() const;

 private:
  bool toast_;
  ShowToast show_toast_;
  std::size_t keep_;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<Banner> recent_;
};

class NtfyChannel final : public Channel {
 public:
  // `server` empty: the public server; `client` null: one of the channel's own.
  NtfyChannel(std::string topic, std::string server, std::shared_ptr<http_client::Client> client = nullptr);
  bool configured() const override { return !topic_.empty(); }
  Delivery send(const std::string& title, const std::string& body, const std::string& severity) override;
  const std::string& server() const { return server_; }

 private:
  std::string topic_;
  std::string server_;
  std::shared_ptr<http_client::Client> client_;
};

// The SMTP port that speaks TLS from the first byte; any other port starts plain.
inline constexpr int IMPLICIT_TLS_PORT = 465;

struct EmailSettings {
  std::string host;
  int port = 587;
  std::string username;
  std::string password;
  std::string to_address;
  std::string from_address;
  bool use_tls = true;
  std::string helo;
  std::string ca_file;  // empty: the system's CA bundle
  bool configured() const { return !host.empty() && !to_address.empty(); }
};

class EmailChannel final : public Channel {
 public:
  using Sender = std::function<void(const smtp_client::Mail&)>;
  explicit EmailChannel(EmailSettings settings, Sender sender = smtp_client::send);
  bool configured() const override { return settings_.configured(); }
  Delivery send(const std::string& title, const std::string& body, const std::string& severity) override;

 private:
  EmailSettings settings_;
  Sender sender_;
};

// The footer line of every alert mail.
inline constexpr std::string_view EMAIL_WHY =
    "You are receiving this because alert email is switched on in Corvale Settings. Turn it off there.";
// An SMTP failure with advice for the owner when it matches a known cause, else unchanged.
std::string smtp_advice(const std::string& error);

}  // namespace corvale::notify
