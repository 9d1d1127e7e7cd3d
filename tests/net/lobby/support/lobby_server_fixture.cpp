/*
 * Runs a Python lobby server and client programs as child processes, and reaches the server
 * through files and loopback HTTP. A start launches the optional TURN server, then Python, waits
 * for the ready file, reads the ports and CA path from it and tries the port. URLs, control() and
 * start_client() use those values, so they need a successful start first. Server and clients both
 * go through spawn_logged(), which gives each a process group that ChildProcess::stop() can
 * signal. One temporary directory holds the logs and is reused on a restart.
 */
#include "tests/net/lobby/support/lobby_server_fixture.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/process.h"
#include "tests/net/transport/ice_turn_server.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace lobbytest {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kReadyTimeoutMs = 20000;

void sleep_ms(int ms) {
  // The nanosecond part must stay below one second, hence the split: 1250 ms becomes 1 s and
  // 250000000 ns.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// A file that cannot be opened reads as "", so a log not yet created looks the same as an empty
// one.
std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(read_text(path));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

const char* cert_kind_name(CertKind k) {
  switch (k) {
    case CertKind::kGood: return "good";
    case CertKind::kOtherCa: return "other_ca";
    case CertKind::kExpired: return "expired";
    case CertKind::kWrongHost: return "wrong_host";
  }
  return "good";
}

// Certificates are made once per test process and shared by every server it starts.
const std::string& cert_dir() {
  // A function-local static is built on first use and lasts until the process exits, so the
  // directory outlives a server that is stopped and started again.
  static vtest::TempDir dir;
  return dir.path();
}

// The caller's environment without the named variables, then the additions.
std::vector<std::string> environment_with(const std::vector<std::string>& add) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& a : add) {
      size_t eq = a.find('=');
      // The comparison includes the '=', so an addition of PATH= replaces PATH but leaves a longer
      // name such as PATHEXT alone.
      if (entry.compare(0, eq + 1, a, 0, eq + 1) == 0) replaced = true;
    }
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), add.begin(), add.end());
  return out;
}

// Starts argv as the leader of a new process group, standard input from
// /dev/null and standard output and error into log_path. 0 when it cannot.
pid_t spawn_logged(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& log_path) {
  if (argv.empty()) return 0;
  std::string path_var;
  // The program is looked up in the PATH the child will get, which may differ from the caller's.
  for (const auto& e : env)
    if (e.compare(0, 5, "PATH=") == 0) path_var = e.substr(5);
  char program[4096];
  if (!plat_find_in_path(argv[0].c_str(), path_var.c_str(), program, sizeof program)) return 0;
  // These arrays only borrow the strings' storage; argv and env must stay unchanged until
  // posix_spawn() returns.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps what an earlier process wrote to the same path, which is why start() unlinks
  // the server's log first.
  posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Must follow the open above: standard error becomes a duplicate of the log descriptor, so both
  // streams share one file.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  sigset_t none, all;
  // A blocked or ignored signal would otherwise be inherited through exec. With an empty mask and
  // default actions, the SIGTERM from stop() has its usual effect unless the program itself
  // changes that.
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Group 0 means a new group numbered like the child's own pid, which is what lets stop() signal
  // it with kill(-pid_).
  posix_spawnattr_setpgroup(&attr, 0);
  // The attributes set above take effect only when their flags are named here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program, &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : 0;
}

// Follows the shell's convention: a normal exit gives its own code, death by signal 128 plus the
// number, so SIGKILL (9) gives 137.
int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int connect_loopback(int port, int timeout_ms) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The time-outs bound each later send and receive, so a silent server cannot hang a test. 2500
  // ms splits into 2 s and 500000 us.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  // A signal (a child of another thread ending) can interrupt the connect; it
  // goes on, and its result is read once the socket turns writable.
  pollfd p{fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  // errno is tested first, while it still holds the result of connect(). A failed connection also
  // wakes poll(), so only SO_ERROR being 0 proves success.
  if (errno == EINTR && poll(&p, 1, timeout_ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
      err == 0) {
    return fd;
  }
  close(fd);
  return -1;
}

std::map<std::string, std::string> read_ready_file(const std::string& path) {
  std::map<std::string, std::string> out;
  std::istringstream in(read_text(path));
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    // Splits at the first '=', so a value may itself contain one; lines without any are ignored.
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

}  // namespace

// ---- ChildProcess ------------------------------------------------------------------

bool ChildProcess::running() { return wait(0) == -1; }

int ChildProcess::wait(int timeout_ms) {
  // Once the child is reaped its pid may be reused, so the result is kept and waitpid() is not
  // called again.
  if (status_ >= 0) return status_;
  // Polls before checking the time, so a time-out of 0 is a single look. With 25 it looks at 0,
  // 10, 20 and 30 ms, then returns -1 for still running.
  for (int waited = 0;; waited += 10) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for; its real status is unknown and is
    // recorded as 0.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      status_ = r == pid_ ? exit_status(status) : 0;
      return status_;
    }
    if (waited >= timeout_ms) return -1;
    sleep_ms(10);
  }
}

int ChildProcess::stop(int grace_ms) {
  if (status_ >= 0) return status_;
  // The negative pid addresses the whole group, so helpers the process started there get the
  // signal too. SIGKILL follows only if the process outlasts the grace time.
  kill(-pid_, SIGTERM);
  if (wait(grace_ms) < 0) {
    kill(-pid_, SIGKILL);
    wait(5000);
  }
  kill(-pid_, SIGKILL);  // anything the process itself left in its group
  return status_;
}

std::string ChildProcess::output() const { return read_text(log_path_); }

// ---- LobbyServer --------------------------------------------------------------------

LobbyServer::LobbyServer() : dir_(std::make_unique<vtest::TempDir>()) {}

LobbyServer::~LobbyServer() { stop(); }

std::string LobbyServer::start(const LobbyServerOptions& options) {
  stop();
  const std::string ready = dir_->file("ready"), log_path = dir_->file("server.log");
  // The directory survives a restart. A ready file left from the previous run would end the wait
  // below at once and supply old ports.
  for (const char* name : {"ready", "server.log", "violations.jsonl", "events.jsonl"}) unlink(dir_->file(name).c_str());
  std::vector<std::string> env_add;
  std::vector<std::string> argv = {kPython};
  argv.insert(argv.end(), options.python_flags.begin(), options.python_flags.end());
  argv.insert(argv.end(), {std::string(VANTARIS_SOURCE_DIR) + "/tests/net/lobby/server/lobby_server.py", "--cert-dir",
                           cert_dir(), "--cert-kind", cert_kind_name(options.cert), "--ready-file", ready, "--log",
                           log_path, "--violations", dir_->file("violations.jsonl"), "--events",
                           dir_->file("events.jsonl")});
  // TURN comes first because its port has to be on the Python server's command line.
  if (options.turn) {
    turn_ = std::make_unique<icetest::TurnServer>();
    std::string err = turn_->start();
    if (!err.empty()) {
      turn_.reset();
      return err;
    }
    argv.insert(argv.end(), {"--turn", "127.0.0.1:" + std::to_string(turn_->port()), "--turn-user",
                             icetest::TurnServer::kUser});
    // The credential reaches the server through its environment, not its argument list.
    env_add.push_back(std::string("LOBBY_TURN_PASSWORD=") + icetest::TurnServer::kPass);
  }
  argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
  pid_t pid = spawn_logged(argv, environment_with(env_add), log_path);
  if (pid <= 0) return std::string("cannot start ") + kPython;
  server_ = std::make_unique<ChildProcess>(pid, log_path);
  for (int waited = 0; access(ready.c_str(), R_OK) != 0; waited += 20) {
    // The child is checked on each round, so a server that dies early is reported with its status
    // and log instead of using up the full 20 s.
    int status = server_->wait(0);
    if (status >= 0 || waited >= kReadyTimeoutMs) {
      std::string why = status >= 0 ? "the test lobby server ended with status " + std::to_string(status)
                                    : "the test lobby server was not ready within " +
                                          std::to_string(kReadyTimeoutMs / 1000) + " s";
      std::string said = read_text(log_path);
      stop();
      return why + (said.empty() ? "" : ": " + said);
    }
    sleep_ms(20);
  }
  auto info = read_ready_file(ready);
  // A key absent from the ready file yields an empty string and so port 0.
  port_ = atoi(info["port"].c_str());
  tls_port_ = atoi(info["tls_port"].c_str());
  probe_port_ = atoi(info["probe_port"].c_str());
  relay_port_ = atoi(info["relay_port"].c_str());
  ca_file_ = info["ca_file"];
  // A trial connection, closed without a request, shows that the port really accepts before any
  // test relies on it.
  int fd = connect_loopback(port_, 2000);
  if (fd < 0) {
    stop();
    return "the test lobby server reported port " + std::to_string(port_) + " but does not accept on it";
  }
  close(fd);
  return {};
}

// Can be called repeatedly, and before any start, since both pointers are null afterwards. Clients
// from start_client() belong to their callers and are not stopped here.
void LobbyServer::stop() {
  if (server_) server_->stop();
  server_.reset();
  turn_.reset();
}

bool LobbyServer::running() const { return server_ && server_->running(); }

int LobbyServer::turn_port() const { return turn_ ? turn_->port() : 0; }

std::string LobbyServer::url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string LobbyServer::tls_url() const { return "wss://localhost:" + std::to_string(tls_port_) + "/"; }

// Returns the HTTP status, or -1 when the exchange fails or the reply is not HTTP/1.1. The answer
// is cleared first, so a failure does not leave an earlier body in it.
int LobbyServer::control(const std::string& request, std::string* answer) const {
  if (answer) answer->clear();
  int fd = connect_loopback(port_, 10000);
  if (fd < 0) return -1;
  std::string req = "POST /test/control HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(request.size()) +
                    "\r\nConnection: close\r\n\r\n" + request;
  for (size_t sent = 0; sent < req.size();) {
    // send() may take only part of the request, hence the offset. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE that would kill the test process.
    ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    sent += size_t(n);
  }
  std::string resp;
  char buf[4096];
  // Sockets with a time-out see EINTR for signals that are otherwise ignored.
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) != 0;) {
    if (n > 0) {
      resp.append(buf, size_t(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(fd);
  size_t body = resp.find("\r\n\r\n");
  if (resp.compare(0, 9, "HTTP/1.1 ") != 0 || body == std::string::npos) return -1;
  if (answer) *answer = resp.substr(body + 4);
  // The status follows the nine characters "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
  return atoi(resp.c_str() + 9);
}

// An empty result can also mean that the file does not exist yet.
std::vector<std::string> LobbyServer::violations() const { return read_lines(dir_->file("violations.jsonl")); }

std::vector<std::string> LobbyServer::events() const { return read_lines(dir_->file("events.jsonl")); }

std::string LobbyServer::log() const { return read_text(dir_->file("server.log")); }

std::vector<std::string> LobbyServer::client_environment(bool tls) const {
  return {"VORN_LOBBY_URL=" + (tls ? tls_url() : url()), "VORN_TLS_CA_FILE=" + ca_file_,
          "VORN_HOST_RELAY_NO_ROUTER=1", "VORN_ICE_DEFAULT_BIND=127.0.0.1"};
}

std::unique_ptr<ChildProcess> LobbyServer::start_client(const std::vector<std::string>& argv, bool tls,
                                                        const std::vector<std::string>& extra_env) const {
  // An extra entry replaces the client default of the same name (a test that
  // points one client at another server, say).
  std::vector<std::string> add;
  for (const std::string& d : client_environment(tls)) {
    // The name keeps its '=', so VORN_LOBBY_URL= matches only that exact variable.
    const std::string name = d.substr(0, d.find('=') + 1);
    bool replaced = false;
    for (const std::string& e : extra_env) replaced = replaced || e.compare(0, name.size(), name) == 0;
    if (!replaced) add.push_back(d);
  }
  add.insert(add.end(), extra_env.begin(), extra_env.end());
  // The counter gives each client its own log, so output() of one does not mix in another's lines.
  std::string log_path = dir_->file("client" + std::to_string(++clients_) + ".log");
  // Overrides apply in two layers: extra_env has already displaced client defaults, and the merged
  // list now displaces the caller's own variables.
  pid_t pid = spawn_logged(argv, environment_with(add), log_path);
  if (pid <= 0) return nullptr;
  return std::make_unique<ChildProcess>(pid, log_path);
}

}  // namespace lobbytest
