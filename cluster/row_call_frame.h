// The frame the remote row and large-object calls share (private to
// cluster/): the caller's side that enters the target in its transaction and
// writes the transaction record first, and the server's side that finds the
// named store, serves in the caller's proxy and binds its own transaction
// again at its end, answering the copy nodes its changes went to.
#pragma once

#include <cstdint>

#include "cluster/clu_rfc.h"
#include "cluster/clu_row_calls.h"

struct Store;
struct TransCtl;

// The thread's current transaction; raises 245 when there is none active
// (a remote row call works in the caller's transaction).
TransCtl* caller_trans();

// A call of the current transaction to node: the node becomes a participant
// and the request starts with the transaction's record. Raises 1125 before
// anything for node 0 or a node not alive, 245 without an active
// transaction.
struct RowCall {
  RowCall(uint16_t node, int16_t code);
  BodyWriter& args() { return call.args(); }
  RfcCall call;
  TransCtl* trans = nullptr;
};

// The store a request names; one this node does not have is being moved
// (847, level 7).
Store* store_of(int32_t no);

// The server's scope: marks the thread as serving another node with no copy
// nodes recorded yet, and binds the thread's own transaction again at the
// end, whatever the call bound. The copies its changes reach are registered
// by the caller, from the answer.
struct OwnTransAgain {
  OwnTransAgain();
  ~OwnTransAgain();
  OwnTransAgain(const OwnTransAgain&) = delete;
  OwnTransAgain& operator=(const OwnTransAgain&) = delete;
};

// The copies and duplicates the call's last transactional change went to.
SyncNodes sync_nodes_of_call();
