// Whether anything was committed to the recording since the last look, by any connection of
// this process or of another one (a `record` run beside the service): a count that grows at
// each look that finds a new commit. One read-only connection of its own, each look a short
// read transaction that waits for nobody, so a read kept between requests costs one look
// instead of a query. Safe from any thread; after close() a look throws StorageError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/store/sqlite.h"

namespace corvale::storage {

class CommitWatch {
 public:
  explicit CommitWatch(std::filesystem::path path);
  CommitWatch(const CommitWatch&) = delete;
  CommitWatch& operator=(const CommitWatch&) = delete;

  // The count now. A value read after this returned sees every commit the count stands for.
  std::uint64_t version();
  void close();

 private:
  const std::filesystem::path path_;
  std::mutex mutex_;  // guards everything below
  std::optional<sqlite::Connection> connection_;
  bool closed_ = false;
  std::int64_t last_seen_ = 0;
  std::uint64_t version_ = 0;
};

}  // namespace corvale::storage
