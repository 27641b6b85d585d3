#include "app/service/map_editing.h"

namespace corvale::map_editing {
namespace {

// The scheduler's narrow view of the editor, handed the session's own editor.
class NarrowEditor final : public map_editor::Editor {
 public:
  explicit NarrowEditor(terrasculpt::Editor& editor) : editor_(editor) {}
  Json read_plans() override { return editor_.read_plans(); }
  Json read_nogozones() override { return editor_.read_nogozones(); }
  Json set_nogozone_enabled(std::int64_t id, bool enabled, const Json& zones) override {
    return editor_.set_nogozone_enabled(id, enabled, zones);
  }
  Json disable_all_schedules() override { return editor_.disable_all_schedules(); }

 private:
  terrasculpt::Editor& editor_;
};

}  // namespace

Json SessionMapEditing::read_plans(const std::string& email, const std::string& password, const std::string& serial) {
  try {
    return session_.call(email, password, serial, [](terrasculpt::Editor& editor) { return editor.read_plans(); });
  } catch (const std::exception& e) {
    throw services::MapEditingError(e.what());
  }
}

void SessionMapEditing::call(const std::string& email, const std::string& password, const std::string& serial,
                             const map_editor::EditorFn& fn) {
  session_.call(email, password, serial, [&fn](terrasculpt::Editor& editor) {
    NarrowEditor narrow(editor);
    fn(narrow);
  });
}

// The editor's own time limits hold; the asker's are for transports that take one.
Json SessionAsk::fetch_map(const std::string& serial, double) {
  const auto [email, password] = account_();
  return session_.call(email, password, serial, [](terrasculpt::Editor& editor) { return editor.get_map(); });
}

Json SessionAsk::fetch_plans(const std::string& serial, double) {
  const auto [email, password] = account_();
  return session_.call(email, password, serial, [](terrasculpt::Editor& editor) { return editor.read_plans(); });
}

}  // namespace corvale::map_editing
