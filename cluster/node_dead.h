// Dead-node processing as the runtime's auxiliary thread sees it: the count
// of nodes being processed and the helping step it runs while that count is
// not 0.
#pragma once

#include "storage/remote_call.h"  // deading_num

// One round of help with the dead-node processing; raises its own errors.
void node_dead_proc_aux();
