// Identifiers handed out by the catalog: database ids (cluster-wide, counted
// in the master's control file), object, package and user ids (per database,
// counted in its SYS_DATABASES row inside the caller's transaction), temporary
// object ids (this node, in memory), GUIDs and record ids (this node, counted
// in the control file and logged as redo item 82). One mutex, gen_id_spin,
// orders the node-wide counters; an error is raised only once it is released.
#pragma once

#include <cstdint>

#include "storage/wal.h"

// Redo item 82: the new record-id counter.
#pragma pack(push, 1)
struct XRecID {
  XItem h;
  uint64_t rec_id;
};
#pragma pack(pop)
static_assert(sizeof(XRecID) == XREC_ID_SIZE);

constexpr int32_t FIRST_DB_ID = 2;            // 1 is the system database
constexpr int32_t FIRST_OBJ_ID = 0x100000;
constexpr int32_t FIRST_PACK_ID = 8192;
constexpr int32_t LAST_PACK_ID = 0xFFFFF;
constexpr uint32_t FIRST_TEMP_OID = 0xC0000000u;  // up to 0xFFFFFFFF, then again from here

// The cluster's side of database ids: the database id the master node
// allocated (alloc_db_id_master there). Raises 1125 (level 3) when the node
// is 0, not alive or not reachable; the master's errors come back unchanged.
// Filled by the cluster layer; while null only the master allocates.
struct IdGenNet {
  int32_t (*rfc_alloc_db_id)(uint16_t master);
};
extern IdGenNet g_id_gen_net;

// Once at start-up (step "object ids"), after the datafiles and before the
// random seed: seeds the C generator, builds the node part of GUIDs (bytes 0-7
// of guid_head: the listen port low byte first, then the hardware address of
// g_host_info last byte first, or an MD5 digest when no socket could be
// opened) and seeds the GUID counter.
void init_id_mgr();

// A new database id: on the master of master group 1 the next value of the
// control-file counter (2 first), saved and synced before it is returned;
// elsewhere through rfc_alloc_db_id. Raises 47 when the control file cannot
// be written (the id is not handed out), 1125 when the master is unreachable.
int32_t alloc_db_id();
// The master's step of alloc_db_id, also what a remote request runs.
int32_t alloc_db_id_master();

// Per-database counters of the SYS_DATABASES row, in the caller's transaction
// (REQUIRES: one is current): the row's catalog lock (kind 2, object 0) is
// taken X before the row is read, so allocators of one database queue up and
// a rollback gives the ids back. Raise 284 when the database has no row;
// 380 when the 32-bit range is used up (never restarting from the floor).
int32_t alloc_oid(int32_t db);      // from 0x100000
int32_t alloc_pack_id(int32_t db);  // 8192 .. 0xFFFFF, then 1130
int32_t alloc_uid(int32_t db);      // the stored counter itself
// The catalog lock that orders the counters of a database.
uint64_t id_counter_lock_id(int32_t db);

// A temporary id not in use in db on this node, recorded as in use; 380
// when every id of the range is in use, 64 (level 9) without memory.
uint32_t alloc_temp_oid(int32_t db);
// Forgets one use of (db, id); nothing when it is not in use.
void release_temp_oid(int32_t db, uint32_t id);
// Sets the next candidate temporary id (REQUIRES: in the range). For tests,
// which cannot reach the end of the range otherwise.
void seek_temp_oid(uint32_t next);

// A new GUID: bytes 0-3 the counter, 4-7 the clock in seconds (both
// little-endian), 8-15 the node part.
void alloc_guid(uint8_t out[16]);

// A new record id, logged as redo item 82 (the control file gets it at its
// next save). Raises what the redo log raises.
uint64_t alloc_rec_id();
// Recovery's replay of item 82: the counter becomes the item's value.
int redo_rec_id(XItem* rec);
