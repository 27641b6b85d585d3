// The support report: version and platform, the settings that matter, this computer's
// addresses and secure name, the recorders, what has been recorded, the robot's firmware and
// faults, the quality of the positions, the aerial photo, the last update and the log's tail,
// as plain text safe to paste publicly: no coordinates, serials cut to their last four
// characters, e-mail addresses and ntfy topics withheld, and a last scrub over the whole text.
// build() never fails: each section writes what it could not read. send() raises on any failure.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/errors.h"
#include "app/base/json.h"
#include "app/settings/config.h"
#include "app/store/record_store.h"

namespace corvale::diagnostics {

inline constexpr std::string_view REDACTED = "(withheld \u2014 see the note at the end)";
inline constexpr std::string_view NOTE =
    "Coordinates and full serial numbers are deliberately left out of this report, because a GGA sentence pins "
    "down a house to a couple of centimetres. Email addresses and phone-alert topics are left out too \u2014 an "
    "ntfy topic is a password in all but name. Nothing here identifies where you live or lets anyone read your "
    "alerts.";
inline constexpr std::string_view USER_AGENT = "corvale-support";
inline constexpr double SEND_TIMEOUT_S = 60.0;
// A log's tail is read from at most this many bytes at its end.
inline constexpr std::size_t TAIL_BYTES = 64000;
inline constexpr std::size_t FULL_LOG_CHARS = 20'000'000;
inline constexpr std::int64_t HEALTH_ROWS = 2000;
inline constexpr std::size_t UPDATE_LOG_LINES = 25;

// The support intake refused the report or could not be reached; what() says which.
class SupportError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "support_error"; }
};

struct Inputs {
  std::string version;
  const config::Settings* settings = nullptr;
  storage::RecordStore* storage = nullptr;
  std::optional<Json> statuses;                   // the recorders' statuses, each with `label`
  std::optional<std::filesystem::path> log_file;  // the program log
  std::size_t log_lines = 60;
  std::optional<double> started_at;  // epoch seconds
  std::vector<std::string> lan_addresses;
  std::optional<std::filesystem::path> config_dir;  // the certificate folder
  std::optional<Json> aerial;                       // the aerial entries, one per robot
  double now = 0;                                   // epoch seconds
};

// The whole report, scrubbed, ending with NOTE.
std::string build(const Inputs& inputs);

// Known serials (longest first), serial-shaped words, the program's ntfy topics and e-mail
// addresses, withheld.
std::string scrub(std::string text, std::vector<std::string> known);
// Only the ntfy topics (the program's generated ones and each of `topics`, the owner's own, of
// four characters or more) and e-mail addresses withheld; serials stay, for a log the support
// desk reads with the robot's serial in it.
std::string scrub_contacts(std::string text, const std::vector<std::string>& topics = {});
// "(none)" for none or empty; "…" and the last 4 characters when longer than 4; else "…".
std::string redact_serial(const std::optional<std::string>& serial);
// "never", "42s ago", "12 min ago", "3.5 hours ago", "2.1 days ago".
std::string age(std::optional<double> seconds);
// The last `limit` lines of the file's last TAIL_BYTES bytes (a first partial line dropped);
// none when it cannot be read.
std::vector<std::string> tail(const std::filesystem::path& path, std::size_t limit = 60);
// The report lines of the aerial entries; reads only the keys it names.
std::vector<std::string> aerial_lines(const Json& entries);
// The rotated copies (.3, .2, .1) and the log, oldest first, each under "===== <name> =====",
// cut to its newest `max_chars` characters. Unreadable copies are passed over.
std::string read_full_log(const std::filesystem::path& path, std::size_t max_chars = FULL_LOG_CHARS);

struct Submission {
  std::string token;
  std::string contact;
  std::string serial;
  std::string version;
  std::string platform;
  std::string report;
  std::string log;
};

// POSTs the submission to the support intake; the reference it answers ("" when it gives none).
// Throws SupportError with the intake's error (or "the server rejected it"), and the HTTP
// client's errors as they are.
std::string send(const std::string& url, const Submission& submission, double timeout = SEND_TIMEOUT_S,
                 const std::string& ca_file = "");

}  // namespace corvale::diagnostics
