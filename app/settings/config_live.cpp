/*
 * Copying, saving and minting the identity each take the mutex once, then work on the shared
 * record while it is held.
 */
#include "app/settings/config_live.h"

namespace corvale::config {

LiveSettings::LiveSettings(Settings initial, std::optional<std::filesystem::path> path)
    : record_(std::move(initial)), path_(std::move(path)) {}

Settings LiveSettings::copy() const {
  std::lock_guard lock(mutex_);
  return record_;
}

std::filesystem::path LiveSettings::save(SaveOptions options) {
  std::lock_guard lock(mutex_);
  return save_locked(std::move(options));
}

std::string LiveSettings::ensure_install_id() {
  std::lock_guard lock(mutex_);
  return config::ensure_install_id(record_, path_);
}

// Takes no lock itself, because std::mutex is not recursive and the caller already holds it. A
// path in the options wins over the object's own.
std::filesystem::path LiveSettings::save_locked(SaveOptions options) {
  if (!options.path) options.path = path_;
  return config::save(record_, options);
}

}  // namespace corvale::config
