// The optional site sign-in: the form sign-in (password step, then the code step when an
// authenticator is set), sign-out and the second-factor enrolment. Attempts are throttled per
// client address; a code is looked at only for an address that passed the password step moments
// before. Branches run on request threads. No password, code, secret or token is logged.
#pragma once

#include <cstddef>

#include "app/web/routes.h"
#include "app/web/site.h"

namespace corvale::signin_routes {

// How long the code step waits for the code after the password step, and how many
// addresses may wait at once (the oldest is dropped beyond it).
inline constexpr double PENDING_STEP_S = 300.0;
inline constexpr std::size_t PENDING_STEPS_HELD = 64;

// Registers GET and POST /login, POST /logout and POST /api/mfa/{start,confirm,recovery,off}.
// The site must outlive the table. The pending enrolment secret and the pending second steps
// are guarded by one small lock of their own.
void register_routes(routes::Table& table);

}  // namespace corvale::signin_routes
