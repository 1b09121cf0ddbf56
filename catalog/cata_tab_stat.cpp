// Table partitions and column statistics of a table descriptor.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "catalog/cata_idxpar.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_open.h"
#include "parser/ddl_nodes.h"
#include "server/list.h"
#include "server/mem.h"
#include "storage/column_desc.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "types/qvvar.h"

namespace {

// An index head over the table's partitioning, through which the bound
// texts are read (set_parti_key_vals works on index descriptors).
Index* bound_reader(Table* t) {
  // The head is zeroed and lives in the current context, where load_table_partis frees it. x->mem
  // is the table's own context instead, so the keys read through this head last as long as the
  // descriptor.
  auto* x = static_cast<Index*>(mc_alloc0(curr_mem(), sizeof(Index)));
  x->db_id = t->db_id;
  x->table_id = t->obj_id;
  x->table = t;
  x->mem = t->mem;
  return x;
}

// One block holds the Key and room for its n KeyItems. Text that set_parti_key_vals rejects gives
// nullptr, which the callers treat as a failed load.
Key* read_bound(Index* x, const int16_t* cols, int n, const char* text) {
  auto* k = static_cast<Key*>(mc_alloc0(x->mem, sizeof(Key) + sizeof(KeyItem) * static_cast<size_t>(n)));
  return set_parti_key_vals(x, cols, n, k, text) ? k : nullptr;
}

}  // namespace

// Reads the partition rows, then the subpartition rows, and loads the stores last. The arrays are
// hung on the descriptor before they are filled, so a false return after that point leaves them
// there incomplete.
bool load_table_partis(Table* t) {
  int parts = t->PARTI_NUM, subs = t->SUBPARTI_TYPE ? t->SUBPARTI_NUM : 1;
  if (parts < 1 || subs < 1) return false;
  if (!t->SUBPARTI_TYPE) t->SUBPARTI_NUM = 1;
  // Slots run partition by partition: 4 partitions of 3 subpartitions make 12 slots, and partition
  // 2 owns slots 6 to 8. Without subpartitions each partition has one slot.
  size_t slots = static_cast<size_t>(parts) * static_cast<size_t>(subs);
  Index* reader = bound_reader(t);
  auto* names = static_cast<const char**>(mc_alloc0(t->mem, sizeof(char*) * static_cast<size_t>(parts)));
  // One bit per partition, rounded up to whole bytes: 10 partitions take 2 bytes, and partition 9
  // is bit 1 of byte 1.
  auto* online = static_cast<uint8_t*>(mc_alloc0(t->mem, (static_cast<size_t>(parts) + 7) / 8));
  auto* stores = static_cast<uint32_t*>(mc_alloc0(t->mem, sizeof(uint32_t) * slots));
  // Hash partitions have no bound values, and the null array makes the row loop skip PARTI_VAL.
  Key** bounds = t->PARTI_TYPE != PARTI_HASH
                     ? static_cast<Key**>(mc_alloc0(t->mem, sizeof(Key*) * static_cast<size_t>(parts)))
                     : nullptr;
  t->parti_names = names;
  t->online_map = online;
  t->slot_gstores = stores;
  t->parti_bounds = bounds;
  // Records which partitions had a usable row, because a missing row would otherwise show only as
  // a null name and zero store numbers.
  std::vector<uint8_t> seen(static_cast<size_t>(parts));
  bool ok = true;
  QVVar tid{};
  var_set<int32_t>(&tid, t->obj_id);
  {
    CScanRef s(new_cscan(t->db_id, sys_tables[kSysPartis], "TABLE_ID", &tid, false));
    if (s->begin())
      while (s->next()) {
        int32_t p = get_field_i4(s.get(), "PARTI_NO");
        const uint8_t* b = get_field_bin(s.get(), "GSTO_NOS");
        // GSTO_NOS packs one 4-byte store number per subpartition, so 3 subpartitions need at
        // least 12 bytes. Bytes beyond that are ignored.
        uint32_t len = static_cast<uint32_t>(get_field_len(s.get(), "GSTO_NOS"));
        // A number outside the table, or too few stores, is a damaged row.
        if (p < 0 || p >= parts || !b || len < 4u * static_cast<uint32_t>(subs)) {
          ok = false;
          continue;
        }
        seen[static_cast<size_t>(p)] = 1;
        names[p] = mc_strdup(t->mem, get_field_str(s.get(), "PARTI_NAME"));
        if (get_field_bool(s.get(), "ONLINE") == 1) online[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
        memcpy(&stores[static_cast<size_t>(p) * static_cast<size_t>(subs)], b, 4u * static_cast<uint32_t>(subs));
        if (bounds) {
          bounds[p] = read_bound(reader, t->parti_keys, t->parti_key_num, get_field_str(s.get(), "PARTI_VAL"));
          if (!bounds[p]) ok = false;
        }
      }
  }
  for (uint8_t v : seen)
    if (!v) ok = false;
  if (t->SUBPARTI_TYPE) {
    auto* sub_names = static_cast<const char**>(mc_alloc0(t->mem, sizeof(char*) * static_cast<size_t>(subs)));
    Key** sub_bounds = t->SUBPARTI_TYPE != PARTI_HASH
                           ? static_cast<Key**>(mc_alloc0(t->mem, sizeof(Key*) * static_cast<size_t>(subs)))
                           : nullptr;
    t->subparti_names = sub_names;
    t->subparti_bounds = sub_bounds;
    CScanRef s(new_cscan(t->db_id, sys_tables[kSysSubpartis], "TABLE_ID", &tid, false));
    if (s->begin())
      while (s->next()) {
        int32_t sp = get_field_i4(s.get(), "SUBPARTI_NO");
        if (sp < 0 || sp >= subs) {
          ok = false;
          continue;
        }
        sub_names[sp] = mc_strdup(t->mem, get_field_str(s.get(), "SUBPARTI_NAME"));
        if (sub_bounds) {
          sub_bounds[sp] =
              read_bound(reader, t->subparti_keys, t->subparti_key_num, get_field_str(s.get(), "SUBPARTI_VAL"));
          if (!sub_bounds[sp]) ok = false;
        }
      }
    // A range without a row shows here as a null bound. Hash subpartitions have no bounds, so this
    // check passes over them.
    for (int j = 0; sub_bounds && j < subs; j++)
      if (!sub_bounds[j]) ok = false;
  }
  mc_free(reader);
  if (!ok) return false;
  // Stores are loaded after every row has been checked, so a damaged table loads none. A zero
  // entry stands for no store and is skipped.
  for (size_t i = 0; i < slots; i++)
    if (stores[i]) load_gstores(stores[i]);
  return true;
}

// Sets a repeat rate of 1.0 on columns whose values cannot repeat. Other columns keep the rate
// they had.
void compute_field_repeat(Table* t) {
  auto* fields = const_cast<Field*>(t->fields);
  auto mark = [&](const Index* x) {
    // A unique index over two columns says nothing about either one alone, and a key expression is
    // not the column itself, so both are passed over.
    if (!x || !(x->is_primary || x->is_unique) || x->field_num != 1 || x->keys[0].func_expr) return;
    int c = x->keys[0].field_no;
    if (c >= 0 && c < t->field_num) fields[c].repet_rate = 1.0;
  };
  for (List* c = t->indexes; c; c = lnext(c)) mark(static_cast<const Index*>(lfirst(c)));
  mark(t->iot_index);
}

// Reads text such as 3[1.5,2,7] into one block: an int32 count, then doubles from byte 8, here 32
// bytes in all. Text without a leading number or a bracket, or with a count above 1048576, gives
// nullptr.
void* parse_histogram(MemCtx* mem, const char* text) {
  if (!text) return nullptr;
  const char* open = strchr(text, '[');
  if (!open) return nullptr;
  char* end = nullptr;
  long n = strtol(text, &end, 10);
  if (end == text || n < 0 || n > (1 << 20)) return nullptr;
  auto* h = static_cast<uint8_t*>(mc_alloc0(mem, 8 + sizeof(double) * static_cast<size_t>(n)));
  auto* vals = reinterpret_cast<double*>(h + 8);
  int32_t got = 0;
  const char* p = open + 1;
  // At most n values are stored; a value needs a "," or "]" after it.
  while (got < n && *p) {
    double v = strtod(p, &end);
    if (end == p || (*end != ',' && *end != ']')) break;
    vals[got++] = v;
    if (*end == ']') break;
    p = end + 1;
  }
  // The stored count is the number of values really read: 5[1,2] reserves room for five but
  // records 2.
  memcpy(h, &got, sizeof got);
  return h;
}

// Refreshes ana_flag in place on an open descriptor. A column without a row keeps its present
// flag, and row numbers outside the table are ignored.
void reget_table_col_cfg(Table* t) {
  QVVar tid{};
  var_set<int32_t>(&tid, t->obj_id);
  CScanRef s(new_cscan(t->db_id, sys_tables[kSysColumns], "TABLE_ID", &tid, false));
  if (!s->begin()) return;
  auto* fields = const_cast<Field*>(t->fields);
  while (s->next()) {
    int c = get_field_i4(s.get(), "COL_NO");
    if (c >= 0 && c < t->field_num) fields[c].ana_flag = get_field_i1(s.get(), "ANA_FLAG");
  }
}

// Takes the four analysis settings from the table's first matching row; without a row they stay as
// they are.
void reget_table_stat_cfg(Table* t) {
  QVVar tid{};
  var_set<int32_t>(&tid, t->obj_id);
  CScanRef s(new_cscan(t->db_id, sys_tables[kSysTables], "TABLE_ID", &tid, false));
  if (!s->begin() || !s->next()) return;
  t->ana_policy = get_field_i4(s.get(), "ANA_POLICY");
  t->ana_period = get_field_i4(s.get(), "ANA_PERIOD");
  t->ana_threshold = get_field_i4(s.get(), "ANA_THRESHOLD");
  t->ana_level = get_field_i4(s.get(), "ANA_LEVEL");
}
