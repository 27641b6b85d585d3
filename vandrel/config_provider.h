// The client configuration: for each key, the value the caller gave, else the value in the
// cloud's client-configuration document, else a built-in default. The document is fetched
// without credentials at most once per provider, when a lookup first needs it; a failed
// fetch is not kept, so a later lookup tries again. Safe from any thread; a lookup that
// needs the document waits for a fetch in progress. Fetch failures raise YarboSDKError.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/http_client.h"
#include "app/base/json.h"

namespace vandrel {

using corvale::Json;

// What a caller gives; an absent value counts as not given.
struct ConfigValues {
  std::optional<std::string> api_base_url;
  std::optional<std::string> rsa_public_key;  // PEM text
  std::optional<std::string> mqtt_host;       // legacy broker
  std::optional<int> mqtt_port;
  std::optional<bool> mqtt_use_tls;
  std::optional<std::string> new_mqtt_host;
  std::optional<int> new_mqtt_port;
  std::optional<bool> new_mqtt_use_tls;
  std::optional<std::string> emqx_migration_query_url;
};

class ConfigProvider {
 public:
  // `http` is the session the document is fetched through.
  ConfigProvider(ConfigValues given, std::shared_ptr<corvale::http_client::Client> http);
  ConfigProvider(const ConfigProvider&) = delete;
  ConfigProvider& operator=(const ConfigProvider&) = delete;

  // The value of one key (names as in ConfigValues), or absent. Throws the fetch failure
  // when the document is needed, cannot be had, and the key has no built-in default.
  std::optional<Json> get(std::string_view key);

  // Typed readings. A document value of another type throws YarboSDKError naming the key,
  // except that a TLS flag that is not a boolean counts as not given (TLS stays on unless
  // the document plainly says false). A port may come as digits in a text.
  std::optional<std::string> text(std::string_view key);
  std::optional<int> integer(std::string_view key);
  std::optional<bool> flag(std::string_view key);

 private:
  std::optional<Json> given(std::string_view key) const;
  static std::optional<Json> built_in(std::string_view key);
  const Json& document();
  Json fetch() const;

  const ConfigValues given_;
  const std::shared_ptr<corvale::http_client::Client> http_;
  std::mutex mutex_;
  std::optional<Json> document_;  // the fetched "data" object or whole reply
};

}  // namespace vandrel
