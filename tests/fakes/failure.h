// The text of the failure a call raises, for tests that compare a whole error message: the
// what() of an exception of type `Error`, or "(no failure)" when the call returns. Any other
// exception passes through, so the test reports it as unexpected.
#pragma once

#include <functional>
#include <string>

namespace corvale::testing {

inline constexpr const char* NO_FAILURE = "(no failure)";

template <typename Error>
std::string failure_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return NO_FAILURE;
}

}  // namespace corvale::testing
