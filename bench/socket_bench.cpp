// Query round trips per second over loopback against a tavod of this build,
// started on a temporary instrument root: one client in single-session mode,
// and one or twenty clients in multi-session mode. Beside it the floor: a
// plain blocking server that answers each line at once, driven by the same
// lockstep client, so the ratio tells what the daemon's own path costs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// The floor: one thread per client, a blocking read of a line, the answer
// written at once. Lives for the whole run.
class Floor {
 public:
  static constexpr const char* kAnswer = "FLOOR,ANSWER,OF,THE,SAME,KIND,AS,AN,IDENTIFICATION\n";

  int port() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listen_ < 0) start();
    return port_;
  }

 private:
  void start() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listen_, kClients);
    std::thread([this] {
      for (;;) {
        const int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread(serve, fd).detach();
      }
    }).detach();
  }

  static void serve(int fd) {
    const size_t answerLength = std::char_traits<char>::length(kAnswer);
    char buf[512];
    for (;;) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') (void)!send(fd, kAnswer, answerLength, MSG_NOSIGNAL);
      }
    }
    close(fd);
  }

  std::mutex mutex_;
  int listen_ = -1;
  int port_ = 0;
};

Floor floorServer;

// Median and 99th percentile of the round trips, in microseconds.
void latencyCounters(benchmark::State& state, std::vector<double>& us, const char* prefix = "") {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters[std::string(prefix) + "median_us"] = us[us.size() / 2];
  state.counters[std::string(prefix) + "p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

double sinceUs(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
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
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (ask(*c, query) != expected) {
      state.SkipWithError("missing or foreign answer");
      break;
    }
    us.push_back(sinceUs(t0));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) latencyCounters(state, us);
}

void BM_QueryRoundTripFloor(benchmark::State& state) {
  Client c;
  c.fd = connectTo(floorServer.port());
  if (c.fd < 0) {
    state.SkipWithError("the floor server did not accept a connection");
    return;
  }
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (ask(c, "*IDN?\n").empty()) {
      state.SkipWithError("no answer");
      break;
    }
    us.push_back(sinceUs(t0));
  }
  close(c.fd);
  state.SetItemsProcessed(state.iterations());
  latencyCounters(state, us);
}
BENCHMARK(BM_QueryRoundTripFloor)->UseRealTime();

// Both servers in one run, query by query in turn, so that the ratio of
// their rates is taken under the same load of the machine.
void BM_TavodAgainstFloor(benchmark::State& state) {
  Client* t = tavod.client(0, 0);
  Client f;
  f.fd = connectTo(floorServer.port());
  if (!t || f.fd < 0) {
    state.SkipWithError("a server did not accept a connection");
    if (f.fd >= 0) close(f.fd);
    return;
  }
  const std::string expected = ask(*t, "*IDN?\n");
  std::vector<double> tavodUs, floorUs;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (ask(f, "*IDN?\n").empty()) {
      state.SkipWithError("no answer from the floor");
      break;
    }
    floorUs.push_back(sinceUs(t0));
    t0 = std::chrono::steady_clock::now();
    if (ask(*t, "*IDN?\n") != expected) {
      state.SkipWithError("missing or foreign answer");
      break;
    }
    tavodUs.push_back(sinceUs(t0));
  }
  close(f.fd);
  double tavodSum = 0, floorSum = 0;
  for (double v : tavodUs) tavodSum += v;
  for (double v : floorUs) floorSum += v;
  if (tavodSum > 0 && floorSum > 0) {
    state.counters["tavod_qps"] = 1e6 * static_cast<double>(tavodUs.size()) / tavodSum;
    state.counters["floor_qps"] = 1e6 * static_cast<double>(floorUs.size()) / floorSum;
    state.counters["ratio"] = floorSum / tavodSum;
  }
  latencyCounters(state, tavodUs, "tavod_");
  latencyCounters(state, floorUs, "floor_");
}
BENCHMARK(BM_TavodAgainstFloor)->UseRealTime();

void BM_QueryRoundTripSingleSession(benchmark::State& state) { roundTrips(state, 0); }
BENCHMARK(BM_QueryRoundTripSingleSession)->UseRealTime();

void BM_QueryRoundTripMultiSession(benchmark::State& state) { roundTrips(state, 1); }
BENCHMARK(BM_QueryRoundTripMultiSession)->Threads(1)->Threads(kClients)->UseRealTime();

}  // namespace
