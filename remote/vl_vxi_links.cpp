/*
 * Serves VXI-11 over ONC RPC: a core program and an abort program, each on its own TCP socket and
 * registered with the port mapper unless that is turned off, with one thread that polls the
 * library's descriptors and dispatches procedures. Two link slots, A and B, tie link ids to the
 * engine's ScpiLink objects. Writes move bytes into a link's command buffer and let the executor
 * run; reads take its answers. A slot is freed by destroy_link, by its client's transport
 * vanishing, or by a new client taking over one idle longer than the inactivity time-out.
 * vl_vxi_link_init must run before vl_vxi_link_run.
 */
#include "remote/vl_vxi_links.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <rpc/pmap_clnt.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/printd.h"
#include "platform/pthread_guard.h"
#include "remote/scpi_exec_blockdata.h"
#include "remote/scpi_handoff.h"
#include "remote/scpi_link.h"
#include "remote/vlsocket.h"
#include "foundation/vlstuff.h"
#include "foundation/vlstuff_util.h"

// Shared state of both slots, the next link id, the interrupt-channel client and the time-out. The
// service thread touches all of it; the executor also writes the time-out.
VxiLinkSlots vxilink;

namespace {

// Ports asked for, replaced by the bound ports once the sockets are open, so port 0 ends up as the
// port the system chose.
int corePort = VXI_CORE_PORT;
int abortPort = VXI_ABORT_PORT;

// Only a whole decimal number from 0 to 65535 counts: "4000" gives 4000, while "4000x", "70000" or
// an empty value give fallback.
int envPort(const char* name, int fallback) {
  const char* env = std::getenv(name);
  if (env && *env) {
    char* end = nullptr;
    const long p = std::strtol(env, &end, 10);
    if (*end == '\0' && p >= 0 && p <= 65535) return static_cast<int>(p);
  }
  return fallback;
}

// Unset, or any value other than exactly "0", keeps the port mapper.
bool usePortmap() {
  const char* env = std::getenv("TAVO_VXI_PORTMAP");
  return !(env && std::strcmp(env, "0") == 0);
}

// The time-out is written by the executor's leaf callbacks: plain word
// accesses, kept atomic so that neither side sees a torn value.
unsigned loadTimeout() { return __atomic_load_n(&vxilink.timeout, __ATOMIC_RELAXED); }
void storeTimeout(unsigned ms) { __atomic_store_n(&vxilink.timeout, ms, __ATOMIC_RELAXED); }

// The clock is cut to 32 bits; only differences of it are used.
unsigned nowMs() { return static_cast<unsigned>(vl_abstime_ms()); }

VxiLinkSlot* slotOf(int id) {
  // Free slots hold -1, so a negative id would otherwise match them.
  if (id < 0) return nullptr;
  if (vxilink.a.id == id) return &vxilink.a;
  if (vxilink.b.id == id) return &vxilink.b;
  return nullptr;
}

// Drops what a link holds for a client that is gone, so that the next one
// starts clean: unexecuted bytes, unread answers, a running block transfer.
void flushLink(ScpiLink* link) {
  // Without a link or its command buffer there is nothing to drop.
  if (!link || !link->cmdBuf) return;
  openSynchronousDeviceAccess();
  // At most one block transfer is cancelled: a running receive is checked before a send.
  if (link->rxBlock.flags & BD_FLAG_ACTIVE) {
    scpi_exec_cancelBlockDataReceive(&link->rxBlock);
  } else if (link->txBlock.flags & BD_FLAG_ACTIVE) {
    scpi_exec_cancelBlockDataSend(&link->txBlock);
  }
  {
    PthreadGuard lock(&link->bufferMutex);
    scpi_link_flush(link);
  }
  closeSynchronousDeviceAccess();
}

void freeSlot(VxiLinkSlot* s) {
  // An id of -1 frees the slot for vl_vxi_link_open; an xprtFd of -1 keeps
  // vl_vxi_link_checkTransports from looking at it.
  s->id = -1;
  s->xprtFd = -1;
  std::memset(&s->peer, 0, sizeof s->peer);
  flushLink(s->link);
}

bool peerOf(int fd, sockaddr_in* peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // Only IPv4 peers count; anything else leaves peer untouched and gives false.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0 || ss.ss_family != AF_INET) return false;
  std::memcpy(peer, &ss, sizeof *peer);
  return true;
}

bool transportAlive(const VxiLinkSlot& s) {
  bool registered = false;
  // A descriptor the library has dropped is no longer in svc_pollfd.
  for (int i = 0; i < svc_max_pollfd; ++i) {
    if (svc_pollfd[i].fd == s.xprtFd) registered = true;
  }
  sockaddr_in peer{};
  // A descriptor reused by another client is caught by comparing the peer's address and port with
  // those recorded at create_link.
  return registered && peerOf(s.xprtFd, &peer) && peer.sin_addr.s_addr == s.peer.sin_addr.s_addr &&
         peer.sin_port == s.peer.sin_port;
}

// Ids run from 1 up to VXI_LINK_ID_MAX and then start again at 1; any id at or above the maximum
// gives 1.
int advanceId(int id) { return id > VXI_LINK_ID_MAX - 1 ? 1 : id + 1; }

// A stream socket bound to any address on port; the bound port is read back.
int openSocket(int* port, const char* socketText, const char* bindText) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    printd(socketText, errno);
    return -1;
  }
  int one = 1;
  // Lets the port be bound again at once while old connections on it linger.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(*port));
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    printd(bindText, errno);
    close(s);
    return -1;
  }
  // The library listens only on sockets it binds itself.
  listen(s, SOMAXCONN);
  socklen_t len = sizeof a;
  // With port 0 asked for, the kernel's choice is read back; a failing getsockname leaves *port as
  // asked.
  if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) *port = ntohs(a.sin_port);
  return s;
}

// Log lines of one program's start-up, one pair per failure: one line for stderr and one for
// printd.
struct SvcTexts {
  const char* socket;
  const char* bind;
  const char* createStderr;
  const char* create;
  const char* registerStderr;
  const char* registerFailed;
};

// The listening sockets of the two programs, -1 while not open.
int listenFds[2] = {-1, -1};

int svcInit(int* port, unsigned long prog, unsigned long vers, void (*dispatch)(svc_req*, SVCXPRT*),
            const SvcTexts& t) {
  int s = openSocket(port, t.socket, t.bind);
  if (s < 0) return -1;
  // Index 0 holds the core program's socket and index 1 the abort program's;
  // transportsMayHaveChanged watches both.
  listenFds[prog == DEVICE_CORE ? 0 : 1] = s;
  const bool portmap = usePortmap();
  // Drops a mapping left from an earlier run before registering anew.
  if (portmap) pmap_unset(prog, vers);
  // Buffer sizes of 0 leave the library's defaults.
  SVCXPRT* transp = svctcp_create(s, 0, 0);
  if (!transp) {
    std::fputs(t.createStderr, stderr);
    printd("%s", t.create);
    // vl_vxi_error ends the thread, so no path goes on with a null transport.
    vl_vxi_error();
  }
  // Protocol 0 keeps the registration out of the port mapper.
  if (!svc_register(transp, prog, vers, dispatch, portmap ? IPPROTO_TCP : 0)) {
    std::fputs(t.registerStderr, stderr);
    printd("%s", t.registerFailed);
    vl_vxi_error();
  }
  return 0;
}

}  // namespace

namespace {

// A transport ends or begins only in a round that changed the registered
// descriptors, or that accepted a connection (which may have taken over the
// descriptor of one that ended in the same round).
bool transportsMayHaveChanged(const std::vector<pollfd>& polled) {
  // A different count of descriptors means one was added or removed.
  if (polled.size() != static_cast<size_t>(svc_max_pollfd)) return true;
  for (size_t i = 0; i < polled.size(); ++i) {
    if (polled[i].fd != svc_pollfd[i].fd) return true;
    // Activity on a listening socket means a connection was accepted in this round.
    if (polled[i].revents != 0 && (polled[i].fd == listenFds[0] || polled[i].fd == listenFds[1])) return true;
  }
  return false;
}

}  // namespace

// The library's service loop, plus a look at the links' transports after a
// round that may have changed them, so that a client that vanished frees its
// slot.
void vl_vxi_link_serve(void) {
  std::vector<pollfd> fds;
  for (;;) {
    // Polls a copy, since serving requests may change svc_pollfd while the revents are still being
    // read.
    fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd);
    // Waits without a time-out. A signal restarts the wait; any other error ends the loop, and
    // with it vl_vxi_link_run.
    const int n = poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // n is the count of ready descriptors, which the library uses to stop scanning.
    if (n > 0) svc_getreq_poll(fds.data(), n);
    if (transportsMayHaveChanged(fds)) vl_vxi_link_checkTransports();
  }
}

namespace {

// Connect with a bounded wait, so that a silent peer cannot stall the thread.
int connectBounded(const sockaddr_in& to, int ms) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  int r = connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // A connect that has not finished at once gets up to ms milliseconds to become writable, and
  // then counts only when SO_ERROR reports no error.
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (poll(&p, 1, ms) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) r = 0;
  }
  if (r != 0) {
    close(s);
    return -1;
  }
  // Back to blocking mode for the RPC client that takes the socket over.
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
  return s;
}

// Generic dispatch of one procedure: decode into a zeroed record, call, reply
// unless the procedure has no result, free.
template <class A, class R>
void serve(svc_req* rqstp, SVCXPRT* transp, bool_t (*xargs)(XDR*, A*), bool_t (*xres)(XDR*, R*),
           R* (*proc)(A*, svc_req*)) {
  A argument;
  // Zeroed so that decoding allocates every pointer member itself, and svc_freeargs releases only
  // what decoding allocated.
  std::memset(&argument, 0, sizeof argument);
  const auto xa = reinterpret_cast<xdrproc_t>(xargs);
  if (!svc_getargs(transp, xa, reinterpret_cast<char*>(&argument))) {
    svcerr_decode(transp);
    return;
  }
  R* result = proc(&argument, rqstp);
  // A null result sends no reply; a reply that cannot be sent is answered with a system error.
  if (result && !svc_sendreply(transp, reinterpret_cast<xdrproc_t>(xres), reinterpret_cast<char*>(result))) {
    svcerr_systemerr(transp);
  }
  if (!svc_freeargs(transp, xa, reinterpret_cast<char*>(&argument))) {
    std::fputs("unable to free arguments", stderr);
    vl_vxi_error();
  }
}

// Encodes and decodes nothing: the empty reply of NULLPROC and the absent arguments of
// DESTROY_INTR_CHAN.
bool_t xdrNone(XDR*, char*) { return TRUE; }

Device_Error* noEffect(const char* text) {
  // One static result serves all these procedures; serve encodes it before the loop takes the next
  // request.
  static Device_Error result;
  printd("%s", text);
  result.error = VXI_ERR_NONE;
  return &result;
}

}  // namespace

// ---- Start-up and the thread -------------------------------------------------

void vl_vxi_link_init(ScpiLink* linkA, ScpiLink* linkB) {
  // Both ids at -1 mark both slots free, and ids start at 1. With an infinite time-out no client
  // takes over a busy slot until a time-out is set.
  std::memset(&vxilink, 0, sizeof vxilink);
  vxilink.a.link = linkA;
  vxilink.a.id = -1;
  vxilink.a.xprtFd = -1;
  vxilink.b.link = linkB;
  vxilink.b.id = -1;
  vxilink.b.xprtFd = -1;
  vxilink.nextId = 1;
  vxilink.intrClient = nullptr;
  vxilink.timeout = VXI_TIMEOUT_INFINITE;
}

// Ends only the calling thread, so VXI-11 stops while the rest of the program runs on; the call
// does not return.
void vl_vxi_error(void) {
  printd("Fatal error in VXI-11 link, shutting down VXI-11\n");
  pthread_exit(nullptr);
}

int vl_device_core_svc_init(void) {
  // The environment can move the core port; the result is what vl_vxi_corePort later reports.
  corePort = envPort("TAVO_VXI_CORE_PORT", VXI_CORE_PORT);
  return svcInit(&corePort, DEVICE_CORE, DEVICE_CORE_VERSION, device_core_1,
                 {"device_core_open() (VXI-11): error opening socket (%d)\n",
                  "device_core_open() (VXI-11): error in bind() (%d)\n",
                  "vl_device_core_svc_init(): cannot create tcp service.",
                  "vl_device_core_svc(): cannot create tcp service\n",
                  "vl_device_core_svc_init(): unable to register (DEVICE_CORE, DEVICE_CORE_VERSION, tcp).",
                  "vl_device_core_svc(): unable to register\n"});
}

int vl_device_async_svc_init(void) {
  abortPort = envPort("TAVO_VXI_ABORT_PORT", VXI_ABORT_PORT);
  return svcInit(&abortPort, DEVICE_ASYNC, DEVICE_ASYNC_VERSION, device_async_1,
                 {"vl_device_async_svc() (VXI-11): error opening socket (%d)\n",
                  "vl_device_async_svc() (VXI-11): error in bind() (%d)\n",
                  "vl_device_async_svc_init(): cannot create tcp service.",
                  "vl_device_async_svc_init(): cannot create tcp service\n",
                  "vl_device_async_svc_init(): unable to register (DEVICE_CORE, DEVICE_CORE_VERSION, tcp).",
                  "vl_device_async_svc_init(): unable to register\n"});
}

int vl_vxi_corePort(void) { return corePort; }
int vl_vxi_abortPort(void) { return abortPort; }

void vl_vxi_link_run(void) {
  // Both programs are registered before the first request is served. vl_vxi_link_serve returns
  // only on a failing poll, which ends the thread below.
  vl_device_core_svc_init();
  vl_device_async_svc_init();
  vl_vxi_link_serve();
  printd("vl_vxi_link_run(): svc_run() returned\n");
  std::fputs("svc_run returned", stderr);
  vl_vxi_error();
}

// ---- Dispatchers -------------------------------------------------------------

void device_core_1(struct svc_req* rqstp, SVCXPRT* transp) {
  switch (rqstp->rq_proc) {
    case NULLPROC:
      svc_sendreply(transp, reinterpret_cast<xdrproc_t>(xdrNone), nullptr);
      return;
    case VXI_PROC_CREATE_LINK:
      return serve(rqstp, transp, xdr_Create_LinkParms, xdr_Create_LinkResp, create_link_1_svc);
    case VXI_PROC_DEVICE_WRITE:
      return serve(rqstp, transp, xdr_Device_WriteParms, xdr_Device_WriteResp, device_write_1_svc);
    case VXI_PROC_DEVICE_READ:
      return serve(rqstp, transp, xdr_Device_ReadParms, xdr_Device_ReadResp, device_read_1_svc);
    case VXI_PROC_DEVICE_READSTB:
      return serve(rqstp, transp, xdr_Device_GenericParms, xdr_Device_ReadStbResp, device_readstb_1_svc);
    case VXI_PROC_DEVICE_TRIGGER:
      return serve(rqstp, transp, xdr_Device_GenericParms, xdr_Device_Error, device_trigger_1_svc);
    case VXI_PROC_DEVICE_CLEAR:
      return serve(rqstp, transp, xdr_Device_GenericParms, xdr_Device_Error, device_clear_1_svc);
    case VXI_PROC_DEVICE_REMOTE:
      return serve(rqstp, transp, xdr_Device_GenericParms, xdr_Device_Error, device_remote_1_svc);
    case VXI_PROC_DEVICE_LOCAL:
      return serve(rqstp, transp, xdr_Device_GenericParms, xdr_Device_Error, device_local_1_svc);
    case VXI_PROC_DEVICE_LOCK:
      return serve(rqstp, transp, xdr_Device_LockParms, xdr_Device_Error, device_lock_1_svc);
    case VXI_PROC_DEVICE_UNLOCK:
      return serve(rqstp, transp, xdr_Device_Link, xdr_Device_Error, device_unlock_1_svc);
    case VXI_PROC_DEVICE_ENABLE_SRQ:
      return serve(rqstp, transp, xdr_Device_EnableSrqParms, xdr_Device_Error, device_enable_srq_1_svc);
    case VXI_PROC_DEVICE_DOCMD:
      return serve(rqstp, transp, xdr_Device_DocmdParms, xdr_Device_DocmdResp, device_docmd_1_svc);
    case VXI_PROC_DESTROY_LINK:
      return serve(rqstp, transp, xdr_Device_Link, xdr_Device_Error, destroy_link_1_svc);
    case VXI_PROC_CREATE_INTR_CHAN:
      return serve(rqstp, transp, xdr_Device_RemoteFunc, xdr_Device_Error, create_intr_chan_1_svc);
    case VXI_PROC_DESTROY_INTR_CHAN:
      // DESTROY_INTR_CHAN has no arguments: xdrNone decodes nothing, and the lambda adapts the
      // procedure to serve's signature.
      return serve(rqstp, transp, xdrNone, xdr_Device_Error,
                   +[](char*, svc_req* r) { return destroy_intr_chan_1_svc(nullptr, r); });
    default:
      svcerr_noproc(transp);
      return;
  }
}

void device_async_1(struct svc_req* rqstp, SVCXPRT* transp) {
  switch (rqstp->rq_proc) {
    case NULLPROC:
      svc_sendreply(transp, reinterpret_cast<xdrproc_t>(xdrNone), nullptr);
      return;
    case VXI_PROC_DEVICE_ABORT:
      return serve(rqstp, transp, xdr_Device_Link, xdr_Device_Error, device_abort_1_svc);
    default:
      svcerr_noproc(transp);
      return;
  }
}

// ---- Link slots ----------------------------------------------------------------

int vl_vxi_link_open(int* id) {
  const unsigned now = nowMs();
  VxiLinkSlot* slot = nullptr;
  // A free slot is taken first, A before B.
  if (vxilink.a.id < 0) {
    slot = &vxilink.a;
  } else if (vxilink.b.id < 0) {
    slot = &vxilink.b;
  } else {
    const unsigned timeout = loadTimeout();
    // With an infinite time-out, two busy slots refuse every new client.
    if (timeout == VXI_TIMEOUT_INFINITE) return 0;
    // Idle times as differences stay right across a wrap of the clock word.
    const unsigned idleA = now - vxilink.a.lastUse;
    const unsigned idleB = now - vxilink.b.lastUse;
    // With a time-out of 10000 ms, idle times of 15000 (A) and 12000 (B) take A; 12000 (A) and
    // 15000 (B) take B; 8000 and 9000 take neither.
    if (idleA >= timeout && idleA > idleB) {
      printd("vl_vxi_link_open(): reconnect on VXI link A (inactivity timeout)\n");
      slot = &vxilink.a;
    } else if (idleB >= timeout) {
      printd("vl_vxi_link_open(): reconnect on VXI link B (inactivity timeout)\n");
      slot = &vxilink.b;
    } else {
      return 0;
    }
    // The old client's unread data and running transfers are dropped before the slot is handed on.
    freeSlot(slot);
  }
  const int given = vxilink.nextId;
  slot->id = given;
  // xprtFd stays -1 until create_link_1_svc records the caller's transport.
  slot->xprtFd = -1;
  int next = advanceId(given);
  // Neither slot's id may be handed out again while it lives.
  while (next == vxilink.a.id || next == vxilink.b.id) next = advanceId(next);
  // If the next id wraps to 1 while slot B still holds 1, it becomes 2.
  vxilink.nextId = next;
  // Stamps lastUse, so the new link does not look idle since its previous client's last call.
  vl_vxi_link_get(given);
  *id = given;
  return 1;
}

ScpiLink* vl_vxi_link_get(int id) {
  VxiLinkSlot* s = slotOf(id);
  if (!s) return nullptr;
  // Every procedure that finds its link refreshes the idle clock, so idle time counts from the
  // last call on the link.
  s->lastUse = nowMs();
  return s->link;
}

void vl_vxi_link_close(int id) {
  if (VxiLinkSlot* s = slotOf(id)) freeSlot(s);
}

void vl_vxi_link_setIntrChanClient(CLIENT* client) { vxilink.intrClient = client; }
CLIENT* vl_vxi_link_getIntrChanClient(void) { return vxilink.intrClient; }

void vl_vxi_link_checkTransports(void) {
  for (VxiLinkSlot* s : {&vxilink.a, &vxilink.b}) {
    // Slots whose transport was never recorded are left alone; they end only by destroy_link or by
    // takeover.
    if (s->id >= 0 && s->xprtFd >= 0 && !transportAlive(*s)) {
      printd("vl_vxi_link_checkTransports(): connection of VXI link %c closed, link %d freed\n",
             s == &vxilink.a ? 'A' : 'B', s->id);
      freeSlot(s);
    }
  }
}

// ---- Interrupt channel ------------------------------------------------------------

int vl_device_intr_clnt_create(uint32_t hostAddr, uint16_t hostPort, uint32_t progNum, uint32_t progVers,
                               int family) {
  // Only family 0 or 1 is accepted, and DEVICE_TCP is one of them; any other value is refused
  // before anything is opened.
  if (family < 0 || family > 1) {
    printd("vl_device_intr_clnt_create(): error: family neither TCP nor UDP\n");
    return VXI_ERR_NOT_SUPPORTED;
  }
  if (progNum != DEVICE_INTR) {
    printd("vl_device_intr_clnt_create(): error: invalid program number\n");
    return VXI_ERR_NOT_SUPPORTED;
  }
  if (progVers != DEVICE_INTR_VERSION) {
    printd("vl_device_intr_clnt_create(): error: invalid program version\n");
    return VXI_ERR_NOT_SUPPORTED;
  }
  // Only one channel exists at a time; a second request fails until destroy_intr_chan.
  if (vl_vxi_link_getIntrChanClient()) {
    printd("vl_device_intr_clnt_create(): error: established before\n");
    return VXI_ERR_CHANNEL_ESTABLISHED;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(hostAddr);
  to.sin_port = htons(hostPort);
  CLIENT* client = nullptr;
  // Port 0 would make the library ask the peer's port mapper, a wait of its own.
  if (family == DEVICE_TCP) {
    printd("vl_device_intr_clnt_create(): trying to establish TCP channel\n");
    // Waits at most 3000 ms for the peer to accept.
    int s = hostPort ? connectBounded(to, 3000) : -1;
    if (s >= 0) {
      client = clnttcp_create(&to, progNum, progVers, &s, 0, 0);
      if (client) {
        // The client owns the socket from here, and destroying the client closes it. When creation
        // fails, the socket is closed here instead.
        clnt_control(client, CLSET_FD_CLOSE, nullptr);
      } else {
        close(s);
      }
    }
  } else {
    printd("vl_device_intr_clnt_create(): trying to establish UDP channel\n");
    int s = RPC_ANYSOCK;
    // Retry interval of 3 s for the UDP client.
    timeval retry{3, 0};
    if (hostPort) client = clntudp_create(&to, progNum, progVers, retry, &s);
  }
  // Port 0, a failed connect and a failed client creation all end here with no channel.
  if (!client) {
    printd("vl_device_intr_clnt_create(): error: establishing channel failed\n");
    return VXI_ERR_NO_CHANNEL;
  }
  vl_vxi_link_setIntrChanClient(client);
  printd("vl_device_intr_clnt_create(): success\n");
  return VXI_ERR_NONE;
}

int vl_device_intr_clnt_destroy(void) {
  CLIENT* client = vl_vxi_link_getIntrChanClient();
  if (!client) return VXI_ERR_NO_CHANNEL;
  clnt_destroy(client);
  vl_vxi_link_setIntrChanClient(nullptr);
  return VXI_ERR_NONE;
}

// ---- Procedures -----------------------------------------------------------------

Create_LinkResp* create_link_1_svc(Create_LinkParms* argp, struct svc_req* rqstp) {
  static Create_LinkResp result;
  // One static result is reused by every call; clearing it keeps nothing of the previous reply.
  std::memset(&result, 0, sizeof result);
  // A missing device name is compared as empty and refused.
  if (strcicmp(argp->device ? argp->device : "", "inst0") != 0) {
    result.error = VXI_ERR_NOT_ACCESSIBLE;
    return &result;
  }
  int id = -1;
  if (!vl_vxi_link_open(&id)) {
    printd("create_link_1_svc() (VXI-11): failed as no link is available\n");
    result.error = VXI_ERR_OUT_OF_RESOURCES;
    return &result;
  }
  VxiLinkSlot* s = slotOf(id);
  // Without the caller's IPv4 peer the transport stays unrecorded, so a client that vanishes does
  // not free this slot.
  if (rqstp && rqstp->rq_xprt && peerOf(rqstp->rq_xprt->xp_fd, &s->peer)) s->xprtFd = rqstp->rq_xprt->xp_fd;
  result.error = VXI_ERR_NONE;
  result.lid = id;
  // The client reaches the abort program on this port, the one actually bound.
  result.abortPort = static_cast<uint16_t>(abortPort);
  result.maxRecvSize = VXI_MAX_RECV_SIZE;
  return &result;
}

Device_WriteResp* device_write_1_svc(Device_WriteParms* argp, struct svc_req*) {
  static Device_WriteResp result;
  std::memset(&result, 0, sizeof result);
  ScpiLink* link = vl_vxi_link_get(argp->lid);
  if (!link) {
    printd("device_write_1_svc() (VXI-11): invalid link ID\n");
    result.error = VXI_ERR_INVALID_LINK;
    return &result;
  }
  const char* data = argp->data.data_val;
  const unsigned length = argp->data.data_len;
  const bool end = (argp->flags & VXI_FLAG_END) != 0;
  int stalled = 0;
  // Writes the data in rounds: each round puts what fits into the command buffer, lets the
  // executor handle it and waits for that. A message larger than the buffer goes through as room
  // frees.
  while (result.size < length) {
    // Clamped to the int range that the vlcomm calls take.
    const int rest = static_cast<int>(std::min<unsigned>(length - result.size, 0x7fffffff));
    int n = 0;
    if (end) {
      // END ends the program message with the last byte, as a newline would.
      char* where = nullptr;
      n = std::min(vlcommOpenCmd(link, &where), rest);
      if (n > 0) std::memcpy(where, data + result.size, static_cast<size_t>(n));
      // END is marked only by the round that takes the last byte of the data; earlier rounds are
      // plain chunks.
      if (n > 0 && n == rest) vlcommEndCmd(link, n);
      vlcommCloseCmd(link, n);
    } else {
      n = vlcommWriteCmd(link, data + result.size, rest);
    }
    result.size += static_cast<unsigned>(n);
    scpi_link_doHandle(link);
    scpi_link_waitHandled(link);
    // No room after the executor ran: it waits for the client to read an
    // answer first, which this client cannot do while its write is pending.
    stalled = n > 0 ? 0 : stalled + 1;
    // Two rounds in a row that take nothing give an I/O time-out, with size telling how many bytes
    // went in, e.g. 300 of 1000.
    if (stalled >= 2) {
      printd("device_write_1_svc() (VXI-11): command buffer stays full, %u of %u bytes taken\n", result.size,
             length);
      result.error = VXI_ERR_IO_TIMEOUT;
      break;
    }
  }
  return &result;
}

Device_ReadResp* device_read_1_svc(Device_ReadParms* argp, struct svc_req*) {
  static Device_ReadResp result;
  // Holds the copied answer after return, until serve has encoded the reply.
  static std::vector<char> data;
  std::memset(&result, 0, sizeof result);
  ScpiLink* link = vl_vxi_link_get(argp->lid);
  if (!link) {
    printd("device_read_1_svc() (VXI-11): invalid link ID\n");
    result.error = VXI_ERR_INVALID_LINK;
    return &result;
  }
  char* where = nullptr;
  int more = 0;
  int available = vlcommPeekAns(link, &where, &more);
  // The answer of the write is usually here already: a pass that would find
  // nothing else to do is saved, with its two thread switches.
  if (!scpi_handoff_passIsIdle(link)) {
    vlcommClearAns(link, 0, nullptr);
    scpi_link_doHandle(link);
    scpi_link_waitHandled(link);
    available = vlcommPeekAns(link, &where, &more);
  }
  // A negative count from vlcommPeekAns is read as nothing available.
  available = std::max(0, available);
  // With 40 bytes available and a requestSize of 100, 40 bytes go out, with END when no more is to
  // come. With a requestSize of 30, 30 bytes go out with REQCNT. Otherwise the reason stays 0.
  const unsigned n = std::min<unsigned>(static_cast<unsigned>(available), argp->requestSize);
  data.assign(where, where + n);
  // Only the bytes handed out are removed; the rest waits for the next read.
  vlcommClearAns(link, static_cast<int>(n), &more);
  result.error = VXI_ERR_NONE;
  if (n == argp->requestSize) {
    result.reason = VXI_REASON_REQCNT;
  } else if (more == 0) {
    result.reason = VXI_REASON_END;
  }
  result.data.data_len = n;
  result.data.data_val = data.data();
  return &result;
}

Device_ReadStbResp* device_readstb_1_svc(Device_GenericParms*, struct svc_req*) {
  static Device_ReadStbResp result;
  result.error = VXI_ERR_NONE;
  // The status byte is always answered as 0.
  result.stb = 0;
  return &result;
}

Device_Error* device_trigger_1_svc(Device_GenericParms*, struct svc_req*) {
  return noEffect("device_trigger_1_svc() (VXI-11)\n");
}

Device_Error* device_clear_1_svc(Device_GenericParms* argp, struct svc_req*) {
  static Device_Error result;
  printd("device_clear_1_svc() (VXI-11)\n");
  ScpiLink* link = vl_vxi_link_get(argp->lid);
  if (!link) {
    result.error = VXI_ERR_INVALID_LINK;
    return &result;
  }
  vlcommClear(link);
  result.error = VXI_ERR_NONE;
  return &result;
}

Device_Error* device_remote_1_svc(Device_GenericParms*, struct svc_req*) {
  return noEffect("device_remote_1_svc() (VXI-11)\n");
}

Device_Error* device_local_1_svc(Device_GenericParms*, struct svc_req*) {
  return noEffect("device_local_1_svc() (VXI-11)\n");
}

Device_Error* device_lock_1_svc(Device_LockParms*, struct svc_req*) {
  return noEffect("device_lock_1_svc() (VXI-11)\n");
}

Device_Error* device_unlock_1_svc(Device_Link*, struct svc_req*) {
  return noEffect("device_unlock_1_svc() (VXI-11)\n");
}

Device_Error* device_enable_srq_1_svc(Device_EnableSrqParms*, struct svc_req*) {
  return noEffect("device_enable_srq_1_svc() (VXI-11)\n");
}

Device_DocmdResp* device_docmd_1_svc(Device_DocmdParms*, struct svc_req*) {
  static Device_DocmdResp result;
  printd("device_docmd_1_svc() (VXI-11)\n");
  std::memset(&result, 0, sizeof result);
  result.error = VXI_ERR_NOT_SUPPORTED;
  return &result;
}

Device_Error* destroy_link_1_svc(Device_Link* argp, struct svc_req*) {
  static Device_Error result;
  // vl_vxi_link_get serves as the validity test; the lastUse it refreshes does not matter, since
  // the slot is freed right after.
  if (vl_vxi_link_get(*argp)) {
    vl_vxi_link_close(*argp);
    result.error = VXI_ERR_NONE;
  } else {
    result.error = VXI_ERR_INVALID_LINK;
  }
  return &result;
}

Device_Error* create_intr_chan_1_svc(Device_RemoteFunc* argp, struct svc_req* rqstp) {
  static Device_Error result;
  // The channel goes back to the client that asks for it, whatever address
  // it names.
  sockaddr_in peer{};
  if (!rqstp || !rqstp->rq_xprt || !peerOf(rqstp->rq_xprt->xp_fd, &peer)) {
    result.error = VXI_ERR_NO_CHANNEL;
  } else {
    // The peer's address is turned to host order because vl_device_intr_clnt_create converts it
    // back with htonl.
    result.error = vl_device_intr_clnt_create(ntohl(peer.sin_addr.s_addr), argp->hostPort, argp->progNum,
                                              argp->progVers, static_cast<int>(argp->progFamily));
  }
  printd("create_intr_chan_1_svc() (VXI-11): %d\n", result.error);
  return &result;
}

Device_Error* destroy_intr_chan_1_svc(void*, struct svc_req*) {
  static Device_Error result;
  result.error = vl_device_intr_clnt_destroy();
  return &result;
}

Device_Error* device_abort_1_svc(Device_Link*, struct svc_req*) {
  static Device_Error result;
  // Answers no error and aborts nothing.
  result.error = VXI_ERR_NONE;
  return &result;
}

// ---- Leaf callbacks of the time-out command ----------------------------------------

int vl_vxi_setInactivityTimeout(Device*, const double* seconds) {
  // Out-of-range values are clamped: the conversion would be undefined, and
  // the largest word means "infinite".
  const double ms = *seconds * 1000.0;
  unsigned v = 0;
  // A value of 2.5 s gives 2500 ms. A negative value or 0 gives 0, which lets vl_vxi_link_open
  // take over any busy slot at once. Anything from VXI_TIMEOUT_INFINITE - 1 ms upward is stored as
  // that, so a number never means infinite.
  if (ms >= static_cast<double>(VXI_TIMEOUT_INFINITE - 1)) {
    v = VXI_TIMEOUT_INFINITE - 1;
  } else if (ms > 0.0) {
    v = static_cast<unsigned>(ms);
  }
  storeTimeout(v);
  return 0;
}

double* vl_vxi_getInactivityTimeout(Device*) {
  // globalVlTime is one shared buffer; the value behind the pointer holds only until the next
  // getter writes it.
  globalVlTime = loadTimeout() / 1000.0;
  return &globalVlTime;
}

double* vl_vxi_getInactivityTimeoutMin(Device*) {
  globalVlTime = 0.0;
  return &globalVlTime;
}

double* vl_vxi_getInactivityTimeoutMax(Device*) {
  // The largest time-out offered is 1e6 s.
  globalVlTime = 1e6;
  return &globalVlTime;
}

int vl_vxi_setInactivityTimeoutInfinite(Device*) {
  storeTimeout(VXI_TIMEOUT_INFINITE);
  return 0;
}

// Reads 1 only for the infinite marker, never for a number set by vl_vxi_setInactivityTimeout,
// which clamps below it.
int vl_vxi_isInactivityTimeoutInfinite(Device*) { return loadTimeout() == VXI_TIMEOUT_INFINITE ? 1 : 0; }
