// The thread's queue of store drops (Thd::gsto_drops), filled and emptied by
// storage/gstore_client.h.
#pragma once

struct Thd;

// Empties the queue and frees its array, dropping nothing: the failure of a
// DDL statement, the start and the failure of a request and the end of the
// thread call it.
void forget_store_drops(Thd* thd);
