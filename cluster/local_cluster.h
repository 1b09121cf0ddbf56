// The single-node cluster, for a server without cluster.ini: node
// g_my_node_id alone with the master and store roles, one master group served
// by it, no mirror master, the node alive, not degraded. A remote call to
// this node runs the handler the serving node would run; a call to any other
// node raises 1125 (level 3), as a call to a dead node does; calls to the
// mirror master or to listening nodes send nothing, there being none. The
// membership words and the remote-call table it fills are storage's
// (storage/remote_call.h).
#pragma once

#include "storage/remote_call.h"

// Resets the membership words to the single-node cluster of node g_my_node_id.
void set_single_node_cluster();

// Fills g_remote (and the catalog's g_id_gen_net: database ids from the
// master, this node; the catalog's listener hooks and g_ddl_notify, and
// g_remote's notices: the listener registry) with the single-node calls and sets the single-node membership. Called once
// before start-up (boot/layers.cpp).
void register_cluster_layer();
