// Completion callbacks of the file transfers the DIAGnostic leaves start.
// The argument is always the parser context; each callback queues its own
// error there and returns 0, so the engine queues nothing more.
#pragma once

// Sends: nothing to do after the bytes have left.
int DiagCalRead_Callback(void* context, const char* path);
int DiagCalIlsvRead_Callback(void* context, const char* path);
// Deletes the hardware-options report once it has been sent.
int eraseXMLCallback(void* context, const char* path);

// Receives: load what arrived.
int DiagCalWrit_Callback(void* context, const char* path);
int DiagCalIlsvWrit_Callback(void* context, const char* path);
int DiagLutWrit_Callback(void* context, const char* path);
int DiagRudvTcs_Callback(void* context, const char* path);
