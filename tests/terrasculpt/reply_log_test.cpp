/*
 * Pins down the log that holds replies for commands still waiting. Each append takes the next
 * place in a running count, a Reader notes that count when it is made, and next_match searches
 * onward from there by command name. A reply is retained while some live reader could still reach
 * it, so the memory used depends on the oldest reader and not on how much traffic has passed.
 */
#include "terrasculpt/reply_log.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/base/protocol.h"

namespace terrasculpt {
namespace {

using corvale::protocol::reply_envelope;

Json reply(const char* command, int n) { return reply_envelope(command, n); }

TEST(ReplyLog, KeepsOnlyWhatAWaitingCommandMayStillTake) {
  ReplyLog log;
  for (int i = 0; i < 1000; ++i) log.append(reply("get_map", i));
  EXPECT_EQ(log.retained(), 0u);
  EXPECT_EQ(log.end(), 1000u) << "places count what was dropped";

  auto first = std::make_unique<ReplyLog::Reader>(log);
  EXPECT_EQ(first->since(), 1000u);
  log.append(reply("get_map", 1));
  ReplyLog::Reader second(log);
  log.append(reply("save_plan", 2));
  EXPECT_EQ(log.retained(), 2u);

  // The first reader stood at place 1000 and the second stands at 1001, so dropping the first
  // frees the get_map reply at 1000 and leaves the save_plan reply.
  first.reset();
  EXPECT_EQ(log.retained(), 1u) << "the oldest place still held is the second reader's";
  ASSERT_TRUE(second.next_match("save_plan"));
  EXPECT_EQ(second.next_match("save_plan"), std::nullopt) << "a reply is scanned once";
}

TEST(ReplyLog, MatchesByNameAfterItsPlaceOnly) {
  ReplyLog log;
  ReplyLog::Reader early(log);
  log.append(reply("save_plan", 1));
  ReplyLog::Reader late(log);
  // An array that contains the name and an object whose topic is a number match nothing, and the
  // search must step over both without throwing.
  log.append(Json::array({"save_plan"}));
  log.append({{"topic", 5}});
  log.append(reply("save_plan", 2));
  EXPECT_EQ(early.next_match("save_plan").value()["data"], 1);
  EXPECT_EQ(early.next_match("save_plan").value()["data"], 2);
  EXPECT_EQ(late.next_match("save_plan").value()["data"], 2);
  EXPECT_EQ(late.next_match("save_plan"), std::nullopt);
}

TEST(ReplyLog, AReplyLandingAsACommandTakesItsPlaceIsKeptOrBefore) {
  // Appends race against new readers: each reader must see exactly the replies after its place.
  ReplyLog log;
  std::atomic<bool> done{false};
  std::thread network([&] {
    for (int i = 0; i < 20000; ++i) log.append(reply("get_map", i));
    done = true;
  });
  int readers = 0;
  while (!done) {
    ReplyLog::Reader reader(log);
    // The loop also watches done, because a reader made after the last append would otherwise wait
    // for a reply that is not coming.
    std::size_t since = reader.since();
    while (!done && log.end() == since) std::this_thread::yield();
    // Each reply carries its own place as its number, so a reader made at place 700 must get 700
    // first: 701 would mean a lost reply, 699 one from before its place.
    if (log.end() > since) {
      std::optional<Json> first = reader.next_match("get_map");
      ASSERT_TRUE(first);
      EXPECT_EQ((*first)["data"], static_cast<int>(since));
    }
    ++readers;
  }
  network.join();
  EXPECT_GT(readers, 0);
  EXPECT_EQ(log.retained(), 0u);
}

}  // namespace
}  // namespace terrasculpt
