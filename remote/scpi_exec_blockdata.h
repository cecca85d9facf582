// Definite-length block data: one block being received and one being sent
// per link, moved a buffer at a time between the link's buffers and a memory
// area, memory fragments, a file or a chunk callback of the command tree.
//
// Wire formats: the IEEE 488.2 header "#<n><n digits>" followed by the data,
// or the binary framing LE32 H, H header bytes, LE32 data length, data.
#pragma once
#include "remote/scpi_link.h"

struct ScpiErrorQueue;

// -1: could still become a header (too few bytes), 0: not a header ("#0"
// included), else the header length n + 2. Reads at most `available` bytes.
int vlscpi_isArbitraryBlock(const char* text, int available);

// Zeroes a transfer record.
void scpi_exec_initBlockDataConfig(BlockDataTransfer* transfer);
int scpi_exec_receivingBlockData(const ScpiLink* link);
int scpi_exec_sendingBlockData(const ScpiLink* link);

// Failures of a transfer go into this queue; without one, into the command
// tree's (scpi_parser_error).
void scpi_exec_bd_setErrorQueue(ScpiErrorQueue* queue);

// ---- Receive ----------------------------------------------------------------
// header: the IEEE header text the leaf was given; empty selects the binary
// framing. An invalid header starts nothing and queues -200.
void scpi_exec_startBdReceive_handler(BlockDataTransfer* rx, BdChunkCallback chunk, void* chunkArg,
                                      BdDoneCallback done, void* doneArg, const char* header);
// Writes the block into the file at the instrument path, lifting the write
// guard of the maker or root file system until the end. A file that cannot be
// written queues -200; a block announced longer than the free space of the
// file's file system is refused with -223 (the file is left as it was). In
// both cases the block is still consumed and no completion callback runs.
void scpi_exec_startBdReceive_file(BlockDataTransfer* rx, const char* path, BdDoneCallback done, void* doneArg,
                                   const char* header);
// A file receive writes beside the target (its path + ".part") and renames
// the copy into place once the block is whole; an ended or refused receive
// removes the copy and leaves the target as it was. With a check set, the
// complete copy (its instrument path) replaces the target only when the
// check answers 0; else its result is queued and the completion never runs.
void scpi_exec_bdReceive_setCheck(BlockDataTransfer* rx, BdDoneCallback check, void* argument);
// What a file receive into target (an instrument path) leaves when the
// process is killed during it: the ".part" copy, and the temporaries of a
// replacement of that copy. Removed at start-up, before any link is served;
// the number of files removed.
int scpi_exec_bd_removeLeftPart(const char* target);
// The instrument file system's guard is restored too when this receive ends
// or is cancelled (for a leaf that lifted it for the transfer).
void scpi_exec_bdReceive_protectVlAtEnd(BlockDataTransfer* rx);
// Free bytes of the file system holding a host path; negative when unknown
// (nothing is refused then).
typedef long long (*BdFreeSpaceProbe)(const char* hostPath);
// Replaces the probe (tests); null restores the file system's own figure.
// Returns the previous probe.
BdFreeSpaceProbe scpi_exec_bd_setFreeSpaceProbe(BdFreeSpaceProbe probe);
// Returns the bytes consumed of data[0..count).
int scpi_exec_handleBlockDataReceive(BlockDataTransfer* rx, const char* data, int count);
// The completion callback runs only for a block that arrived whole and was
// stored; its non-zero result is queued. A block cut short queues -200.
void scpi_exec_stopBlockDataReceive(BlockDataTransfer* rx);
void scpi_exec_cancelBlockDataReceive(BlockDataTransfer* rx);

// ---- Send -------------------------------------------------------------------
void scpi_exec_startBdSend_handler(BlockDataTransfer* tx, unsigned length, BdChunkCallback chunk, void* chunkArg,
                                   BdDoneCallback done, void* doneArg);
void scpi_exec_startBdSend_memory(BlockDataTransfer* tx, unsigned length, const void* pointer, BdDoneCallback done,
                                  void* doneArg);
void scpi_exec_bd_clearFragments(ScpiLink* link);
// 0, or -200 when all slots are used (or the pointer is null).
int scpi_exec_bd_appendFragment(ScpiLink* link, unsigned length, const void* pointer);
void scpi_exec_startBdSend_fragmentedMemory(BlockDataTransfer* tx, BdDoneCallback done, void* doneArg);
// A file that cannot be opened gives an empty block.
void scpi_exec_startBdSend_file(BlockDataTransfer* tx, const char* path, BdDoneCallback done, void* doneArg);
// Switches a started send to the IEEE header. 0, or -200 after a fragmented
// start or for a length of more than nine digits.
int scpi_exec_bdSend_asciiHeader(BlockDataTransfer* tx);
// Returns the bytes written into buffer[0..room). A failing source sends
// zeros up to the announced length and queues -200 once.
int scpi_exec_handleBlockDataSend(BlockDataTransfer* tx, char* buffer, int room);
void scpi_exec_stopBlockDataSend(BlockDataTransfer* tx);
// Drains the rest of a callback source, then stops.
void scpi_exec_cancelBlockDataSend(BlockDataTransfer* tx);

// Built-in chunk sources: argument is the memory area, or tx->fragments.
int scpi_exec_bdSend_memoryHandler(void* pointer, unsigned count, unsigned offset, void* destination);
int scpi_exec_bdSend_fragmentedMemoryHandler(void* fragments, unsigned count, unsigned offset, void* destination);
