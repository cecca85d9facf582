// The VXI-11 server in process: the link slots on their own, and the RPC
// programs over loopback on free ports (the port mapper left alone) with an
// RPC client, the real executor, and the scripted command tree of the
// executor test of this binary ("*IDN?" -> "TAVO,1", "*OPT?" -> "OPT1",
// "LONG?" -> 100 letters).
#include "remote/vl_vxi_links.h"

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/pthread_guard.h"
#include "remote/scpi_execute.h"
#include "remote/scpi_link.h"
#include "tests/support/tempfs.h"

namespace {

using namespace std::chrono_literals;

// Letters a to z repeating, e.g. letters(28) is the alphabet followed by "ab"; letters(100) is the
// expected LONG? answer without its newline.
std::string letters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// Polls f every 5 ms until it holds or the limit passes; the final call after the loop lets a
// result that turns true right at the limit still count.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 5000ms) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

// The fill is read under the link's buffer mutex, because in the server tests the service thread
// changes it.
int cmdFill(ScpiLink* link) {
  PthreadGuard lock(&link->bufferMutex);
  return link->cmdFill;
}

// ---- Slots, ids, time-out and the interrupt channel, without RPC ------------

class VxiSlots : public RootTest {
 protected:
  ScpiLink head{}, linkA{}, linkB{};
  void SetUp() override {
    // With the virtual clock, idle times move only through platform_clock_advance, so the time-out
    // test can place each step exactly.
    platform_clock_use_virtual(true);
    scpi_link_initAll(&head);
    ASSERT_EQ(0, scpi_link_init(&head, &linkA, 1024, 1024, "VXI-11 Channel A"));
    ASSERT_EQ(0, scpi_link_init(&head, &linkB, 1024, 1024, "VXI-11 Channel B"));
    // The two links become the two slots that opens hand out, A first.
    vl_vxi_link_init(&linkA, &linkB);
  }
  void TearDown() override {
    // The interrupt channel is destroyed in every test and the return value is ignored, so tests
    // that never made one are fine.
    vl_device_intr_clnt_destroy();
    scpi_link_destroy(&linkA);
    scpi_link_destroy(&linkB);
  }
  int open() {
    int id = -1;
    // Returns the id handed out, or -1 when vl_vxi_link_open refuses.
    return vl_vxi_link_open(&id) ? id : -1;
  }
};

TEST_F(VxiSlots, IdsCountUpAndAThirdLinkFailsWhileTheTimeOutIsInfinite) {
  EXPECT_EQ(1, open());
  EXPECT_EQ(2, open());
  // The default time-out is infinite, so with both slots taken no slot can be taken over and the
  // third open fails.
  EXPECT_EQ(-1, open());
  EXPECT_EQ(&linkA, vl_vxi_link_get(1));
  EXPECT_EQ(&linkB, vl_vxi_link_get(2));
  vl_vxi_link_close(1);
  EXPECT_EQ(nullptr, vl_vxi_link_get(1));
  // A closed slot is used again, but under a new id: ids keep counting up (3), and the freed 1 is
  // not handed out.
  EXPECT_EQ(3, open());
  EXPECT_EQ(&linkA, vl_vxi_link_get(3));
}

TEST_F(VxiSlots, ExpiredSlotIsTakenOverFlushedAndItsOldIdDies) {
  double two = 2.0;
  vl_vxi_setInactivityTimeout(nullptr, &two);
  ASSERT_EQ(1, open());
  ASSERT_EQ(2, open());
  // Three bytes left in A's command buffer, to show below that a takeover flushes them.
  ASSERT_EQ(3, vlcommWriteCmd(&linkA, "*ID", 3));
  platform_clock_advance(1000000000ull);
  // At 1.0 s B is touched through vl_vxi_link_get, which restarts its idle time; A was last used
  // when opened at 0 s.
  vl_vxi_link_get(2);  // B is used, A stays idle
  platform_clock_advance(900000000ull);
  // At 1.9 s A has been idle 1.9 s and B 0.9 s, both under the 2 s time-out.
  EXPECT_EQ(-1, open()) << "nobody idle for 2 s yet";
  platform_clock_advance(200000000ull);
  // At 2.1 s A has been idle 2.1 s, so it is taken over under the next id, 3, while B (idle 1.1 s)
  // keeps id 2.
  EXPECT_EQ(3, open());
  EXPECT_EQ(nullptr, vl_vxi_link_get(1));
  EXPECT_EQ(&linkA, vl_vxi_link_get(3));
  EXPECT_EQ(&linkB, vl_vxi_link_get(2));
  EXPECT_EQ(0, cmdFill(&linkA)) << "the old client's bytes must not reach the new one";
}

TEST_F(VxiSlots, IdsWrapAfter100000AndSkipBothLiveIds) {
  // nextId is written directly to reach the wrap; ids run up to 100000 and then start again from
  // 1.
  vxilink.nextId = 99999;
  EXPECT_EQ(99999, open());
  EXPECT_EQ(100000, open());
  vl_vxi_link_close(99999);
  // After 100000 the count wraps to 1, which goes to A, the only free slot.
  EXPECT_EQ(1, open());
  // A now holds 1 and B 100000; hand out 100000's successor around B.
  vl_vxi_link_close(100000);
  vxilink.nextId = 100000;
  EXPECT_EQ(100000, open());  // B again
  vl_vxi_link_close(1);
  EXPECT_EQ(2, open()) << "1 was just freed, but the advance from 100000 must not stop on a live id";
  vl_vxi_link_close(2);
  vxilink.nextId = 99999;
  // The last case: from 99999 the next candidate is 100000, which B still holds, so the id after
  // it, 1, is handed out.
  EXPECT_EQ(99999, open());  // A; B still holds 100000
  vl_vxi_link_close(99999);
  EXPECT_EQ(1, open()) << "the advance skips B's 100000";
  EXPECT_EQ(&linkB, vl_vxi_link_get(100000));
}

TEST_F(VxiSlots, TimeOutCallbacks) {
  EXPECT_EQ(1, vl_vxi_isInactivityTimeoutInfinite(nullptr));
  const struct {
    double set;
    double get;
  } cases[] = {{2.5, 2.5}, {0.0, 0.0}, {1e6, 1e6}, {0.0019, 0.001}, {-3.0, 0.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(0, vl_vxi_setInactivityTimeout(nullptr, &c.set));
    EXPECT_DOUBLE_EQ(c.get, *vl_vxi_getInactivityTimeout(nullptr)) << c.set;
    EXPECT_EQ(0, vl_vxi_isInactivityTimeoutInfinite(nullptr)) << c.set;
  }
  double huge = 1e12;
  vl_vxi_setInactivityTimeout(nullptr, &huge);
  // Even 1e12 s is stored as a finite time-out; only vl_vxi_setInactivityTimeoutInfinite makes it
  // infinite again.
  EXPECT_EQ(0, vl_vxi_isInactivityTimeoutInfinite(nullptr)) << "a large value is not \"infinite\"";
  vl_vxi_setInactivityTimeoutInfinite(nullptr);
  EXPECT_EQ(1, vl_vxi_isInactivityTimeoutInfinite(nullptr));
  // The allowed range reported is 0 to 1e6 seconds.
  EXPECT_DOUBLE_EQ(0.0, *vl_vxi_getInactivityTimeoutMin(nullptr));
  EXPECT_DOUBLE_EQ(1e6, *vl_vxi_getInactivityTimeoutMax(nullptr));
}

// A TCP listener on loopback; its port.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding port 0 lets the kernel pick a free port, which getsockname reads back; the backlog
    // lets connections complete without an accept.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

TEST_F(VxiSlots, InterruptChannelChecksThenConnectsOnce) {
  Listener l;
  const uint32_t lo = INADDR_LOOPBACK;
  const uint16_t p = static_cast<uint16_t>(l.port);
  // Each call is refused with a wrong value: program family 2, the core program instead of
  // DEVICE_INTR, and version 2.
  EXPECT_EQ(VXI_ERR_NOT_SUPPORTED, vl_device_intr_clnt_create(lo, p, DEVICE_INTR, 1, 2));
  EXPECT_EQ(VXI_ERR_NOT_SUPPORTED, vl_device_intr_clnt_create(lo, p, DEVICE_CORE, 1, DEVICE_TCP));
  EXPECT_EQ(VXI_ERR_NOT_SUPPORTED, vl_device_intr_clnt_create(lo, p, DEVICE_INTR, 2, DEVICE_TCP));
  // Destroying with no channel in place answers NO_CHANNEL.
  EXPECT_EQ(VXI_ERR_NO_CHANNEL, vl_device_intr_clnt_destroy());
  EXPECT_EQ(VXI_ERR_NONE, vl_device_intr_clnt_create(lo, p, DEVICE_INTR, 1, DEVICE_TCP));
  EXPECT_NE(nullptr, vl_vxi_link_getIntrChanClient());
  // While one channel exists a second create is refused as already established; after the destroy
  // the client pointer is null again.
  EXPECT_EQ(VXI_ERR_CHANNEL_ESTABLISHED, vl_device_intr_clnt_create(lo, p, DEVICE_INTR, 1, DEVICE_TCP));
  EXPECT_EQ(VXI_ERR_NONE, vl_device_intr_clnt_destroy());
  EXPECT_EQ(nullptr, vl_vxi_link_getIntrChanClient());
  // The UDP family is accepted as well and can then be destroyed.
  EXPECT_EQ(VXI_ERR_NONE, vl_device_intr_clnt_create(lo, p, DEVICE_INTR, 1, DEVICE_UDP));
  EXPECT_EQ(VXI_ERR_NONE, vl_device_intr_clnt_destroy());
}

TEST_F(VxiSlots, InterruptChannelToAClosedPortFails) {
  int port;
  {
    Listener l;
    port = l.port;
  }
  // The listener was closed when its block ended, so nothing listens on that port and the connect
  // fails with NO_CHANNEL; port 0 fails the same way.
  EXPECT_EQ(VXI_ERR_NO_CHANNEL,
            vl_device_intr_clnt_create(INADDR_LOOPBACK, static_cast<uint16_t>(port), DEVICE_INTR, 1, DEVICE_TCP));
  EXPECT_EQ(VXI_ERR_NO_CHANNEL, vl_device_intr_clnt_create(INADDR_LOOPBACK, 0, DEVICE_INTR, 1, DEVICE_TCP));
  // A failed create leaves no client behind.
  EXPECT_EQ(nullptr, vl_vxi_link_getIntrChanClient());
}

// ---- Over RPC ---------------------------------------------------------------------

bool_t xdrNothing(XDR*, int*) { return TRUE; }

// An RPC client of one program on a loopback port.
class Rpc {
 public:
  Rpc(int port, unsigned long prog) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int s = RPC_ANYSOCK;
    // The port is given, so clnttcp_create connects to it directly, version 1, with default buffer
    // sizes; on failure client_ stays null and ok() is false.
    client_ = clnttcp_create(&a, prog, 1, &s, 0, 0);
  }
  ~Rpc() { drop(); }
  // Nulling client_ after destroying it keeps the destructor from destroying it a second time.
  void drop() {
    if (client_) clnt_destroy(client_);
    client_ = nullptr;
  }
  bool ok() const { return client_ != nullptr; }

  template <class A, class R>
  clnt_stat call(unsigned long proc, bool_t (*xa)(XDR*, A*), A* a, bool_t (*xr)(XDR*, R*), R* r) {
    // Each call waits up to 10 s for its reply.
    timeval tv{10, 0};
    return clnt_call(client_, proc, reinterpret_cast<xdrproc_t>(xa), reinterpret_cast<char*>(a),
                     reinterpret_cast<xdrproc_t>(xr), reinterpret_cast<char*>(r), tv);
  }

  // Error code and link id (-1 on an RPC failure).
  Create_LinkResp createLink(const char* name) {
    Create_LinkParms p{};
    p.device = const_cast<char*>(name);
    Create_LinkResp r{};
    // error starts at -1 and is set to -1 again on an RPC failure, so callers see -1 for a call
    // that got no reply.
    r.error = -1;
    if (call(VXI_PROC_CREATE_LINK, xdr_Create_LinkParms, &p, xdr_Create_LinkResp, &r) != RPC_SUCCESS) r.error = -1;
    return r;
  }
  Device_WriteResp write(int lid, const std::string& text, bool end) {
    Device_WriteParms p{};
    p.lid = lid;
    p.flags = end ? VXI_FLAG_END : 0;
    p.data.data_len = static_cast<u_int>(text.size());
    // The request points at the string's own bytes, which stay valid for the whole call.
    p.data.data_val = const_cast<char*>(text.data());
    Device_WriteResp r{};
    r.error = -1;
    if (call(VXI_PROC_DEVICE_WRITE, xdr_Device_WriteParms, &p, xdr_Device_WriteResp, &r) != RPC_SUCCESS) r.error = -1;
    return r;
  }
  struct Read {
    int error = -1;
    int reason = -1;
    std::string data;
  };
  Read read(int lid, unsigned size = 1024) {
    Device_ReadParms p{};
    p.lid = lid;
    p.requestSize = size;
    Device_ReadResp r{};
    Read out;
    // On an RPC failure, error and reason both stay -1 and the data is empty.
    if (call(VXI_PROC_DEVICE_READ, xdr_Device_ReadParms, &p, xdr_Device_ReadResp, &r) != RPC_SUCCESS) return out;
    out.error = r.error;
    out.reason = r.reason;
    out.data.assign(r.data.data_val, r.data.data_len);
    // The reply is copied into a std::string first, then clnt_freeres releases what XDR allocated
    // for it.
    clnt_freeres(client_, reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char*>(&r));
    return out;
  }
  // Reads until END; the reads' reasons in order.
  std::string readAll(int lid, unsigned size, std::string* reasons = nullptr) {
    std::string all;
    // Stops at the first error, at a read whose reason has the END bit, or after 200 reads, so a
    // server that never sends END cannot keep the loop going.
    for (int i = 0; i < 200; ++i) {
      Read r = read(lid, size);
      if (r.error != 0) break;
      all += r.data;
      if (reasons) *reasons += std::to_string(r.reason);
      if (r.reason & VXI_REASON_END) break;
    }
    return all;
  }
  int generic(unsigned long proc, int lid) {
    Device_GenericParms p{};
    p.lid = lid;
    Device_Error r{-1};
    return call(proc, xdr_Device_GenericParms, &p, xdr_Device_Error, &r) == RPC_SUCCESS ? r.error : -1;
  }
  int linkCall(unsigned long proc, int lid) {
    // The link procedures take the bare link id as their argument.
    Device_Link l = lid;
    Device_Error r{-1};
    return call(proc, xdr_Device_Link, &l, xdr_Device_Error, &r) == RPC_SUCCESS ? r.error : -1;
  }
  int destroyLink(int lid) { return linkCall(VXI_PROC_DESTROY_LINK, lid); }

 private:
  CLIENT* client_ = nullptr;
};

class VxiServer : public RootTest {
 protected:
  ScpiLink head{}, linkA{}, linkB{};
  std::thread executorThread;
  std::atomic<bool> stop{false};
  int corePort = 0;
  int abortPort = 0;
  // Read by SetUp for link B's answer size; VxiServerSmallAnswer changes it before calling the
  // base SetUp.
  int answerSizeB = 1024;
  bool serving = false;

  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // as the daemon's blocked signals do
    setenv("TAVO_VXI_CORE_PORT", "0", 1);
    setenv("TAVO_VXI_ABORT_PORT", "0", 1);
    setenv("TAVO_VXI_PORTMAP", "0", 1);
    scpi_link_initAll(&head);
    ASSERT_EQ(0, scpi_link_init(&head, &linkA, 1024, 1024, "VXI-11 Channel A"));
    ASSERT_EQ(0, scpi_link_init(&head, &linkB, 1024, answerSizeB, "VXI-11 Channel B"));
    vl_vxi_link_init(&linkA, &linkB);
    ASSERT_EQ(0, vl_device_core_svc_init());
    ASSERT_EQ(0, vl_device_async_svc_init());
    // Both ports are read back from the running services; the core port must be set and differ
    // from the abort port.
    corePort = vl_vxi_corePort();
    abortPort = vl_vxi_abortPort();
    ASSERT_NE(0, corePort);
    ASSERT_NE(corePort, abortPort);
    // The executor runs before the service thread starts, so requests are served from the first
    // RPC on.
    executorThread = std::thread([this] { executor(); });
    // The service thread ends with the test's process.
    std::thread([] { vl_vxi_link_serve(); }).detach();
    serving = true;
  }
  void TearDown() override {
    // The slot table belongs to the service thread, so it is asked over RPC:
    // once the gone clients' slots are free a probe gets both links, and
    // destroying them leaves the service thread no link to touch. That
    // destroy flushes each link under its buffer lock, taken here after the
    // replies, so what the service thread did to the links happened before.
    if (serving) {
      Rpc probe(corePort, DEVICE_CORE);
      std::vector<int> ids;
      EXPECT_TRUE(eventually([&] {
        const Create_LinkResp r = probe.createLink("inst0");
        if (r.error == 0) ids.push_back(r.lid);
        return ids.size() == 2;
      })) << "a slot of a client that has gone stays taken";
      for (int id : ids) EXPECT_EQ(0, probe.destroyLink(id));
    }
    // After the links are destroyed over RPC, stop is set and the thread is joined; the executor's
    // wait ends within 20 ms, so it sees stop within about one pass.
    stop = true;
    scpi_link_doHandle(nullptr);
    if (executorThread.joinable()) executorThread.join();
    for (ScpiLink* link : {&linkA, &linkB}) {
      pthread_mutex_lock(&link->bufferMutex);
      pthread_mutex_unlock(&link->bufferMutex);
      scpi_link_destroy(link);
    }
  }
  // The main loop's part for the two links, a pass on each request and
  // every 20 ms (a device clear is released by the next pass).
  void executor() {
    while (!stop) {
      pthread_mutex_lock(&vlcommDoMutex);
      timespec deadline{};
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      // The deadline is 20 ms ahead and carried into the seconds: tv_nsec 990000000 plus 20000000
      // gives 1010000000, so tv_sec goes up by one and tv_nsec becomes 10000000.
      deadline.tv_nsec += 20000000;
      if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
      }
      // Waits until vlcommDo is set; a wakeup with the flag still 0 waits again, and a timed-out
      // wait ends the loop, so a pass runs at least every 20 ms.
      while (!vlcommDo && pthread_cond_timedwait(&vlcommDoCond, &vlcommDoMutex, &deadline) == 0) {
      }
      // The flag is cleared before the pass, so a request that arrives during the pass sets it
      // again and brings on another pass.
      vlcommDo = 0;
      pthread_mutex_unlock(&vlcommDoMutex);
      // Both links run under the device access mutex, one after the other.
      pthread_mutex_lock(&deviceAccessMutex);
      scpi_execute_link(&linkA);
      scpi_execute_link(&linkB);
      pthread_mutex_unlock(&deviceAccessMutex);
    }
  }
};

TEST_F(VxiServer, CreateLinkByNameUpToTwoLinks) {
  Rpc c(corePort, DEVICE_CORE);
  ASSERT_TRUE(c.ok());
  // Only "inst0" names a device, in any case ("INST0" works); other names and the empty name are
  // not accessible.
  EXPECT_EQ(VXI_ERR_NOT_ACCESSIBLE, c.createLink("inst1").error);
  EXPECT_EQ(VXI_ERR_NOT_ACCESSIBLE, c.createLink("").error);
  Create_LinkResp a = c.createLink("inst0");
  EXPECT_EQ(0, a.error);
  EXPECT_EQ(1, a.lid);
  EXPECT_EQ(abortPort, a.abortPort);
  // The maximum receive size given to the client is 1024, the command size both links were set up
  // with.
  EXPECT_EQ(1024u, a.maxRecvSize);
  Create_LinkResp b = c.createLink("INST0");
  EXPECT_EQ(0, b.error);
  EXPECT_EQ(2, b.lid);
  // A third link is refused while both slots are taken; a destroyed id is invalid afterwards, and
  // its slot can be created again.
  EXPECT_EQ(VXI_ERR_OUT_OF_RESOURCES, c.createLink("inst0").error);
  EXPECT_EQ(0, c.destroyLink(a.lid));
  EXPECT_EQ(VXI_ERR_INVALID_LINK, c.destroyLink(a.lid));
  EXPECT_EQ(0, c.createLink("inst0").error);
}

TEST_F(VxiServer, EndFlagOrNewlineEndsTheMessage) {
  Rpc c(corePort, DEVICE_CORE);
  const int lid = c.createLink("inst0").lid;
  Device_WriteResp w = c.write(lid, "*IDN?", true);
  EXPECT_EQ(0, w.error);
  // The write reports how many bytes it took: all 5.
  EXPECT_EQ(5u, w.size);
  Rpc::Read r = c.read(lid);
  EXPECT_EQ(0, r.error);
  EXPECT_EQ("TAVO,1\n", r.data);
  EXPECT_EQ(VXI_REASON_END, r.reason);

  // A newline ends the message even without the END flag.
  EXPECT_EQ(0, c.write(lid, "*OPT?\n", false).error);
  EXPECT_EQ("OPT1\n", c.read(lid).data);

  // Without END or newline the message is incomplete: nothing to read yet.
  EXPECT_EQ(0, c.write(lid, "*OP", false).error);
  r = c.read(lid);
  EXPECT_EQ("", r.data);
  // A read with nothing to give returns no data but still has the END reason.
  EXPECT_EQ(VXI_REASON_END, r.reason);
  EXPECT_EQ(0, c.write(lid, "T?", true).error);
  EXPECT_EQ("OPT1\n", c.read(lid).data);

  // Two units in one message with END: one answer line.
  EXPECT_EQ(0, c.write(lid, "*IDN?;*OPT?", true).error);
  EXPECT_EQ("TAVO,1;OPT1\n", c.read(lid).data);
}

TEST_F(VxiServer, ReadInPiecesReportsRequestCountThenEnd) {
  Rpc c(corePort, DEVICE_CORE);
  const int lid = c.createLink("inst0").lid;
  ASSERT_EQ(0, c.write(lid, "LONG?\n", false).error);
  std::string reasons;
  EXPECT_EQ(letters(100) + "\n", c.readAll(lid, 25, &reasons));
  // 101 bytes in reads of 25: four full reads, then one byte with END.
  EXPECT_EQ("11114", reasons);
  Rpc::Read r = c.read(lid, 10);
  EXPECT_EQ("", r.data) << "nothing pending";
  EXPECT_EQ(VXI_REASON_END, r.reason);
}

TEST_F(VxiServer, UnknownLinkIdsAreRefused) {
  Rpc c(corePort, DEVICE_CORE);
  // Id 7 was never handed out, so every procedure refuses it, and a destroyed id is refused the
  // same way.
  EXPECT_EQ(VXI_ERR_INVALID_LINK, c.write(7, "*IDN?\n", true).error);
  EXPECT_EQ(VXI_ERR_INVALID_LINK, c.read(7).error);
  EXPECT_EQ(VXI_ERR_INVALID_LINK, c.destroyLink(7));
  EXPECT_EQ(VXI_ERR_INVALID_LINK, c.generic(VXI_PROC_DEVICE_CLEAR, 7));
  const int lid = c.createLink("inst0").lid;
  EXPECT_EQ(0, c.destroyLink(lid));
  EXPECT_EQ(VXI_ERR_INVALID_LINK, c.write(lid, "*IDN?\n", true).error);
}

TEST_F(VxiServer, TwoLinksKeepTheirAnswersApart) {
  Rpc one(corePort, DEVICE_CORE), two(corePort, DEVICE_CORE);
  const int a = one.createLink("inst0").lid;
  const int b = two.createLink("inst0").lid;
  ASSERT_NE(a, b);
  ASSERT_EQ(0, one.write(a, "*IDN?\n", false).error);
  ASSERT_EQ(0, two.write(b, "*OPT?\n", false).error);
  // B is read before A to show that each link keeps its own answer; A has nothing more after its
  // one answer.
  EXPECT_EQ("OPT1\n", two.read(b).data);
  EXPECT_EQ("TAVO,1\n", one.read(a).data);
  EXPECT_EQ("", one.read(a).data);
}

TEST_F(VxiServer, NoEffectProceduresAnswerNoErrorAndDocmdIsNotSupported) {
  Rpc c(corePort, DEVICE_CORE);
  const int lid = c.createLink("inst0").lid;
  // Trigger, remote and local take a link id and return no error.
  for (unsigned long proc : {VXI_PROC_DEVICE_TRIGGER, VXI_PROC_DEVICE_REMOTE, VXI_PROC_DEVICE_LOCAL}) {
    EXPECT_EQ(0, c.generic(proc, lid)) << proc;
  }
  EXPECT_EQ(0, c.linkCall(VXI_PROC_DEVICE_UNLOCK, lid));
  Device_LockParms lock{lid, 0, 0};
  Device_Error e{-1};
  EXPECT_EQ(RPC_SUCCESS, c.call(VXI_PROC_DEVICE_LOCK, xdr_Device_LockParms, &lock, xdr_Device_Error, &e));
  EXPECT_EQ(0, e.error);
  Device_EnableSrqParms srq{};
  srq.lid = lid;
  srq.enable = 1;
  char handle[] = "h";
  srq.handle.handle_len = 1;
  srq.handle.handle_val = handle;
  e.error = -1;
  EXPECT_EQ(RPC_SUCCESS, c.call(VXI_PROC_DEVICE_ENABLE_SRQ, xdr_Device_EnableSrqParms, &srq, xdr_Device_Error, &e));
  EXPECT_EQ(0, e.error);
  // stb starts at -1 and 0xff, so the zeros checked below must have come from the server.
  Device_ReadStbResp stb{-1, 0xff};
  Device_GenericParms g{lid, 0, 0, 0};
  EXPECT_EQ(RPC_SUCCESS, c.call(VXI_PROC_DEVICE_READSTB, xdr_Device_GenericParms, &g, xdr_Device_ReadStbResp, &stb));
  EXPECT_EQ(0, stb.error);
  EXPECT_EQ(0, stb.stb);
  Device_DocmdParms cmd{};
  cmd.lid = lid;
  Device_DocmdResp dr{};
  dr.error = -1;
  EXPECT_EQ(RPC_SUCCESS, c.call(VXI_PROC_DEVICE_DOCMD, xdr_Device_DocmdParms, &cmd, xdr_Device_DocmdResp, &dr));
  EXPECT_EQ(VXI_ERR_NOT_SUPPORTED, dr.error);
  int nothing = 0;
  // Procedure 21 is not served by the core program, so the RPC layer answers PROCUNAVAIL.
  EXPECT_EQ(RPC_PROCUNAVAIL, c.call(21, xdr_Device_Link, &nothing, xdr_Device_Error, &e));
}

TEST_F(VxiServer, ClearDropsPendingAnswersAndBytes) {
  Rpc c(corePort, DEVICE_CORE);
  const int lid = c.createLink("inst0").lid;
  // One whole message plus the start of a second; the clear drops both the pending "*IDN?" answer
  // and the three bytes.
  ASSERT_EQ(0, c.write(lid, "*IDN?\n*ID", false).error);
  EXPECT_EQ(0, c.generic(VXI_PROC_DEVICE_CLEAR, lid));
  EXPECT_EQ("", c.read(lid).data);
  EXPECT_EQ(0, c.write(lid, "N?", true).error);
  EXPECT_EQ("", c.read(lid).data) << "\"*ID\" was cleared, so \"N?\" alone runs";
}

TEST_F(VxiServer, AbortChannelAnswers) {
  Rpc core(corePort, DEVICE_CORE);
  const int lid = core.createLink("inst0").lid;
  Rpc abort(abortPort, DEVICE_ASYNC);
  ASSERT_TRUE(abort.ok());
  int none = 0;
  // The null procedure of the abort program answers, with no arguments and no result.
  EXPECT_EQ(RPC_SUCCESS, abort.call(NULLPROC, xdrNothing, &none,
                                    xdrNothing, &none));
  EXPECT_EQ(0, abort.linkCall(VXI_PROC_DEVICE_ABORT, lid));
  Device_Error e{-1};
  // Procedure 2 is not served by the abort program.
  EXPECT_EQ(RPC_PROCUNAVAIL, abort.call(2, xdr_Device_Link, &none, xdr_Device_Error, &e));
  // The core link goes on.
  ASSERT_EQ(0, core.write(lid, "*OPT?\n", false).error);
  EXPECT_EQ("OPT1\n", core.read(lid).data);
}

TEST_F(VxiServer, ClosedConnectionFreesItsLinksAndTheirBytes) {
  {
    Rpc gone(corePort, DEVICE_CORE);
    ASSERT_EQ(0, gone.createLink("inst0").error);
    const int b = gone.createLink("inst0").lid;
    ASSERT_EQ(0, gone.write(b, "*ID", false).error);
    ASSERT_EQ(VXI_ERR_OUT_OF_RESOURCES, gone.createLink("inst0").error);
  }
  Rpc next(corePort, DEVICE_CORE);
  int lid = -1;
  // The server may notice the closed connection a little later, so creating is retried until a
  // slot is free.
  ASSERT_TRUE(eventually([&] {
    Create_LinkResp r = next.createLink("inst0");
    lid = r.lid;
    return r.error == 0;
  }));
  ASSERT_EQ(0, next.createLink("inst0").error) << "both slots of the dropped client are free";
  // B's leftover bytes were flushed, so "N?" is not joined to "*ID" and gives no answer.
  EXPECT_EQ(0, cmdFill(&linkB));
  EXPECT_EQ(0, next.write(lid, "N?", true).error);
  EXPECT_EQ("", next.read(lid).data);
}

TEST_F(VxiServer, InterruptChannelGoesBackToTheCaller) {
  Listener l;
  Rpc c(corePort, DEVICE_CORE);
  Device_RemoteFunc f{};
  f.hostAddr = 0x0a000001;  // 10.0.0.1: another host than the caller's
  f.hostPort = static_cast<uint16_t>(l.port);
  f.progNum = DEVICE_INTR;
  f.progVers = 1;
  f.progFamily = DEVICE_TCP;
  Device_Error e{-1};
  ASSERT_EQ(RPC_SUCCESS, c.call(VXI_PROC_CREATE_INTR_CHAN, xdr_Device_RemoteFunc, &f, xdr_Device_Error, &e));
  EXPECT_EQ(0, e.error);
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  // The accept blocks until the server's channel connects to the listener.
  const int accepted = accept(l.fd, reinterpret_cast<sockaddr*>(&peer), &len);
  EXPECT_GE(accepted, 0) << "the channel connects to the caller's own address";
  if (accepted >= 0) close(accepted);
  ASSERT_EQ(RPC_SUCCESS, c.call(VXI_PROC_CREATE_INTR_CHAN, xdr_Device_RemoteFunc, &f, xdr_Device_Error, &e));
  EXPECT_EQ(VXI_ERR_CHANNEL_ESTABLISHED, e.error);
  int none = 0;
  ASSERT_EQ(RPC_SUCCESS, c.call(VXI_PROC_DESTROY_INTR_CHAN, xdrNothing,
                                &none, xdr_Device_Error, &e));
  EXPECT_EQ(0, e.error);
  // The second destroy finds no channel and answers NO_CHANNEL.
  ASSERT_EQ(RPC_SUCCESS, c.call(VXI_PROC_DESTROY_INTR_CHAN, xdrNothing,
                                &none, xdr_Device_Error, &e));
  EXPECT_EQ(VXI_ERR_NO_CHANNEL, e.error);
}

// Link B with a small answer buffer, so that an unread answer fills it.
class VxiServerSmallAnswer : public VxiServer {
 protected:
  void SetUp() override {
    // Link B is built with a 40-byte answer buffer, which one 101-byte LONG? answer cannot fit.
    answerSizeB = 40;
    VxiServer::SetUp();
  }
};

TEST_F(VxiServerSmallAnswer, WriteThatCannotGoOnEndsInsteadOfBlockingTheServer) {
  Rpc c(corePort, DEVICE_CORE);
  // The first link gets id 1 on A, so the second goes to B.
  ASSERT_EQ(1, c.createLink("inst0").lid);
  const int lid = c.createLink("inst0").lid;  // link B
  ASSERT_EQ(0, c.write(lid, "LONG?\n", false).error);
  // The carried rest of the answer holds the link until it is read.
  Device_WriteResp w = c.write(lid, std::string(3000, 'x'), false);
  // The write is ended with an I/O time-out while the unread answer holds B, and it reports that
  // it took fewer than the 3000 bytes.
  EXPECT_EQ(VXI_ERR_IO_TIMEOUT, w.error);
  EXPECT_LT(w.size, 3000u);
  // The pending answer still comes out whole (its length: the carried rest
  // is the executor's business).
  const std::string answer = c.readAll(lid, 1024);
  // The whole 101 bytes still come out across the reads; the first 38 match the letters.
  EXPECT_EQ(101u, answer.size());
  EXPECT_EQ(letters(38), answer.substr(0, 38));
  EXPECT_EQ(0, c.write(1, "*OPT?\n", false).error) << "the server still serves link A";
  EXPECT_EQ("OPT1\n", c.read(1).data);
}

}  // namespace
