/*
 * Decides whether an outbound call may go ahead: the override wins, then signs of a test or build
 * run refuse, and otherwise the call is allowed. The free functions share one gate, built on first
 * use over the process's environment.
 */
#include "app/host/phonehome.h"

#include <cstdlib>

#include "app/base/log.h"

namespace corvale::phonehome {

namespace {

std::atomic<bool> framework_marked{false};

std::optional<std::string> process_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A variable that is set but empty counts as not set, so an empty CI does not block calls.
bool set_non_empty(const Environment& environment, std::string_view name) {
  const auto value = environment(name);
  return value && !value->empty();
}

}  // namespace

Gate::Gate(Environment environment, std::function<bool()> framework_loaded)
    : environment_(std::move(environment)), framework_loaded_(std::move(framework_loaded)) {}

bool Gate::under_test() const {
  if (set_non_empty(environment_, TEST_RUN_VARIABLE)) return true;
  if (framework_loaded_ && framework_loaded_()) return true;
  for (std::string_view name : BUILD_VARIABLES) {
    if (set_non_empty(environment_, name)) return true;
  }
  return false;
}

bool Gate::allowed(std::string_view what) {
  // Only the exact text "1" overrides; "true" does not.
  if (environment_(OVERRIDE_VARIABLE) == "1") return true;
  if (!under_test()) return true;
  // exchange returns the old value, so of several threads refused at once only one logs.
  if (!refusal_logged_.exchange(true)) {
    log::named<"phonehome">()->info(
        "not contacting our servers from a test run ({} and anything after it); set {}=1 to override deliberately",
        what, OVERRIDE_VARIABLE);
  }
  return false;
}

void mark_test_framework() { framework_marked.store(true); }

Gate& process_gate() {
  // The flag is read at each question, so marking the framework still works after the gate exists.
  static Gate gate(process_variable, [] { return framework_marked.load(); });
  return gate;
}

bool under_test() { return process_gate().under_test(); }

bool allowed(std::string_view what) { return process_gate().allowed(what); }

}  // namespace corvale::phonehome
