// Dead-node processing: the recovery that runs on every surviving node when
// a node has died, and the helping step the runtime's auxiliary thread runs
// while a death is being handled.
#pragma once

#include <cstdint>

#include "storage/remote_call.h"  // deading_num

// Recovery after node's death, on every survivor in lock-step through
// barrier 2: the steps are recorded as "CLU_EVENT" events; new client
// requests wait from the fourth step to the ninth; a dead acting master
// hands over to the other member of its master pair; the node's lanes,
// global locks, pipes, single-node, multi-node and batched calls and the
// ejectors of its queries are released; roots that had the node as a
// participant are marked (step 8, so that they can only roll back) and the
// proxies of its roots rolled back and ended (step 21); the node ends
// invalid (state 4), deading_num counted down. Steps whose work is not built
// yet (mirroring, store switching, listeners) record their lines only.
void on_node_dead(uint16_t node);
// One round of help while a death is handled: the calls waiting on a node
// in state 3 or 4 and the pipes to it are released.
void node_dead_proc_aux();

// The pauses and barriers of the recovery (tests replace them).
extern void (*node_dead_pause_ms)(int ms);
extern void (*node_dead_barrier)(int b);
