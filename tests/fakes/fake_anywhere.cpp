/*
 * Plays the receiving end of a move in memory: a start trades the code for the token, parts are
 * checked and their rows counted, and a finish returns the counts. next_part_ ties the steps
 * together, as it is told to the client at the start, compared with the index of an arriving part
 * and moved on by a commit. Handlers and levers share their state under mutex_, which a handler
 * holds for its whole run, so requests are worked through one at a time.
 */
#include "tests/fakes/fake_anywhere.h"

#include "app/backup/movebundle.h"
#include "app/base/json_text.h"
#include "app/base/num_text.h"

namespace corvale::testing {
namespace {

HttpReply refusal(int status, const std::string& error) { return HttpReply::json({{"error", error}}, status); }

}  // namespace

// The handlers capture this, so the routes are added in the body, once the members they use have
// been built.
FakeAnywhere::FakeAnywhere(const TestCa& ca, std::string code) : code_(std::move(code)), server_(&ca, "anywhere") {
  server_.route("POST", "/move/start", [this](const HttpRequest& r) { return on_start(r); });
  server_.route("POST", "/move/part", [this](const HttpRequest& r) { return on_part(r); });
  server_.route("POST", "/move/finish", [this](const HttpRequest& r) { return on_finish(r); });
}

// Replaces what is left of an earlier script for this index rather than adding to it; 0 ends the
// drops.
void FakeAnywhere::drop_part(std::int64_t index, int times) {
  std::lock_guard lock(mutex_);
  drops_[index] = times;
}

// The body goes out as given, without being parsed, so a test can send malformed JSON as well.
void FakeAnywhere::refuse_start(int status, std::string body) {
  std::lock_guard lock(mutex_);
  start_refusal_ = HttpReply{status, std::move(body), "application/json", {}};
}

void FakeAnywhere::refuse_parts(int status, std::string body) {
  std::lock_guard lock(mutex_);
  part_refusal_ = HttpReply{status, std::move(body), "application/json", {}};
}

void FakeAnywhere::resume_at(std::int64_t next_part) {
  std::lock_guard lock(mutex_);
  next_part_ = next_part;
}

void FakeAnywhere::set_before(Json before) {
  std::lock_guard lock(mutex_);
  before_ = std::move(before);
}

HttpReply FakeAnywhere::on_start(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  // A scripted refusal comes ahead of the checks, so it meets even a valid code, and the manifest
  // is then not kept.
  if (start_refusal_) return *start_refusal_;
  if (request.header("Content-Type") != "application/json") return refusal(415, "JSON expected");
  Json body = request.json();
  if (body.value("code", "") != code_)
    return refusal(403, "That code is not valid. Get a new one in Corvale Anywhere.");
  manifest_ = body["manifest"];
  return HttpReply::json({{"token", TOKEN}, {"next_part", next_part_}, {"before", before_}});
}

HttpReply FakeAnywhere::on_part(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  if (request.header("X-Move-Token") != TOKEN) return refusal(401, "This move is not known here.");
  if (request.header("Content-Type") != "application/gzip") return refusal(415, "gzip expected");
  std::optional<std::int64_t> index = num_text::parse_integer(request.header("X-Move-Part"));
  if (!index) return refusal(400, "no part index");
  // Counted ahead of the drop, refusal and order checks so that retries show: after drop_part(2,
  // 2) the third delivery of part 2 is the first to get past the drop, and deliveries(2) is then
  // 3.
  ++deliveries_[*index];
  if (drops_[*index] > 0) {
    --drops_[*index];
    return HttpReply::dropped();
  }
  if (part_refusal_) return *part_refusal_;
  // A dropped or refused part leaves next_part_ alone, so the same index can be sent again. A part
  // already committed gets 409, such as index 0 when 1 is expected.
  if (*index != next_part_) return refusal(409, "expected part " + std::to_string(next_part_));
  std::vector<std::string> lines = movebundle::part_lines(request.body);
  if (*index == 0) {
    movebundle::read(lines);  // the first part must open with a version 1 manifest
  }
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    Json object = json_text::parse(line);
    if (object["kind"] != "rows") continue;
    // A table not met before comes back as null and starts at 1; the reference writes straight
    // into rows_.
    Json& count = rows_[object["table"].get<std::string>()];
    count = count.is_null() ? 1 : count.get<std::int64_t>() + 1;
  }
  committed_.push_back(*index);
  next_part_ = *index + 1;
  return HttpReply::json({{"next_part", next_part_}, {"counts", rows_}});
}

HttpReply FakeAnywhere::on_finish(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  if (request.header("X-Move-Token") != TOKEN) return refusal(401, "This move is not known here.");
  finished_ = true;
  return HttpReply::json({{"counts", rows_}, {"applied", {{"robots", manifest_.value("serials", Json::array())}}}});
}

Json FakeAnywhere::rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

std::vector<std::int64_t> FakeAnywhere::committed() const {
  std::lock_guard lock(mutex_);
  return committed_;
}

int FakeAnywhere::deliveries(std::int64_t index) const {
  std::lock_guard lock(mutex_);
  // Uses find() because [] would add an entry and cannot be called on a const map.
  auto found = deliveries_.find(index);
  return found == deliveries_.end() ? 0 : found->second;
}

Json FakeAnywhere::manifest() const {
  std::lock_guard lock(mutex_);
  return manifest_;
}

bool FakeAnywhere::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

}  // namespace corvale::testing
