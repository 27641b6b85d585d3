/*
 * Writes a mosquitto configuration into a temporary folder, runs the broker on it as a child
 * process, and learns what clients did by reading the broker's log. Ports, certificate and
 * password file are settled before write_config() puts them on disk; a later change to the
 * configuration reaches the broker only through a new launch. pid_ says whether a child is
 * running: launch() sets it, and a failed launch or stop() puts it back to -1.
 */
#include "tests/fakes/mosquitto_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace corvale::testing {
namespace {

constexpr const char* MOSQUITTO = "/usr/sbin/mosquitto";
constexpr const char* MOSQUITTO_PASSWD = "/usr/bin/mosquitto_passwd";
constexpr auto START_LIMIT = std::chrono::seconds(5);
constexpr auto STOP_LIMIT = std::chrono::seconds(5);
constexpr auto POLL_STEP = std::chrono::milliseconds(10);

// The kernel ends the child when the thread that started it ends, however the test ends (its
// time limit's kill included), so no broker outlives the test that started it. Everything the
// child needs is made before the fork: between fork and exec it makes only async-signal-safe calls.
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& output) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Appends, so the output of several runs collects in one file. O_CLOEXEC closes this descriptor
  // at exec, while the copies that dup2 makes do not carry the flag and stay open as the child's
  // output.
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t parent = ::getpid();
  const pid_t pid = in < 0 || out < 0 ? -1 : ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the test ended before the line above
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  if (pid < 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// Does not wait: waitpid gives 0 while the child runs and its pid when it has ended. That second
// answer also collects the child, so no zombie is left.
bool exited(pid_t pid, int* status) { return ::waitpid(pid, status, WNOHANG) == pid; }

// A file that cannot be opened reads as an empty string, so log() is empty and connections() is 0
// while no log exists.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string current_user() {
  passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "root";
}

}  // namespace

MosquittoBroker::MosquittoBroker(BrokerOptions options) : options_(std::move(options)) {
  port_ = free_loopback_port();
  if (options_.tls) {
    tls_port_ = free_loopback_port();
    ca_ = options_.ca;
    if (ca_ == nullptr) {
      own_ca_ = std::make_unique<TestCa>(folder_.path());
      ca_ = own_ca_.get();
    }
    // A name of its own: a shared CA writes every certificate into one folder.
    certificate_ = ca_->issue("broker-" + folder_.path().filename().string());
  }
  if (!options_.users.empty()) write_password_file();
  write_config();
  if (options_.start) start();
}

// Runs before the members are destroyed, so the broker has ended while folder_, with its
// configuration and log, is still there.
MosquittoBroker::~MosquittoBroker() { stop(); }

const TestCa& MosquittoBroker::ca() const {
  if (ca_ == nullptr) throw std::logic_error("this broker has no TLS listener");
  return *ca_;
}

void MosquittoBroker::set_users(std::vector<BrokerUser> users) {
  options_.users = std::move(users);
  // With an empty list an old password file may stay behind; write_config() then leaves out the
  // password_file line, so the broker does not read it.
  if (!options_.users.empty()) write_password_file();
  write_config();
}

void MosquittoBroker::write_config() {
  if (!options_.users.empty() && !options_.accounts_file.empty()) {
    throw std::logic_error("a test broker checks logins by users or by an accounts file, not both");
  }
  bool anonymous = options_.users.empty() && options_.accounts_file.empty();
  // Opening truncates the file, so each call writes the whole configuration anew; the stream
  // closes on return, before launch() hands the path to the broker.
  std::ofstream config(folder_.path() / "mosquitto.conf");
  config << "per_listener_settings false\n"
         << "allow_anonymous " << (anonymous ? "true" : "false") << "\n"
         << "persistence false\n"
         << "log_dest file " << (folder_.path() / "mosquitto.log").string() << "\n"
         << "log_type all\n"
         << "connection_messages true\n"
         // Run as the test's own user, or a root run would drop to "mosquitto" and lose
         // access to the temporary folder.
         << "user " << current_user() << "\n";
  if (!options_.users.empty()) config << "password_file " << (folder_.path() / "passwords").string() << "\n";
  if (!options_.accounts_file.empty()) {
    config << "plugin " << CORVALE_BROKER_ACCOUNTS_PLUGIN << "\n"
           << "plugin_opt_accounts_file " << options_.accounts_file.string() << "\n";
  }
  // Order matters from here: mosquitto applies the certificate lines to the listener line above
  // them, so the plain listener comes first and stays without TLS.
  config << "listener " << port_ << " 127.0.0.1\n";
  if (options_.tls) {
    config << "listener " << tls_port_ << " 127.0.0.1\n"
           << "cafile " << ca_->cert_file().string() << "\n"
           << "certfile " << certificate_.cert_file.string() << "\n"
           << "keyfile " << certificate_.key_file.string() << "\n";
    if (options_.require_client_certificate) config << "require_certificate true\n";
  }
}

void MosquittoBroker::write_password_file() {
  auto file = folder_.path() / "passwords";
  auto output = folder_.path() / "mosquitto_passwd.out";
  bool first = true;
  for (const BrokerUser& user : options_.users) {
    std::vector<std::string> args = {MOSQUITTO_PASSWD, "-b"};
    // -c creates the file afresh, which drops earlier accounts. Two users take two runs, and only
    // the first has -c, or the second would wipe the first user out.
    if (first) args.push_back("-c");
    args.insert(args.end(), {file.string(), user.username, user.password});
    pid_t pid = spawn(args, output);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS means something only after a normal exit, so a run ended by a signal is caught
    // first. A failed exec arrives as status 127.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("mosquitto_passwd failed: " + read_file(output));
    }
    first = false;
  }
}

namespace {

bool port_accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback_address(port);
  bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

// Mosquitto opens its listeners one after another: ready means every one of them, or a
// loaded machine lets a TLS client in before its listener exists.
bool MosquittoBroker::accepts_connections() const {
  return port_accepts(port_) && (!options_.tls || port_accepts(tls_port_));
}

void MosquittoBroker::start() {
  if (running()) return;
  // Another test may take a port between our pick and the broker's bind; a broker that
  // never ran may move to fresh ports (a restarted one must keep its own).
  for (int tries = 0;; ++tries) {
    try {
      launch();
      started_once_ = true;
      return;
    } catch (const std::runtime_error& e) {
      bool port_taken = std::string(e.what()).find("Address already in use") != std::string::npos;
      // Gives up on other failures, on a broker whose ports clients may already know, and on the
      // fourth clash: tries 0, 1 and 2 move to new ports, tries 3 throws.
      if (!port_taken || started_once_ || tries >= 3) throw;
      port_ = free_loopback_port();
      if (options_.tls) tls_port_ = free_loopback_port();
      // The new ports reach the broker only through this file.
      write_config();
    }
  }
}

void MosquittoBroker::launch() {
  pid_ = spawn({MOSQUITTO, "-c", (folder_.path() / "mosquitto.conf").string()}, folder_.path() / "mosquitto.out");
  auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
  while (!accepts_connections()) {
    int status = 0;
    if (exited(pid_, &status) || std::chrono::steady_clock::now() > deadline) {
      if (!exited(pid_, &status)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
      // start() searches this text for the bind error, so the broker's output and its log must
      // both stay in it.
      throw std::runtime_error("mosquitto did not start:\n" + read_file(folder_.path() / "mosquitto.out") + log());
    }
    std::this_thread::sleep_for(POLL_STEP);
  }
}

void MosquittoBroker::stop() {
  // With pid_ at -1, kill() would signal every process this user may signal.
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + STOP_LIMIT;
  int status = 0;
  // Each way out of the loop has collected the child: exited() does it when the child ends in
  // time, the blocking waitpid after SIGKILL otherwise.
  while (!exited(pid_, &status)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(POLL_STEP);
  }
  pid_ = -1;
}

void MosquittoBroker::restart() {
  // The configuration stays, but with persistence off the new process knows none of the old one's
  // sessions or retained messages.
  stop();
  start();
}

std::string MosquittoBroker::log() const { return read_file(folder_.path() / "mosquitto.log"); }

int MosquittoBroker::connections() const {
  std::string text = log();
  int count = 0;
  for (std::size_t at = text.find("New client connected from"); at != std::string::npos;
       at = text.find("New client connected from", at + 1)) {
    ++count;
  }
  return count;
}

// Log lines are "<time>: <text>"; a SUBSCRIBE or UNSUBSCRIBE line is followed by one
// "\t<filter>" line per filter (with " (QoS n)" after a subscribed one).
std::set<std::string> MosquittoBroker::subscriptions(std::string_view client_prefix) const {
  std::map<std::string, std::set<std::string>> held;
  std::istringstream lines(log());
  // client is the sender whose filter lines are being read; while it is empty, a tab line belongs
  // to no request and is ignored.
  std::string line, client;
  bool subscribing = false;
  auto after = [](const std::string& text, std::string_view marker) -> std::optional<std::string> {
    auto at = text.find(marker);
    if (at == std::string::npos) return std::nullopt;
    return text.substr(at + marker.size());
  };
  while (std::getline(lines, line)) {
    auto colon = line.find(": ");
    std::string text = colon == std::string::npos ? line : line.substr(colon + 2);
    if (auto id = after(text, "Received SUBSCRIBE from ")) {
      client = *id, subscribing = true;
    } else if (auto id = after(text, "Received UNSUBSCRIBE from ")) {
      client = *id, subscribing = false;
    } else if (text.starts_with("\t") && !client.empty()) {
      std::string filter = text.substr(1);
      if (subscribing) {
        // "yard/state (QoS 1)" is stored as "yard/state", the form an UNSUBSCRIBE line has, so
        // that erase finds it. rfind cuts at the last " (QoS" only.
        held[client].insert(filter.substr(0, filter.rfind(" (QoS")));
      } else {
        held[client].erase(filter);
      }
      continue;
    } else if (text.starts_with("Client ") &&
               (text.ends_with(" disconnected.") || text.find(" closed its connection") != std::string::npos)) {
      // The id runs from character 7 to the next space: in "Client abc disconnected." that space
      // is at 10, which gives "abc".
      std::string id = text.substr(7, text.find(' ', 7) - 7);
      held.erase(id);
    }
    if (!text.starts_with("\t") && !text.starts_with("Received ")) client.clear();
  }
  std::set<std::string> filters;
  for (const auto& [id, set] : held) {
    // A filter that two matching clients hold appears once in the result.
    if (id.starts_with(client_prefix)) filters.insert(set.begin(), set.end());
  }
  return filters;
}

}  // namespace corvale::testing
