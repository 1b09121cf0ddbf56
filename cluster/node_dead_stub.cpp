// Temporary dead-node processing state for a single node (nothing is ever
// being processed), so that the auxiliary thread runs before the cluster
// layer lands. Replaced by the real implementation.
#include "cluster/node_dead.h"

void node_dead_proc_aux() {}
