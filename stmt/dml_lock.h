// LOCK TABLE: each named table is opened under the statement's lock mode, so
// that the transaction holds the table lock until it ends.
#pragma once

struct Node;

// Tables in the order named. Raises 191 naming a table that does not open
// (or the error the open recorded), 168 when the session lacks the right the
// mode needs (SELECT for S and IS; INSERT, UPDATE or DELETE for X, IX and
// SIX; ownership always suffices), and the lock time-out of the open. Tables
// locked before a failing name keep their locks.
void dml_do_lock(Node* node);
