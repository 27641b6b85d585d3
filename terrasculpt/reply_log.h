// The command replies of one robot in arrival order, as the editor's exchange reads them.
// Places are absolute: a command takes its place (the end) before it publishes and reads only
// what arrived after it. Replies before the oldest place still held are dropped, so a
// long-lived editor keeps only what a waiting command may still take; places stay valid
// because a base offset counts what was dropped. Safe from any thread: the network thread
// appends while commands read.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "app/base/json.h"

namespace terrasculpt {

using corvale::Json;

class ReplyLog {
 public:
  ReplyLog() = default;
  ReplyLog(const ReplyLog&) = delete;
  ReplyLog& operator=(const ReplyLog&) = delete;

  void append(Json reply);

  // A command's place, held until it is released (or the Reader goes).
  class Reader {
   public:
    explicit Reader(ReplyLog& log);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    std::size_t since() const { return since_; }
    // The first reply since the place, oldest first, that is an object whose "topic" is
    // `command`; what was scanned before is not scanned again.
    std::optional<Json> next_match(std::string_view command);

   private:
    ReplyLog& log_;
    const std::size_t since_;
    std::size_t next_;
  };

  // Absolute index one past the newest reply.
  std::size_t end() const;
  // Replies kept now (what memory holds).
  std::size_t retained() const;

 private:
  std::size_t hold_end();
  void trim_locked();

  mutable std::mutex mutex_;
  std::deque<Json> replies_;
  std::size_t base_ = 0;             // absolute index of replies_.front()
  std::multiset<std::size_t> held_;  // places of waiting commands
};

}  // namespace terrasculpt
