/*
 * Checks taking, pruning, renaming and restoring map backups against a simulated yard whose clock
 * and time zone are fixed. An automatic backup first lists what exists, deletes its own oldest
 * ones while there are too many, then saves, lists again to find the new record and renames it.
 * The order of published commands is compared, because each deletion has to be confirmed by a
 * fresh list before the next decision. If no room can be made, nothing is taken and the skipped
 * result comes back.
 */
#include "terrasculpt/backups.h"

#include <gtest/gtest.h>

#include "app/base/protocol.h"
#include "tests/fakes/time_zone.h"
#include "tests/terrasculpt/editor_fixture.h"

namespace terrasculpt {
namespace {

using corvale::protocol::reply_envelope;

// 3 May 2025 14:07 UTC.
constexpr double TAKEN_AT = 1746281220.0;

Json backup_record(int id, const std::string& name, Json timestamp, bool automatic = false) {
  Json record{{"id", id}, {"name", name}};
  // A null timestamp leaves the member out altogether, which gives the missing-timestamp case its
  // record.
  if (!timestamp.is_null()) record["timestamp"] = timestamp;
  record["is_auto_backup"] = automatic;
  return record;
}

// `owners` backups of the owner's, then the given own ones, ids counting on from 1.
Json with_owners(int owners, std::vector<Json> own) {
  Json list = Json::array();
  // Owner timestamps start at 101, later than the 50 to 80 of the own backups in the cases below.
  for (int i = 1; i <= owners; ++i) list.push_back(backup_record(i, "Owner " + std::to_string(i), 100 + i));
  for (Json& record : own) list.push_back(std::move(record));
  return list;
}

struct PruneCase {
  const char* what;
  Json backups;
  Json keep_ids;
  std::vector<int> deleted;  // ids, in order
  bool skipped;
};

class Backups : public ::testing::Test {
 protected:
  Backups() : clock(TAKEN_AT) {}

  // Held for the whole test because backup names are written in local time; otherwise the expected
  // 14:07 would depend on the machine.
  corvale::testing::TimeZone utc{"UTC"};
  corvale::testing::FakeClock clock;
  corvale::testing::YardCloud cloud;
  std::unique_ptr<Terrasculptor> editor = cloud.editor("", clock);
};

// Two limits apply: at most ten manual backups, and at most three with the CV-auto prefix, both
// counting the one about to be taken. With four own ones, two go, so the new one makes three.
// Records flagged is_auto_backup count towards neither. Among own backups the lowest timestamp
// goes first, and ids to keep are matched as numbers, so "8" does not protect 8.
TEST_F(Backups, ThePreEditBackupPrunesOnlyThisSystemsOwnOldestOnes) {
  const std::vector<PruneCase> cases = {
      {"9 manual, 2 own",
       with_owners(7, {backup_record(8, "CV-auto a", 50), backup_record(9, "CV-auto b", 60)}),
       nullptr,
       {},
       false},
      {"10 manual, 3 own: exactly the oldest goes",
       with_owners(7, {backup_record(8, "CV-auto a", 70), backup_record(9, "CV-auto b", 50),
                       backup_record(10, "CV-auto c", 60)}),
       nullptr,
       {9},
       false},
      {"10 manual, none prunable",
       with_owners(8, {backup_record(9, "CV-auto a", 50), backup_record(10, "CV-auto b", 60)}),
       Json::array({9, 10}),
       {},
       true},
      {"the robot's own backups neither prune nor fill",
       with_owners(
           2, {backup_record(3, "CV-auto a", 50), backup_record(4, "auto", 1, true), backup_record(5, "auto", 2, true),
               backup_record(6, "auto", 3, true), backup_record(7, "auto", 4, true), backup_record(8, "auto", 5, true),
               backup_record(9, "auto", 6, true), backup_record(10, "auto", 7, true),
               backup_record(11, "auto", 8, true), backup_record(12, "auto", 9, true)}),
       nullptr,
       {},
       false},
      {"equal timestamps: the first listed goes",
       with_owners(7, {backup_record(8, "CV-auto a", 50), backup_record(9, "CV-auto b", 50),
                       backup_record(10, "CV-auto c", 60)}),
       nullptr,
       {8},
       false},
      {"a missing timestamp is the oldest",
       with_owners(7, {backup_record(8, "CV-auto a", 50), backup_record(9, "CV-auto b", 60),
                       backup_record(10, "CV-auto c", nullptr)}),
       nullptr,
       {10},
       false},
      {"the text of a kept id protects nothing",
       with_owners(7, {backup_record(8, "CV-auto a", 50), backup_record(9, "CV-auto b", 60),
                       backup_record(10, "CV-auto c", 70)}),
       Json::array({"8"}),
       {8},
       false},
      {"keep 3 with 4 own and room: two go",
       with_owners(2, {backup_record(3, "CV-auto a", 50), backup_record(4, "CV-auto b", 60),
                       backup_record(5, "CV-auto c", 70), backup_record(6, "CV-auto d", 80)}),
       nullptr,
       {3, 4},
       false},
  };
  for (const PruneCase& c : cases) {
    SCOPED_TRACE(c.what);
    cloud.yard().set_backups(c.backups);
    // Clears the commands of the previous case, since names and deletions are read from the whole
    // published list.
    cloud.clear_published();
    Json result = editor->auto_backup(AUTO_KEEP, c.keep_ids);

    std::vector<int> deleted;
    std::vector<std::string> names;
    for (const auto& command : cloud.published()) {
      names.push_back(command.name);
      // Only the first id is read; the count of commands below checks that each deletion is
      // followed by its own list.
      if (command.name == "del_map_backup") deleted.push_back(command.payload["ids"][0].get<int>());
    }
    EXPECT_EQ(deleted, c.deleted);
    if (c.skipped) {
      EXPECT_EQ(result, skipped_backup());
      EXPECT_EQ(names, std::vector<std::string>{"get_all_map_backup"});
      EXPECT_EQ(cloud.yard().backups(), c.backups) << "nothing deleted or taken";
      // The checks after this expect a new backup, which a skipped run does not have.
      continue;
    }
    const std::size_t n = deleted.size();
    // The sum is 1 + 2n + 4, so two deletions make nine commands.
    EXPECT_EQ(names.size(), 2 * n + 5) << "a list, each deletion and its list, then list, save, list, rename";
    EXPECT_EQ(result["name"], "CV-auto 2025-05-03 14:07");
    EXPECT_EQ(cloud.yard().backups().back()["name"], "CV-auto 2025-05-03 14:07");
    if (n > 0) {
      // The new backup takes a freed id, so it cannot be found by looking for the largest one;
      // with 3 and 4 deleted it becomes 3.
      EXPECT_EQ(result["id"], c.deleted.front()) << "the robot reused the freed id, and it was found";
    }
  }
}

TEST_F(Backups, TheNameIsTheHostsLocalTime) {
  for (auto [zone, name] : std::vector<std::pair<const char*, const char*>>{
           {"UTC", "CV-auto 2025-05-03 14:07"}, {"America/New_York", "CV-auto 2025-05-03 10:07"}}) {
    // Set anew for each round, over the fixture's UTC. The same instant is four hours earlier in
    // New York in May.
    corvale::testing::TimeZone tz(zone);
    EXPECT_EQ(pre_edit_name(clock.wall()), name);
    cloud.yard().set_backups(Json::array());
    EXPECT_EQ(editor->auto_backup()["name"], name);
  }
}

TEST_F(Backups, ARobotThatKeepsListingADeletedBackupEndsTheLoop) {
  cloud.yard().set_backups(with_owners(
      7, {backup_record(8, "CV-auto a", 50), backup_record(9, "CV-auto b", 60), backup_record(10, "CV-auto c", 70)}));
  // Deletions are confirmed without being carried out, and all other commands still reach the
  // yard. The list stays at ten, so a loop that only waited for room would delete the same id
  // forever; here it stops after one attempt.
  cloud.respond([this](const corvale::testing::PublishedCommand& command) {
    if (command.name == "del_map_backup") return std::vector<Json>{reply_envelope(command.name, Json::object())};
    return cloud.yard_answer(command);
  });
  EXPECT_EQ(editor->auto_backup(), skipped_backup());
  EXPECT_EQ(cloud.published_names(),
            (std::vector<std::string>{"get_all_map_backup", "del_map_backup", "get_all_map_backup"}));
}

// The new record is the one whose id was not in the list before the save. With 1 and 3 taken the
// robot hands out 2, so neither the largest id nor a count would find it.
TEST_F(Backups, TakingFindsTheNewRecordByAnAbsentId) {
  cloud.yard().set_backups(Json::array({backup_record(1, "a", 1), backup_record(3, "b", 2)}));
  Json taken = editor->backup();
  EXPECT_EQ(taken["id"], 2) << "a freed id, not the largest";
  EXPECT_EQ(taken["name"], "Map backup 2") << "without a name the robot's stands";
  EXPECT_EQ(cloud.published_names(),
            (std::vector<std::string>{"get_all_map_backup", "save_map_backup_and_get_all_map_backup_nameandid",
                                      "get_all_map_backup"}));
  cloud.respond([this](const corvale::testing::PublishedCommand& command) {
    if (command.name == "save_map_backup_and_get_all_map_backup_nameandid") {
      return std::vector<Json>{reply_envelope(command.name, Json::object())};  // confirmed, nothing stored
    }
    return cloud.yard_answer(command);
  });
  // The second list shows no new id, so an empty record is returned although the save was
  // confirmed.
  EXPECT_EQ(editor->backup("Named"), Json::object());
}

TEST_F(Backups, ListDeleteRenameAndRestore) {
  cloud.yard().set_backups(corvale::testing::FakeYard::seeded_backups());
  // Gives the list command an object and the others no data, so what is sent can be checked apart
  // from what the yard would do.
  cloud.respond([](const corvale::testing::PublishedCommand& command) {
    return std::vector<Json>{
        reply_envelope(command.name, command.name == "get_all_map_backup" ? Json{{"a", 1}} : Json())};
  });
  EXPECT_EQ(editor->list_backups(), Json::array()) << "an object is no list";
  editor->delete_backup(12);
  editor->rename_backup(2, "Spring");
  editor->restore(1);
  std::vector<std::string> sent;
  for (const auto& command : cloud.published()) sent.push_back(command.name + " " + command.bytes);
  EXPECT_EQ(sent,
            (std::vector<std::string>{"get_all_map_backup {}", R"(del_map_backup {"ids":[12]})",
                                      R"(rename_map_backup {"id":2,"name":"Spring"})", R"(map_recovery {"id":1})"}));
  cloud.respond(testing::silence());
  // Restoring has its own limit of 40 seconds.
  EXPECT_EQ(testing::failure_after(clock, RESTORE_TIMEOUT, [&] { editor->restore(1); }),
            "No reply to map_recovery within 40s.");
}

TEST_F(Backups, RestoringPutsTheBackedUpMapBack) {
  cloud.yard().set_backups(Json::array());
  Json taken = editor->backup("Before");
  editor->delete_shape("areas", 2);
  // Makes sure the deletion really changed the map; otherwise the last comparison would pass even
  // if restoring did nothing.
  ASSERT_NE(editor->get_map(), corvale::testing::FakeYard::seeded_map());
  editor->restore(taken["id"]);
  EXPECT_EQ(editor->get_map(), corvale::testing::FakeYard::seeded_map());
}

}  // namespace
}  // namespace terrasculpt
