// Catalog rows of change capture that polling and the partition-log writers
// read and write: a subscriber's id, its stream position per partition
// (SYS_STREAMS) and the file-number range of each partition log
// (SYS_MODIFY_LOGS). Readers run in the caller's transaction and raise only
// what the catalog scan raises.
#pragma once

#include <cstdint>

// The number of modification-log servers (the entries of the cluster's
// server table); 0 means no capture. Filled by the sender when change
// capture is installed; null until then (no servers).
extern int32_t (*g_modi_server_count)();

// The SUBS_ID of the session user's subscriber of that name; 0 for none.
int32_t get_subscriber_id(const char* name);
// FILE_NO of the subscriber's position in the partition, *offset its
// FILE_OFF; -1 with *offset 0 when the partition was never read.
int32_t get_stream_pos(int32_t subs_id, int32_t parti, int64_t* offset);
// MIN_FILE_NO / MAX_FILE_NO of the first row of the partition in database
// db (db below 1: any database); 0 without a row.
int32_t get_modify_log_min_fn(int32_t db, int32_t parti);
int32_t get_modify_log_max_fn(int32_t db, int32_t parti);

// The writers commit the caller's open transaction first, write the row in
// a transaction of their own and begin the caller's again (with its
// read-only setting) when one was open; on an error the row is unchanged
// and the error is raised again.
// Inserts or rewrites the position (current database).
void set_stream_pos(int32_t subs_id, int32_t parti, int32_t file_no, int64_t offset);
// MAX_FILE_NO of the partition's row; a missing row is inserted with both
// numbers 0 (not file_no), so callers open a log with 0 first.
void set_modify_log_max_fn(int32_t db, int32_t parti, int32_t file_no);
// MIN_FILE_NO of an existing row; no row, no change.
void set_modify_log_min_fn(int32_t db, int32_t parti, int32_t file_no);
