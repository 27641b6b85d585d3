// Sets the process's time zone (TZ) for the life of the object and restores the old one
// after, for tests of local-time rules. Not safe while other threads read local time.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace corvale::testing {

class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace corvale::testing
