// The one failure type of the coverage analysis: input that cannot become a grid, a frame or
// a restored grid state (a position with no cell, a broken saved state, no position at all).
// It is a value error, so callers that word value errors need nothing new.
#pragma once

#include "app/base/errors.h"

namespace analysis {

class AnalysisError : public corvale::ValueError {
 public:
  using corvale::ValueError::ValueError;
  std::string_view kind() const noexcept override { return "analysis_error"; }
};

}  // namespace analysis
