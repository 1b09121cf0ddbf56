// Global-store calls: a node asks the serving master of a store's group to
// initialise, create, grow, drop, empty and read global stores, and the
// serving master mirrors each change of a record to the group's other
// master (the spare master, mirror_nid), which applies it to its own cache
// and control records.
//
// Bodies (clu_body.h; a record is the bare 72-byte GStore; empty where none
// is named):
//   22 u64 object, u32 number, i32 copies, i32 kind  -> empty
//   23 u64 object, i32 copies, i32 kind              -> record, u32 number
//   24 u32 head, u32 expected tail (0: any)          -> the appended record,
//                                                       or the actual tail's
//   25 u32 head                                      -> the appended record
//   26, 27, 28 u32 head                              -> empty
//   30, 38 u32 number                                -> record (zero: none)
//   31, 32 u32 number, u16 node                      -> u8 result
//   37 u32 number, u32 local store                   -> u32 1 or 0
//   33 record (free head), record (new)              -> empty
//   34 u32 head                                      -> empty
//   35 record                                        -> empty
//   36 u32 number, u64 duplicate mask                -> empty
// A request to this node runs here without a message. The serving master
// answers 22 to 38 only while it serves the group; any other node answers
// 1125, so that the caller asks the master found anew. A call to node 0 or
// a node not alive raises 1125 (level 3) and sends nothing. The mirroring
// clients (33 to 36) send nothing without a live spare master and drop
// every error; the spare master takes them only from the node that serves
// the record's group (1138 otherwise). A malformed body is refused with
// 1138.
#pragma once

#include <cstdint>
#include <functional>

#include "cluster/clu_body.h"
#include "storage/gstore.h"

enum GStoreCallRfc : int16_t {
  RFC_INIT_GSTORE = 22,
  RFC_CREATE_GSTORE = 23,
  RFC_APPEND_GSTORE = 24,
  RFC_APPEND_IMP_GSTORE = 25,
  RFC_DROP_GSTORES = 26,
  RFC_DROP_GSTORES_DUP = 27,
  RFC_TRUNC_GSTORES = 28,
  RFC_GET_GSTORE = 30,
  RFC_BUILD_GSTORE_DUP = 31,
  RFC_REMOVE_GSTORE_DUP = 32,
  RFC_SYNC_CREATE_GSTORE = 33,
  RFC_SYNC_DROP_GSTORES = 34,
  RFC_SYNC_SAVE_GSTORE = 35,
  RFC_SYNC_DUPLI_GSTORE = 36,
  RFC_CHECK_STORE_USED = 37,
  RFC_REGET_GSTORE = 38,
};

// A global-store record travels whole, in the layout of storage/gstore.h.
void put_gstore_rec(BodyWriter& w, const GStore& r);
GStore get_gstore_rec(BodyReader& in);
// This node's spare master (mirror_nid) while it is alive, else 0.
uint16_t live_spare_master();

// (Namespace clu: storage/remote_call.h names the table's entries alike.)
namespace clu {

// ---- Requests to the serving master (the caller chose it).
void rfc_init_gstore(uint16_t master, uint64_t obj_key, uint32_t n, int copies, int kind);
// The new list's number; its record, when it has copies, renews this
// node's cache.
uint32_t rfc_create_gstore(uint16_t master, uint64_t obj_key, int copies, int kind);
GStore rfc_append_gstore(uint16_t master, uint32_t head, uint32_t after);
GStore rfc_append_imp_gstore(uint16_t master, uint32_t head);
void rfc_drop_gstores(uint16_t master, uint32_t head);
void rfc_drop_gstores_dup(uint16_t master, uint32_t head);
void rfc_trunc_gstores(uint16_t master, uint32_t head);
GStore rfc_get_gstore(uint16_t master, uint32_t n);
GStore rfc_reget_gstore(uint16_t master, uint32_t n);
// Whether one of the record's copies is (this node, store).
bool rfc_check_store_used(uint16_t master, uint32_t n, uint32_t store);
// Builds a duplicate of global store n on node, on the group's serving
// master (found here); 1 when built, 0 when not (the node's mask bit was set
// already, or the build failed).
int rfc_build_gstore_dup(uint32_t n, uint16_t node);
// Drops the duplicate that node holds of global store n, on the group's
// serving master; the result of the removal (false when node held none).
bool rfc_remove_gstore_dup(uint32_t n, uint16_t node);

// ---- Mirroring to the spare master: nothing without a live one; every
// error is dropped.
void rfc_sync_create_gstore(const GStore& free_head, const GStore& rec);
void rfc_sync_drop_gstores(uint32_t head);
void rfc_sync_save_gstore(const GStore& rec);
void rfc_sync_dupli_gstore(uint32_t n, uint64_t mask);

}  // namespace clu

// On the serving master: has the major copy's node build a duplicate of
// global store n on node, under the group's IX lock and n's X lock. A build
// that returns, whatever its result, sets the node's mask bit, mirrored to
// the spare master; the result is the build's. 0 and nothing changed when
// the bit was set already, n is not in use, or the build failed with an
// error (level 3 or below).
int sys_build_gstore_dup(uint32_t n, uint16_t node);
// On the serving master: removes node's duplicate of global store n under
// the group's IX lock and n's X lock: the major copy's store forgets the
// node, the record's mask bit is cleared and mirrored. False when the bit
// was clear or the removal failed (level 3 or below; the mask unchanged).
bool sys_remove_gstore_dup(uint32_t n, uint16_t node);

// On the serving master, the store maintenance's repair of global store n:
// with the object's table-data lock (S, 500 ms) and the group's lock (X,
// 200 ms), every invalid copy on a live node (or on no node) is copied
// again from the major copy (with no major, the live copy of the highest
// LSN becomes it), traced "REPGSTO"; when too few copies are left one on a
// node that is down is placed anew. The record is published (copy list,
// control slot, spare master, listeners). Whether data was copied; false
// when a lock was not granted or there was nothing to repair.
bool sys_repair_gstore(uint32_t n);

// On the serving master: fn gets global store n's record, read again under
// the object's table-data lock (S, 500 ms) and the group's lock (X, 200 ms)
// and still of that object. False, fn not called, when n is not in use or
// a lock was not granted.
bool with_gstore_locked(uint32_t n, const std::function<void(GStore&)>& fn);

// On the serving master, under the caller's table-data and group locks:
// copy i of r (re-read by the caller under those locks) moves to target,
// its state kept. The major copy is replicated into a new store on target,
// the event "MIGRATE" written, a duplicate on the source (and, for the
// major, on the target) dropped, the record published as a repair's is and
// the source store delay-dropped. 0 when moved; 1125 and nothing changed
// when the major's node or target is 0 or not alive, target holds a copy
// already, or no store came back. r holds the published record.
int sys_migrate_gstore(GStore& r, int i, uint16_t target);

// Start-up of a master: the records of every group whose system space is
// open here, copied from node (its mirror master) over pipe service 5, the
// local system space grown to the size of node's first. Mode 1 keeps a
// local record newer than node's, mode 2 takes every one. Nothing when node
// is 0, this node or not alive; raises the pipe's errors.
constexpr uint16_t RPC_SYNC_GSTORES = 5;
void sync_all_gstores(uint16_t node, int mode);

// Installs the handlers of this file's calls.
void register_gstore_calls();
