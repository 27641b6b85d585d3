// The package's error kinds. Every failure the package raises itself is a YarboSDKError or
// one of its kinds, each with a fixed text; the kind names are the class names, because
// callers tell a refused sign-in from a network failure by that name. DeviceRegistryError
// (a bad device-type file) stands apart: it means the package cannot be used at all.
#pragma once

#include <string>
#include <string_view>

#include "app/base/errors.h"
#include "app/base/json.h"

namespace vandrel {

using corvale::Json;

// Configuration, network and protocol failures, and failed robot replies.
class YarboSDKError : public corvale::Error {
 public:
  using corvale::Error::Error;
  std::string_view kind() const noexcept override { return "YarboSDKError"; }
};

// Refused or missing credentials.
class AuthenticationError : public YarboSDKError {
 public:
  using YarboSDKError::YarboSDKError;
  std::string_view kind() const noexcept override { return "AuthenticationError"; }
};

// No usable refresh token: the owner must sign in again.
class TokenExpiredError : public YarboSDKError {
 public:
  using YarboSDKError::YarboSDKError;
  std::string_view kind() const noexcept override { return "TokenExpiredError"; }
};

// A REST call failed. The status is the HTTP status when the status failed, or the reply
// envelope's code (which need not be a number) when the envelope did.
class APIError : public YarboSDKError {
 public:
  APIError(Json status_code, const std::string& message);
  std::string_view kind() const noexcept override { return "APIError"; }
  const Json& status_code() const noexcept { return status_code_; }

 private:
  Json status_code_;
};

// A broker connection failed to open or is missing.
class MqttConnectionError : public YarboSDKError {
 public:
  using YarboSDKError::YarboSDKError;
  std::string_view kind() const noexcept override { return "MqttConnectionError"; }
};

// A device-type file that cannot be read.
class DeviceRegistryError : public corvale::Error {
 public:
  using corvale::Error::Error;
  std::string_view kind() const noexcept override { return "DeviceRegistryError"; }
};

}  // namespace vandrel
