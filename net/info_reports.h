// The SHOW reports of the server's state: small results sent straight to the
// client, the same sources as the system-state views but with the report's
// own column types (DATETIME as milliseconds, NULL for an unset redo
// position). Each sends one complete result or raises before its first byte.
#pragma once

struct Session;

void send_server_info(Session* conn);    // raises 562 when the host name does not resolve
void send_db_info(Session* conn);        // raises 563 without a current database
void send_variable_info(Session* conn);
void send_charsets_info(Session* conn);
void send_mem_state(Session* conn);
void send_run_info(Session* conn);
void send_ctl_info(Session* conn);
void send_cluster_info(Session* conn);
void send_exclude_errno(Session* conn);
// The thread listings: one row per thread (THD_STATUS) or per worker
// running a statement other than the caller (SESSION_CMDSTR). A client that
// sends "." stops either at the next multiple of 200 rows.
void send_thds_state(Session* conn);
void send_conn_sql_cmd(Session* conn);
// The session's cursors in list order: name, type code, FOR UPDATE, open.
void send_cursors_info(Session* conn);
