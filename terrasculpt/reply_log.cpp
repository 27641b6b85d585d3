#include "terrasculpt/reply_log.h"

namespace terrasculpt {

void ReplyLog::append(Json reply) {
  std::lock_guard lock(mutex_);
  replies_.push_back(std::move(reply));
  trim_locked();
}

std::size_t ReplyLog::end() const {
  std::lock_guard lock(mutex_);
  return base_ + replies_.size();
}

std::size_t ReplyLog::retained() const {
  std::lock_guard lock(mutex_);
  return replies_.size();
}

void ReplyLog::trim_locked() {
  // With no command waiting, nothing kept can ever be read: a new command starts at the end.
  std::size_t keep_from = held_.empty() ? base_ + replies_.size() : *held_.begin();
  while (base_ < keep_from && !replies_.empty()) {
    replies_.pop_front();
    ++base_;
  }
}

std::size_t ReplyLog::hold_end() {
  // One lock for reading the end and holding it: a reply landing in between would otherwise
  // be trimmed away before the command could see it.
  std::lock_guard lock(mutex_);
  std::size_t end = base_ + replies_.size();
  held_.insert(end);
  return end;
}

ReplyLog::Reader::Reader(ReplyLog& log) : log_(log), since_(log.hold_end()), next_(since_) {}

ReplyLog::Reader::~Reader() {
  std::lock_guard lock(log_.mutex_);
  log_.held_.erase(log_.held_.find(since_));
  log_.trim_locked();
}

std::optional<Json> ReplyLog::Reader::next_match(std::string_view command) {
  std::lock_guard lock(log_.mutex_);
  std::size_t end = log_.base_ + log_.replies_.size();
  for (; next_ < end; ++next_) {
    const Json& reply = log_.replies_[next_ - log_.base_];
    if (!reply.is_object()) continue;
    auto topic = reply.find("topic");
    if (topic != reply.end() && topic->is_string() && topic->get_ref<const std::string&>() == command) {
      ++next_;
      return reply;
    }
  }
  return std::nullopt;
}

}  // namespace terrasculpt
