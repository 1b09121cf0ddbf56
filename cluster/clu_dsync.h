// Page-change mirroring between nodes: the transport of changes (type 56)
// and answers (type 57), and the multi-node drain of apply lines (Rmc 45).
// A change longer than one buffer travels as a chain of buffers, each
// carrying the 56-byte header with its own length and the next part of the
// body; the receiver joins them before queueing the change on an apply line
// (trans/dsync_apply.h).
#pragma once

#include <cstdint>
#include <vector>

struct MsgBuff;

constexpr int16_t RMC_SYNC_BARRIER = 45;

// The chain of buffers carrying a finished change of len bytes, at most
// data_size bytes per buffer (header included); null when no buffer could
// be had. alloc takes a buffer of at least its argument's bytes.
MsgBuff* dsync_chain(const uint8_t* msg, uint32_t len, int data_size, MsgBuff* (*alloc)(uint32_t));
// The change a chain carries, joined; empty when a buffer is shorter than
// the header or a header's type differs from the first.
std::vector<uint8_t> dsync_join(const MsgBuff* head);

// Drains the apply lines of nodes (Rmc 45 to the others, sync_barrier
// here); dead nodes and errors up to level 3 are passed over.
void rmc_sync_barrier(const uint16_t* nodes, int count);

// Handlers of types 56 and 57, Rmc 45 and the transport of the mirroring
// hooks (tests run the apply lines themselves).
void register_dsync_msgs();
// The same, and the apply threads of a cluster of two or more nodes.
void register_dsync_calls();
