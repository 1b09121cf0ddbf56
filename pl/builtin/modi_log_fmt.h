// The partition logs of change capture as their writer and their readers
// see them: the item header of data and meta files, the logical file names,
// the table block of a DDL item and the cache of table definitions built
// from those blocks (newest first per table, never removed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#pragma pack(push, 1)
// The item header exactly as the partition logs hold it (little-endian).
struct ModiItemHead {
  uint64_t trans_id;
  uint8_t action;
  uint8_t parti;
  uint16_t src_node;     // the transaction's root node
  int32_t db_id;
  int64_t cap_time;      // microseconds
  int64_t commit_time;   // the root's clock when it sent the commit
  uint32_t file_no;
  uint32_t unused36;
  int64_t file_off;
  int32_t obj_id;
  int16_t lob_refs;
  uint16_t unused54;
  int32_t length;        // payload bytes
};
static_assert(sizeof(ModiItemHead) == 60);
#pragma pack(pop)

// Actions of the log beyond the row and DDL ones.
constexpr uint8_t MODI_ACT_LOB = 4, MODI_ACT_DDL_LAST = 14, MODI_ACT_SWITCH = 15, MODI_ACT_EOF = 127;
// Actions of DDL items, whose payload is a statement text.
inline bool modi_ddl_action(int action) { return action >= 8 && action <= MODI_ACT_DDL_LAST; }
// Actions whose items also go to the meta file (they define tables).
inline bool modi_meta_action(int action) { return action == 8 || action == 9; }

// Largest payload an item may claim: a large object of the largest captured
// size (max_allow_lob_len) and a row beside it.
int64_t modi_max_payload();

// Logical paths. Database 0 is the shared log of the partition.
std::string modi_db_dir(int32_t db);
std::string modi_meta_dir(int32_t db);
std::string modi_data_path(int32_t db, uint32_t parti, uint32_t file_no);
std::string modi_meta_path(int32_t db, uint32_t parti);
// The operating-system path of a logical one ("" when it cannot be mapped).
std::string modi_os_path(const std::string& logical);
// The file number of a data file name of (db, parti) ("DB_%08X_%08X.DMF",
// "QV_%08X_%08X.DMF", case folded); -1 for any other name.
int64_t modi_file_no_of(const char* name, int32_t db, uint32_t parti);

// One table definition from a DDL item's table block, with the position of
// the item that carried it.
struct ModiTable {
  int32_t tab_id;
  int32_t db_id;
  int32_t schema_id;
  std::string name;
  std::vector<std::string> cols;  // by column number; "" for a gap
  uint8_t parti;
  uint32_t file_no;
  int64_t file_off;
  const ModiTable* next;          // older entry of the bucket
};

// Reads the table block of a DDL payload (i32 text length, text, u16 block
// length, block); false when the payload holds none or is malformed.
bool modi_parse_table_block(const uint8_t* payload, size_t len, ModiTable* out);
// Adds the definition an item carries (no table block: nothing).
void cache_add_ddl_modi_log(const ModiItemHead& head, const uint8_t* payload);
// The definition in force at the item's position: the newest entry of its
// database, table and partition not after it; null for none.
const ModiTable* cache_get_ddl_modi_log(const ModiItemHead& head);
// Empties the cache (tests only; no reader may run).
void clear_ddl_modi_cache();
