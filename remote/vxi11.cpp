/*
 * XDR routines for the VXI-11 records: each codes its fields in declaration order, which is the
 * wire order. Each direction of an XDR stream, encode, decode or free, runs through the same
 * routine. The && chains stop at the first field that fails and return FALSE, and every opaque or
 * string is bounded by VXI_XDR_MAX_DATA or VXI_SRQ_HANDLE_MAX.
 */
#include "remote/vxi11.h"

namespace {

// The casts let the fixed-width fields use the library's int and u_int routines.
bool_t xInt(XDR* x, int32_t* v) { return xdr_int(x, reinterpret_cast<int*>(v)); }
bool_t xUint(XDR* x, uint32_t* v) { return xdr_u_int(x, reinterpret_cast<u_int*>(v)); }
bool_t xBytes(XDR* x, char** data, u_int* len, u_int max) { return xdr_bytes(x, data, len, max); }

}  // namespace

bool_t xdr_Device_Link(XDR* xdrs, Device_Link* objp) { return xInt(xdrs, objp); }

bool_t xdr_Device_AddrFamily(XDR* xdrs, Device_AddrFamily* objp) {
  // The value passes through an enum_t copy, as the enum's size need not match enum_t; it is
  // stored back only when the coding succeeds.
  enum_t v = static_cast<enum_t>(*objp);
  if (!xdr_enum(xdrs, &v)) return FALSE;
  *objp = static_cast<Device_AddrFamily>(v);
  return TRUE;
}

bool_t xdr_Device_Flags(XDR* xdrs, Device_Flags* objp) { return xInt(xdrs, objp); }
bool_t xdr_Device_ErrorCode(XDR* xdrs, Device_ErrorCode* objp) { return xInt(xdrs, objp); }
bool_t xdr_Device_Error(XDR* xdrs, Device_Error* objp) { return xdr_Device_ErrorCode(xdrs, &objp->error); }

bool_t xdr_Create_LinkParms(XDR* xdrs, Create_LinkParms* objp) {
  // The device name codes as a string of at most VXI_XDR_MAX_DATA bytes.
  return xInt(xdrs, &objp->clientId) && xdr_bool(xdrs, &objp->lockDevice) && xUint(xdrs, &objp->lock_timeout) &&
         xdr_string(xdrs, &objp->device, VXI_XDR_MAX_DATA);
}

bool_t xdr_Create_LinkResp(XDR* xdrs, Create_LinkResp* objp) {
  return xdr_Device_ErrorCode(xdrs, &objp->error) && xdr_Device_Link(xdrs, &objp->lid) &&
         xdr_u_short(xdrs, &objp->abortPort) && xUint(xdrs, &objp->maxRecvSize);
}

bool_t xdr_Device_WriteParms(XDR* xdrs, Device_WriteParms* objp) {
  return xdr_Device_Link(xdrs, &objp->lid) && xUint(xdrs, &objp->io_timeout) && xUint(xdrs, &objp->lock_timeout) &&
         xdr_Device_Flags(xdrs, &objp->flags) &&
         xBytes(xdrs, &objp->data.data_val, &objp->data.data_len, VXI_XDR_MAX_DATA);
}

bool_t xdr_Device_WriteResp(XDR* xdrs, Device_WriteResp* objp) {
  return xdr_Device_ErrorCode(xdrs, &objp->error) && xUint(xdrs, &objp->size);
}

bool_t xdr_Device_ReadParms(XDR* xdrs, Device_ReadParms* objp) {
  // termChar codes with xdr_char, which takes a whole 4-byte unit on the wire.
  return xdr_Device_Link(xdrs, &objp->lid) && xUint(xdrs, &objp->requestSize) && xUint(xdrs, &objp->io_timeout) &&
         xUint(xdrs, &objp->lock_timeout) && xdr_Device_Flags(xdrs, &objp->flags) && xdr_char(xdrs, &objp->termChar);
}

bool_t xdr_Device_ReadResp(XDR* xdrs, Device_ReadResp* objp) {
  return xdr_Device_ErrorCode(xdrs, &objp->error) && xInt(xdrs, &objp->reason) &&
         xBytes(xdrs, &objp->data.data_val, &objp->data.data_len, VXI_XDR_MAX_DATA);
}

bool_t xdr_Device_ReadStbResp(XDR* xdrs, Device_ReadStbResp* objp) {
  return xdr_Device_ErrorCode(xdrs, &objp->error) && xdr_u_char(xdrs, &objp->stb);
}

bool_t xdr_Device_GenericParms(XDR* xdrs, Device_GenericParms* objp) {
  // Here flags precede lock_timeout and io_timeout, unlike the write and read parameters, where
  // io_timeout comes first.
  return xdr_Device_Link(xdrs, &objp->lid) && xdr_Device_Flags(xdrs, &objp->flags) &&
         xUint(xdrs, &objp->lock_timeout) && xUint(xdrs, &objp->io_timeout);
}

bool_t xdr_Device_RemoteFunc(XDR* xdrs, Device_RemoteFunc* objp) {
  return xUint(xdrs, &objp->hostAddr) && xdr_u_short(xdrs, &objp->hostPort) && xUint(xdrs, &objp->progNum) &&
         xUint(xdrs, &objp->progVers) && xdr_Device_AddrFamily(xdrs, &objp->progFamily);
}

bool_t xdr_Device_EnableSrqParms(XDR* xdrs, Device_EnableSrqParms* objp) {
  // The handle is limited to VXI_SRQ_HANDLE_MAX bytes.
  return xdr_Device_Link(xdrs, &objp->lid) && xdr_bool(xdrs, &objp->enable) &&
         xBytes(xdrs, &objp->handle.handle_val, &objp->handle.handle_len, VXI_SRQ_HANDLE_MAX);
}

bool_t xdr_Device_LockParms(XDR* xdrs, Device_LockParms* objp) {
  return xdr_Device_Link(xdrs, &objp->lid) && xdr_Device_Flags(xdrs, &objp->flags) &&
         xUint(xdrs, &objp->lock_timeout);
}

bool_t xdr_Device_DocmdParms(XDR* xdrs, Device_DocmdParms* objp) {
  // Nine fields in this order; datasize and network_order are coded as sent, and data_in is
  // bounded like all other opaques.
  return xdr_Device_Link(xdrs, &objp->lid) && xdr_Device_Flags(xdrs, &objp->flags) &&
         xUint(xdrs, &objp->io_timeout) && xUint(xdrs, &objp->lock_timeout) && xInt(xdrs, &objp->cmd) &&
         xdr_bool(xdrs, &objp->network_order) && xInt(xdrs, &objp->datasize) &&
         xBytes(xdrs, &objp->data_in.data_in_val, &objp->data_in.data_in_len, VXI_XDR_MAX_DATA);
}

bool_t xdr_Device_DocmdResp(XDR* xdrs, Device_DocmdResp* objp) {
  return xdr_Device_ErrorCode(xdrs, &objp->error) &&
         xBytes(xdrs, &objp->data_out.data_out_val, &objp->data_out.data_out_len, VXI_XDR_MAX_DATA);
}
