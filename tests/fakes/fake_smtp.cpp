/*
 * Runs a small SMTP server on one thread: serve() accepts a connection and session() answers its
 * commands while filling an SmtpSession, which joins the shared list on QUIT or when reading ends.
 * Line hides whether bytes travel plainly or through TLS, so one command loop serves all modes.
 * The mutex guards the list and the AUTH refusal, which tests use from other threads.
 * mail_header() and mime_part() pick values out of a recorded message.
 */
#include "tests/fakes/fake_smtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "app/base/base64.h"

namespace corvale::testing {

// The context stays null in plain mode, hence the check before freeing it.
struct FakeSmtp::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

// One connection, plain or encrypted, read a line at a time.
class Line {
 public:
  explicit Line(int fd) : fd_(fd) {}
  // Ends TLS while the socket is still open; the descriptor belongs to serve(), which closes it
  // after session() returns.
  ~Line() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  bool start_tls(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    // Plain bytes read ahead of the handshake are dropped, so they can't pass for commands sent
    // under TLS.
    buffer_.clear();
    return SSL_accept(ssl_) == 1;
  }
  bool encrypted() const { return ssl_ != nullptr; }
  void write(const std::string& text) {
    const std::string line = text + "\r\n";
    if (ssl_) {
      SSL_write(ssl_, line.data(), static_cast<int>(line.size()));
    } else {
      ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
    }
  }
  // A line without its CRLF; absent when the connection ended.
  std::optional<std::string> read() {
    // One receive may bring half a line or several, so the rest waits in buffer_: "QUIT\r\nNO"
    // returns "QUIT" and keeps "NO".
    for (;;) {
      auto end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      char chunk[4096];
      const int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
      // A closed connection, an error and the receive timeout all end the reading alike; an
      // unfinished line is discarded.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

std::string upper(std::string text) {
  // toupper() is undefined for negative values, which a plain char can hold, hence the unsigned
  // cast.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "MAIL FROM:<a@b> SIZE=9" gives "a@b"; the empty sender "<>" and a line without brackets both
// give "".
std::string address_in(const std::string& line) {
  const auto open = line.find('<');
  const auto close = line.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

FakeSmtp::FakeSmtp(Mode mode, const TestCa* ca) : mode_(mode), tls_(std::make_unique<Tls>()) {
  if (mode != Mode::plain) {
    if (!ca) throw std::invalid_argument("a TLS mail server needs a CA");
    const auto issued = ca->issue("smtp");
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(tls_->ctx, issued.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->ctx, issued.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("the mail server's certificate did not load");
    }
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname() reads back below.
  address.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 8) != 0) {
    throw std::runtime_error("the fake mail server could not listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, since serve() needs the listening socket and TLS context, and a throw above must
  // not leave a running thread.
  thread_ = std::thread([this] { serve(); });
}

FakeSmtp::~FakeSmtp() { stop(); }

void FakeSmtp::stop() {
  // Only the first call goes on, so the destructor after an explicit stop() doesn't close the
  // socket twice. Shutting it down wakes a blocked accept(); the join then waits for any session
  // still running.
  if (stopping_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  if (thread_.joinable()) thread_.join();
}

void FakeSmtp::refuse_auth(std::string reply) {
  std::lock_guard lock(mutex_);
  refuse_auth_ = std::move(reply);
}

std::vector<SmtpSession> FakeSmtp::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

// Polls every 5 ms and gives up after 10 seconds.
bool FakeSmtp::wait_for_sessions(std::size_t n) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (sessions().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void FakeSmtp::serve() {
  while (!stopping_) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    // A client that goes silent for 5 seconds ends its session, as the only thread would otherwise
    // stay with it.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    session(fd);
    ::close(fd);
  }
}

void FakeSmtp::session(int fd) {
  Line line(fd);
  SmtpSession recorded;
  // Implicit TLS shakes hands before the greeting; a failed handshake leaves no recorded session.
  if (mode_ == Mode::implicit_tls && !line.start_tls(tls_->ctx)) return;
  line.write("220 fake-smtp ready");
  // Copied once per session, so a later refuse_auth() affects only sessions that have not reached
  // this point.
  std::optional<std::string> refusal;
  {
    std::lock_guard lock(mutex_);
    refusal = refuse_auth_;
  }
  const auto record = [&] {
    std::lock_guard lock(mutex_);
    sessions_.push_back(recorded);
  };
  while (auto command = line.read()) {
    const std::string verb = upper(command->substr(0, command->find(' ')));
    if (verb == "EHLO" || verb == "HELO") {
      recorded.ehlo.push_back(command->size() > 5 ? command->substr(5) : "");
      line.write("250-fake-smtp");
      // Offered only while the line is plain; the EHLO repeated after the upgrade gets the list
      // without it.
      if (mode_ == Mode::starttls && !line.encrypted()) line.write("250-STARTTLS");
      line.write("250 AUTH PLAIN LOGIN");
    } else if (verb == "STARTTLS" && mode_ == Mode::starttls && !line.encrypted()) {
      line.write("220 go ahead");
      if (!line.start_tls(tls_->ctx)) return;
    } else if (verb == "AUTH") {
      // A refused login records no user or password, and the connection stays open for the
      // client's next command.
      if (refusal) {
        line.write(*refusal);
        continue;
      }
      std::string rest = command->size() > 5 ? command->substr(5) : "";
      const std::string mechanism = upper(rest.substr(0, rest.find(' ')));
      if (mechanism == "PLAIN") {
        std::string response = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
        // PLAIN credentials may come on the AUTH line itself; if they don't, an empty challenge
        // asks for them.
        if (response.empty()) {
          line.write("334 ");
          response = line.read().value_or("");
        }
        const std::string decoded = base64::decode(response).value_or("");
        // The text is identity, NUL, user, NUL, password. With an empty identity and user "bob"
        // the NULs are at 0 and 4, so the user is 3 characters from 1 and the password starts at
        // 5.
        const auto first = decoded.find('\0');
        const auto second = decoded.find('\0', first + 1);
        if (first != std::string::npos && second != std::string::npos) {
          recorded.auth_user = decoded.substr(first + 1, second - first - 1);
          recorded.auth_password = decoded.substr(second + 1);
        }
      } else {
        // Any mechanism but PLAIN is handled as LOGIN, with user and password in separate base64
        // answers; one that doesn't decode is recorded as empty.
        line.write("334 VXNlcm5hbWU6");
        recorded.auth_user = base64::decode(line.read().value_or("")).value_or("");
        line.write("334 UGFzc3dvcmQ6");
        recorded.auth_password = base64::decode(line.read().value_or("")).value_or("");
      }
      line.write("235 2.7.0 Authentication successful");
    } else if (verb == "MAIL") {
      recorded.mail_from = address_in(*command);
      line.write("250 OK");
    } else if (verb == "RCPT") {
      recorded.rcpt_to.push_back(address_in(*command));
      line.write("250 OK");
    } else if (verb == "DATA") {
      line.write("354 end with a dot");
      while (auto data = line.read()) {
        if (*data == ".") break;
        // Senders double a leading dot so that a lone "." can end the text: "..x" is stored as
        // ".x".
        recorded.message += (data->rfind("..", 0) == 0 ? data->substr(1) : *data) + "\r\n";
      }
      recorded.tls = line.encrypted();
      line.write("250 OK queued");
    } else if (verb == "QUIT") {
      line.write("221 bye");
      record();
      return;
    } else {
      // Other commands, such as NOOP, are accepted without changing the record.
      line.write("250 OK");
    }
  }
  record();
}

// Ignores the case of the name, takes the first match and stops at the blank line, so body text
// can't match. A folded header gives only its first line.
std::string mail_header(const std::string& message, const std::string& name) {
  const std::string wanted = upper(name) + ":";
  std::size_t at = 0;
  while (at < message.size()) {
    const auto end = message.find("\r\n", at);
    const std::string line = message.substr(at, end - at);
    if (line.empty()) break;
    if (upper(line.substr(0, wanted.size())) == wanted) {
      const auto value = line.find_first_not_of(' ', wanted.size());
      return value == std::string::npos ? "" : line.substr(value);
    }
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return "";
}

// Takes the first part whose Content-Type line matches, case included, from the blank line after
// it to the next boundary. The body must be base64: its line breaks are removed before decoding,
// and a failure gives "".
std::string mime_part(const std::string& message, const std::string& content_type) {
  const auto type = message.find("Content-Type: " + content_type);
  if (type == std::string::npos) return "";
  const auto body = message.find("\r\n\r\n", type);
  if (body == std::string::npos) return "";
  const auto end = message.find("\r\n--", body + 4);
  std::string encoded;
  for (char c : message.substr(body + 4, end == std::string::npos ? std::string::npos : end - body - 4)) {
    if (c != '\r' && c != '\n') encoded += c;
  }
  return base64::decode(encoded).value_or("");
}

}  // namespace corvale::testing
