#include "pkgrenew/request_files.h"

#include <fstream>
#include <random>

#include "app/base/atomic_file.h"
#include "app/base/errors.h"
#include "app/base/json.h"
#include "app/base/json_text.h"
#include "app/base/log.h"

namespace pkgrenew {
namespace fs = std::filesystem;
using corvale::Json;
using corvale::truthy;

namespace {

// A name beside the result that the service account, which owns the folder, cannot guess
// ahead; the writer never follows a link under it in any case.
std::string fresh_temp_name() {
  std::random_device seed;
  return std::string(RESULT_NAME) + "." + std::to_string(seed()) + ".tmp";
}

}  // namespace

fs::path marker_path(const fs::path& data_dir) { return data_dir / MARKER_NAME; }

fs::path request_update(const fs::path& data_dir) {
  fs::create_directories(data_dir);
  const fs::path marker = marker_path(data_dir);
  corvale::atomic_file::write(marker, "requested\n", {.mode = 0644});
  return marker;
}

fs::path result_path(const fs::path& data_dir) { return data_dir / RESULT_NAME; }

void write_result(const fs::path& data_dir, bool ok, const std::string& message, const corvale::Clock& clock) {
  try {
    fs::create_directories(data_dir);
    const std::string text = corvale::json_text::spaced(Json{{"at", clock.wall()}, {"ok", ok}, {"message", message}});
    // The umask would take the group and world read the service account needs. rename()
    // replaces whatever sits under the final name, a planted link included, without following it.
    corvale::atomic_file::write(result_path(data_dir), text, {.mode = 0644, .temp_name = fresh_temp_name()});
  } catch (const std::exception& failure) {
    corvale::log::named<"pkgrenew">()->debug("could not record the update result: {}", failure.what());
  }
}

std::optional<Result> read_result(const fs::path& data_dir) {
  std::ifstream file(result_path(data_dir), std::ios::binary);
  if (!file) return std::nullopt;
  std::string text(std::istreambuf_iterator<char>(file), {});
  if (file.bad() || !corvale::json_text::is_utf8(text)) return std::nullopt;
  Json value;
  try {
    value = corvale::json_text::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  Result result;
  const Json at = value.value("at", Json());
  if (at.is_number()) {
    result.at = at.get<double>();
  } else if (truthy(at)) {
    throw corvale::ValueError("the update result's time is not a number");
  }
  result.ok = truthy(value.value("ok", Json()));
  const Json message = value.value("message", Json());
  if (message.is_string()) {
    result.message = message.get<std::string>();
  } else if (truthy(message)) {
    result.message = corvale::json_text::compact(message);
  }
  return result;
}

}  // namespace pkgrenew
