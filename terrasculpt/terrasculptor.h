// Terrasculptor: the map editor's link to one robot of the owner's account. connect() signs
// in through a fresh cloud client, binds the wanted robot (else the account's first) and
// listens to its command replies; each command then publishes on the robot's command topic
// and waits, polling every 0.2 s of the injected clock's monotonic time, for the first reply
// of that name that arrived after its own publish. An editor is connected once; close() or
// its end disconnects the client, so no reply callback outlives it. One thread at a time
// should command it: replies carry no request id, so two waiting commands of one name would
// both take the first such reply.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "terrasculpt/cloud_link.h"
#include "terrasculpt/editor.h"
#include "terrasculpt/reply_log.h"

namespace terrasculpt {

// Pause between scans of the reply list, in seconds.
inline constexpr double SCAN_PAUSE = 0.2;

struct EditorOptions {
  LinkFactory links = yarbo_links();                 // one new cloud client per connect()
  corvale::Clock* clock = &corvale::system_clock();  // must outlive the editor
};

class Terrasculptor final : public Editor {
 public:
  // No network traffic. An empty serial means the account's first robot. The password is
  // kept in memory only and never logged.
  Terrasculptor(std::string email, std::string password, std::string serial = "", EditorOptions options = {});
  ~Terrasculptor() override;
  Terrasculptor(const Terrasculptor&) = delete;
  Terrasculptor& operator=(const Terrasculptor&) = delete;

  // Signs in, lists the account's robots, binds one and subscribes its replies. Errors of
  // the cloud client pass through; TerrasculptError "No robots on this Yarbo account." or
  // "Serial {wanted} not on this account.". A failure closes the client it made and leaves
  // no robot bound.
  Terrasculptor& connect();
  void close() override;

  std::optional<std::string> serial() const override { return serial_; }
  std::size_t writes_sent() const override { return writes_sent_; }
  // The signed-in client after connect() (for listing the account's robots), else null.
  CloudLink* client() const { return client_.get(); }
  // Replies kept for commands still waiting.
  std::size_t retained_replies() const { return replies_->retained(); }

  void publish(std::string_view command, const Json& payload) override;
  Json command(std::string_view command, const Json& payload, double timeout = DEFAULT_TIMEOUT) override;

  Json get_map() override;
  Json save_geometry(std::string_view command, const Json& shape) override;
  Json delete_geometry(std::string_view command, const Json& shape_id) override;
  Json save(std::string_view type_key, const Json& shape) override;
  Json delete_shape(std::string_view type_key, const Json& shape_id) override;

  Json read_plans() override;
  Json save_plan(const Json& plan, const Json& plans = nullptr) override;
  Json delete_plan(const Json& plan_id, const Json& plans = nullptr) override;
  std::optional<Json> put_plans_in_order(const Json& plans) override;
  // put_plans_in_order, every failure logged as a warning and swallowed; null does nothing.
  void put_in_order_quietly(const Json& plans);

  Json read_area_params(const Json& area_id, std::string_view head = "mower") override;
  Json read_pathway_params(const Json& pathway_id, std::string_view head = "mower") override;
  Json read_sidewalk_params(const Json& sidewalk_id) override;
  Json save_area_params(const Json& params, const Json& area_id, std::string_view head = "mower") override;
  Json save_pathway_params(const Json& params, const Json& pathway_id, std::string_view head = "mower") override;
  Json save_sidewalk_params(const Json& params, const Json& sidewalk_id) override;

  Json read_schedules() override;
  Json set_schedule_enabled(const Json& schedule_id, bool enabled) override;
  Json disable_all_schedules() override;
  Json read_nogozones() override;
  Json set_nogozone_enabled(const Json& zone_id, bool enabled, const Json& zones = nullptr) override;

  Json list_backups() override;
  Json backup(const std::string& name = "") override;
  Json rename_backup(const Json& backup_id, const std::string& name) override;
  Json delete_backup(const Json& backup_id) override;
  Json restore(const Json& backup_id) override;
  Json auto_backup(int keep = 3, const Json& keep_ids = nullptr) override;

  bool take_control(double timeout = TAKE_CONTROL_TIMEOUT, bool require = true, bool nudge = true) override;
  Json start_plan(const Json& plan_id, const Json& percent = 0) override;
  Json dock() override;
  Json halt() override;
  Json pause() override;
  Json resume() override;
  Json stop() override;

  // Need no editor: the plans' ids (objects with a non-null "id", as whole numbers) sorted
  // ascending, or absent when already so; the highest id + 1, or 1 for none.
  static std::optional<Json> ids_in_order(const Json& plans);
  static long long next_plan_id(const Json& plans);

 private:
  CloudLink& link() const;
  // Whether a grant is among the replies the reader has not scanned yet.
  static bool control_granted(ReplyLog::Reader& reader);
  bool soft_control();
  Json end_job(std::string_view follow_up, const Json& payload);

  const std::string email_;
  const std::string password_;
  const std::string want_serial_;
  EditorOptions options_;
  std::unique_ptr<CloudLink> client_;
  std::optional<std::string> serial_;
  std::size_t writes_sent_ = 0;
  // Shared with the reply callback, so a delivery already under way when the client
  // closes still has somewhere to land.
  std::shared_ptr<ReplyLog> replies_ = std::make_shared<ReplyLog>();
};

// Connects on entry and closes on exit, whatever ends the scope.
class EditorScope {
 public:
  explicit EditorScope(Terrasculptor& editor) : editor_(editor.connect()) {}
  ~EditorScope() { editor_.close(); }
  EditorScope(const EditorScope&) = delete;
  EditorScope& operator=(const EditorScope&) = delete;

  Terrasculptor& operator*() const { return editor_; }
  Terrasculptor* operator->() const { return &editor_; }

 private:
  Terrasculptor& editor_;
};

}  // namespace terrasculpt
