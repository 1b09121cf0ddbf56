// Dead-node processing: the recovery that runs on every surviving node when
// a node has died, and the helping step the runtime's auxiliary thread runs
// while a death is being handled.
#pragma once

#include <cstdint>

#include "storage/remote_call.h"  // deading_num

// Recovery after node's death: node ends invalid (state 4), its transport
// lanes reset, and deading_num counted down. Recorded as "CLU_EVENT" events.
void on_node_dead(uint16_t node);
// One round of help with the dead-node processing; raises its own errors.
void node_dead_proc_aux();
