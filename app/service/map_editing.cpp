#include "app/service/map_editing.h"

namespace corvale::map_editing {

void SessionMapEditing::call(const std::string& serial, const map_editor::Work& work) {
  const config::Settings now = settings_();
  if (!now.has_account()) throw services::MapEditingError(std::string(services::NOT_SIGNED_IN));
  const config::Account account = now.account();
  session_.call(account.email, account.password, serial, work);
}

// The editor's own time limits hold; the asker's are for transports that take one.
Json EditingAsk::fetch_map(const std::string& serial, double) {
  return services_.map_editing->ask(serial, [](terrasculpt::Editor& editor) { return editor.get_map(); });
}

Json EditingAsk::fetch_plans(const std::string& serial, double) {
  return services_.map_editing->ask(serial, [](terrasculpt::Editor& editor) { return editor.read_plans(); });
}

}  // namespace corvale::map_editing
