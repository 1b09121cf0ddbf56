// Cluster system calls: single-node calls that register a participant of a
// distributed transaction with its root, kill proxies, resolve multi-node
// commits in recovery, read a node's role, extend the system tablespace and
// reserve sequence values on the node that holds them.
//
// Bodies (clu_body.h; empty where none is named):
//   7  u64 root id, u16 participant          -> empty
//   9  u64 root id                           -> empty
//   10 u64 root id                           -> empty
//   13 empty                                 -> i32 role flags
//   15 u64 transaction id                    -> empty
//   16 u64 transaction id                    -> u8 committed
//   17 i32 tablespace id                     -> u8 extended
//   18 u32 store, i16 block, i16 row         -> i32 status, i64 first value
//   117 i32 db, i32 job                      -> empty
//   140 i32 db, i32 partition, i32 file, i64 position -> i64 length
// A call to node 0 or to a node not alive raises 1125 (level 3) before
// anything is sent, except for the quiet clients (9, 10, 15, 16), which
// swallow every error up to level 3. A malformed body is refused with 1138.
#pragma once

#include <cstdint>

enum SysCallRfc : int16_t {
  RFC_CREATE_RTRANS_STUB = 7,
  RFC_KILL_PROXY_THDS = 9,
  RFC_KILL_PROXY_TRANS = 10,
  RFC_GET_NODE_TYPE = 13,
  RFC_SET_MTRANS_COMMIT = 15,
  RFC_CHK_MTRANS_COMMIT = 16,
  RFC_APPEND_SYS_SPACE = 17,
  RFC_ALLOC_SEQ_CACHE = 18,
  RFC_ADD_JOB = 117,
  RFC_CHECK_MODI_LOG_FILE = 140,
};

// (Namespace clu: storage/remote_call.h names rfc_append_sys_space alike.)
namespace clu {

// Makes participant a node of the root transaction on node (the root's
// home). The root's own node, a node already listed and a root that ended
// change nothing.
void rfc_create_rtrans_stub(uint16_t node, uint64_t root_id, uint16_t participant);
// Kills the threads working for this node's proxy of the root (quiet).
void rfc_kill_proxy_thds(uint16_t node, uint64_t root_id);
// Rolls back and ends node's proxy of this node's root (quiet).
void rfc_kill_proxy_trans(uint16_t node, uint64_t root_id);
int32_t rfc_get_node_type(uint16_t node);
// Recovery: node notes the transaction committed and forgets it as
// unfinished (quiet).
void rfc_set_mtrans_commit(uint16_t node, uint64_t trans_id);
// Whether node noted the transaction committed; false when the call fails
// with level 3 or below (a dead node included).
bool rfc_chk_mtrans_commit(uint16_t node, uint64_t trans_id);
// Extends node's open tablespace space; false when it names none there.
bool rfc_append_sys_space(uint16_t node, int32_t space);
// Reserves the next cache of a sequence whose row is (store, blk, row) on
// node: 0 and the first value in *first, 1132 when the store is no longer
// the major copy, 1204 when the sequence is exhausted; the number of the
// error that ended the call otherwise (1125 for a dead node, 847 for a
// store that node no longer has).
int32_t rfc_alloc_seq_cache(uint16_t node, uint32_t store, int16_t blk, int16_t row, int64_t* first);
// Node queues the job (db, job) committed here (on_job_created).
void rfc_add_job(uint16_t node, int32_t db, int32_t job);
// The length of a modification-log file on node.
int64_t rfc_check_modi_log_file(uint16_t node, int32_t db, int32_t parti, int32_t file_no, int64_t pos);

}  // namespace clu

// A job committed here runs on the node that runs jobs, the serving master
// of group 1: when that is another node it is sent call 117 (the caller runs
// once the committing transaction has ended, so that the row can be read
// there). A failure is traced under "JOB_ERR". Nothing when this node is
// that master.
void add_job_on_master(int32_t db, int32_t job);

// Installs the handlers of this file's calls.
void register_sys_calls();
