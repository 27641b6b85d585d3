/*
 * Keeps the newest alerts in a bounded list in memory and can also raise a Windows toast. A send
 * stores its banner under the mutex, then hands the toast to a thread of its own, so the caller
 * doesn't wait for it. Readers copy the list under the same mutex and work on that copy.
 */
#include "app/alerts/notify_channels.h"

#include <thread>

#include "app/base/log.h"

namespace corvale::notify {

ToastPlan toast_plan(const std::string& title, const std::string& body) {
  // The script is the same for every toast; the texts arrive only as environment values.
  static const std::string SCRIPT =
      "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType = WindowsRuntime] "
      "| Out-Null; "
      "$t = [Windows.UI.Notifications.ToastNotificationManager]::GetTemplateContent("
      "[Windows.UI.Notifications.ToastTemplateType]1); "
      "$x = $t.GetElementsByTagName('text'); "
      "$x.Item(0).AppendChild($t.CreateTextNode($env:CORVALE_TOAST_TITLE)) | Out-Null; "
      "$x.Item(1).AppendChild($t.CreateTextNode($env:CORVALE_TOAST_BODY)) | Out-Null; "
      "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier('Corvale').Show("
      "[Windows.UI.Notifications.ToastNotification]::new($t))";
  // PowerShell reads the texts as environment data, so a quote or a $ in a title is never parsed
  // as script.
  return ToastPlan{{"powershell", "-NoProfile", "-NonInteractive", "-Command", SCRIPT},
                   {{"CORVALE_TOAST_TITLE", title}, {"CORVALE_TOAST_BODY", body}}};
}

ScreenChannel::ScreenChannel(bool toast, ShowToast show_toast, std::size_t keep, Clock& clock)
    : Channel("screen"), toast_(toast), show_toast_(std::move(show_toast)), keep_(keep), clock_(clock) {}

Delivery ScreenChannel::send(const std::string& title, const std::string& body, const std::string& severity) {
  {
    std::lock_guard lock(mutex_);
    recent_.push_back(Banner{title, body, severity, clock_.wall()});
    // The oldest banners are at the front: with keep_ at 50, the 51st push drops one, and with
    // keep_ at 0 nothing stays.
    if (recent_.size() > keep_) recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(keep_));
  }
  if (toast_ && show_toast_) {
    // The detached thread may outlive the channel, so it owns copies and doesn't capture this. An
    // exception leaving it would end the process, hence the catch inside.
    std::thread([show = show_toast_, plan = toast_plan(title, body)] {
      try {
        show(plan);
      } catch (const std::exception& e) {
        log::named<"notify">()->debug("toast not shown: {}", e.what());
      }
    }).detach();
  }
  // Success means the banner was stored; a toast that fails later is just logged.
  return Delivery{"screen", true, ""};
}

std::vector<ScreenChannel::Banner> ScreenChannel::recent() const {
  std::lock_guard lock(mutex_);
  return recent_;
}

Json ScreenChannel::recent_json() const {
  Json list = Json::array();
  for (const auto& banner : recent()) {
    list.push_back({{"title", banner.title}, {"body", banner.body}, {"severity", banner.severity}, {"at", banner.at}});
  }
  return list;
}

}  // namespace corvale::notify
