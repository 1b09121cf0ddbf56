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
