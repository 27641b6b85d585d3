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

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "app/host/tls.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/test_ca.h"

namespace corvale::http_server {
namespace {

using testing::LogCapture;
using testing::TempDir;

// A listener serving on its own thread for the life of the object.
class Running {
 public:
  Running(Responder responder, std::shared_ptr<Credentials> credentials = nullptr) {
    ListenerOptions options;
    options.bind = "127.0.0.1";
    options.credentials = std::move(credentials);
    options.name = options.credentials ? "https" : "http";
    listener_ = std::make_unique<Listener>(options, std::move(responder));
    listener_->bind();
    thread_ = std::thread([this] { listener_->serve(); });
  }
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

web::Reply text_reply(std::string body, std::string type = "text/plain") {
  web::Reply reply;
  reply.body = std::move(body);
  reply.content_type = std::move(type);
  return reply;
}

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
  Running server([](web::Request&) -> web::Reply { throw std::runtime_error("route broke"); });
  httplib::Client client("127.0.0.1", server.port());
  auto answer = client.Get("/boom");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->get_header_value("EXCEPTION_WHAT"), "") << "the failure text stays in the log";
  EXPECT_TRUE(log.wait_for("unhandled error serving a request from 127.0.0.1: route broke"));
}

TEST(HttpServer, BodiesGoOutAsMadeAndPostBodiesStream) {
  const std::string json = "{\"a\": \"" + std::string(5000, 'x') + "\"}";
  Running server([&json](web::Request& request) {
    if (request.method == "GET") return text_reply(json, "application/json");
    std::size_t bytes = 0;
    int chunks = 0;
    request.read_body([&](std::string_view chunk) {
      bytes += chunk.size();
      ++chunks;
      return true;
    });
    return text_reply(std::to_string(bytes));
  });
  httplib::Client client("127.0.0.1", server.port());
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
  const std::string file(2 * 1024 * 1024 + 17, 'f');
  auto pieces = std::make_shared<std::atomic<int>>(0);
  Running server([&file, pieces](web::Request& request) {
    auto stream = std::make_shared<web::BodyStream>();
    stream->length = file.size();
    const bool broken = request.target == "/broken";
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
  EXPECT_GE(pieces->load(), 3) << "never more than a piece of 1 MiB at a time";
  auto broken = client.Get("/broken");
  EXPECT_TRUE(!broken || broken->body.size() < file.size()) << "a failing source cuts the answer short";
}

TEST(HttpServer, EachConnectionHasItsOwnThread) {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most = 0;
  Running server([&](web::Request&) {
    std::unique_lock lock(mutex);
    most = std::max(most, ++inside);
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(2), [&] { return most >= 4; });
    --inside;
    return text_reply("ok");
  });
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&server] {
      httplib::Client client("127.0.0.1", server.port());
      client.Get("/");
    });
  }
  for (auto& thread : clients) thread.join();
  EXPECT_EQ(most, 4) << "four requests were answered at once";
  EXPECT_EQ(server.listener().active(), 0);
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
    X509* cert = SSL_get1_peer_certificate(ssl);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    X509_free(cert);
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  SSL_CTX_free(context);
  close(fd);
  return pem;
}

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
  std::thread dialler([&] {
    while (!done.load()) {
      if (!presented_certificate(server.port()).empty()) ++handshakes;
    }
  });
  for (int i = 0; i < 20; ++i) {
    credentials->load(i % 2 ? cert : issued.cert_file, i % 2 ? key : issued.key_file);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  credentials->load(issued.cert_file, issued.key_file);
  done.store(true);
  dialler.join();
  EXPECT_GT(handshakes.load(), 0);
  EXPECT_EQ(presented_certificate(server.port()), file_text(issued.cert_file)) << "new connections get the new pair";
  EXPECT_THROW(credentials->load(issued.cert_file, key), tls::TLSUnavailable) << "a key of another certificate";
  EXPECT_EQ(presented_certificate(server.port()), file_text(issued.cert_file)) << "a refused load keeps the old pair";
}

TEST(SelfSignedCertificate, NamesStampAndReuse) {
  const auto names = tls::names_and_ips({"192.168.1.20", "", "127.0.0.1", "192.168.1.20", "10.0.0.3"}, "den");
  EXPECT_EQ(names.dns, (std::vector<std::string>{"localhost", "den", "den.local"}));
  EXPECT_EQ(names.ips, (std::vector<std::string>{"127.0.0.1", "192.168.1.20", "10.0.0.3"}));
  EXPECT_EQ(tls::fingerprint(tls::names_and_ips({"192.168.1.20"}, "den")),
            "den|den.local|localhost#127.0.0.1|192.168.1.20");
  EXPECT_EQ(tls::names_and_ips({}, "den.lan").dns, (std::vector<std::string>{"localhost", "den.lan"}));
  EXPECT_EQ(tls::names_and_ips({}, "localhost").dns, (std::vector<std::string>{"localhost"}));

  TempDir folder;
  const auto dir = folder.path() / "tls";
  const auto [cert, key] = tls::ensure_cert(dir, {"192.168.1.20"});
  EXPECT_TRUE(tls::pair_loads(cert, key));
  struct stat info {};
  ASSERT_EQ(stat(key.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(file_text(key).find("BEGIN RSA PRIVATE KEY"), std::string::npos) << "PKCS#1";
  const std::string first = file_text(cert);
  tls::ensure_cert(dir, {"192.168.1.20"});
  EXPECT_EQ(file_text(cert), first) << "same names: the pair is kept";
  tls::ensure_cert(dir, {"192.168.1.21"});
  EXPECT_NE(file_text(cert), first) << "a new address: a new certificate";
  EXPECT_NE(file_text(dir / tls::STAMP_FILE).find("192.168.1.21"), std::string::npos);
}

}  // namespace
}  // namespace corvale::http_server
