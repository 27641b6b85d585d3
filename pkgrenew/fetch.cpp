/*
 * Streams one GET to a sink and turns its failures into refusals; fetch is the same call with a
 * sink that gathers the pieces into a string. The status is judged only after send returns, when
 * the sink may already have received data.
 */
#include "pkgrenew/fetch.h"

#include "app/base/http_client.h"
#include "pkgrenew/errors.h"

namespace pkgrenew {
namespace http = corvale::http_client;

namespace {

[[noreturn]] void unreachable(const std::string& why) {
  throw UpdateRefused("could not reach the update service (" + why + ")");
}

}  // namespace

void fetch_into(const std::string& url, double timeout, const std::function<void(std::string_view)>& sink,
                const FetchOptions& options) {
  http::Client client({.user_agent = "corvale-update",
                       .ca_file = options.ca_file,
                       .timeout = timeout,
                       .max_body_bytes = options.max_bytes});
  http::Request request;
  request.url = url;
  request.timeout = timeout;
  request.follow_https_redirects = true;
  request.on_body = sink;
  http::Response response;
  try {
    response = client.send(request);
  } catch (const http::HttpError& failure) {
    // Passing the size cap says nothing about the connection, so it gets its own sentence.
    if (failure.cause() == http::HttpError::Cause::too_large) {
      throw UpdateRefused("the published package is implausibly large");
    }
    unreachable(failure.what());
  } catch (const UpdateRefused&) {
    // Without this clause the handler below would reword a refusal thrown by the sink as an
    // unreachable service.
    throw;
  } catch (const std::exception& failure) {
    unreachable(failure.what());
  }
  if (response.status < 200 || response.status > 299) unreachable("HTTP status " + std::to_string(response.status));
}

std::string fetch(const std::string& url, double timeout, const FetchOptions& options) {
  std::string body;
  fetch_into(
      url, timeout, [&body](std::string_view chunk) { body.append(chunk); }, options);
  return body;
}

}  // namespace pkgrenew
