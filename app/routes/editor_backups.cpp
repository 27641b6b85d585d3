// The robot-side map backups from the editor: the list with the owner's kept marks, a backup
// taken, renamed or deleted, the automatic pre-edit backup that spares the kept ones, the
// marks themselves, and a restore that goes ahead only onto the very backup the owner chose.
#include "app/base/log.h"
#include "app/routes/body_flags.h"
#include "app/routes/editor_parts.h"
#include "app/web/web.h"

namespace corvale::editor_routes::parts {
namespace {

// Map backups live on the robot and are reached through its editor, while the owner's marks live
// in this computer's settings, by serial and then by backup id. A mark also holds the name and
// timestamp, so that it can be told whether the id still means the same backup. The list and the
// automatic backup therefore compare the marks with what the robot reports at that moment.
// Restoring reads the list again inside the write and refuses unless the backup still matches the
// request.
std::string backup_owner_name(Context& context, const std::string& serial) {
  return context.settings.read([&serial](const config::Settings& s) {
    for (const config::Robot& robot : s.robots) {
      if (robot.serial == serial && !robot.name.empty()) return robot.name;
    }
    // The result opens the refusals of restore_route, as in "The robot has no backup with that
    // id", so it must read well even without a serial.
    return serial.empty() ? std::string("The robot") : serial;
  });
}

void list_route(Handler& h, Context& context) {
  const std::string serial = target(h, context);
  const Json marks = retained(context, serial);
  try {
    Json backups = call(context, serial, [](terrasculpt::Editor& editor) { return editor.list_backups(); });
    // Worked out for each answer from the marks and the robot's own entry; nothing is stored on
    // the robot.
    for (Json& backup : backups) backup["kept"] = kept(marks, backup);
    h.send_json(200, {{"backups", std::move(backups)}});
  } catch (const std::exception& e) {
    h.send_json(200, {{"backups", Json::array()}, {"error", e.what()}});
  }
}

// The robot's ids of the backups whose marks still hold (the robot gives a freed id out
// again); when the list cannot be read, every marked id that is all digits.
Json retained_ids(terrasculpt::Editor& editor, const Json& marks) {
  Json ids = Json::array();
  // Without marks there is nothing to spare, and the robot need not be asked for its list.
  if (marks.empty()) return ids;
  try {
    for (const Json& backup : editor.list_backups()) {
      if (kept(marks, backup)) ids.push_back(member_or_null(backup, "id"));
    }
  } catch (const std::exception& e) {
    log::named<"editor-routes">()->warn("could not read the backups to spare the kept ones: {}", e.what());
    // Names and timestamps cannot be compared without the list, so a mark is trusted by its id
    // alone. That may spare a backup too many, but does not give up a kept one.
    for (const auto& [key, mark] : marks.items()) {
      // find_first_not_of also finds nothing in an empty key, hence the separate test. "12"
      // passes; "12a" and "-1" do not.
      const bool digits = !key.empty() && key.find_first_not_of("0123456789") == std::string::npos;
      if (digits) {
        if (std::optional<std::int64_t> id = whole(Json(key))) ids.push_back(*id);
      }
    }
  }
  return ids;
}

// The ids to spare are worked out inside the same editor call, right before the backup, so they
// follow the robot's list at that moment.
void auto_backup_route(Handler& h, Context& context) {
  const std::string serial = target(h, context);
  const Json marks = retained(context, serial);
  answer(h, context, serial, "backup",
         [&](terrasculpt::Editor& editor) { return editor.auto_backup(3, retained_ids(editor, marks)); });
}

void take_backup_route(Handler& h, Context& context) {
  const Json& given = member_or_null(h.body(), "name");
  // A missing name, or one that is not text, becomes "", and the backup is still taken.
  const std::string name = given.is_string() ? std::string(web::trim(given.get<std::string>())) : "";
  answer(h, context, target(h, context), "backup", [&](terrasculpt::Editor& editor) { return editor.backup(name); });
}

void rename_route(Handler& h, Context& context) {
  const Json id = member_or_null(h.body(), "id");
  const Json& given = member_or_null(h.body(), "name");
  const std::string name = given.is_string() ? given.get<std::string>() : "";
  answer(h, context, target(h, context), "result",
         [&](terrasculpt::Editor& editor) { return editor.rename_backup(id, name); });
}

// Leaves the mark in the settings as it is; keep_route with keep false is what removes one.
void delete_backup_route(Handler& h, Context& context) {
  const Json id = member_or_null(h.body(), "id");
  answer(h, context, target(h, context), "result",
         [&](terrasculpt::Editor& editor) { return editor.delete_backup(id); });
}

// The robot's list must be readable even to take a mark away; if it is not, the error is answered
// and the settings stay untouched.
void keep_route(Handler& h, Context& context) {
  const bool keeping = body_flags::flag(h.body(), "keep");
  const std::string serial = target(h, context);
  const std::optional<std::int64_t> id = whole(member_or_null(h.body(), "id"));
  if (!id) {
    h.send_json(200, {{"error", "no backup id"}});
    return;
  }
  Json backups;
  try {
    backups = call(context, serial, [](terrasculpt::Editor& editor) { return editor.list_backups(); });
  } catch (const std::exception& e) {
    h.send_json(200, {{"error", e.what()}});
    return;
  }
  std::optional<Json> found;
  for (const Json& backup : backups) {
    // id holds a value here, so a backup whose own id is not a whole number gives an empty
    // optional and cannot match.
    if (whole(member_or_null(backup, "id")) == id) found = backup;
  }
  // A mark is made from the backup's name and timestamp, so the backup must exist. Taking a mark
  // away needs only the id and works for a backup that is gone.
  if (keeping && !found) {
    h.send_json(200, {{"error", "that backup is no longer on the robot"}});
    return;
  }
  const std::string key = std::to_string(*id);
  try {
    context.settings.change_and_save_or_undo([&](config::Settings& s) {
      // Indexing by text throws on a number, text or array, so a stored value of the wrong kind is
      // replaced by an empty object first, here and for the serial below.
      if (!s.retained_backups.is_object()) s.retained_backups = Json::object();
      Json& marks = s.retained_backups[serial];
      if (!marks.is_object()) marks = Json::object();
      if (keeping) {
        const Json& name = member_or_null(*found, "name");
        marks[key] = {{"name", name.is_string() ? name : Json("")}, {"timestamp", member_or_null(*found, "timestamp")}};
      } else {
        // Erasing a key that is not there does nothing, so taking a mark away twice also answers
        // ok.
        marks.erase(key);
      }
    });
  } catch (const std::exception& e) {
    log::named<"editor-routes">()->error("could not save the kept backups: {}", e.what());
    h.send_json(200, {{"error", "The settings could not be saved on this computer, so nothing changed."}});
    return;
  }
  h.send_json(200, {{"ok", true}, {"kept", keeping}});
}

void restore_route(Handler& h, Context& context) {
  const Json id = member_or_null(h.body(), "id");
  const Json& name = member_or_null(h.body(), "name");
  const Json& timestamp = member_or_null(h.body(), "timestamp");
  const std::string serial = target(h, context);
  const std::string robot = backup_owner_name(context, serial);
  write(h, context, "result", [&](terrasculpt::Editor& editor) {
    Json backups;
    try {
      // Read inside the write and not beforehand, to leave little time for the id to pass to
      // another backup between the check and the restore.
      backups = editor.list_backups();
    } catch (const std::exception& e) {
      throw Refused(std::string("could not read that core's backups: ") + e.what());
    }
    std::optional<Json> found;
    for (const Json& backup : backups) {
      if (id_key(member_or_null(backup, "id")) == id_key(id)) found = backup;
    }
    if (!found) throw Refused(robot + " has no backup with that id. Nothing was restored.");
    const Json& stored_name = member_or_null(*found, "name");
    const std::string its_name = stored_name.is_string() ? stored_name.get<std::string>() : "";
    // Only what the request sends is compared: a null or missing name or timestamp is not checked.
    // If the page sends id 5 as "Front" and the robot now holds "Back" under 5, the restore is
    // refused. A name that is not text is compared in its JSON form, so the number 7 matches the
    // name "7".
    const bool other_name = !name.is_null() && (name.is_string() ? name.get<std::string>() : name.dump()) != its_name;
    const bool other_time = !timestamp.is_null() && timestamp != member_or_null(*found, "timestamp");
    if (other_name || other_time) {
      throw Refused(robot + " has a different backup under that id ('" + its_name + "'). Nothing was restored.");
    }
    // The id is taken from the robot's entry and not from the request, so the robot gets it back
    // in the form it gave.
    return editor.restore(member_or_null(*found, "id"));
  });
}

}  // namespace

void register_backups(routes::Table& table, Context& context) {
  table.get("/api/terrasculpt/backups", [&context](Handler& h) { list_route(h, context); });
  table.post("/api/terrasculpt/autobackup", [&context](Handler& h) { auto_backup_route(h, context); });
  table.post("/api/terrasculpt/backup", [&context](Handler& h) { take_backup_route(h, context); });
  table.post("/api/terrasculpt/backup/rename", [&context](Handler& h) { rename_route(h, context); });
  table.post("/api/terrasculpt/backup/delete", [&context](Handler& h) { delete_backup_route(h, context); });
  table.post("/api/terrasculpt/backup/keep", [&context](Handler& h) { keep_route(h, context); });
  table.post("/api/terrasculpt/restore", [&context](Handler& h) { restore_route(h, context); });
}

}  // namespace corvale::editor_routes::parts
