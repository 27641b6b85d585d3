// The one live settings record of a process, behind the one lock that request handlers and
// loops share. A change and its save happen under that lock, so concurrent changes are all
// kept and every save writes a record that holds all of them; readers take a copy under it.
// Asking for a per-robot view that adds an entry is a change too: do it inside change().
// The callables run under the lock and must not call back into the same object.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/settings/config.h"
#include "app/settings/config_file.h"

namespace corvale::config {

class LiveSettings {
 public:
  // `path` is where saves go; absent means config_path() at each save.
  explicit LiveSettings(Settings initial, std::optional<std::filesystem::path> path = std::nullopt);
  LiveSettings(const LiveSettings&) = delete;
  LiveSettings& operator=(const LiveSettings&) = delete;

  Settings copy() const;

  // Runs fn(const Settings&) under the lock and answers its result.
  template <class F>
  auto read(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(static_cast<const Settings&>(record_));
  }

  // Runs fn(Settings&) under the lock without saving (set_aerial_offset and the like).
  template <class F>
  auto change(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(record_);
  }

  // Runs fn(Settings&) and then saves, both under the lock; answers fn's result. When the
  // save throws, the change stays in memory and the failure passes to the caller.
  template <class F>
  auto change_and_save(F&& fn, SaveOptions options = {}) {
    std::lock_guard lock(mutex_);
    return change_and_save_locked(std::forward<F>(fn), std::move(options));
  }

  // Like change_and_save, but when the save throws the record is put back as it was before
  // fn ran, so memory never holds a change the file does not; the failure passes on.
  template <class F>
  auto change_and_save_or_undo(F&& fn, SaveOptions options = {}) {
    std::lock_guard lock(mutex_);
    Settings before = record_;
    try {
      return change_and_save_locked(std::forward<F>(fn), std::move(options));
    } catch (...) {
      record_ = std::move(before);
      throw;
    }
  }

  // Saves the record as it stands; answers the path written (or refused).
  std::filesystem::path save(SaveOptions options = {});

  // The install identity, minted and saved once when empty.
  std::string ensure_install_id();

 private:
  std::filesystem::path save_locked(SaveOptions options);

  // fn(record_) then the save, with the lock held by the caller; fn's result, if any.
  template <class F>
  auto change_and_save_locked(F&& fn, SaveOptions options) {
    if constexpr (std::is_void_v<std::invoke_result_t<F, Settings&>>) {
      std::forward<F>(fn)(record_);
      save_locked(std::move(options));
    } else {
      auto result = std::forward<F>(fn)(record_);
      save_locked(std::move(options));
      return result;
    }
  }

  mutable std::mutex mutex_;
  Settings record_;
  std::optional<std::filesystem::path> path_;
};

}  // namespace corvale::config
