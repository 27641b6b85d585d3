/*
 * Collects a diagnostics report and the log into one submission and delivers it, and shows what
 * the usage reporter would send. send_report refuses early, before the costly reading starts, then
 * fills the submission from a single settings copy. A report or log that fails is replaced by a
 * fixed text or an empty one, so the owner's contact and the rest still go out. Context callbacks
 * that are not set are skipped.
 */
#include "app/routes/support_routes.h"

#include "app/base/log.h"
#include "app/base/unicode.h"
#include "app/base/version.h"
#include "app/host/runtime_info.h"
#include "app/settings/config_vendor.h"
#include "app/web/handler.h"

namespace corvale::support_routes {

namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  // The second search cannot fail, since a character to keep was found: " ab " has first 1 and
  // last 2, so the length is 2.
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

std::string report(Context& context, const config::Settings& settings) {
  try {
    diagnostics::Inputs inputs;
    inputs.version = std::string(VERSION);
    // Held as a pointer, so the caller's settings must live until build() returns.
    inputs.settings = &settings;
    inputs.storage = &context.store;
    if (context.statuses) inputs.statuses = context.statuses();
    inputs.log_file = context.log_file;
    if (context.started_at) inputs.started_at = context.started_at();
    if (context.lan_addresses) inputs.lan_addresses = context.lan_addresses();
    inputs.config_dir = context.data_dir / "tls";
    if (context.aerial) inputs.aerial = context.aerial();
    inputs.now = context.clock.wall();
    return diagnostics::build(inputs);
  } catch (const std::exception& e) {
    log::named<"support-routes">()->error("could not build the diagnostics report: {}", e.what());
    return std::string(REPORT_FAILED);
  }
}

// The whole log with its rotated copies, its contacts withheld; empty when it cannot be read.
std::string whole_log(const Context& context, const config::Settings& settings) {
  if (!context.log_file) return "";
  try {
    return diagnostics::scrub_contacts(diagnostics::read_full_log(*context.log_file), {settings.ntfy_topic});
  } catch (const std::exception& e) {
    log::named<"support-routes">()->warn("could not read the log for the support report: {}", e.what());
    return "";
  }
}

std::string deliver(const Context& context, const diagnostics::Submission& submission) {
  if (context.send) return context.send(submission);
  return diagnostics::send(std::string(config::SUPPORT_URL), submission);
}

}  // namespace

Json send_report(Context& context, const Json& body) {
  const Json& given = member_or_null(body, "contact");
  const std::string contact = given.is_string() ? trimmed(given.get<std::string>()) : "";
  if (contact.empty()) return {{"ok", false}, {"error", CONTACT_NEEDED}};
  // A send callback replaces the endpoint, so the placeholder matters only without one. The
  // contact is checked first, so a blank contact gets its own message in either case.
  if (!context.send && config::is_placeholder(config::SUPPORT_URL)) return {{"ok", false}, {"error", NOT_IN_THIS_BUILD}};
  // One copy serves the token, the report and the log's withheld topic, so settings saved
  // meanwhile cannot mix into the submission.
  const config::Settings settings = context.settings.copy();
  diagnostics::Submission submission;
  submission.token = settings.support_token;
  submission.contact = contact;
  if (context.watched_serials) {
    const std::vector<std::string> watched = context.watched_serials();
    // Only the first watched serial is named; with none watched the field keeps its default.
    if (!watched.empty()) submission.serial = watched.front();
  }
  submission.version = std::string(VERSION);
  submission.platform = runtime_info::platform();
  submission.report = report(context, settings);
  submission.log = whole_log(context, settings);
  try {
    return {{"ok", true}, {"reference", deliver(context, submission)}};
  } catch (const std::exception& e) {
    log::named<"support-routes">()->error("diagnostics upload failed: {}", e.what());
    return {{"ok", false}, {"error", unicode::prefix(e.what(), ERROR_TEXT_LIMIT)}};
  }
}

Json usage(Context& context) {
  Json answer = context.updates.usage_status();
  // Setting a named member on a list or a text would throw, so anything but an object is replaced
  // first.
  if (!answer.is_object()) answer = Json::object();
  answer["payload"] = context.updates.usage_preview();
  return answer;
}

void register_routes(routes::Table& table, Context& context) {
  table.post("/api/support/send", [&context](handler::Handler& h) { h.send_json(200, send_report(context, h.body())); });
  table.get("/api/usage", [&context](handler::Handler& h) { h.send_json(200, usage(context)); });
}

}  // namespace corvale::support_routes
