// Start-up check of this node's stores against the global stores they copy:
// a store whose global store no longer lists it (it was dropped, moved or
// replaced while this node was away) is dropped.
#pragma once

// Asks the serving master of each store's group (batched sub-call 7 to
// another node, directly when this node serves the group) and drops every
// store it does not list as a copy on this node. Raises what the batch
// raises (1125 for a master that is not alive); stores answered before stay
// dropped, the others are checked at the next start.
void drop_noused_stores();

// Installs the sub-call handler and its reply routine.
void register_noused_stores();
