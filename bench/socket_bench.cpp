// Query round trips per second over loopback against a tavod of this build,
// started on a temporary instrument root: one client in single-session mode,
// and one or twenty clients in multi-session mode. Beside it the floor: a
// plain blocking server that answers each line at once, driven by the same
// lockstep client, so the ratio tells what the daemon's own path costs; the
// same with the daemon, the floor and the client placed on given processors
// (TAVO_BENCH_CPUS); and VXI-11 against the raw socket on one daemon.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "remote/vxi11.h"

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

// The processors this thread may run on now.
std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// Taken before any thread is pinned.
const std::vector<int> startCpus = allowedCpus();

// Empty: every processor the process was started with.
void pinThisThread(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus.empty() ? startCpus : cpus) CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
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

  // The index'th client of the daemon in the asked session mode, the daemon
  // running on the given processors (empty: wherever the bench may run); the
  // daemon is restarted when either differs. Null when it cannot be reached.
  Client* client(int mses, int index, const std::vector<int>& cpus = {}) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ <= 0 || mses_ != mses || cpus_ != cpus) {
      stop();
      start(mses, cpus);
    }
    Client& c = clients_[static_cast<size_t>(index)];
    if (c.fd < 0) c.fd = connectTo(port_);
    return c.fd >= 0 ? &c : nullptr;
  }

  int vxiPort() const { return vxiPort_; }

  // Processor time the daemon has used so far, in seconds.
  double cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream fields(line.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  void start(int mses, const std::vector<int>& cpus) {
    char dir[] = "/tmp/tavo-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    root_ = dir;
    port_ = freePort(SOCK_STREAM);
    mses_ = mses;
    cpus_ = cpus;
    std::filesystem::create_directories(root_ + "/velmora/dev/conf");
    std::ofstream(root_ + "/velmora/dev/sn") << "260-4A851553A-1234\n";
    std::ofstream(root_ + "/velmora/dev/conf/eth0_other_conf") << "port " << port_ << "\nmses " << mses << "\n";
    const std::string finder = std::to_string(freePort(SOCK_DGRAM));
    vxiPort_ = freePort(SOCK_STREAM);
    const std::string core = std::to_string(vxiPort_);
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
      if (!cpus.empty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : cpus) CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
      }
      // Another daemon binary (TAVO_BENCH_TAVOD) compares builds in one run.
      const char* exe = std::getenv("TAVO_BENCH_TAVOD");
      if (!exe || !*exe) exe = TAVOD_PATH;
      execl(exe, exe, static_cast<char*>(nullptr));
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
  std::vector<int> cpus_;
  int vxiPort_ = 0;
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

  // A connection whose serving thread runs on the given processors (empty:
  // wherever the bench may run). -1 when it cannot be made.
  int connect(const std::vector<int>& cpus) {
    const int p = port();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      placements_.push_back(cpus);
    }
    return connectTo(p);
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
        std::vector<int> cpus;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (!placements_.empty()) {
            cpus = std::move(placements_.front());
            placements_.erase(placements_.begin());
          }
        }
        std::thread([fd, cpus] {
          pinThisThread(cpus);
          serve(fd);
        }).detach();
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
  std::vector<std::vector<int>> placements_;  // of the connections not yet accepted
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

// One *IDN? to the floor, then one to tavod, per iteration: both rates under
// the same load of the machine.
void lockstepIdn(benchmark::State& state, Client& floor, Client& daemon, const std::string& expected,
                 std::vector<double>* floorUs, std::vector<double>* tavodUs) {
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (ask(floor, "*IDN?\n").empty()) {
      state.SkipWithError("no answer from the floor");
      break;
    }
    floorUs->push_back(sinceUs(t0));
    t0 = std::chrono::steady_clock::now();
    if (ask(daemon, "*IDN?\n") != expected) {
      state.SkipWithError("missing or foreign answer");
      break;
    }
    tavodUs->push_back(sinceUs(t0));
  }
}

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
  lockstepIdn(state, f, *t, expected, &floorUs, &tavodUs);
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

// ---- Placements: where the daemon, the floor and the client run ------------

// The two processors of the pinned placements: TAVO_BENCH_CPUS="a,b" (servers
// on a, client on b), else the last two the bench may run on.
std::vector<int> benchCpus() {
  std::vector<int> cpus;
  if (const char* env = std::getenv("TAVO_BENCH_CPUS")) {
    std::istringstream in(env);
    std::string item;
    while (std::getline(in, item, ',')) cpus.push_back(std::atoi(item.c_str()));
  } else if (startCpus.size() >= 2) {
    cpus.assign(startCpus.end() - 2, startCpus.end());
  }
  return cpus;
}

enum Placement { kSeparateCores, kSharedCore, kUnpinned };

// Lockstep "*IDN?" on the daemon against the floor, query by query in turn,
// with the servers and the client placed as asked: daemon and floor on one
// processor, the client on another or on the same one, or nothing pinned.
// Also the daemon's processor time per query, which shows a waiting thread
// that burns a processor.
void BM_IdnPlacement(benchmark::State& state) {
  const auto placement = static_cast<Placement>(state.range(0));
  const std::vector<int> cpus = benchCpus();
  if (placement != kUnpinned && cpus.size() < 2) {
    state.SkipWithError("needs two processors (TAVO_BENCH_CPUS=a,b)");
    return;
  }
  const std::vector<int> serverCpus = placement == kUnpinned ? std::vector<int>{} : std::vector<int>{cpus[0]};
  const std::vector<int> clientCpus = placement == kSeparateCores ? std::vector<int>{cpus[1]} : serverCpus;
  state.SetLabel(placement == kSeparateCores ? "separate cores" : placement == kSharedCore ? "one shared core"
                                                                                          : "unpinned");
  pinThisThread(clientCpus);
  Client* t = tavod.client(0, 0, serverCpus);
  Client f;
  f.fd = floorServer.connect(serverCpus);
  if (!t || f.fd < 0) {
    state.SkipWithError("a server did not accept a connection");
    if (f.fd >= 0) close(f.fd);
    pinThisThread({});
    return;
  }
  const std::string expected = ask(*t, "*IDN?\n");
  std::vector<double> tavodUs, floorUs;
  const double cpu0 = tavod.cpuSeconds();
  lockstepIdn(state, f, *t, expected, &floorUs, &tavodUs);
  const double cpu = tavod.cpuSeconds() - cpu0;
  close(f.fd);
  pinThisThread({});
  double tavodSum = 0, floorSum = 0;
  for (double v : tavodUs) tavodSum += v;
  for (double v : floorUs) floorSum += v;
  if (tavodSum > 0 && floorSum > 0) {
    state.counters["tavod_qps"] = 1e6 * static_cast<double>(tavodUs.size()) / tavodSum;
    state.counters["floor_qps"] = 1e6 * static_cast<double>(floorUs.size()) / floorSum;
    state.counters["ratio"] = floorSum / tavodSum;
    state.counters["tavod_cpu_us_per_query"] = 1e6 * cpu / static_cast<double>(tavodUs.size());
  }
  latencyCounters(state, tavodUs, "tavod_");
  latencyCounters(state, floorUs, "floor_");
}
BENCHMARK(BM_IdnPlacement)->ArgName("placement")->Arg(kSeparateCores)->Arg(kSharedCore)->Arg(kUnpinned)->UseRealTime();

// ---- VXI-11 against the raw socket, on the same daemon --------------------------

// A VXI-11 client on the daemon's core port, without the port mapper.
class VxiClient {
 public:
  explicit VxiClient(int port) {
    // The VXI-11 thread may start after the socket link answers.
    for (int i = 0; i < 500 && !client_; ++i) {
      sockaddr_in a = loopback(port);
      int sock = RPC_ANYSOCK;
      client_ = clnttcp_create(&a, DEVICE_CORE, DEVICE_CORE_VERSION, &sock, 0, 0);
      if (!client_) std::this_thread::sleep_for(10ms);
    }
    if (!client_) return;
    char device[] = "inst0";
    Create_LinkParms parms{0, 0, 0, device};
    Create_LinkResp resp{};
    if (call(VXI_PROC_CREATE_LINK, xdr_Create_LinkParms, &parms, xdr_Create_LinkResp, &resp) &&
        resp.error == VXI_ERR_NONE) {
      lid_ = resp.lid;
    }
  }

  ~VxiClient() {
    if (!client_) return;
    if (lid_ >= 0) {
      Device_Error err{};
      call(VXI_PROC_DESTROY_LINK, xdr_Device_Link, &lid_, xdr_Device_Error, &err);
    }
    clnt_destroy(client_);
  }

  bool ok() const { return lid_ >= 0; }

  // A write with END and one read, as a VISA query does. Empty on a failure.
  std::string ask(const std::string& query) {
    Device_WriteParms w{};
    w.lid = lid_;
    w.io_timeout = 5000;
    w.flags = VXI_FLAG_END;
    w.data.data_len = static_cast<u_int>(query.size());
    w.data.data_val = const_cast<char*>(query.data());
    Device_WriteResp wr{};
    if (!call(VXI_PROC_DEVICE_WRITE, xdr_Device_WriteParms, &w, xdr_Device_WriteResp, &wr) || wr.error != 0) return "";
    Device_ReadParms r{};
    r.lid = lid_;
    r.requestSize = 1024;
    r.io_timeout = 5000;
    Device_ReadResp rr{};
    if (!call(VXI_PROC_DEVICE_READ, xdr_Device_ReadParms, &r, xdr_Device_ReadResp, &rr) || rr.error != 0) return "";
    std::string answer(rr.data.data_val ? rr.data.data_val : "", rr.data.data_len);
    clnt_freeres(client_, reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char*>(&rr));
    return answer;
  }

 private:
  template <class A, class R>
  bool call(int proc, bool_t (*xa)(XDR*, A*), A* a, bool_t (*xr)(XDR*, R*), R* r) {
    timeval timeout{5, 0};
    return clnt_call(client_, static_cast<rpcproc_t>(proc), reinterpret_cast<xdrproc_t>(xa),
                     reinterpret_cast<char*>(a), reinterpret_cast<xdrproc_t>(xr), reinterpret_cast<char*>(r),
                     timeout) == RPC_SUCCESS;
  }

  CLIENT* client_ = nullptr;
  Device_Link lid_ = -1;
};

// "*IDN?" over VXI-11 and over the raw socket of one daemon, query by query in
// turn; the ratio is VXI-11's rate over the socket's.
void BM_Vxi11AgainstSocket(benchmark::State& state) {
  Client* t = tavod.client(0, 0);
  VxiClient v(tavod.vxiPort());
  if (!t || !v.ok()) {
    state.SkipWithError("a link of the daemon did not answer");
    return;
  }
  const std::string expected = ask(*t, "*IDN?\n");
  if (v.ask("*IDN?\n") != expected) {
    state.SkipWithError("VXI-11 gave another answer than the socket");
    return;
  }
  std::vector<double> vxiUs, socketUs;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (ask(*t, "*IDN?\n") != expected) {
      state.SkipWithError("missing or foreign answer on the socket");
      break;
    }
    socketUs.push_back(sinceUs(t0));
    t0 = std::chrono::steady_clock::now();
    if (v.ask("*IDN?\n") != expected) {
      state.SkipWithError("missing or foreign answer over VXI-11");
      break;
    }
    vxiUs.push_back(sinceUs(t0));
  }
  double vxiSum = 0, socketSum = 0;
  for (double x : vxiUs) vxiSum += x;
  for (double x : socketUs) socketSum += x;
  if (vxiSum > 0 && socketSum > 0) {
    state.counters["vxi11_qps"] = 1e6 * static_cast<double>(vxiUs.size()) / vxiSum;
    state.counters["socket_qps"] = 1e6 * static_cast<double>(socketUs.size()) / socketSum;
    state.counters["ratio"] = socketSum / vxiSum;
  }
  latencyCounters(state, vxiUs, "vxi11_");
  latencyCounters(state, socketUs, "socket_");
}
BENCHMARK(BM_Vxi11AgainstSocket)->UseRealTime();

}  // namespace
