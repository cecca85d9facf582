// The VXI-11 server: device "inst0" with two link slots, A and B, each bound
// to its own link record. The core and abort programs are served by one
// thread (vl_vxi_link_run); the procedures hand the written bytes to the
// executor through the link records as the other link threads do.
#pragma once
#include <netinet/in.h>
#include <rpc/rpc.h>

#include "remote/vxi11.h"

struct ScpiLink;
struct Device;

enum {
  VXI_CORE_PORT = 1024,
  VXI_ABORT_PORT = 1025,
  VXI_MAX_RECV_SIZE = 1024,
  VXI_LINK_ID_MAX = 100000,
};
constexpr unsigned VXI_TIMEOUT_INFINITE = 0xFFFFFFFFu;

struct VxiLinkSlot {
  ScpiLink* link;
  int id;            // -1: free
  unsigned lastUse;  // milliseconds of vl_abstime_ms
  int xprtFd;        // transport that created the link, -1 when unknown
  sockaddr_in peer;  // its peer, to tell a reused descriptor apart
};

struct VxiLinkSlots {
  VxiLinkSlot a;
  VxiLinkSlot b;
  int nextId;
  CLIENT* intrClient;  // null: no interrupt channel
  unsigned timeout;    // inactivity time-out in ms, VXI_TIMEOUT_INFINITE
};

extern VxiLinkSlots vxilink;

// ---- Start-up and the thread -------------------------------------------------
void vl_vxi_link_init(ScpiLink* linkA, ScpiLink* linkB);
// Body of the VXI-11 thread; returns only through vl_vxi_error.
void vl_vxi_link_run(void);
// The RPC service loop of the registered programs; returns on a poll error.
void vl_vxi_link_serve(void);
// Ends the calling thread.
void vl_vxi_error(void);
// Bind and register one program; 0, or -1 when its socket cannot be opened
// or bound (transport and registration failures end the thread).
int vl_device_core_svc_init(void);
int vl_device_async_svc_init(void);
// The ports in use: the protocol's, or on the simulated platform those of
// TAVO_VXI_CORE_PORT / TAVO_VXI_ABORT_PORT (0: any free port, read back here
// after the init). TAVO_VXI_PORTMAP=0 leaves the port mapper alone; clients
// then name the port themselves.
int vl_vxi_corePort(void);
int vl_vxi_abortPort(void);

// ---- RPC dispatchers -------------------------------------------------------
void device_core_1(struct svc_req* rqstp, SVCXPRT* transp);
void device_async_1(struct svc_req* rqstp, SVCXPRT* transp);

// ---- Link slots (VXI-11 thread) ------------------------------------------
// 1 with *id set, or 0 when no slot is free or expired.
int vl_vxi_link_open(int* id);
// The link record of a live id (its use is stamped), or null.
ScpiLink* vl_vxi_link_get(int id);
void vl_vxi_link_close(int id);
void vl_vxi_link_setIntrChanClient(CLIENT* client);
CLIENT* vl_vxi_link_getIntrChanClient(void);
// Frees the slots whose transport has closed (after each service round).
void vl_vxi_link_checkTransports(void);

// ---- Interrupt channel ----------------------------------------------------
// hostAddr and hostPort in host order; family DEVICE_TCP or DEVICE_UDP.
// Returns a VXI-11 error code.
int vl_device_intr_clnt_create(uint32_t hostAddr, uint16_t hostPort, uint32_t progNum, uint32_t progVers,
                               int family);
int vl_device_intr_clnt_destroy(void);

// ---- Procedures (results in static storage; docmd answers error 8) --------
Create_LinkResp* create_link_1_svc(Create_LinkParms* argp, struct svc_req* rqstp);
Device_WriteResp* device_write_1_svc(Device_WriteParms* argp, struct svc_req* rqstp);
Device_ReadResp* device_read_1_svc(Device_ReadParms* argp, struct svc_req* rqstp);
Device_ReadStbResp* device_readstb_1_svc(Device_GenericParms* argp, struct svc_req* rqstp);
Device_Error* device_trigger_1_svc(Device_GenericParms* argp, struct svc_req* rqstp);
Device_Error* device_clear_1_svc(Device_GenericParms* argp, struct svc_req* rqstp);
Device_Error* device_remote_1_svc(Device_GenericParms* argp, struct svc_req* rqstp);
Device_Error* device_local_1_svc(Device_GenericParms* argp, struct svc_req* rqstp);
Device_Error* device_lock_1_svc(Device_LockParms* argp, struct svc_req* rqstp);
Device_Error* device_unlock_1_svc(Device_Link* argp, struct svc_req* rqstp);
Device_Error* device_enable_srq_1_svc(Device_EnableSrqParms* argp, struct svc_req* rqstp);
Device_DocmdResp* device_docmd_1_svc(Device_DocmdParms* argp, struct svc_req* rqstp);
Device_Error* destroy_link_1_svc(Device_Link* argp, struct svc_req* rqstp);
Device_Error* create_intr_chan_1_svc(Device_RemoteFunc* argp, struct svc_req* rqstp);
Device_Error* destroy_intr_chan_1_svc(void* argp, struct svc_req* rqstp);
Device_Error* device_abort_1_svc(Device_Link* argp, struct svc_req* rqstp);

// ---- Leaf callbacks of the VXI-11 time-out command ------------------------
// Seconds pass as the address of a double; getters answer in globalVlTime.
int vl_vxi_setInactivityTimeout(Device* device, const double* seconds);
double* vl_vxi_getInactivityTimeout(Device* device);
double* vl_vxi_getInactivityTimeoutMin(Device* device);
double* vl_vxi_getInactivityTimeoutMax(Device* device);
int vl_vxi_setInactivityTimeoutInfinite(Device* device);
int vl_vxi_isInactivityTimeoutInfinite(Device* device);
