/*
 * Answers configuration lookups from three sources in turn and converts the winner to the type
 * asked for. The typed readers go through get(), which tries given() first, then the cloud
 * document, then built_in(). document() fetches under mutex_ on first need and stores the result
 * in document_, which is not replaced once set, so the reference it returns stays valid after the
 * lock is released.
 */
#include "vandrel/config_provider.h"

#include <array>

#include "app/base/num_text.h"
#include "vandrel/config.h"
#include "vandrel/exceptions.h"
#include "vandrel/json_values.h"

namespace vandrel {
namespace {

// The keys the cloud document may carry; api_base_url is never read from it.
constexpr std::array<std::string_view, 8> DOCUMENT_KEYS = {
    "rsa_public_key", "mqtt_host",     "mqtt_port",        "mqtt_use_tls",
    "new_mqtt_host",  "new_mqtt_port", "new_mqtt_use_tls", "emqx_migration_query_url"};

// api_base_url is not in the list, so looking it up never starts a fetch, which itself needs that
// address.
bool in_document(std::string_view key) {
  for (std::string_view k : DOCUMENT_KEYS) {
    if (k == key) return true;
  }
  return false;
}

template <typename T>
std::optional<Json> as_json(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return Json(*value);
}

YarboSDKError wrong_type(std::string_view key, const Json& value, std::string_view kind) {
  return YarboSDKError("cloud config value " + std::string(key) + " is not " + std::string(kind) + ": " +
                       plain_text(value));
}

}  // namespace

ConfigProvider::ConfigProvider(ConfigValues given, std::shared_ptr<corvale::http_client::Client> http)
    : given_(std::move(given)), http_(std::move(http)) {}

std::optional<Json> ConfigProvider::given(std::string_view key) const {
  if (key == "api_base_url") return as_json(given_.api_base_url);
  if (key == "rsa_public_key") return as_json(given_.rsa_public_key);
  if (key == "mqtt_host") return as_json(given_.mqtt_host);
  if (key == "mqtt_port") return as_json(given_.mqtt_port);
  if (key == "mqtt_use_tls") return as_json(given_.mqtt_use_tls);
  if (key == "new_mqtt_host") return as_json(given_.new_mqtt_host);
  if (key == "new_mqtt_port") return as_json(given_.new_mqtt_port);
  if (key == "new_mqtt_use_tls") return as_json(given_.new_mqtt_use_tls);
  if (key == "emqx_migration_query_url") return as_json(given_.emqx_migration_query_url);
  return std::nullopt;
}

// mqtt_host, mqtt_port and mqtt_use_tls have no default here, so for them get() passes a fetch
// failure on. An empty built-in public key counts as no default too.
std::optional<Json> ConfigProvider::built_in(std::string_view key) {
  if (key == "api_base_url") return Json(config::DEFAULT_API_BASE_URL);
  if (key == "rsa_public_key" && !config::BUILTIN_RSA_PUBLIC_KEY.empty()) return Json(config::BUILTIN_RSA_PUBLIC_KEY);
  if (key == "new_mqtt_host") return Json(config::NEW_MQTT_HOST);
  if (key == "new_mqtt_port") return Json(config::NEW_MQTT_PORT);
  if (key == "new_mqtt_use_tls") return Json(config::NEW_MQTT_USE_TLS);
  if (key == "emqx_migration_query_url") return Json(config::EMQX_MIGRATION_QUERY_URL);
  return std::nullopt;
}

std::optional<Json> ConfigProvider::get(std::string_view key) {
  // A given value wins even when it is an empty text, and it costs no fetch.
  if (auto value = given(key)) return value;
  std::optional<Json> fallback = built_in(key);
  if (in_document(key)) {
    try {
      const Json& doc = document();
      auto found = doc.find(key);
      // A null member counts as missing, so it does not hide the default.
      if (found != doc.end() && !found->is_null()) return *found;
    } catch (const YarboSDKError&) {
      // With a default at hand an unreachable cloud does not stop the lookup; without one the
      // caller has to hear of it.
      if (!fallback) throw;
    }
  }
  return fallback;
}

std::optional<std::string> ConfigProvider::text(std::string_view key) {
  auto value = get(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw wrong_type(key, *value, "a text");
  return value->get<std::string>();
}

std::optional<int> ConfigProvider::integer(std::string_view key) {
  auto value = get(key);
  if (!value) return std::nullopt;
  if (value->is_number_integer()) return value->get<int>();
  // The text form is held to the port range: "8883" gives 8883, while "70000" ends in the
  // wrong-type error below.
  if (value->is_string()) {
    auto number = corvale::num_text::parse_integer(value->get_ref<const std::string&>());
    if (number && *number >= 0 && *number <= 65535) return static_cast<int>(*number);
  }
  throw wrong_type(key, *value, "a whole number");
}

// A non-boolean document value also hides the built-in default: the text "false" gives an absent
// flag, neither false nor the default.
std::optional<bool> ConfigProvider::flag(std::string_view key) {
  auto value = get(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

const Json& ConfigProvider::document() {
  std::lock_guard lock(mutex_);
  if (!document_) document_ = fetch();
  return *document_;
}

// Runs while document() holds mutex_, so it must not make a lookup that needs the document: the
// mutex is not recursive and the thread would block on itself.
Json ConfigProvider::fetch() const {
  std::optional<Json> base = given(std::string_view("api_base_url"));
  if (!base) base = built_in("api_base_url");
  // An empty address the caller gave is not replaced by the default; it stops here, before any
  // request is sent.
  if (!base->is_string() || base->get_ref<const std::string&>().empty()) {
    throw YarboSDKError("api_base_url is required: pass it via the YarboClient constructor");
  }
  std::string url = base->get<std::string>() + std::string(config::SDK_CONFIG_ENDPOINT);
  Json reply;
  try {
    corvale::http_client::Request request;
    request.url = url;
    request.timeout = config::REQUEST_TIMEOUT;
    auto response = http_->send(request);
    if (response.status >= 400) throw YarboSDKError("HTTP " + std::to_string(response.status) + " from " + url);
    reply = response.json();
  } catch (const corvale::Error& e) {
    throw YarboSDKError("Failed to fetch cloud config: " + std::string(e.what()));
  }
  return data_or_top(reply);
}

}  // namespace vandrel
