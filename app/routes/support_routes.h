// The settings page's support report and the usage report it can show: POST /api/support/send
// builds the diagnostics report, reads the whole log and sends both with the owner's contact
// to the support intake (always status 200, a refusal under `error`); GET /api/usage answers
// the usage reporter's status and exactly what it would send now. The log leaves with its ntfy
// topics and e-mail addresses withheld, like the report. Branches run on request threads; the
// context must outlive the table.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/host/diagnostics.h"
#include "app/settings/config_live.h"
#include "app/store/record_store.h"
#include "app/web/routes.h"
#include "app/web/services.h"

namespace corvale::support_routes {

inline constexpr std::string_view CONTACT_NEEDED = "an email address or ticket number is required";
inline constexpr std::string_view REPORT_FAILED = "(diagnostics report could not be built)";
inline constexpr std::string_view NOT_IN_THIS_BUILD = "sending diagnostics is not available in this build";
inline constexpr std::size_t ERROR_TEXT_LIMIT = 200;

struct Context {
  config::LiveSettings& settings;
  storage::RecordStore& store;
  // The usage reporter's status and preview.
  services::Updates& updates;
  Clock& clock;
  std::filesystem::path data_dir;  // the certificate folder `tls` is in it
  std::optional<std::filesystem::path> log_file;
  // The per-robot statuses of the combined status, each with `label`.
  std::function<Json()> statuses;
  std::function<std::vector<std::string>()> watched_serials;
  std::function<std::optional<double>()> started_at;
  std::function<std::vector<std::string>()> lan_addresses;
  // The aerial diagnostics, one entry per watched core.
  std::function<Json()> aerial;
  // Delivers a submission to the support intake; the reference it gave. Default: the
  // vendor's intake.
  std::function<std::string(const diagnostics::Submission&)> send = nullptr;
};

// The answer of a support send: {ok, reference} or {ok: false, error}; nothing is built or sent
// while the support endpoint is still a placeholder. Never throws.
Json send_report(Context& context, const Json& body);

// The usage reporter's status with `payload`.
Json usage(Context& context);

void register_routes(routes::Table& table, Context& context);

}  // namespace corvale::support_routes
