// Query round trips per second over loopback against a tavod of this build,
// started on a temporary instrument root: one client in single-session mode,
// and one or twenty clients in multi-session mode.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The multi-session server's most.
constexpr int kClients = 20;

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

int freePort(int type) {
  int s = socket(AF_INET, type, 0);
  sockaddr_in a = loopback(0);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Retries while the daemon starts, or has not yet seen a previous client go.
int connectTo(int port) {
  const sockaddr_in a = loopback(port);
  for (int i = 0; i < 500; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
      timeval tv{5, 0};
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return s;
    }
    close(s);
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

struct Client {
  int fd = -1;
  std::string pending;  // bytes after the last answer line
};

// The daemon and its clients live across the runs of a benchmark: reconnecting
// twenty clients while the old twenty are not yet gone finds the listener
// closed on a full house and the connection reset.
class Tavod {
 public:
  ~Tavod() { stop(); }

  // The index'th client of the daemon in the asked session mode; the daemon
  // is restarted when the mode differs. Null when it cannot be reached.
  Client* client(int mses, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ <= 0 || mses_ != mses) {
      stop();
      start(mses);
    }
    Client& c = clients_[static_cast<size_t>(index)];
    if (c.fd < 0) c.fd = connectTo(port_);
    return c.fd >= 0 ? &c : nullptr;
  }

 private:
  void start(int mses) {
    char dir[] = "/tmp/tavo-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    root_ = dir;
    port_ = freePort(SOCK_STREAM);
    mses_ = mses;
    std::filesystem::create_directories(root_ + "/velmora/dev/conf");
    std::ofstream(root_ + "/velmora/dev/sn") << "260-4A851553A-1234\n";
    std::ofstream(root_ + "/velmora/dev/conf/eth0_other_conf") << "port " << port_ << "\nmses " << mses << "\n";
    const std::string finder = std::to_string(freePort(SOCK_DGRAM));
    const std::string core = std::to_string(freePort(SOCK_STREAM));
    const std::string abort = std::to_string(freePort(SOCK_STREAM));
    pid_ = fork();
    if (pid_ == 0) {
      int in = open("/dev/null", O_RDONLY);
      int out = open((root_ + "/tavod.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      setenv("TAVO_ROOT", root_.c_str(), 1);
      setenv("TAVO_FINDER_PORT", finder.c_str(), 1);
      // Leaves the fixed VXI-11 ports and the host's port mapper to the tests.
      setenv("TAVO_VXI_CORE_PORT", core.c_str(), 1);
      setenv("TAVO_VXI_ABORT_PORT", abort.c_str(), 1);
      setenv("TAVO_VXI_PORTMAP", "0", 1);
      // A host address seen at start-up would reset the server mid-run.
      setenv("TAVO_IFACE", "tavo-none", 1);
      execl(TAVOD_PATH, TAVOD_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  void stop() {
    for (Client& c : clients_) {
      if (c.fd >= 0) close(c.fd);
      c = Client{};
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      std::error_code ignored;
      std::filesystem::remove_all(root_, ignored);
    }
  }

  std::mutex mutex_;
  pid_t pid_ = -1;
  int port_ = 0;
  int mses_ = -1;
  std::string root_;
  std::array<Client, kClients> clients_;
};

Tavod tavod;

// One line back, or empty on a time-out or a closed connection.
std::string ask(Client& c, const std::string& query) {
  const int s = c.fd;
  std::string& pending = c.pending;
  if (send(s, query.data(), query.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(query.size())) return "";
  for (;;) {
    const size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      return line;
    }
    char buf[512];
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) return "";
    pending.append(buf, static_cast<size_t>(n));
  }
}

// Each thread asks its own query, so an answer that reached the wrong client
// shows as a mismatch.
void roundTrips(benchmark::State& state, int mses) {
  Client* c = tavod.client(mses, state.thread_index());
  if (!c) {
    state.SkipWithError("tavod did not accept a connection");
    return;
  }
  const std::string query = state.thread_index() % 2 ? "*OPT?\n" : "*IDN?\n";
  const std::string expected = ask(*c, query);
  if (expected.empty()) state.SkipWithError("no answer");
  for (auto _ : state) {
    if (ask(*c, query) != expected) {
      state.SkipWithError("missing or foreign answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_QueryRoundTripSingleSession(benchmark::State& state) { roundTrips(state, 0); }
BENCHMARK(BM_QueryRoundTripSingleSession)->UseRealTime();

void BM_QueryRoundTripMultiSession(benchmark::State& state) { roundTrips(state, 1); }
BENCHMARK(BM_QueryRoundTripMultiSession)->Threads(1)->Threads(kClients)->UseRealTime();

}  // namespace
