// The catalog cache: buckets of singly linked entries in cata_mem, 64
// writer-preferring stripes, text keys built on the caller's stack.
#include "catalog/cata_cache.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "types/ttype.h"

// Databases, schemas, objects, synonyms and registry entries are found here through text keys in
// one fixed-size hash table. A typed function builds its key in a CataKey, cata_key_slot turns it
// into a bucket and a stripe, and the core add, get and remove work on that chain under the
// stripe's latch. Most catalog items are stored twice, one pointer under a name key and under an
// id key, so removal by either has to find the other. init_catalog_cache must run before anything
// else. Some getters copy fields out under the stripe, others return the stored pointer, whose
// lifetime is then the caller's concern.
ListenerHooks g_listener_hooks;
// Gives the id of the object's first dependency, 0 for none, to cache_check_depend. While it is
// null, that check answers false.
int32_t (*g_depend_first_hook)(int32_t db, int32_t obj);

namespace {

// Freeing the entry frees its key too, as they share a block. The value is not owned by the entry:
// whoever removes it decides whether to free it.
struct CataHashItem {
  CataHashItem* next;
  char* key;           // the copy right behind the entry, in the same block
  void* value;
  uint32_t fold_hash;  // CataSlot::fold_hash of key: most mismatches end here
};

// The stripe is the bucket number modulo this count, so a whole chain lies under one latch.
constexpr uint32_t kParaNum = 64;
constexpr int32_t kHashMod = 1048583;  // 0x100007

// Set once by init_catalog_cache and read without a latch afterwards. The table never grows, so a
// bucket number stays valid.
uint32_t hash_size;
CataHashItem** hash_table;
pthread_rwlock_t cata_locks[kParaNum];

// Folds ASCII letters only, whatever the locale, and leaves multi-byte characters alone: 'a' (97)
// becomes 'A' (65).
inline char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The one rule for equal names, shared by the chains, the opening list and cata_name_eq. Case
// counts unless g_cata_caps is set.
bool key_eq(const char* a, const char* b) {
  if (g_cata_caps) {
    for (; *a && *b; ++a, ++b)
      if (fold(*a) != fold(*b)) return false;
    // The loop ends at the shorter string, so both must end here: "AB" against "ABC" compares the
    // terminator with 'C' and fails.
    return *a == *b;
  }
  return strcmp(a, b) == 0;
}

// The hooks are optional; without them the cache works and nobody is told.
void reg_listener(int32_t db, int32_t id) {
  if (g_listener_hooks.reg) g_listener_hooks.reg(db, id);
}
void unreg_listener(int32_t db, int32_t id) {
  if (g_listener_hooks.unreg) g_listener_hooks.unreg(db, id);
}

// The first entry of the key's chain; REQUIRES the key's stripe held.
CataHashItem* find_locked(const CataSlot& s, const char* key) {
  // New entries go in at the head, so of several entries with one key the latest is found.
  for (CataHashItem* e = hash_table[s.bucket]; e; e = e->next)
    if (e->fold_hash == s.fold_hash && key_eq(e->key, key)) return e;
  return nullptr;
}

void add_if_absent(const char* key, void* value, bool* added = nullptr) {
  // An entry already there keeps its value and the new one is not stored; `added` tells the caller
  // which happened.
  bool absent = cata_hash_get(key) == nullptr;
  // A key stored with a null value reads as absent; only notify items store
  // null and they use their own add.
  if (absent) cata_hash_add(key, value);
  if (added) *added = absent;
}

// Copies under the stripe: a memory error unwinds through the guard.
char* copy_text(const char* s) { return s ? mc_strdup(curr_mem(), s) : nullptr; }

// Objects this thread is in the middle of opening. They let it find an object that is not in the
// table yet; a thread without a Thd has none.
List* opening_objs() {
  Thd* thd = curr_thd();
  return thd ? thd->open_objs : nullptr;
}

QVDBObj* opening_by_name(int32_t db, int32_t schema, const char* name) {
  for (List* c = opening_objs(); c; c = lnext(c)) {
    auto* o = static_cast<QVDBObj*>(lfirst(c));
    // List cells may be null, and so may names, hence the tests before key_eq.
    if (o && o->db_id == db && o->schema_id == schema && o->name && name && key_eq(o->name, name)) return o;
  }
  return nullptr;
}

QVDBObj* opening_by_id(int32_t db, int32_t id) {
  for (List* c = opening_objs(); c; c = lnext(c)) {
    auto* o = static_cast<QVDBObj*>(lfirst(c));
    if (o && o->db_id == db && o->obj_id == id) return o;
  }
  return nullptr;
}

// The name comes separately because the two look-ups differ: by name it is the caller's own
// string, by id a copy of the object's name.
void fill_info(const QVDBObj* o, ObjInfo& out, const char* name) {
  out.schema_id = o->schema_id;
  out.owner_id = o->owner_id;
  out.obj_id = o->obj_id;
  out.name = name;
  out.obj_type = o->obj_type;
  out.is_sys = o->is_sys;
  out.def_time = o->def_time;
}

}  // namespace

// ---- Keys ----

CataKey::~CataKey() {
  // Short keys live in the inline buffer, and only one that outgrew it has memory to give back.
  if (p_ != buf_) qv_free(p_);
}

void CataKey::reserve(size_t more) {
  // The extra byte is for the terminator that every put writes after its text.
  if (len_ + more + 1 <= cap_) return;
  // Doubling keeps repeated appends cheap. With a capacity of 128, 100 bytes used and 200 more
  // wanted, 301 are needed, so 256 is tried and 512 taken.
  size_t cap = cap_ * 2;
  while (cap < len_ + more + 1) cap *= 2;
  char* p = static_cast<char*>(qv_malloc(cap));
  if (!p) raise_mem_err(err::MEM_ALLOC);
  // Copies the terminator as well. The old buffer is released only after this, so a failed
  // allocation leaves the key as it was.
  memcpy(p, p_, len_ + 1);
  if (p_ != buf_) qv_free(p_);
  p_ = p;
  cap_ = cap;
}

void CataKey::put(const char* s, bool do_fold) {
  // A null part adds nothing, while the separators around it are still written by the key
  // builders.
  if (!s) return;
  size_t n = strlen(s);
  reserve(n);
  if (do_fold)
    for (size_t i = 0; i < n; ++i) p_[len_ + i] = fold(s[i]);
  else
    memcpy(p_ + len_, s, n);
  len_ += n;
  p_[len_] = 0;
}

void CataKey::put_num(int64_t v) {
  // Signed decimal, written backwards (every look-up builds one or two).
  char t[24];
  int i = sizeof t;
  // Negating in unsigned arithmetic keeps the smallest int64 well defined. Its 19 digits and the
  // sign fit easily in the 24 bytes.
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // The do-while writes one digit even for 0. For -45 it stores '5', then '4' before it, and the
  // sign comes in front, which makes n 3.
  do {
    t[--i] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) t[--i] = '-';
  size_t n = sizeof t - static_cast<size_t>(i);
  reserve(n);
  memcpy(p_ + len_, t + i, n);
  len_ += n;
  p_[len_] = 0;
}

void CataKey::put_char(char c) {
  reserve(1);
  p_[len_++] = c;
  p_[len_] = 0;
}

// The leading code keeps the families of keys apart in the one table. With g_cata_caps set,
// "sales" gives "T1|SALES||".
void key_db_name(CataKey& k, const char* name) {
  k.put("T1|", false);
  k.put(name, g_cata_caps);
  k.put("||", false);
}

void key_db_id(CataKey& k, int32_t db) {
  k.put("T01|0|??|", false);
  k.put_num(db);
}

// Db 5 and "hr" give "T2|5|HR|" under g_cata_caps.
void key_schema_name(CataKey& k, int32_t db, const char* name) {
  k.put("T2|", false);
  k.put_num(db);
  k.put_char('|');
  k.put(name, g_cata_caps);
  k.put_char('|');
}

void key_schema_id(CataKey& k, int32_t db, int32_t id) {
  k.put("T02|", false);
  k.put_num(db);
  k.put("|??|", false);
  k.put_num(id);
}

// The code selects the family: T3 for objects, TB for temporary tables, TA for synonyms. Db 5,
// schema 9 and "orders" give "T3|5|9|ORDERS" under g_cata_caps.
void key_obj_name(CataKey& k, const char* code, int32_t db, int32_t schema, const char* name) {
  k.put(code, false);
  k.put_char('|');
  k.put_num(db);
  k.put_char('|');
  k.put_num(schema);
  k.put_char('|');
  k.put(name, g_cata_caps);
}

void key_obj_id(CataKey& k, const char* code, int32_t db, int32_t id) {
  k.put(code, false);
  k.put_char('|');
  k.put_num(db);
  k.put("|??|", false);
  k.put_num(id);
}

void key_method(CataKey& k, const char* name, List* arg_types) {
  k.put("T5|", false);
  k.put(name, g_cata_caps);
  k.put_char('(');
  for (List* c = arg_types; c; c = lnext(c)) {
    auto* t = static_cast<const TType*>(lfirst(c));
    // Type names go in as they are, without folding. The comma follows even for a null type, so
    // the number of arguments still shows in the key.
    if (t) k.put(t->name, false);
    k.put_char(',');
  }
  k.put_char(')');
}

// A null operand leaves its place empty but keeps the bars, so a prefix minus on INT is
// "T6||-|INT" and cannot collide with the postfix form "T6|INT|-|".
void key_operator(CataKey& k, const char* left, const char* op, const char* right) {
  k.put("T6|", false);
  k.put(left, g_cata_caps);
  k.put_char('|');
  k.put(op, g_cata_caps);
  k.put_char('|');
  k.put(right, g_cata_caps);
}

// The order of the two names is part of the key: a to b and b to a are separate entries.
void key_convert(CataKey& k, const char* a, const char* b) {
  k.put("T7|", false);
  k.put(a, g_cata_caps);
  k.put_char('|');
  k.put(b, g_cata_caps);
  k.put_char('|');
}

void key_aggr(CataKey& k, const char* name, const char* type) {
  k.put("T8|", false);
  k.put(name, g_cata_caps);
  k.put_char('|');
  k.put(type, g_cata_caps);
  k.put_char('|');
}

void key_notify(CataKey& k, const char* name, const char* item) {
  Thd* thd = curr_thd();
  k.put("T9|", false);
  // The session's current database is part of the key, so an item is found and removed only under
  // the database it was added in. Without a Thd the number is 0.
  k.put_num(thd ? thd->db_id : 0);
  k.put_char('|');
  k.put(name, g_cata_caps);
  k.put_char('|');
  k.put(item, g_cata_caps);
}

CataSlot cata_key_slot(const char* key) {
  uint32_t h = 0, f = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) {
    // The bucket comes from the bytes as given and fold_hash from the folded ones. Two spellings
    // of a name therefore meet in one bucket only if the key builder has folded them already.
    h = (h * 37u) ^ *p;
    f = (f * 31u) ^ static_cast<unsigned char>(fold(static_cast<char>(*p)));
  }
  CataSlot s;
  s.fold_hash = f;
  s.h = static_cast<int32_t>(h);
  // The remainder is negative when h is, and the cast on the next line wraps it into range. For h
  // = -1 and a table of 1000, 4294967295 % 1000 gives bucket 295.
  s.r = s.h % kHashMod;
  s.bucket = hash_size ? static_cast<uint32_t>(s.r) % hash_size : 0;
  // Derived from the bucket, not from the hash, so that one latch covers a whole chain: bucket 130
  // belongs to stripe 2.
  s.stripe = s.bucket % kParaNum;
  return s;
}

bool cata_name_eq(const char* a, const char* b) { return key_eq(a, b); }

// ---- Core ----

void init_catalog_cache(uint32_t size) {
  QV_ASSERT(size >= 1);
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  // Waiting writers go before new readers. The price is that a thread must not take a stripe for
  // reading twice: with a writer waiting in between, it would block on itself.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  for (pthread_rwlock_t& l : cata_locks) pthread_rwlock_init(&l, &attr);
  pthread_rwlockattr_destroy(&attr);
  // Zeroed memory makes every chain start out empty.
  hash_table = static_cast<CataHashItem**>(mc_alloc0(cata_mem, uint64_t{size} * sizeof(CataHashItem*)));
  hash_size = size;
}

uint32_t cata_hash_size() { return hash_size; }

void cata_hash_add(const char* key, void* value) {
  QV_ASSERT(key && hash_table);
  // The entry and its key copy in one block: a chain walk touches one line
  // per entry.
  size_t n = strlen(key);
  // Allocated before the stripe is taken, so a memory error leaves the chains untouched and others
  // do not wait for the allocator.
  auto* e = static_cast<CataHashItem*>(mc_alloc(cata_mem, sizeof(CataHashItem) + n + 1));
  e->key = reinterpret_cast<char*>(e + 1);
  memcpy(e->key, key, n + 1);
  e->value = value;
  CataSlot s = cata_key_slot(key);
  e->fold_hash = s.fold_hash;
  RwLockGuard g(&cata_locks[s.stripe], RwLockGuard::WRITE);
  // No check for an existing key: the new entry hides an older one until it is removed. Callers
  // that want the first to win use add_if_absent.
  e->next = hash_table[s.bucket];
  hash_table[s.bucket] = e;
}

void* cata_hash_get(const char* key) {
  if (!key) return nullptr;
  CataSlot s = cata_key_slot(key);
  RwLockGuard g(&cata_locks[s.stripe], RwLockGuard::READ);
  CataHashItem* e = find_locked(s, key);
  // Null means a miss or an entry stored with a null value; has_entry tells the two apart. The
  // stripe is released on return and no longer protects what the pointer refers to.
  return e ? e->value : nullptr;
}

void* cata_hash_remove(const char* key) {
  if (!key) return nullptr;
  CataSlot s = cata_key_slot(key);
  CataHashItem* hit = nullptr;
  {
    RwLockGuard g(&cata_locks[s.stripe], RwLockGuard::WRITE);
    // Walks the links rather than the entries, so unlinking the head needs no special case. Only
    // the first match goes, and an older entry with the same key becomes visible again.
    for (CataHashItem** pp = &hash_table[s.bucket]; *pp; pp = &(*pp)->next) {
      if ((*pp)->fold_hash == s.fold_hash && key_eq((*pp)->key, key)) {
        hit = *pp;
        *pp = hit->next;
        break;
      }
    }
  }
  if (!hit) return nullptr;
  // The entry is unreachable once unlinked, so it is read and freed outside the stripe. The value
  // goes back to the caller unfreed.
  void* v = hit->value;
  mc_free(hit);
  return v;
}

namespace {

// Runs fn(value) on the key's first entry under the stripe (shared unless
// `write`); false on a miss.
template <typename Fn>
bool with_entry(const char* key, bool write, Fn fn) {
  CataSlot s = cata_key_slot(key);
  RwLockGuard g(&cata_locks[s.stripe], write ? RwLockGuard::WRITE : RwLockGuard::READ);
  CataHashItem* e = find_locked(s, key);
  // An entry without a value counts as a miss, so fn never sees null.
  if (!e || !e->value) return false;
  // Runs with the stripe held, so fn must be short and must not call back into the cache, whose
  // look-up could need the same stripe. An exception releases the stripe through the guard.
  fn(e->value);
  return true;
}

}  // namespace

// ---- Databases ----

void cache_add_dbinfo(const char* name, DBInfo* info) {
  CataKey k1, k2;
  key_db_name(k1, name);
  // Both keys lead to the same DBInfo, so a change made through one is seen through the other.
  add_if_absent(k1.str(), info);
  key_db_id(k2, info->db_id);
  add_if_absent(k2.str(), info);
  // The database itself is registered with object id 0.
  reg_listener(info->db_id, 0);
}

bool cache_get_dbinfo(const char* name, DBInfo& out) {
  CataKey k;
  key_db_name(k, name);
  // The struct is assigned while the stripe is held; on a miss out stays as it was.
  return with_entry(k.str(), false, [&](void* v) { out = *static_cast<DBInfo*>(v); });
}

bool cache_get_dbinfo(int32_t db, DBInfo& out) {
  CataKey k;
  key_db_id(k, db);
  return with_entry(k.str(), false, [&](void* v) { out = *static_cast<DBInfo*>(v); });
}

bool cache_get_db_reg_modify(int32_t db) {
  CataKey k;
  key_db_id(k, db);
  bool on = false;
  with_entry(k.str(), true, [&](void* v) { on = static_cast<DBInfo*>(v)->reg_modify != 0; });
  return on;
}

void cache_set_db_reg_modify(int32_t db, bool on) {
  CataKey k;
  key_db_id(k, db);
  with_entry(k.str(), true, [&](void* v) { static_cast<DBInfo*>(v)->reg_modify = on; });
}

void cache_del_dbinfo(const char* name) {
  CataKey k1;
  key_db_name(k1, name);
  // The first removal yields the struct that holds the other key's part. It is freed only when
  // both entries are gone, so neither key is left leading to freed memory.
  auto* info = static_cast<DBInfo*>(cata_hash_remove(k1.str()));
  if (!info) return;
  unreg_listener(info->db_id, 0);
  CataKey k2;
  key_db_id(k2, info->db_id);
  cata_hash_remove(k2.str());
  mc_free(info);
}

void cache_del_dbinfo(int32_t db) {
  CataKey k1;
  key_db_id(k1, db);
  auto* info = static_cast<DBInfo*>(cata_hash_remove(k1.str()));
  if (!info) return;
  CataKey k2;
  // The name key is built from the struct, which therefore has to live until after this removal.
  key_db_name(k2, info->name);
  cata_hash_remove(k2.str());
  mc_free(info);
}

// ---- Schemas ----

bool cache_add_schema(int32_t db, const char* name, Schema* s) {
  CataKey k1;
  key_schema_name(k1, db, name);
  // On false nothing was stored and the schema remains the caller's. Once added, it is freed by
  // cache_del_schema.
  if (cata_hash_get(k1.str())) return false;
  cata_hash_add(k1.str(), s);
  CataKey k2;
  key_schema_id(k2, db, s->schema_id);
  add_if_absent(k2.str(), s);
  reg_listener(db, s->schema_id);
  return true;
}

int32_t cache_get_schema_id(int32_t db, const char* name) {
  CataKey k;
  key_schema_name(k, db, name);
  // Stays 0 when the schema is not cached, so callers can test the id itself.
  int32_t id = 0;
  with_entry(k.str(), false, [&](void* v) { id = static_cast<Schema*>(v)->schema_id; });
  return id;
}

char* cache_get_schema_name(int32_t db, int32_t id) {
  CataKey k;
  key_schema_id(k, db, id);
  char* name = nullptr;
  // The copy is made in the thread's current memory context, so the caller can keep it after the
  // schema is dropped from the cache.
  with_entry(k.str(), false, [&](void* v) { name = copy_text(static_cast<Schema*>(v)->name); });
  return name;
}

int32_t cache_get_schema_owner(int32_t db, int32_t id) {
  CataKey k;
  key_schema_id(k, db, id);
  int32_t owner = 0;
  with_entry(k.str(), false, [&](void* v) { owner = static_cast<Schema*>(v)->owner_id; });
  return owner;
}

bool cache_get_schema_reg_modify(int32_t db, int32_t id) {
  CataKey k;
  key_schema_id(k, db, id);
  bool on = false;
  with_entry(k.str(), false, [&](void* v) { on = static_cast<Schema*>(v)->reg_modify != 0; });
  return on;
}

void cache_set_schema_reg_modify(int32_t db, int32_t id, bool on) {
  CataKey k;
  key_schema_id(k, db, id);
  // Takes the stripe for writing because it changes the shared struct in place; an uncached schema
  // is left alone silently.
  with_entry(k.str(), true, [&](void* v) { static_cast<Schema*>(v)->reg_modify = on; });
}

void cache_del_schema(int32_t db, const char* name) {
  CataKey k1;
  key_schema_name(k1, db, name);
  auto* s = static_cast<Schema*>(cata_hash_remove(k1.str()));
  if (!s) return;
  // The ids are read from the schema here and for the second key, which is why the free comes
  // last.
  unreg_listener(s->db_id, s->schema_id);
  CataKey k2;
  key_schema_id(k2, db, s->schema_id);
  cata_hash_remove(k2.str());
  mc_free(s);
}

void cache_del_schema(int32_t db, int32_t id) {
  CataKey k1;
  key_schema_id(k1, db, id);
  auto* s = static_cast<Schema*>(cata_hash_remove(k1.str()));
  if (!s) return;
  CataKey k2;
  key_schema_name(k2, db, s->name);
  cata_hash_remove(k2.str());
  mc_free(s);
}

// ---- Objects ----

void cache_add_obj(int32_t db, int32_t schema, const char* name, void* obj) {
  CataKey k1, k2;
  key_obj_name(k1, "T3", db, schema, name);
  add_if_absent(k1.str(), obj);
  // Whatever obj really is, it must be usable as a QVDBObj: the id and, at removal, the schema and
  // name are read through that type.
  int32_t id = static_cast<QVDBObj*>(obj)->obj_id;
  key_obj_id(k2, "T03", db, id);
  add_if_absent(k2.str(), obj);
  reg_listener(db, id);
}

void* cache_get_obj(int32_t db, int32_t schema, const char* name) {
  CataKey k;
  key_obj_name(k, "T3", db, schema, name);
  // The shared table goes first; the fallback finds only objects this very thread is opening.
  if (void* v = cata_hash_get(k.str())) return v;
  return opening_by_name(db, schema, name);
}

void* cache_get_obj(int32_t db, int32_t id) {
  CataKey k;
  key_obj_id(k, "T03", db, id);
  if (void* v = cata_hash_get(k.str())) return v;
  return opening_by_id(db, id);
}

bool cache_get_obj_info(int32_t db, int32_t schema, const char* name, ObjInfo& out) {
  CataKey k;
  key_obj_name(k, "T3", db, schema, name);
  // The fields are copied under the stripe, so the caller gets a consistent set without keeping a
  // pointer to the object.
  if (with_entry(k.str(), false, [&](void* v) { fill_info(static_cast<QVDBObj*>(v), out, name); })) return true;
  if (QVDBObj* o = opening_by_name(db, schema, name)) {
    fill_info(o, out, name);
    return true;
  }
  return false;
}

bool cache_get_obj_info(int32_t db, int32_t id, ObjInfo& out) {
  CataKey k;
  key_obj_id(k, "T03", db, id);
  auto fill = [&](void* v) {
    auto* o = static_cast<QVDBObj*>(v);
    // The object's own name could vanish with it, hence the copy for the caller.
    fill_info(o, out, copy_text(o->name));
  };
  if (with_entry(k.str(), false, fill)) return true;
  if (QVDBObj* o = opening_by_id(db, id)) {
    fill(o);
    return true;
  }
  return false;
}

void cache_adj_obj(int32_t db, int32_t schema, const char* old_name, const char* new_name) {
  CataKey k1;
  key_obj_name(k1, "T3", db, schema, old_name);
  // Only the name key moves; the id key leads to the same object and stays valid. Between this
  // removal and the add below, the object is found by id but not by name.
  auto* o = static_cast<QVDBObj*>(cata_hash_remove(k1.str()));
  if (!o) return;
  o->def_time = sys_time_us.load();
  CataKey k2;
  key_obj_name(k2, "T3", db, schema, new_name);
  // The object's own name field is not changed here. remove_twin_by_id builds its name key from
  // that field, so it must hold the new name by the time of such a removal.
  cata_hash_add(k2.str(), o);
}

namespace {

// An object cached under a name key (family name_fam) and an id key (family
// id_fam) leaves both and the listeners, found by either; null when absent.
void* remove_twin_by_name(const char* name_fam, const char* id_fam, int32_t db, int32_t schema,
                          const char* name) {
  CataKey k1;
  key_obj_name(k1, name_fam, db, schema, name);
  auto* o = static_cast<QVDBObj*>(cata_hash_remove(k1.str()));
  if (!o) return nullptr;
  // Listeners are dropped only after the first entry is found and gone, so removing an absent
  // object touches nothing.
  unreg_listener(db, o->obj_id);
  CataKey k2;
  key_obj_id(k2, id_fam, db, o->obj_id);
  cata_hash_remove(k2.str());
  // Out of both keys but not freed: the object now belongs to the caller.
  return o;
}

void* remove_twin_by_id(const char* name_fam, const char* id_fam, int32_t db, int32_t id) {
  CataKey k1;
  key_obj_id(k1, id_fam, db, id);
  auto* o = static_cast<QVDBObj*>(cata_hash_remove(k1.str()));
  if (!o) return nullptr;
  unreg_listener(db, id);
  CataKey k2;
  // Schema and name come from the object itself, so they must still be those it was cached under.
  key_obj_name(k2, name_fam, db, o->schema_id, o->name);
  cata_hash_remove(k2.str());
  return o;
}

}  // namespace

void* cache_remove_obj(int32_t db, int32_t schema, const char* name) {
  return remove_twin_by_name("T3", "T03", db, schema, name);
}

void* cache_remove_obj(int32_t db, int32_t id) {
  return remove_twin_by_id("T3", "T03", db, id);
}

// ---- Temporary tables, tables being loaded, synonyms ----

void cache_add_temp_tab(int32_t db, int32_t schema, const char* name, void* tab) {
  CataKey k1, k2;
  key_obj_name(k1, "TB", db, schema, name);
  add_if_absent(k1.str(), tab);
  int32_t id = static_cast<QVDBObj*>(tab)->obj_id;
  key_obj_id(k2, "T0B", db, id);
  bool added = false;
  add_if_absent(k2.str(), tab, &added);
  // Registers only when the id key was new, so adding the same table again does not register it
  // twice.
  if (added) reg_listener(db, id);
}

void* cache_get_temp_tab(int32_t db, int32_t id) {
  CataKey k;
  key_obj_id(k, "T0B", db, id);
  if (void* v = cata_hash_get(k.str())) return v;
  return opening_by_id(db, id);
}

void* cache_remove_temp_tab(int32_t db, int32_t id) {
  return remove_twin_by_id("TB", "T0B", db, id);
}

void cache_add_opening_tab(int32_t db, int32_t, const char* name, void* tab) {
  CataKey k;
  key_obj_id(k, "T0C", db, static_cast<QVDBObj*>(tab)->obj_id);
  // The newest table wins here, unlike the add_if_absent families. The one it replaces is traced
  // and leaves the table, but is not freed.
  if (auto* old = static_cast<QVDBObj*>(cata_hash_remove(k.str())))
    reg_sys_trace("CATA_CACHE", "remove last cached table(%d,%d,%s)", old->db_id, old->obj_id, name ? name : "");
  cata_hash_add(k.str(), tab);
}

void* cache_get_opening_tab(int32_t db, int32_t id) {
  CataKey k;
  key_obj_id(k, "T0C", db, id);
  // Looks only in the shared table, without the thread's opening list that cache_get_obj falls
  // back on.
  return cata_hash_get(k.str());
}

void* cache_remove_opening_tab(int32_t db, int32_t id) {
  CataKey k;
  key_obj_id(k, "T0C", db, id);
  return cata_hash_remove(k.str());
}

void cache_add_synonym(int32_t db, int32_t schema, const char* name, void* syn) {
  CataKey k1, k2;
  key_obj_name(k1, "TA", db, schema, name);
  add_if_absent(k1.str(), syn);
  int32_t id = static_cast<QVDBObj*>(syn)->obj_id;
  key_obj_id(k2, "T0A", db, id);
  add_if_absent(k2.str(), syn);
  reg_listener(db, id);
}

char* cache_get_synonym(int32_t db, int32_t schema, const char* name, int32_t& target_schema) {
  CataKey k;
  key_obj_name(k, "TA", db, schema, name);
  char* target = nullptr;
  with_entry(k.str(), false, [&](void* v) {
    auto* s = static_cast<SynonymRec*>(v);
    // The target name is copied under the stripe, and target_schema is written only on a hit. A
    // caller must test the result for null before using it.
    target = copy_text(s->target_name);
    target_schema = s->target_schema;
  });
  return target;
}

void* cache_remove_synonym(int32_t db, int32_t schema, const char* name) {
  return remove_twin_by_name("TA", "T0A", db, schema, name);
}

void* cache_remove_synonym(int32_t db, int32_t id) {
  return remove_twin_by_id("TA", "T0A", db, id);
}

// ---- Registry entries ----

void cache_add_method(const char* name, List* arg_types, void* m) {
  CataKey k;
  key_method(k, name, arg_types);
  // The first registration of a signature stays; a second one is ignored.
  add_if_absent(k.str(), m);
}
void* cache_get_method(const char* name, List* arg_types) {
  CataKey k;
  key_method(k, name, arg_types);
  return cata_hash_get(k.str());
}
void cache_del_method(const char* name, List* arg_types) {
  CataKey k;
  key_method(k, name, arg_types);
  // Only the entry goes. The method's pointer is dropped without being freed, as with operators,
  // conversions and aggregates below.
  cata_hash_remove(k.str());
}

void cache_add_operator(const char* left, const char* op, const char* right, void* o) {
  CataKey k;
  key_operator(k, left, op, right);
  // Adds without a look-up, so a second definition hides the first, and one delete brings the
  // first back. Conversions and aggregates work the same way.
  cata_hash_add(k.str(), o);
}
void* cache_get_operator(const char* left, const char* op, const char* right) {
  CataKey k;
  key_operator(k, left, op, right);
  return cata_hash_get(k.str());
}
void cache_del_operator(const char* left, const char* op, const char* right) {
  CataKey k;
  key_operator(k, left, op, right);
  cata_hash_remove(k.str());
}

void cache_add_convert(const char* a, const char* b, void* c) {
  CataKey k;
  key_convert(k, a, b);
  cata_hash_add(k.str(), c);
}
void* cache_get_convert(const char* a, const char* b) {
  CataKey k;
  key_convert(k, a, b);
  return cata_hash_get(k.str());
}
void cache_del_convert(const char* a, const char* b) {
  CataKey k;
  key_convert(k, a, b);
  cata_hash_remove(k.str());
}

void cache_add_aggr(const char* name, const char* type, void* g) {
  CataKey k;
  key_aggr(k, name, type);
  cata_hash_add(k.str(), g);
}
void* cache_get_aggr(const char* name, const char* type) {
  CataKey k;
  key_aggr(k, name, type);
  return cata_hash_get(k.str());
}
void cache_del_aggr(const char* name, const char* type) {
  CataKey k;
  key_aggr(k, name, type);
  cata_hash_remove(k.str());
}

// ---- Notify items ----

namespace {

// Whether the key has an entry at all (a notify item may hold no payload).
bool has_entry(const char* key) {
  CataSlot s = cata_key_slot(key);
  RwLockGuard g(&cata_locks[s.stripe], RwLockGuard::READ);
  // Asks for the entry and not its value, because cata_hash_get gives null both for a missing item
  // and for one without payload.
  return find_locked(s, key) != nullptr;
}

}  // namespace

bool add_notify_item(const char* name, const char* item, const char* payload) {
  CataKey k;
  key_notify(k, name, item);
  if (has_entry(k.str())) return false;
  // Copied into cata_mem, since the item outlives the caller's string.
  char* copy = payload ? mc_strdup(cata_mem, payload) : nullptr;
  try {
    cata_hash_add(k.str(), copy);
  } catch (...) {
    // The entry was never linked if the add failed, so nothing else would free the copy.
    if (copy) mc_free(copy);
    throw;
  }
  return true;
}

char* find_notify_item(const char* name, const char* item) {
  CataKey k;
  key_notify(k, name, item);
  // Returns the stored payload itself, not a copy; remove_notify_item frees it. Null also stands
  // for an item without payload.
  return static_cast<char*>(cata_hash_get(k.str()));
}

bool remove_notify_item(const char* name, const char* item) {
  CataKey k;
  key_notify(k, name, item);
  // Tested first because the removal below returns null for an item without payload too, and that
  // must still count as removed.
  if (!has_entry(k.str())) return false;
  if (void* payload = cata_hash_remove(k.str())) mc_free(payload);
  return true;
}

// ---- Dependencies ----

bool cache_check_depend(int32_t db, int32_t obj) {
  if (!g_depend_first_hook) return false;
  int32_t dep = g_depend_first_hook(db, obj);
  // Only the first dependency is looked at, and it counts only if it is cached or being opened by
  // this thread.
  return dep != 0 && cache_get_obj(db, dep) != nullptr;
}
