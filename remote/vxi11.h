// The VXI-11 (TCP/IP instrument protocol) RPC definitions: program and
// procedure numbers, argument and result records, and their XDR routines.
// The wire format is the protocol's; the records follow the usual layout of
// generated RPC code (a variable-length opaque is a length and a pointer).
#pragma once
#include <rpc/rpc.h>

#include <cstdint>

// RPC program numbers of the core, abort and interrupt programs, each at version 1.
enum {
  DEVICE_CORE = 395183,
  DEVICE_CORE_VERSION = 1,
  DEVICE_ASYNC = 395184,
  DEVICE_ASYNC_VERSION = 1,
  DEVICE_INTR = 395185,
  DEVICE_INTR_VERSION = 1,
};

// Procedures of the core program.
enum {
  VXI_PROC_CREATE_LINK = 10,
  VXI_PROC_DEVICE_WRITE = 11,
  VXI_PROC_DEVICE_READ = 12,
  VXI_PROC_DEVICE_READSTB = 13,
  VXI_PROC_DEVICE_TRIGGER = 14,
  VXI_PROC_DEVICE_CLEAR = 15,
  VXI_PROC_DEVICE_REMOTE = 16,
  VXI_PROC_DEVICE_LOCAL = 17,
  VXI_PROC_DEVICE_LOCK = 18,
  VXI_PROC_DEVICE_UNLOCK = 19,
  VXI_PROC_DEVICE_ENABLE_SRQ = 20,
  // No procedure is numbered 21 or 24.
  VXI_PROC_DEVICE_DOCMD = 22,
  VXI_PROC_DESTROY_LINK = 23,
  VXI_PROC_CREATE_INTR_CHAN = 25,
  VXI_PROC_DESTROY_INTR_CHAN = 26,
};
// Procedures of the abort and interrupt programs.
enum { VXI_PROC_DEVICE_ABORT = 1, VXI_PROC_DEVICE_INTR_SRQ = 30 };

// Error codes.
enum {
  // Values of the error field in every result record; 0 is success.
  VXI_ERR_NONE = 0,
  VXI_ERR_SYNTAX = 1,
  VXI_ERR_NOT_ACCESSIBLE = 3,
  VXI_ERR_INVALID_LINK = 4,
  VXI_ERR_PARAMETER = 5,
  VXI_ERR_NO_CHANNEL = 6,
  VXI_ERR_NOT_SUPPORTED = 8,
  VXI_ERR_OUT_OF_RESOURCES = 9,
  VXI_ERR_LOCKED = 11,
  VXI_ERR_NO_LOCK = 12,
  VXI_ERR_IO_TIMEOUT = 15,
  VXI_ERR_IO = 17,
  VXI_ERR_INVALID_ADDRESS = 21,
  VXI_ERR_ABORT = 23,
  VXI_ERR_CHANNEL_ESTABLISHED = 29,
};

// Device_Flags bits and the reasons of a read.
enum {
  // The FLAG values are bits in Device_Flags: END marks the end of a written message and
  // TERMCHRSET makes a read stop at termChar.
  VXI_FLAG_WAITLOCK = 1,
  VXI_FLAG_END = 8,
  VXI_FLAG_TERMCHRSET = 128,
  // The REASON values are bits in Device_ReadResp.reason telling why a read ended: request size
  // reached, termination character, end.
  VXI_REASON_REQCNT = 1,
  VXI_REASON_CHR = 2,
  VXI_REASON_END = 4,
};

// All three code as signed 32-bit integers through xdr_int.
typedef int32_t Device_Link;
typedef int32_t Device_Flags;
typedef int32_t Device_ErrorCode;
// Transport of the interrupt channel named in Device_RemoteFunc.
enum Device_AddrFamily { DEVICE_TCP = 0, DEVICE_UDP = 1 };

struct Device_Error {
  Device_ErrorCode error;
};

struct Create_LinkParms {
  int32_t clientId;
  bool_t lockDevice;
  uint32_t lock_timeout;
  // Name of the device the link is created for, a C string.
  char* device;
};

struct Create_LinkResp {
  Device_ErrorCode error;
  Device_Link lid;
  // Port of the abort program for this link.
  uint16_t abortPort;
  // Largest data block the device accepts in one write.
  uint32_t maxRecvSize;
};

struct Device_WriteParms {
  Device_Link lid;
  uint32_t io_timeout;
  uint32_t lock_timeout;
  Device_Flags flags;
  struct {
    u_int data_len;
    char* data_val;
  } data;
};

struct Device_WriteResp {
  Device_ErrorCode error;
  uint32_t size;
};

struct Device_ReadParms {
  Device_Link lid;
  uint32_t requestSize;
  uint32_t io_timeout;
  uint32_t lock_timeout;
  Device_Flags flags;
  // Only used when flags carry VXI_FLAG_TERMCHRSET.
  char termChar;
};

struct Device_ReadResp {
  Device_ErrorCode error;
  // Bits of VXI_REASON_REQCNT, VXI_REASON_CHR and VXI_REASON_END.
  int32_t reason;
  struct {
    u_int data_len;
    char* data_val;
  } data;
};

struct Device_ReadStbResp {
  Device_ErrorCode error;
  // The device's status byte.
  u_char stb;
};

struct Device_GenericParms {
  Device_Link lid;
  Device_Flags flags;
  uint32_t lock_timeout;
  uint32_t io_timeout;
};

struct Device_RemoteFunc {
  // Host address and port the device calls back for interrupts.
  uint32_t hostAddr;
  uint16_t hostPort;
  uint32_t progNum;
  uint32_t progVers;
  Device_AddrFamily progFamily;
};

struct Device_EnableSrqParms {
  Device_Link lid;
  bool_t enable;
  struct {
    u_int handle_len;
    // Up to VXI_SRQ_HANDLE_MAX bytes, returned to the host with each service request.
    char* handle_val;
  } handle;
};

struct Device_LockParms {
  Device_Link lid;
  Device_Flags flags;
  uint32_t lock_timeout;
};

struct Device_DocmdParms {
  Device_Link lid;
  Device_Flags flags;
  uint32_t io_timeout;
  uint32_t lock_timeout;
  int32_t cmd;
  bool_t network_order;
  int32_t datasize;
  struct {
    u_int data_in_len;
    char* data_in_val;
  } data_in;
};

struct Device_DocmdResp {
  Device_ErrorCode error;
  struct {
    u_int data_out_len;
    char* data_out_val;
  } data_out;
};

// The largest opaque or string a decode accepts; a peer's length word beyond
// it fails the decode instead of sizing an allocation.
enum { VXI_XDR_MAX_DATA = 0x100000, VXI_SRQ_HANDLE_MAX = 40 };

bool_t xdr_Device_Link(XDR* xdrs, Device_Link* objp);
bool_t xdr_Device_AddrFamily(XDR* xdrs, Device_AddrFamily* objp);
bool_t xdr_Device_Flags(XDR* xdrs, Device_Flags* objp);
bool_t xdr_Device_ErrorCode(XDR* xdrs, Device_ErrorCode* objp);
bool_t xdr_Device_Error(XDR* xdrs, Device_Error* objp);
bool_t xdr_Create_LinkParms(XDR* xdrs, Create_LinkParms* objp);
bool_t xdr_Create_LinkResp(XDR* xdrs, Create_LinkResp* objp);
bool_t xdr_Device_WriteParms(XDR* xdrs, Device_WriteParms* objp);
bool_t xdr_Device_WriteResp(XDR* xdrs, Device_WriteResp* objp);
bool_t xdr_Device_ReadParms(XDR* xdrs, Device_ReadParms* objp);
bool_t xdr_Device_ReadResp(XDR* xdrs, Device_ReadResp* objp);
bool_t xdr_Device_ReadStbResp(XDR* xdrs, Device_ReadStbResp* objp);
bool_t xdr_Device_GenericParms(XDR* xdrs, Device_GenericParms* objp);
bool_t xdr_Device_RemoteFunc(XDR* xdrs, Device_RemoteFunc* objp);
bool_t xdr_Device_EnableSrqParms(XDR* xdrs, Device_EnableSrqParms* objp);
bool_t xdr_Device_LockParms(XDR* xdrs, Device_LockParms* objp);
bool_t xdr_Device_DocmdParms(XDR* xdrs, Device_DocmdParms* objp);
bool_t xdr_Device_DocmdResp(XDR* xdrs, Device_DocmdResp* objp);
