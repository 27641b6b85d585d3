/*
 * Builds APIError's text from the status, which the base reads before the member takes it.
 */
#include "vandrel/exceptions.h"

#include "vandrel/json_values.h"

namespace vandrel {

APIError::APIError(Json status_code, const std::string& message)
    : YarboSDKError("API error " + plain_text(status_code) + ": " + message), status_code_(std::move(status_code)) {}

}  // namespace vandrel
