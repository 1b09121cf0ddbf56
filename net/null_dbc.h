// Internal sessions: connections without a socket for work the server does
// on its own behalf (jobs, internal SQL). Everything sent is dropped, no
// input ever waits, and they are never linked into the session ring, so the
// registry never sees or counts them.
#pragma once

#include "net/session.h"

// A logged-in internal session allocated from `ctx` (net_mem when null),
// with its own memory context under the same parent (REQUIRES: the session
// manager started, when ctx is null) and a transaction
// context from the pool. The caller makes it the thread's connection, fills
// in the database and user, and releases it with free_null_dbc.
// Raises 64 when memory runs out.
Session* new_null_dbc(MemCtx* ctx = nullptr);
// Returns the transaction context and the memory context; the record itself
// stays in the context it came from. REQUIRES: its transaction has ended.
void free_null_dbc(Session* conn);

int null_send(DBC* conn, const void* bytes, int length);
int null_test_in(DBC* conn);
int null_flush(DBC* conn);
void null_close(DBC* conn);
