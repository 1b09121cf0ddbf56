// The catalog cache: one hash table of text keys shared by every thread of
// the node, guarded by 64 writer-preferring read-write stripes. Owners
// (database, schema, object, table, synonym and type registries) look here
// first, read the system tables on a miss and hand the result over; the
// cache loads nothing itself. A key is a code ("T1" .. "T0C", "T5" .. "T9")
// and parts separated by "|"; most things are kept under a name key and an id
// key. Every operation holds at most one stripe at a time; compound
// operations (add if absent, twin keys) are separately locked steps. A miss is
// never an error. A pointer handed out is not protected after the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/heap_table.h"

struct CharSet;
struct List;
struct TType;

// Database descriptor, built from its SYS_DATABASES row by the database
// registry (cata_db.h); owned by the cache once added, copied out by value.
struct DBInfo {
  int32_t db_id;
  int32_t owner_id;        // USER_ID, -1 for SYSTEM
  char name[128];
  char charset_name[32];   // CHAR_SET, "DEFAULT" and "GB2312" resolved
  char time_zone[16];      // TIME_ZONE, "DEFAULT" resolved
  CharSet* charset;        // never null in a descriptor handed out
  bool wide_charset;       // characters of at least 2 bytes
  bool online;             // ONLINE
  uint8_t reg_modify;      // REG_MODIFY
};

// Cached schema record; owned by the cache once added.
struct Schema {
  int32_t db_id;
  int32_t owner_id;
  int32_t schema_id;
  char name[128];
  uint8_t reg_modify;  // REG_MODIFY
};

// A registered object described by value; obj_type 0: not found.
struct ObjInfo {
  int32_t schema_id;
  int32_t owner_id;
  int32_t obj_id;
  const char* name;
  int32_t obj_type;
  uint8_t is_sys;
  int64_t def_time;
};

// Listener registration for change notices with the item's master node
// (database id, item id; 0 for a database). Filled by the cluster layer;
// while null nothing is registered.
struct ListenerHooks {
  void (*reg)(int32_t db, int32_t id);
  void (*unreg)(int32_t db, int32_t id);
};
extern ListenerHooks g_listener_hooks;

// A key under construction: inline room for the usual keys, a heap block
// (freed with the key) for longer ones, so no name overruns a buffer.
class CataKey {
 public:
  CataKey() { buf_[0] = 0; }
  ~CataKey();
  CataKey(const CataKey&) = delete;
  CataKey& operator=(const CataKey&) = delete;
  const char* str() const { return p_; }
  size_t size() const { return len_; }
  void put(const char* s, bool fold);  // null: nothing
  void put_num(int64_t v);
  void put_char(char c);

 private:
  void reserve(size_t more);
  char buf_[384];
  char* p_ = buf_;
  size_t cap_ = sizeof buf_;
  size_t len_ = 0;
};

// Key builders (names upper-cased, a-z only, while g_cata_caps is set).
void key_db_name(CataKey& k, const char* name);            // T1|NAME||
void key_db_id(CataKey& k, int32_t db);                     // T01|0|??|db
void key_schema_name(CataKey& k, int32_t db, const char* name);  // T2|db|NAME|
void key_schema_id(CataKey& k, int32_t db, int32_t id);     // T02|db|??|id
// code "T3", "TB", "TA": code|db|schema|NAME
void key_obj_name(CataKey& k, const char* code, int32_t db, int32_t schema, const char* name);
// code "T03", "T0B", "T0A", "T0C": code|db|??|id
void key_obj_id(CataKey& k, const char* code, int32_t db, int32_t id);
// T5|NAME(TYPE1,TYPE2,): the type names of the TType list, unchanged
void key_method(CataKey& k, const char* name, List* arg_types);
void key_operator(CataKey& k, const char* left, const char* op, const char* right);
void key_convert(CataKey& k, const char* a, const char* b);
void key_aggr(CataKey& k, const char* name, const char* type);
void key_notify(CataKey& k, const char* name, const char* item);

// Where a key lands: h the 32-bit hash, r = h mod 1048583 (sign of h),
// bucket = (uint32) r mod hash size, stripe = bucket mod 64.
struct CataSlot {
  int32_t h;
  int32_t r;
  uint32_t bucket;
  uint32_t stripe;
  uint32_t fold_hash;  // over the key with a-z folded: keys equal in either case mode agree
};
CataSlot cata_key_slot(const char* key);

// Once at start-up, before any other call: size buckets (>= 1).
void init_catalog_cache(uint32_t size);
uint32_t cata_hash_size();

// Core. add never looks for an existing equal key: the newest shadows older
// ones. get/remove: null for a null key or a miss; remove returns the value
// and frees only the entry.
void cata_hash_add(const char* key, void* value);
void* cata_hash_get(const char* key);
void* cata_hash_remove(const char* key);

// Databases (values owned by the cache, allocated by the caller in cata_mem).
void cache_add_dbinfo(const char* name, DBInfo* info);
bool cache_get_dbinfo(const char* name, DBInfo& out);
bool cache_get_dbinfo(int32_t db, DBInfo& out);
bool cache_get_db_reg_modify(int32_t db);
void cache_set_db_reg_modify(int32_t db, bool on);
void cache_del_dbinfo(const char* name);
void cache_del_dbinfo(int32_t db);

// Schemas (values owned by the cache). add: false when the name is cached
// already (nothing stored, nothing registered; the caller keeps its record).
bool cache_add_schema(int32_t db, const char* name, Schema* s);
int32_t cache_get_schema_id(int32_t db, const char* name);
char* cache_get_schema_name(int32_t db, int32_t id);  // copy in curr_mem()
int32_t cache_get_schema_owner(int32_t db, int32_t id);
bool cache_get_schema_reg_modify(int32_t db, int32_t id);
void cache_set_schema_reg_modify(int32_t db, int32_t id, bool on);
void cache_del_schema(int32_t db, const char* name);
void cache_del_schema(int32_t db, int32_t id);

// Objects headed by QVDBObj (owned by their owners). The by-name and by-id
// look-ups fall back to the calling thread's objects being opened.
void cache_add_obj(int32_t db, int32_t schema, const char* name, void* obj);
void* cache_get_obj(int32_t db, int32_t schema, const char* name);
void* cache_get_obj(int32_t db, int32_t id);
bool cache_get_obj_info(int32_t db, int32_t schema, const char* name, ObjInfo& out);
bool cache_get_obj_info(int32_t db, int32_t id, ObjInfo& out);
void cache_adj_obj(int32_t db, int32_t schema, const char* old_name, const char* new_name);
void* cache_remove_obj(int32_t db, int32_t schema, const char* name);
void* cache_remove_obj(int32_t db, int32_t id);

// Temporary-table definitions, tables being loaded, synonyms.
void cache_add_temp_tab(int32_t db, int32_t schema, const char* name, void* tab);
void* cache_get_temp_tab(int32_t db, int32_t id);
void* cache_remove_temp_tab(int32_t db, int32_t id);
void cache_add_opening_tab(int32_t db, int32_t schema, const char* name, void* tab);
void* cache_get_opening_tab(int32_t db, int32_t id);
void* cache_remove_opening_tab(int32_t db, int32_t id);

// A synonym: object head, then the target schema id and name.
struct SynonymRec {
  QVDBObj head;
  int32_t target_schema;
  char* target_name;
};
void cache_add_synonym(int32_t db, int32_t schema, const char* name, void* syn);
// Target name copied into curr_mem(); target_schema set on a hit only.
char* cache_get_synonym(int32_t db, int32_t schema, const char* name, int32_t& target_schema);
void* cache_remove_synonym(int32_t db, int32_t schema, const char* name);
void* cache_remove_synonym(int32_t db, int32_t id);

// Registry entries (owned by the registries; removal frees nothing).
void cache_add_method(const char* name, List* arg_types, void* m);  // add if absent
void* cache_get_method(const char* name, List* arg_types);
void cache_del_method(const char* name, List* arg_types);
void cache_add_operator(const char* left, const char* op, const char* right, void* o);
void* cache_get_operator(const char* left, const char* op, const char* right);
void cache_del_operator(const char* left, const char* op, const char* right);
void cache_add_convert(const char* a, const char* b, void* c);
void* cache_get_convert(const char* a, const char* b);
void cache_del_convert(const char* a, const char* b);
void cache_add_aggr(const char* name, const char* type, void* g);
void* cache_get_aggr(const char* name, const char* type);
void cache_del_aggr(const char* name, const char* type);

// Notify items of the calling thread's current database (payload copies
// owned by the cache). Null name or item: an empty part.
bool add_notify_item(const char* name, const char* item, const char* payload);
char* find_notify_item(const char* name, const char* item);
bool remove_notify_item(const char* name, const char* item);

// True when the first dependant of `obj` is cached. Reads the dependency
// table through the catalog scan; until that scan is installed
// (g_depend_first_hook) no dependant is found and the answer is false.
bool cache_check_depend(int32_t db, int32_t obj);
// The first dependant's object id of `obj` in `db`, 0 when none.
extern int32_t (*g_depend_first_hook)(int32_t db, int32_t obj);

// Catalog name equality under the case rule (g_cata_caps).
bool cata_name_eq(const char* a, const char* b);
