// Completion callbacks of the list-file transfers of MEMory:FILE:LIST. The
// argument is the parser context; each queues its own error and returns 0.
#pragma once

// After a list file was sent: removes the current list's transfer file.
int MemFileListRead_Callback(void* context, const char* path);
// After a list file was received: loads it into the RAM list or verifies it,
// queues that result, then removes the current list's transfer file.
int MemFileListWrite_Callback(void* context, const char* path);
