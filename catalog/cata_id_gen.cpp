// The id generator: node-wide counters under gen_id_spin (database ids in
// the control file, temporary ids in memory, the GUID counter, record ids in
// the control file and the redo log) and the per-database counters of
// SYS_DATABASES, which are ordinary row changes of the caller's transaction.
#include "catalog/cata_id_gen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/host_info.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "storage/ctl_file.h"
#include "storage/lock_mode.h"
#include "storage/remote_call.h"
#include "storage/trans_hooks.h"
#include "text/md5.h"

IdGenNet g_id_gen_net{};

namespace {

// One temporary id in use in one database.
struct UsedOid {
  UsedOid* next;
  int32_t db;
  uint32_t id;
};
constexpr int kUsedBuckets = 256;

QvMutex gen_id_spin;
uint32_t temp_oid_gen QV_GUARDED_BY(gen_id_spin) = FIRST_TEMP_OID;
UsedOid* used_oids[kUsedBuckets] QV_GUARDED_BY(gen_id_spin);
uint32_t guid_count QV_GUARDED_BY(gen_id_spin);

uint32_t used_bucket(int32_t db, uint32_t id) { return (id ^ static_cast<uint32_t>(db) * 37u) & 255u; }

uint32_t next_temp(uint32_t x) { return x == 0xFFFFFFFFu ? FIRST_TEMP_OID : x + 1; }

bool temp_in_use(int32_t db, uint32_t id) QV_REQUIRES(gen_id_spin) {
  for (UsedOid* u = used_oids[used_bucket(db, id)]; u; u = u->next)
    if (u->db == db && u->id == id) return true;
  return false;
}

// Exactly 70 characters and four %x conversions.
constexpr char kSeedText[] = "Qova node part of GUIDs, seeded with %x, %x, %x and %x: no MAC address";
static_assert(sizeof kSeedText - 1 == 70);

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

enum class Floor { OBJ, PACK, USER };

// The next id of a SYS_DATABASES counter, written back as id + 1.
int32_t alloc_counter(int32_t db, const char* column, Floor floor) {
  // X before the read: a second allocator reads only after this transaction
  // ended, so two never hand out the same value.
  lock(id_counter_lock_id(db), LOCK_X, -1);
  Table* tab = sys_tables[kSysDatabases];
  CScanRef s(new_cscan(db, tab, nullptr, nullptr, true));
  if (!s->begin()) qv_raise(ERR_ERROR, err::OPEN_DB_ERR, "");
  s->next();
  int32_t c = get_field_i4(s.get(), column);
  int32_t id = c;
  switch (floor) {
    case Floor::OBJ:
      id = c > LAST_PACK_ID ? c : FIRST_OBJ_ID;
      break;
    case Floor::PACK:
      if (c > LAST_PACK_ID) qv_raise(ERR_ERROR, err::PACK_ID_FULL);
      id = c >= FIRST_PACK_ID ? c : FIRST_PACK_ID;
      break;
    case Floor::USER:
      break;
  }
  // The counter is a signed 32-bit column: its last value cannot be stored
  // as a successor, and a negative one would start the range again.
  if (c < 0 || id == INT32_MAX) qv_raise(ERR_ERROR, err::VALUE_RANGE);
  Record* rec = new_cata_record(tab);
  set_field_i4(rec, tab, column, id + 1);
  s->update(rec);
  return id;
}

}  // namespace

void init_id_mgr() {
  srand(static_cast<unsigned>(sys_time.load()));
  uint8_t mac[6];
  uint8_t node[6];
  if (g_host_info.network_mac(mac)) {
    for (int i = 0; i < 6; i++) node[i] = mac[5 - i];
  } else {
    uint32_t v[4];
    v[0] = static_cast<uint32_t>(sys_time.load());
    for (int i = 1; i < 4; i++) v[i] = static_cast<uint32_t>(sys_time.load()) + static_cast<uint32_t>(rand());
    char text[120];
    int n = snprintf(text, sizeof text, kSeedText, v[0], v[1], v[2], v[3]);
    uint8_t digest[16];
    str_md5(text, static_cast<uint32_t>(n), digest);
    memcpy(node, digest, 6);
  }
  MutexGuard g(gen_id_spin);
  guid_head[0] = static_cast<uint8_t>(g_listen_port & 0xFF);
  guid_head[1] = static_cast<uint8_t>((g_listen_port >> 8) & 0xFF);
  memcpy(guid_head + 2, node, 6);
  guid_count = static_cast<uint32_t>(rand());
}

int32_t alloc_db_id_master() {
  MutexGuard g(gen_id_spin);
  int32_t c = g_ctl_var.db_id;
  int32_t id = c < FIRST_DB_ID ? FIRST_DB_ID : c;
  if (id == INT32_MAX) {
    g.release();
    qv_raise(ERR_ERROR, err::VALUE_RANGE);
  }
  g_ctl_var.db_id = id + 1;
  try {
    save_ctl();
  } catch (QVEx&) {
    // Not durable, so not handed out: the next request asks for it again.
    g_ctl_var.db_id = c;
    g.release();
    throw;
  }
  return id;
}

int32_t alloc_db_id() {
  uint16_t master = serving_master(1);
  if (master == my_node_id()) return alloc_db_id_master();
  if (!g_id_gen_net.rfc_alloc_db_id) qv_raise(ERR_ERROR, err::NODE_FAILED);
  return g_id_gen_net.rfc_alloc_db_id(master);
}

uint64_t id_counter_lock_id(int32_t db) { return obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(db), 0); }

int32_t alloc_oid(int32_t db) { return alloc_counter(db, "MAX_OBJ_ID", Floor::OBJ); }
int32_t alloc_pack_id(int32_t db) { return alloc_counter(db, "MAX_PACK_ID", Floor::PACK); }
int32_t alloc_uid(int32_t db) { return alloc_counter(db, "MAX_USER_ID", Floor::USER); }

uint32_t alloc_temp_oid(int32_t db) {
  // Allocated before the mutex is taken, so a memory error leaves it free.
  auto* u = static_cast<UsedOid*>(mc_alloc(cata_mem, sizeof(UsedOid)));
  MutexGuard g(gen_id_spin);
  uint32_t start = temp_oid_gen;
  uint32_t c = start;
  while (temp_in_use(db, c)) {
    c = next_temp(c);
    if (c == start) {
      g.release();
      mc_free(u);
      qv_raise(ERR_ERROR, err::VALUE_RANGE);
    }
  }
  temp_oid_gen = next_temp(c);
  UsedOid*& head = used_oids[used_bucket(db, c)];
  *u = UsedOid{head, db, c};
  head = u;
  return c;
}

void release_temp_oid(int32_t db, uint32_t id) {
  UsedOid* gone = nullptr;
  {
    MutexGuard g(gen_id_spin);
    for (UsedOid** p = &used_oids[used_bucket(db, id)]; *p; p = &(*p)->next)
      if ((*p)->db == db && (*p)->id == id) {
        gone = *p;
        *p = gone->next;
        break;
      }
  }
  if (gone) mc_free(gone);
}

void seek_temp_oid(uint32_t next) {
  QV_ASSERT(next >= FIRST_TEMP_OID);
  MutexGuard g(gen_id_spin);
  temp_oid_gen = next;
}

void alloc_guid(uint8_t out[16]) {
  uint32_t t = static_cast<uint32_t>(sys_time.load());
  MutexGuard g(gen_id_spin);
  put_le32(out, ++guid_count);
  put_le32(out + 4, t);
  memcpy(out + 8, guid_head, 8);
}

uint64_t alloc_rec_id() {
  MutexGuard g(gen_id_spin);
  XRecID rec{};
  rec.h.type = XT_REC_ID;
  rec.rec_id = ++g_ctl_var.rec_id;
  reg_redo_item(&rec, sizeof rec);
  return rec.rec_id;
}

int redo_rec_id(XItem* rec) {
  XRecID item;
  memcpy(&item, rec, sizeof item);
  MutexGuard g(gen_id_spin);
  g_ctl_var.rec_id = item.rec_id;
  return 1;
}
