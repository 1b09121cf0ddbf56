// Refreshing snapshots over database links: a complete refresh replaces the
// local table's rows with the remote query's result; a fast refresh asks the
// remote server for the rows changed since its two marks (SELECT ... FOR
// SNAPSHOT) and applies them through a unique index of the table. Each
// snapshot is refreshed in a transaction of its own under an exclusive lock
// on the snapshot; its next start time is advanced by whole periods.
#pragma once

#include <cstdint>

struct RDBC;
struct DBLkResult;
struct Table;
struct Index;
struct SyncCtl;

// A link connection logged in with the link's row of the database (its
// password opened only for the login), or null when the link is not
// defined, its password does not open or the login fails.
RDBC* open_dblink(int32_t db, const char* name);

// Applies one change result to the table through the unique index: "+" rows
// update the row of their key or are inserted, "-" rows delete it when it is
// there. A row whose marker is absent or another byte is skipped and
// counted in *skipped; each row applied (found or not) is counted in
// *applied. At the end the result's marks go to ctl (low: the
// transaction mark, pos: the position mark); an error of level 3 or below
// drains the result, leaves ctl as it was and returns false (the rows
// applied before stay in the transaction). REQUIRES: a transaction begun;
// the result's columns are the marker and the table's live columns.
bool sync_table_data(DBLkResult* res, Table* table, Index* index, SyncCtl& ctl, int64_t* skipped,
                     int64_t* applied);

// Refreshes the snapshots of the database whose start time has come (every
// one with all set). Returns how many were refreshed; each refresh that
// loaded or applied rows is traced with their count and its time, a failing
// snapshot is traced and the others go on. REQUIRES: a thread with a connection of the database and no
// transaction running.
int do_snapshot(int32_t db, bool all);

// The system job: do_snapshot for every database that has snapshots, on an
// internal session.
void refresh_snapshots_job(void* arg);
