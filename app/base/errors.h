// The root of the program's exception types. Every area declares its own type derived
// from Error with a stable kind name, so the edge of a loop or request can log and word
// a failure without knowing every type. what() is the text shown to the owner or logged.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace corvale {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual std::string_view kind() const noexcept { return "error"; }
};

// Input that has the right type but an unusable value (a malformed payload, a bad number).
class ValueError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "value_error"; }
};

// Input of the wrong type (a text where an object is needed).
class TypeError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "type_error"; }
};

// A wait that ran out of time: a reply that never came, a connection that never opened.
class TimeoutError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "timeout"; }
};

// A file the program owns could not be read or written.
class FileError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "file_error"; }
};

// The kind of any failure, for an edge that words or logs it: an Error's own kind(), and
// "error" for an exception from elsewhere (the standard library, a third-party one).
std::string error_kind(const std::exception& failure);

}  // namespace corvale
