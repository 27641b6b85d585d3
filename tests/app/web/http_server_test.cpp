/*
 * Starts real listeners on loopback addresses and checks what clients see of them: answers,
 * streamed bodies, limits, stopping, rebinding and TLS. A test wraps a responder lambda in
 * Running, connects with httplib, or with RawClient where the exact bytes or the close matter, and
 * compares the answer with what the responder counted. Responders run on the listener's threads,
 * so what they change is atomic or under a mutex, and it is declared before the Running so that it
 * outlives the requests. What follows an answer, such as a thread ending or a connection being let
 * go, is polled with eventually instead of being read once.
 */
#include "app/web/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "app/base/openssl_text.h"
#include "app/host/tls.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/raw_client.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/test_ca.h"
#include "tests/fakes/threads.h"
#include "tests/fakes/wait.h"

namespace corvale::http_server {
namespace {

using testing::LogCapture;
using testing::RawClient;
using testing::status_line;
using testing::TempDir;

// A listener serving on its own thread for the life of the object.
class Running {
 public:
  // Overwrites bind, credentials and name in the options it is given; the other fields pass
  // through as the test set them. bind() runs on the caller's thread before serve() starts, so
  // port() can be read as soon as the constructor returns. The thread captures this, so the object
  // has to stay where it was built.
  Running(Responder responder, std::shared_ptr<Credentials> credentials = nullptr, ListenerOptions options = {}) {
    options.bind = "127.0.0.1";
    options.credentials = std::move(credentials);
    // Looks at options.credentials because the parameter was moved from on the line before and is
    // null by now.
    options.name = options.credentials ? "https" : "http";
    listener_ = std::make_unique<Listener>(options, std::move(responder));
    listener_->bind();
    thread_ = std::thread([this] { listener_->serve(); });
  }
  // stop() comes first because join() returns only once serve() has. Some tests have called stop()
  // themselves by then, so a second call must be harmless.
  ~Running() {
    listener_->stop();
    thread_.join();
  }
  int port() const { return listener_->port(); }
  Listener& listener() { return *listener_; }

 private:
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

// Leaves the status at the Reply's default, which clients here see as 200; a responder that wants
// another sets it afterwards.
web::Reply text_reply(std::string body, std::string type = "text/plain") {
  web::Reply reply;
  reply.body = std::move(body);
  reply.content_type = std::move(type);
  return reply;
}

// Only a parameter named exactly token is masked: tokens=1 stays, and a bare token without a value
// still comes out as token=…. The rest of the target, an empty parameter between two ampersands
// included, must come through unchanged.
TEST(HttpServer, TheRequestLogNeverShowsTheWallsToken) {
  EXPECT_EQ(loggable_target("/api/wall?token=s3cret&a=1.78"), "/api/wall?token=…&a=1.78");
  EXPECT_EQ(loggable_target("/radar.png?a=2&token=s3cret"), "/radar.png?a=2&token=…");
  EXPECT_EQ(loggable_target("/wall?tokens=1&token"), "/wall?tokens=1&token=…");
  EXPECT_EQ(loggable_target("/api/status"), "/api/status");
  EXPECT_EQ(loggable_target("/?a=1&&b"), "/?a=1&&b");
}

// The responder echoes the target, so the check covers the trailing slash and the query arriving
// unaltered. Connection: close is how the client learns that no second request will be taken.
TEST(HttpServer, ServerHeaderAndOneRequestPerConnection) {
  Running server([](web::Request& request) { return text_reply(request.method + " " + request.target); });
  httplib::Client client("127.0.0.1", server.port());
  auto answer = client.Get("/api/status/?x=1");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "GET /api/status/?x=1");
  EXPECT_TRUE(answer->get_header_value("Server").starts_with("corvale "));
  EXPECT_FALSE(answer->get_header_value("Date").empty());
  EXPECT_EQ(answer->get_header_value("Connection"), "close");
}

// The count staying at 0 shows that the listener itself answers HEAD, PUT and DELETE; a responder
// that was called would have answered with its own text.
TEST(HttpServer, OtherMethodsAre501WithoutTheResponder) {
  std::atomic<int> calls{0};
  Running server([&calls](web::Request&) {
    ++calls;
    return text_reply("x");
  });
  httplib::Client client("127.0.0.1", server.port());
  auto head = client.Head("/api/status");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 501);
  EXPECT_TRUE(head->get_header_value("Server").starts_with("corvale"));
  auto put = client.Put("/api/status", "{}", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 501);
  auto del = client.Delete("/api/status");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 501);
  EXPECT_EQ(calls.load(), 0);
}

TEST(HttpServer, AFailingResponderIsLoggedWithTheClient) {
  LogCapture log;
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void and would not fit a Responder.
  Running server([](web::Request&) -> web::Reply { throw std::runtime_error("route broke"); });
  httplib::Client client("127.0.0.1", server.port());
  auto answer = client.Get("/boom");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  // EXCEPTION_WHAT is the header in which cpp-httplib can pass an exception's text to the client,
  // so an empty value here means that nothing leaked that way.
  EXPECT_EQ(answer->get_header_value("EXCEPTION_WHAT"), "") << "the failure text stays in the log";
  EXPECT_TRUE(log.wait_for("unhandled error serving a request from 127.0.0.1: route broke"));
}

TEST(HttpServer, BodiesGoOutAsMadeAndPostBodiesStream) {
  // A long run of one letter compresses very well, so a library that compressed by itself would
  // have every reason to do it here.
  const std::string json = "{\"a\": \"" + std::string(5000, 'x') + "\"}";
  Running server([&json](web::Request& request) {
    if (request.method == "GET") return text_reply(json, "application/json");
    std::size_t bytes = 0;
    int chunks = 0;
    // Returning true asks for the next chunk. The total is sent back as text, so the client can
    // compare it with the 3145728 bytes it uploaded.
    request.read_body([&](std::string_view chunk) {
      bytes += chunk.size();
      ++chunks;
      return true;
    });
    return text_reply(std::to_string(bytes));
  });
  httplib::Client client("127.0.0.1", server.port());
  // Without this the client would undo a compressed answer quietly, and the body would match even
  // if the server had compressed it.
  client.set_decompress(false);
  auto answer = client.Get("/api/data", {{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_header_value("Content-Encoding"), "") << "the library must not compress on its own";
  EXPECT_EQ(answer->body, json);
  const std::string upload(3 * 1024 * 1024, 'u');
  auto posted = client.Post("/api/upload", upload, "application/octet-stream");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->body, std::to_string(upload.size()));
}

TEST(HttpServer, StreamedBodiesGoOutPieceByPieceWithTheirLength) {
  // Two pieces of 1 MiB leave 17 bytes over, so the last piece is a short one: offsets 0, 1048576
  // and 2097152 make three reads.
  const std::string file(2 * 1024 * 1024 + 17, 'f');
  auto pieces = std::make_shared<std::atomic<int>>(0);
  Running server([&file, pieces](web::Request& request) {
    auto stream = std::make_shared<web::BodyStream>();
    stream->length = file.size();
    const bool broken = request.target == "/broken";
    // The stream is read after the responder has returned, so broken is copied in and pieces is
    // held by its shared pointer; file belongs to the test and is taken by reference. substr
    // shortens the last piece by itself. An empty string before the declared length is reached
    // stands for a source that failed.
    stream->read = [&file, pieces, broken](std::uint64_t offset, std::size_t max) {
      ++*pieces;
      if (broken && offset > 0) return std::string();  // the source fails after the first piece
      return file.substr(offset, max);
    };
    web::Reply reply;
    reply.content_type = "application/zip";
    reply.stream = std::move(stream);
    return reply;
  });
  httplib::Client client("127.0.0.1", server.port());
  auto answer = client.Get("/download");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(file.size()));
  EXPECT_EQ(answer->body, file);
  // A minimum and not an exact count, as smaller pieces would be fine too. It is checked before
  // the second request, which adds to the same counter.
  EXPECT_GE(pieces->load(), 3) << "never more than a piece of 1 MiB at a time";
  auto broken = client.Get("/broken");
  // The head has already promised 2097169 bytes when the source fails, so the status can no longer
  // change. The client may report an error or hand over the short body; either is accepted, a full
  // length is not.
  EXPECT_TRUE(!broken || broken->body.size() < file.size()) << "a failing source cuts the answer short";
}

// A responder that holds each request until `together` are inside it at once (or `limit` has
// passed), and the most that were inside at a time.
struct HeldRequests {
  // Guards inside and most. Requests change them on the listener's threads while the test waits on
  // the same condition variable.
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most = 0;

  // The wait is on most, which does not fall when a request leaves. With together at 4, the fourth
  // arrival sets most to 4 and all four go on, even those that wake after inside has dropped to 3;
  // waiting on inside would strand them until the limit. The lambda captures this, so the object
  // must outlive the listener using it.
  Responder responder(int together, std::chrono::seconds limit) {
    return [this, together, limit](web::Request&) {
      std::unique_lock lock(mutex);
      most = std::max(most, ++inside);
      changed.notify_all();
      // The limit turns a listener that queues requests into a failed count of most instead of a
      // hang.
      changed.wait_for(lock, limit, [&] { return most >= together; });
      --inside;
      return text_reply("ok");
    };
  }
  // Until more than `count` were inside at once, or `limit` has passed.
  void wait_for_more_than(int count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return most > count; });
  }
};

TEST(HttpServer, EachConnectionHasItsOwnThread) {
  // The clients come one at a time, each once the one before is being answered. With one
  // core, the first thread answering is as many as the cores, but it is stuck on its request,
  // so each next connection must still get a thread of its own at once.
  for (int cores : {0, 1}) {
    SCOPED_TRACE(cores);
    HeldRequests held;
    ListenerOptions options;
    options.cores = cores;
    Running server(held.responder(4, std::chrono::seconds(2)), nullptr, options);
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
      clients.emplace_back([&server] {
        httplib::Client client("127.0.0.1", server.port());
        client.Get("/");
      });
      // Client i counts from 0, so this returns once i + 1 requests have been inside together. It
      // keeps the arrivals one by one; the fourth one releases them all.
      held.wait_for_more_than(i, std::chrono::seconds(2));
    }
    for (auto& thread : clients) thread.join();
    // Read without the lock: the clients have been joined, so each responder call has already
    // returned.
    EXPECT_EQ(held.most, 4) << "four requests were answered at once";
    // A client has its answer a moment before the connection's thread has let go of it.
    EXPECT_TRUE(testing::eventually([&server] { return server.listener().active() == 0; }));
  }
}

TEST(HttpServer, MoreConnectionsAtOnceThanKeptThreadsAreAllAnsweredAndTheKeptOnesWait) {
  constexpr int CLIENTS = 8;
  // No kept threads, fewer than the clients, and as many as the clients. With 2 kept, the second
  // round finds two threads waiting and needs six more.
  for (int kept : {0, 2, CLIENTS}) {
    SCOPED_TRACE(kept);
    HeldRequests held;
    ListenerOptions options;
    options.kept_threads = kept;
    Running server(held.responder(CLIENTS, std::chrono::seconds(5)), nullptr, options);
    for (int round = 0; round < 2; ++round) {
      // Starts each round's count afresh, or the second round would pass on the first one's 8. No
      // request is inside at this point, as the clients of the round before have been joined.
      held.most = 0;
      std::atomic<int> answered{0};
      std::vector<std::thread> clients;
      for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back([&server, &answered] {
          httplib::Client client("127.0.0.1", server.port());
          auto result = client.Get("/");
          if (result && result->status == 200 && result->body == "ok") answered.fetch_add(1);
        });
      }
      for (auto& thread : clients) thread.join();
      EXPECT_EQ(answered.load(), CLIENTS);
      EXPECT_EQ(held.most, CLIENTS) << "every connection was answered at once, kept threads or not";
      // A thread is named http-request while it serves and http-idle while it waits, so the names
      // tell how many stayed. With 2 kept, two of the eight threads go on waiting and six end. The
      // next round starts only after this has settled.
      EXPECT_TRUE(testing::eventually(
          [&] { return testing::threads_named("http-request") == 0 && testing::threads_named("http-idle") == kept; }));
    }
  }
  EXPECT_TRUE(testing::eventually([] { return testing::threads_named("http-idle") == 0; }))
      << "the waiting threads end with their listener";
}

// A body still going out when the listener closes is cut short, as at the library's own stop.
TEST(HttpServer, AStopWithRequestsInFlightWaitsForThemAndEndsEveryThread) {
  constexpr int CLIENTS = 4;
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool release = false;
  {
    ListenerOptions options;
    // Fewer than the four clients, so the stop meets threads that would be kept as well as threads
    // that would end after their request.
    options.kept_threads = 2;
    // Longer than the 5 seconds a responder waits at most, so it is the requests finishing that
    // ends the stop and not the drain running out.
    options.drain_limit_s = 10.0;
    Running server(
        [&](web::Request&) {
          std::unique_lock lock(mutex);
          ++inside;
          changed.notify_all();
          changed.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
          return text_reply("ok");
        },
        nullptr, options);
    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
      clients.emplace_back([&server] {
        httplib::Client client("127.0.0.1", server.port());
        client.Get("/");
      });
    }
    {
      std::unique_lock lock(mutex);
      // The stop must not begin before all four requests are inside, or a late client could be
      // turned away and the count of active ones below would be wrong.
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return inside == CLIENTS; }));
    }
    // stop() blocks until the requests are done, and they wait for release, which only this test
    // sets; called here directly it would hold up the very line that lets them go.
    std::thread stopping([&server] { server.listener().stop(); });
    // running() turns false early in the stop, while requests are still held. Waiting for it makes
    // sure that the active count is read during the drain and not before it.
    EXPECT_TRUE(testing::eventually([&server] { return !server.listener().running(); }));
    EXPECT_EQ(server.listener().active(), CLIENTS) << "the stop waits for the requests under way";
    {
      std::lock_guard lock(mutex);
      release = true;
      changed.notify_all();
    }
    stopping.join();
    for (auto& thread : clients) thread.join();
    EXPECT_EQ(server.listener().active(), 0);
  }
  // Checked after the block, when the listener is gone, so the two threads it would have kept must
  // have ended as well.
  EXPECT_TRUE(testing::eventually(
      [] { return testing::threads_named("http-request") + testing::threads_named("http-idle") == 0; }));
}

// Past its drain a stop closes the connections of the requests still running and returns: one
// waiting for a body that never comes then ends at once; one still at work is left to finish
// on its thread, also once the listener is gone, and its answer goes nowhere.
TEST(HttpServer, AStopLeavesTheRequestsStillRunningBehindWithTheirConnectionsClosed) {
  constexpr int WORKING = 3;
  constexpr int WAITING = 3;
  std::mutex mutex;
  std::condition_variable changed;
  // The counters and release are shared under mutex. They must outlive the requests and not just
  // the listener, because three responders still use them after it is destroyed; the wait for
  // finished near the end sees to that.
  int working = 0;
  int waiting = 0;
  int finished = 0;
  int bodies_whole = 0;
  bool release = false;
  ListenerOptions options;
  // Short, so that the drain passes while both kinds of request are still in the responder.
  options.drain_limit_s = 0.2;
  // Held by pointer so that the test can destroy the listener in the middle, while three requests
  // are still at work.
  auto server = std::make_unique<Running>(
      [&](web::Request& request) {
        if (request.target == "/work") {
          std::unique_lock lock(mutex);
          ++working;
          changed.notify_all();
          changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
          ++finished;
          changed.notify_all();
          return text_reply("worked");
        }
        {
          std::lock_guard lock(mutex);
          ++waiting;
          changed.notify_all();
        }
        // The client announced 100 bytes and sent 2, so this blocks until the stop closes the
        // connection. It then returns false, which is why bodies_whole stays at 0.
        const bool whole = request.read_body([](std::string_view) { return true; });
        std::lock_guard lock(mutex);
        bodies_whole += whole ? 1 : 0;
        ++finished;
        changed.notify_all();
        return text_reply("read");
      },
      nullptr, options);
  auto let_go = [&] {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  };
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < WORKING + WAITING; ++i) {
    clients.push_back(std::make_unique<RawClient>(server->port()));
    clients.back()->send_text(i < WORKING ? "GET /work HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                          : "POST /wait HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"");
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return working == WORKING && waiting == WAITING; }));
  }
  auto stopped = std::async(std::launch::async, [&server] { server->listener().stop(); });
  const bool returned = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // The future comes from std::async, so its destructor waits for stop() to return. If the stop
  // hangs on the working requests, they have to be let go before the assertion leaves the test, or
  // the test would hang too.
  if (!returned) let_go();
  ASSERT_TRUE(returned) << "the stop waited for the requests still at work";
  // The working requests still count as active after the stop has returned.
  EXPECT_EQ(server->listener().active(), WORKING);
  {
    std::lock_guard lock(mutex);
    // Both groups are three strong, but release is still false, so the three that finished can
    // only be the ones that were reading a body.
    EXPECT_EQ(finished, WAITING) << "those waiting on their clients ended with their connections";
    EXPECT_EQ(bodies_whole, 0);
  }
  for (auto& client : clients) {
    bool closed = false;
    EXPECT_EQ(client->read_all(&closed), "") << "no answer, the connection closed";
    EXPECT_TRUE(closed);
  }
  // The order is the point: the listener goes first, and only then may the three workers finish,
  // on threads that outlast it.
  server.reset();
  let_go();
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return finished == WORKING + WAITING; }));
  }
  EXPECT_TRUE(testing::eventually([] { return testing::threads_named("http-request") == 0; }));
}

// The connections a listener answered stay with the kernel for a while after it closes; a
// listener started again at once on the same port binds past them, as does a check that binds
// with address reuse to see whether the port is free.
TEST(HttpServer, AListenerStartedAgainBindsTheSamePortPastTheClosedConnections) {
  int port = 0;
  {
    Running first([](web::Request&) { return text_reply("first"); });
    port = first.port();
    for (int i = 0; i < 5; ++i) {
      httplib::Client client("127.0.0.1", port);
      ASSERT_TRUE(client.Get("/"));
    }
    // Waits until the listener has let go of all five connections, so that what is left on the
    // port belongs to the kernel alone when the next bind comes.
    EXPECT_TRUE(testing::eventually([&first] { return first.listener().connections() == 0; }));
  }
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  // Without address reuse, Linux refuses to bind a port that still has connections in TIME_WAIT,
  // whether or not somebody listens on it.
  setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  // The probe only binds and never listens, and it gives the port back before the second listener
  // asks for it.
  close(probe);
  ListenerOptions options;
  options.port = port;
  Running second([](web::Request&) { return text_reply("second"); }, nullptr, options);
  httplib::Client client("127.0.0.1", port);
  auto result = client.Get("/");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, "second");
}

// A browser closing a poll mid-answer leaves nothing in the log, whether it resets the
// connection or closes it with the answer still arriving, and whether the body was made whole
// or is streamed; a responder that throws on the same listener still leaves its line.
TEST(HttpServer, AClientHangingUpMidAnswerLeavesNothingInTheLog) {
  LogCapture log;
  const std::string body(16 * 1024 * 1024, 'b');  // far more than the socket buffers hold
  // One listener serves three kinds of answer: a throw for /broke, a body made whole for /whole
  // and a stream for any other target.
  Running server([&body](web::Request& request) -> web::Reply {
    if (request.target == "/broke") throw std::runtime_error("route broke");
    if (request.target == "/whole") return text_reply(body);
    auto stream = std::make_shared<web::BodyStream>();
    stream->length = body.size();
    stream->read = [&body](std::uint64_t offset, std::size_t max) { return body.substr(offset, max); };
    web::Reply reply;
    reply.content_type = "application/zip";
    reply.stream = std::move(stream);
    return reply;
  });
  for (const char* target : {"/whole", "/streamed"}) {
    for (const bool reset : {true, false}) {
      {
        RawClient client(server.port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send_text(std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        // 64 KiB of 16 MiB shows that the answer has begun and is far from done, so the client
        // leaves while the server is still writing.
        ASSERT_GE(client.read_at_least(64 * 1024), 64u * 1024) << target << " is under way";
        if (reset) client.reset_on_close();
      }
      // The connection must be gone before the next client starts and before the log is read;
      // otherwise a line written late would be missed.
      ASSERT_TRUE(testing::eventually([&server] { return server.listener().connections() == 0; }))
          << target << (reset ? " reset" : " closed") << ": the answer's end was noticed";
    }
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{}) << "a hang-up is nobody's fault";
  httplib::Client client("127.0.0.1", server.port());
  // The failure line proves that the capture was listening to this server all along. Without it,
  // the empty log above could just mean that nothing was being recorded.
  ASSERT_TRUE(client.Get("/broke"));
  EXPECT_TRUE(log.wait_for("unhandled error serving a request from 127.0.0.1: route broke"));
}

// How the body ends, and which host is asked for: a request that can be read two ways is
// refused before the responder sees it.
TEST(HttpServer, HowABodyEndsAndWhichHostIsAskedForAreJudgedBeforeAnyOfItIsRead) {
  std::atomic<int> calls{0};
  Running server([&calls](web::Request& request) {
    ++calls;
    if (request.target == "/refuse") {
      // As the handler does for a declared length past the route's cap: answer at once.
      web::Reply reply = text_reply("too large");
      reply.status = 413;
      return reply;
    }
    std::size_t bytes = 0;
    // With no reader the count stays at 0, and the answer is "0".
    if (request.read_body) {
      request.read_body([&bytes](std::string_view chunk) {
        bytes += chunk.size();
        return true;
      });
    }
    return text_reply(std::to_string(bytes));
  });
  // head is everything the client sends, with body bytes in some cases. reaches_the_responder
  // tells a refusal by the listener from one by the responder, which both can be a 413.
  struct Case {
    std::string head;
    std::string status;
    bool reaches_the_responder;
  };
  // Ends after the Host line without the blank line, so each case adds its own headers and closes
  // the head itself.
  const std::string post = "POST /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // Signs, words, lists and conflicting lengths are malformed and get 400. The length of 23 digits
  // is well formed but larger than 64 bits can hold, so it gets 413 from the listener; the one of
  // 11 digits fits and reaches the responder, which refuses it. No length at all means an empty
  // body, and 0002 is read as 2.
  const Case cases[] = {
      {post + "Content-Length: -5\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
      {post + "Content-Length: five\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
      {post + "Content-Length: 5, 5\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
      {post + "Content-Length: +5\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
      {post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
      {post + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
      {post + "Transfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
      {post + "Content-Length: 99999999999999999999999\r\n\r\n", "HTTP/1.1 413 Payload Too Large", false},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
      // The gates would judge the first Host, a proxy in front the last.
      {post + "Host: evil.example\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 400 Bad Request", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
      // Sent with no body at all: the answers must not wait for one.
      {"POST /refuse HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "HTTP/1.1 413 Payload Too Large", true},
      {post + "\r\n", "HTTP/1.1 200 OK", true},
      {post + "Content-Length: 0002\r\n\r\nab", "HTTP/1.1 200 OK", true},
  };
  for (const Case& c : cases) {
    // The clients come one after the other, so the difference in calls belongs to this case alone.
    const int before = calls.load();
    RawClient client(server.port());
    ASSERT_TRUE(client.send_text(c.head));
    bool closed = false;
    const std::string answer = client.read_all(&closed);
    EXPECT_EQ(status_line(answer), c.status) << c.head;
    EXPECT_TRUE(closed) << "answered and closed at once: " << c.head;
    EXPECT_EQ(calls.load() - before, c.reaches_the_responder ? 1 : 0) << c.head;
  }
  // The cases compare only the status line. This one checks that the two announced bytes reached
  // the responder, whose count follows the blank line that ends the head.
  RawClient sized(server.port());
  sized.send_text(post + "Content-Length: 2\r\n\r\nab");
  EXPECT_TRUE(sized.read_all().ends_with("\r\n\r\n2"));
}

// A socket closed with bytes unread resets the connection and the client loses what it has
// not read yet; the listener closes at once only when nothing can follow the request. Each
// client here sends more behind a request with no body and reads a large answer late.
TEST(HttpServer, WhatAClientSendsBehindItsRequestNeverCostsItTheAnswer) {
  // Far larger than the client's buffer: the end is still on its way when the socket closes.
  const std::string body(8 * 1024 * 1024, 'x');
  Running server([&body](web::Request&) { return text_reply(body); });
  const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char* name;
    std::string first;
    std::string after;  // sent once the answer has begun
  };
  const Case cases[] = {
      {"nothing", get, ""},
      {"a second request in the same send", get + get, ""},
      {"a second request after the answer began", get, get},
      {"bytes no head announced", get, std::string(64 * 1024, 'y')},
  };
  for (const Case& c : cases) {
    // The 64 KiB buffer is small against a body of 8 MiB, so most of the answer is still unread
    // when the extra bytes go out.
    RawClient client(server.port(), "127.0.0.1", 64 * 1024);
    ASSERT_TRUE(client.send_text(c.first)) << c.name;
    // These bytes are taken off the socket here, so they have to be added to the rest when the
    // total is compared.
    const std::size_t first = client.read_at_least(1);
    ASSERT_GT(first, 0u) << c.name;
    if (!c.after.empty()) client.send_text(c.after);
    // Gives the extra bytes time to reach the server, and a listener that closes too early time to
    // do so, while the client is not reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool closed = false;
    const std::string rest = client.read_all(&closed);
    EXPECT_TRUE(closed) << c.name;
    // The total includes the answer's head, so a complete answer is longer than the body alone.
    EXPECT_GT(first + rest.size(), body.size()) << c.name << ": the answer was cut off";
  }
}

TEST(HttpServer, AHeadMustArriveWholeWithinItsTimeAndSize) {
  std::atomic<int> calls{0};
  ListenerOptions options;
  // Small limits keep the test short. The size is a whole number of KiB because the answer's text
  // names it: 4096 bytes are the 4 KiB looked for below.
  options.head_limit_s = 0.3;
  options.head_limit_bytes = 4096;
  Running server(
      [&calls](web::Request&) {
        ++calls;
        return text_reply("ok");
      },
      nullptr, options);

  RawClient trickling(server.port());
  ASSERT_TRUE(trickling.send_text("GET / HTTP/1.1\r\n"));
  bool closed = false;
  // Each line comes soon after the last, so a limit on the gap between reads would never fire;
  // only one on the whole head does. Sixty lines of at most 12 bytes stay far below 4096, so the
  // size limit cannot be what closes the connection.
  for (int i = 0; i < 60 && !closed; ++i) {  // a header line every 50 ms, for at most 3 s
    trickling.send_text("X-Slow: " + std::to_string(i) + "\r\n");
    closed = trickling.closed_within(50);
  }
  EXPECT_TRUE(closed) << "a head that trickles past its time closes the connection";

  // Past its size a head is answered 431 and closed, whether it grows in many lines or in one
  // long target, and whatever the library would have said of the part it read.
  std::string many_lines = "GET / HTTP/1.1\r\n";
  // Each line takes 1011 bytes with its name and line end. With the 16 bytes of the request line,
  // four of them make 4060, still within the limit, and the fifth goes past it.
  for (int i = 0; i < 8; ++i) many_lines += "X-Big-" + std::to_string(i) + ": " + std::string(1000, 'b') + "\r\n";
  for (const std::string& head : {many_lines + "\r\n", "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n\r\n"}) {
    RawClient oversized(server.port());
    oversized.send_text(head);
    bool closed = false;
    const std::string answer = oversized.read_all(&closed);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 431 Request Header Fields Too Large") << head.substr(0, 40);
    EXPECT_NE(answer.find("larger than 4 KiB"), std::string::npos) << answer;
    EXPECT_TRUE(closed);
  }
  // Neither the slow head nor the oversized ones got as far as the responder. The ordinary request
  // at the end shows that the listener still answers after them.
  EXPECT_EQ(calls.load(), 0);
  EXPECT_TRUE(testing::eventually([&server] { return server.listener().connections() == 0; }));

  RawClient prompt(server.port());
  prompt.send_text("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(status_line(prompt.read_all()), "HTTP/1.1 200 OK");
}

TEST(HttpServer, PastTheCeilingNewConnectionsGet503WithoutAThreadWhileOthersAreAnswered) {
  ListenerOptions options;
  // The two limits differ so that each can be reached by itself: two connections fill one address
  // while a third slot is still open for another.
  options.max_connections = 3;
  options.max_connections_per_address = 2;
  Running server([](web::Request&) { return text_reply("ok"); }, nullptr, options);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // An unfinished head keeps its slot for as long as the returned client lives, so the caller must
  // hold on to it.
  auto holding = [&server](const char* from) {
    auto client = std::make_unique<RawClient>(server.port(), from);
    client->send_text("GET / HTTP/1.1\r\n");  // and never the rest
    return client;
  };
  // The client closes when this returns, but the server may let go of the slot a little later; a
  // caller that counts slots has to wait for that.
  auto answer_from = [&](const char* from) {
    RawClient client(server.port(), from);
    client.send_text(request);
    return status_line(client.read_all());
  };
  auto slots_are = [&server](int n) {
    return testing::eventually([&server, n] { return server.listener().connections() == n; });
  };

  std::vector<std::unique_ptr<RawClient>> slow;
  slow.push_back(holding("127.0.0.1"));
  slow.push_back(holding("127.0.0.1"));
  ASSERT_TRUE(slots_are(2));
  EXPECT_EQ(answer_from("127.0.0.1"), "HTTP/1.1 503 Service Unavailable") << "two per address";
  EXPECT_EQ(answer_from("127.0.0.2"), "HTTP/1.1 200 OK") << "another address is still answered";
  ASSERT_TRUE(slots_are(2));
  slow.push_back(holding("127.0.0.3"));
  ASSERT_TRUE(slots_are(3));
  EXPECT_EQ(answer_from("127.0.0.4"), "HTTP/1.1 503 Service Unavailable") << "three in all";

  // The answered connection's thread ends a moment after its client has read the answer.
  const int threads = 3;
  EXPECT_TRUE(testing::eventually([] { return testing::threads_named("http-request") == threads; }));
  std::vector<std::unique_ptr<RawClient>> refused;
  // The refused clients are kept in a vector so that their sockets stay open while the threads are
  // counted.
  for (int i = 0; i < 40; ++i) refused.push_back(holding("127.0.0.5"));
  RawClient last(server.port(), "127.0.0.6");
  last.send_text(request);
  EXPECT_EQ(status_line(last.read_all()), "HTTP/1.1 503 Service Unavailable");
  EXPECT_TRUE(testing::eventually([] { return testing::threads_named("http-request") == threads; }))
      << "the 41 refused connections, still open, hold no thread";

  slow.clear();
  // The refused sockets are still open on the client's side here, so reaching 0 also shows that
  // they take no slot.
  ASSERT_TRUE(slots_are(0));
  EXPECT_EQ(answer_from("127.0.0.1"), "HTTP/1.1 200 OK");
}

// The certificate the server presents to a fresh TLS connection, as PEM.
std::string presented_certificate(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "";
  }
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  std::string pem;
  if (SSL_connect(ssl) == 1) {
    // get1 hands over a reference of its own, hence the X509_free below. The text is taken out of
    // the memory BIO before that is freed.
    X509* cert = SSL_get1_peer_certificate(ssl);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    pem = openssl_text::bio_text(bio);
    BIO_free(bio);
    X509_free(cert);
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  SSL_CTX_free(context);
  // SSL_set_fd leaves the socket with the caller, so freeing the SSL object does not close it.
  close(fd);
  return pem;
}

// Reads the file unchanged, whitespace included, so that PEM texts can be compared as strings. A
// file that cannot be opened gives an empty string.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(HttpsServer, SelfSignedPairServesAndSwapsWhileHandshakesRun) {
  TempDir folder;
  const auto [cert, key] = tls::ensure_cert(folder.path() / "tls", {"192.168.1.20"});
  auto credentials = std::make_shared<Credentials>();
  credentials->load(cert, key);
  Running server([](web::Request& request) { return text_reply(request.secure ? "secure" : "plain"); }, credentials);

  httplib::SSLClient client("127.0.0.1", server.port());
  // No authority vouches for a self-signed certificate, so the client would refuse the connection
  // if it verified.
  client.enable_server_certificate_verification(false);
  auto answer = client.Get("/api/status");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "secure");
  EXPECT_TRUE(answer->get_header_value("Server").starts_with("corvale"));
  EXPECT_EQ(presented_certificate(server.port()), file_text(cert));

  std::filesystem::create_directories(folder.path() / "ca");
  testing::TestCa ca(folder.path() / "ca");
  const auto issued = ca.issue("box");
  std::atomic<bool> done{false};
  std::atomic<int> handshakes{0};
  // Dials in a loop on its own thread, so that handshakes overlap the loads below. Failed ones are
  // not counted, and the count is checked at the end so that the loop cannot pass without a single
  // success.
  std::thread dialler([&] {
    while (!done.load()) {
      if (!presented_certificate(server.port()).empty()) ++handshakes;
    }
  });
  for (int i = 0; i < 20; ++i) {
    // Even rounds load the issued pair and odd ones the self-signed pair. Round 19 leaves the
    // self-signed one in place, which is why the issued pair is loaded once more after the loop.
    credentials->load(i % 2 ? cert : issued.cert_file, i % 2 ? key : issued.key_file);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  credentials->load(issued.cert_file, issued.key_file);
  done.store(true);
  dialler.join();
  EXPECT_GT(handshakes.load(), 0);
  EXPECT_EQ(presented_certificate(server.port()), file_text(issued.cert_file)) << "new connections get the new pair";
  // The key belongs to the self-signed certificate. A load has to find the mismatch before it
  // replaces anything, as the next line expects the earlier pair to be served still.
  EXPECT_THROW(credentials->load(issued.cert_file, key), tls::TLSUnavailable) << "a key of another certificate";
  EXPECT_EQ(presented_certificate(server.port()), file_text(issued.cert_file)) << "a refused load keeps the old pair";
}

TEST(SelfSignedCertificate, NamesStampAndReuse) {
  const auto names = tls::names_and_ips({"192.168.1.20", "", "127.0.0.1", "192.168.1.20", "10.0.0.3"}, "den");
  EXPECT_EQ(names.dns, (std::vector<std::string>{"localhost", "den", "den.local"}));
  EXPECT_EQ(names.ips, (std::vector<std::string>{"127.0.0.1", "192.168.1.20", "10.0.0.3"}));
  // The fingerprint lists the names in sorted order, den before localhost, unlike the list it is
  // made from, which begins with localhost.
  EXPECT_EQ(tls::fingerprint(tls::names_and_ips({"192.168.1.20"}, "den")),
            "den|den.local|localhost#127.0.0.1|192.168.1.20");
  EXPECT_EQ(tls::names_and_ips({}, "den.lan").dns, (std::vector<std::string>{"localhost", "den.lan"}));
  EXPECT_EQ(tls::names_and_ips({}, "localhost").dns, (std::vector<std::string>{"localhost"}));

  TempDir folder;
  const auto dir = folder.path() / "tls";
  const auto [cert, key] = tls::ensure_cert(dir, {"192.168.1.20"});
  EXPECT_TRUE(tls::pair_loads(cert, key));
  // The struct keyword is needed because a function of the same name hides the type.
  struct stat info {};
  ASSERT_EQ(stat(key.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner and
  // nothing for anybody else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A PKCS#8 key would begin with BEGIN PRIVATE KEY, without the RSA.
  EXPECT_NE(file_text(key).find("BEGIN RSA PRIVATE KEY"), std::string::npos) << "PKCS#1";
  const std::string first = file_text(cert);
  tls::ensure_cert(dir, {"192.168.1.20"});
  // A certificate made anew would not come out byte for byte the same, so equal text means that
  // the files were left alone.
  EXPECT_EQ(file_text(cert), first) << "same names: the pair is kept";
  tls::ensure_cert(dir, {"192.168.1.21"});
  EXPECT_NE(file_text(cert), first) << "a new address: a new certificate";
  // The stamp beside the pair records the addresses it was made for, so it has to follow the new
  // one.
  EXPECT_NE(file_text(dir / tls::STAMP_FILE).find("192.168.1.21"), std::string::npos);
}

}  // namespace
}  // namespace corvale::http_server
