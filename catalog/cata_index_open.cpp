// Index descriptors loaded from the index system tables when a table opens.
#include "catalog/cata_index_open.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_idx_reopen.h"
#include "catalog/cata_idxpar.h"
#include "catalog/cata_index_keys.h"
#include "catalog/cata_name_list.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_table.h"
#include "catalog/cata_tablet_net.h"
#include "parser/ddl_nodes.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/config.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/ft_voc.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "types/qvvar.h"

// Builds index descriptors and attaches them to an open table. open_table_indexes and
// open_table_index scan SYS_INDEXES and pass each row they accept to load_index_row, which parses
// the keys and then opens the stores, through load_index_partis when the index is partitioned.
// Damage noticed on the way is gathered in a flag, so the descriptor is still attached, with valid
// false, and this callback may be told of it. add_temp_index and drop_temp_index handle temporary
// indexes that are described by arguments instead of a row.
void (*g_report_index_invalid)(int32_t db, int32_t index_id) = nullptr;

namespace {

// The one index kind this code tests for. Its value is compared with the stored INDEX_TYPE, so it
// must stay equal to the constant in catalog/cata_index_ddl.h.
enum IndexKind : int32_t { IDX_FULLTEXT = 2 };

Key* new_bound(MemCtx* mem, int n) {
  // Key header and items share one zeroed block; a count of zero or less leaves just the header.
  return static_cast<Key*>(mc_alloc0(mem, sizeof(Key) + sizeof(KeyItem) * static_cast<size_t>(n > 0 ? n : 0)));
}

// A bound key from a stored bound text; null for a damaged text.
Key* read_bound(Index* x, const int16_t* cols, int n, const char* text) {
  Key* k = new_bound(x->mem, n);
  return set_parti_key_vals(x, cols, n, k, text) ? k : nullptr;
}

void mark_key_col(Table* t, int fno) {
  // Numbers outside the table's columns are ignored, so a bad column number cannot write past the
  // field array.
  if (fno >= 0 && fno < t->field_num) const_cast<Field*>(t->fields)[fno].key_col = 1;
}

// The key columns of the index, its partition and subpartition key columns.
void mark_key_cols(Table* t, const Index* x) {
  // A function key has no column of its own, so each column it reads is marked instead. The limit
  // of 8 matches the most columns a function key may read.
  for (int i = 0; i < x->field_num; i++) {
    const IdxKey& k = x->keys[i];
    if (!k.func_expr) mark_key_col(t, k.field_no);
    else
      for (int a = 0; a < k.arg_num && a < 8; a++) mark_key_col(t, k.arg_fields[a]);
  }
  for (int i = 0; i < x->parti_key_num; i++) mark_key_col(t, x->parti_keys[i]);
  for (int i = 0; i < x->subparti_key_num; i++) mark_key_col(t, x->subparti_keys[i]);
}

// The arrays are shared by pointer, not copied: they stay the table's, and must not be changed or
// freed through the index. The key column numbers remain right because both descriptors refer to
// the same table.
void share_table_partitioning(Index* x, const Table* t) {
  x->parti_type = t->PARTI_TYPE;
  x->parti_num = t->PARTI_NUM;
  x->parti_key_num = t->parti_key_num;
  x->parti_keys = t->parti_keys;
  x->parti_names = t->parti_names;
  x->parti_bounds = t->parti_bounds;
  x->subparti_type = t->SUBPARTI_TYPE;
  x->subparti_num = t->SUBPARTI_NUM;
  x->subparti_key_num = t->subparti_key_num;
  x->subparti_keys = t->subparti_keys;
  x->subparti_names = t->subparti_names;
  x->subparti_bounds = t->subparti_bounds;
}

// A zeroed descriptor of field_num key columns (their type bytes after
// them) in t's memory, with the table's ids, temporary kind and a memory
// context of its own.
Index* new_index(Table* t, int32_t field_num) {
  // One block holds the Index, then field_num keys, then one type byte per key. With three keys,
  // key_types points at the last three bytes of the block.
  size_t head = sizeof(Index) + sizeof(IdxKey) * static_cast<size_t>(field_num);
  auto* x = static_cast<Index*>(mc_alloc0(t->mem, head + static_cast<size_t>(field_num)));
  x->db_id = t->db_id;
  x->table_id = t->obj_id;
  x->temp_type = t->temp_type;
  x->table = t;
  // The descriptor itself lies in t->mem, while what is loaded for it later, such as names, key
  // trees and bounds, goes into this context.
  x->mem = &create_link_mem(t->mem, true)->head;
  x->field_num = field_num;
  x->key_types = reinterpret_cast<uint8_t*>(x) + head;
  return x;
}

// The descriptor of the scan's current row, attached to t. with_valid: the
// row's VALID starts the flag (open_table_indexes), else it starts true.
// An index of very many tablets: each node that holds some reads the first
// block of each into its cache in the background. Warming only: a node that
// does not answer, or any other failure, is passed over.
void preload_index_tablets(Index* x) {
  // A limit of zero or less turns preloading off, as does a missing network hook.
  if (g_index_preload_cnt <= 0 || !g_tablet_data_net.preload_store_blocks || !x->btlets) return;
  int lets = 0;
  for (int slot = 0; slot < idx_slot_count(x); slot++) lets += x->btlets[slot].count;
  // The total over all slots counts, not the size of one: with a limit of 100, four slots of 30
  // tablets are preloaded and three are not.
  if (lets <= g_index_preload_cnt) return;
  try {
    std::vector<Tablet> all;
    for (int slot = 0; slot < idx_slot_count(x); slot++)
      for (const Tablet& t : pick_btlets(x, slot, 0)) all.push_back(t);
    // The loop below takes neighbours with an equal node as one run, so each node gets a single
    // request only if sorting has brought its tablets together.
    std::sort(all.begin(), all.end());
    std::vector<uint32_t> run;
    for (size_t i = 0; i < all.size();) {
      size_t j = i;
      run.clear();
      // For nodes 0, 0, 2, 2, 2, 5 this forms three runs; the run of node 0 is skipped, node 2 is
      // asked for three stores and node 5 for one.
      for (; j < all.size() && all[j].node == all[i].node; j++) run.push_back(all[j].store);
      if (all[i].node) {
        // The inner handler keeps one failing node from ending the loop, so the remaining nodes
        // are still asked.
        try {
          g_tablet_data_net.preload_store_blocks(all[i].node, run.data(), static_cast<int>(run.size()));
        } catch (const QVEx&) {
        }
      }
      i = j;
    }
  } catch (const QVEx&) {
  }
}

Index* load_index_row(Table* t, CScan* s, bool with_valid) {
  int32_t field_num = get_field_i4(s, "FIELD_NUM");
  bool damaged = field_num < 0;
  // A negative count would spoil the size computed in new_index, so it becomes zero and the row is
  // remembered as damaged.
  if (damaged) field_num = 0;
  Index* x = new_index(t, field_num);
  // Clears the failure note before any store is opened, so that the transient check at the end
  // concerns this index and not an earlier one.
  note_idx_open_failure(0);
  x->valid = with_valid ? get_field_bool(s, "VALID") != 0 : true;
  x->index_id = get_field_i4(s, "INDEX_ID");
  char* name = get_field_str(s, "INDEX_NAME");
  x->index_name = mc_strdup(x->mem, name);
  x->index_type = get_field_i4(s, "INDEX_TYPE");
  x->is_unique = get_field_bool(s, "IS_UNIQUE") == 1;
  x->is_primary = get_field_bool(s, "IS_PRIMARY") == 1;
  x->is_local = get_field_bool(s, "IS_LOCAL") == 1;
  x->parti_type = get_field_i4(s, "PARTI_TYPE");
  x->parti_num = get_field_i4(s, "PARTI_NUM");
  x->subparti_type = get_field_i4(s, "SUBPARTI_TYPE");
  x->subparti_num = get_field_i4(s, "SUBPARTI_NUM");
  x->copy_num = get_field_i4(s, "COPY_NUM");
  // A key list longer than FIELD_NUM is a damaged row: the descriptor has
  // room for FIELD_NUM keys only.
  if (!parse_index_keys(t, x, get_field_str(s, "KEYS"))) damaged = true;
  // Uses the local field_num, as parse_index_keys may lower x->field_num to 1; key_types was
  // allocated for the original count.
  for (int i = 0; i < field_num; i++) x->key_types[i] = idx_key_type_byte(x->keys[i]);
  if (x->index_type == IDX_FULLTEXT) {
    x->word_len = get_field_i4(s, "WORD_LEN");
    x->enable_trans = get_field_bool(s, "ENABLE_TRANS") != 0;
    // A vocabulary that no longer loads leaves the index unusable rather
    // than splitting texts another way than its entries were made.
    char* voc = get_field_str(s, "VOCABLE");
    if (voc && *voc) {
      x->vocable = load_vocable_table(voc);
      if (!x->vocable) damaged = true;
    } else if (x->word_len <= 0) {
      // Without a vocabulary the index needs a positive word length to split texts; with neither
      // it is unusable.
      damaged = true;
    }
  }

  // A damaged row skips all the opening branches, so no store is opened for it.
  bool ok = !damaged;
  // Temporary instances are tested first, because the row's partition columns and GSTO_NO must not
  // be used for them.
  if (ok && x->temp_type) {
    // An instance of a global temporary table keeps its entries in a
    // temporary store of its own, unpartitioned.
    x->parti_type = x->subparti_type = 0;
    x->parti_num = x->subparti_num = 1;
    x->is_local = false;
    ok = open_idx_parti(x, 0, new_temp_index_store(t));
  } else if (ok && !x->parti_type) {
    x->parti_num = 1;
    x->subparti_num = 1;
    ok = open_idx_parti(x, 0, static_cast<uint32_t>(get_field_i4(s, "GSTO_NO")));
  } else if (ok) {
    // The partitioning must be complete before load_index_partis runs, since that reads the
    // counts, types and key columns from the descriptor.
    if (x->is_local) {
      share_table_partitioning(x, t);
      pre_set_clip_flag(x);
    } else {
      char* pk = get_field_str(s, "PARTI_KEY");
      char* sk = get_field_str(s, "SUBPARTI_KEY");
      parse_parti_keys(x, pk);
      parse_subparti_keys(x, sk);
    }
    if (x->subparti_num < 1) x->subparti_num = 1;
    ok = load_index_partis(x);
  }
  if (ok && !x->temp_type) preload_index_tablets(x);
  if (!ok) {
    // The descriptor is still attached below, which lets open_table_indexes count it as invalid.
    x->valid = false;
    // A partition whose tablet lies on a node that does not answer yet, or
    // whose store is being moved, fails this open only: a stored mark would
    // refuse the index, a system table's among them, at every later start.
    if (with_valid && !x->temp_type && !idx_open_failure_transient() && g_report_index_invalid)
      g_report_index_invalid(x->db_id, x->index_id);
  }
  mark_key_cols(t, x);
  // With tab_kind 1 the index is kept in iot_index alone, so loops over t->indexes do not meet it.
  if (t->tab_kind == 1) t->iot_index = x;
  else t->indexes = mc_lappend(t->mem, t->indexes, x);
  return x;
}

// Collected (slot, head store) pairs of the partition rows, in row order.
struct SlotHead {
  int slot;
  uint32_t head;
};

}  // namespace

uint32_t new_temp_index_store(const Table* t) {
  // The database id fills the upper 32 bits and the object id the lower: 2 and 5 give 8589934597.
  // Going through uint32_t keeps a negative object id from spreading its sign into the upper half.
  uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32 | static_cast<uint32_t>(t->obj_id);
  return create_gstore(key, 1, kTempStoreKind);
}

Index* add_temp_index(Table* t, int32_t index_id, const char* name, int32_t index_type, const char* keys,
                      int32_t field_num, bool unique, bool primary) {
  // A descriptor made here has room for at least one key, even when the caller passes zero.
  if (field_num < 1) field_num = 1;
  Index* x = new_index(t, field_num);
  x->valid = true;
  x->index_id = index_id;
  x->index_name = mc_strdup(x->mem, name);
  x->index_type = index_type;
  x->is_unique = unique;
  x->is_primary = primary;
  x->parti_num = x->subparti_num = 1;
  x->copy_num = 1;
  // Unlike load_index_row, which leaves an invalid descriptor, a failure here raises. Since the
  // index joins t->indexes only at the end, the table's list is then unchanged.
  if (!parse_index_keys(t, x, keys)) qv_raise(ERR_ERROR, err::IDX_DAMAGE, name);
  for (int i = 0; i < field_num; i++) x->key_types[i] = idx_key_type_byte(x->keys[i]);
  if (!open_idx_parti(x, 0, new_temp_index_store(t))) qv_raise(ERR_ERROR, err::IDX_DAMAGE, name);
  mark_key_cols(t, x);
  t->indexes = mc_lappend(t->mem, t->indexes, x);
  return x;
}

void drop_temp_index(Table* t, Index* x) {
  t->indexes = lremove(x, t->indexes);
  // The head store is read while the slots are still open, and the store is dropped only after the
  // index is closed. Without slots the head stays 0 and there is nothing to drop.
  uint32_t head = x->btlets && idx_slot_count(x) > 0 ? x->btlets[0].head : 0;
  close_btidx(x);
  if (head) drop_gstores(head);
  if (t->temp_type == 1) release_temp_oid(t->db_id, static_cast<uint32_t>(x->index_id));
}

int16_t* parse_key_columns(Table* t, MemCtx* mem, const char* text, int32_t& n) {
  // The count stays zero until all names are resolved, so an unknown column that raises never
  // leaves a count without its array.
  n = 0;
  if (!text || !*text) return nullptr;
  // A token cannot be longer than the whole text, so one buffer of that size serves both passes:
  // the first counts the names, the second resolves them.
  std::vector<char> buf(strlen(text) + 1);
  int32_t pos = 0;
  int count = 0;
  while (next_token(text, &pos, buf.data())) count++;
  auto* cols = static_cast<int16_t*>(mc_alloc0(mem, sizeof(int16_t) * static_cast<size_t>(count)));
  pos = 0;
  for (int i = 0; i < count && next_token(text, &pos, buf.data()); i++) {
    int fno = get_field_no(t, buf.data());
    if (fno < 0) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, buf.data());
    cols[i] = static_cast<int16_t>(fno);
  }
  n = count;
  return cols;
}

// The helper writes the count straight into the descriptor; x->table must be set, as the names are
// looked up there.
void parse_parti_keys(Index* x, const char* text) {
  x->parti_keys = parse_key_columns(x->table, x->mem, text, x->parti_key_num);
}

void parse_subparti_keys(Index* x, const char* text) {
  x->subparti_keys = parse_key_columns(x->table, x->mem, text, x->subparti_key_num);
}

bool load_index_partis(Index* x) {
  int parts = x->parti_num, subs = x->subparti_type ? x->subparti_num : 1;
  if (parts < 1 || subs < 1) return false;
  if (!x->subparti_type) x->subparti_num = 1;
  // Slots are numbered partition by partition: with 3 partitions of 4 subpartitions there are 12,
  // and partition 2, subpartition 1 is slot 2 * 4 + 1 = 9.
  int slots = parts * subs;
  // A local index uses the table's names and bounds, so only other indexes allocate and read their
  // own.
  bool own = !x->is_local;
  const char** names = nullptr;
  const char** sub_names = nullptr;
  Key** bounds = nullptr;
  Key** sub_bounds = nullptr;
  if (own) {
    names = static_cast<const char**>(mc_alloc0(x->mem, sizeof(char*) * static_cast<size_t>(parts)));
    x->parti_names = names;
    // Hash partitions have no bounds; the null pointer makes the later steps skip reading and
    // checking them.
    if (x->parti_type != PARTI_HASH) {
      bounds = static_cast<Key**>(mc_alloc0(x->mem, sizeof(Key*) * static_cast<size_t>(parts)));
      x->parti_bounds = bounds;
    }
    if (x->subparti_type) {
      sub_names = static_cast<const char**>(mc_alloc0(x->mem, sizeof(char*) * static_cast<size_t>(subs)));
      x->subparti_names = sub_names;
      if (x->subparti_type != PARTI_HASH) {
        sub_bounds = static_cast<Key**>(mc_alloc0(x->mem, sizeof(Key*) * static_cast<size_t>(subs)));
        x->subparti_bounds = sub_bounds;
      }
    }
  }

  bool ok = true;
  // Heads are only collected during the scan; the stores are opened after it has been closed.
  std::vector<SlotHead> found;
  std::vector<uint8_t> seen(static_cast<size_t>(slots));
  std::vector<uint32_t> heads(static_cast<size_t>(subs));
  QVVar key{};
  var_set<int32_t>(&key, x->index_id);
  {
    CScanRef s(new_cscan(x->db_id, sys_tables[kSysIdxPartis], "INDEX_ID", &key, false));
    if (s->begin()) {
      while (s->next()) {
        int32_t p = get_field_i4(s.get(), "PARTI_NO");
        QVVar stores{};
        if (const uint8_t* b = get_field_bin(s.get(), "GSTO_NOS"))
          var_set_view(&stores, b, static_cast<uint32_t>(get_field_len(s.get(), "GSTO_NOS")));
        // A partition number outside the index, or too few store numbers,
        // is a damaged row: nothing of it is written.
        if (!idx_parti_heads(x, p, &stores, heads.data())) {
          ok = false;
          continue;
        }
        if (own) {
          names[p] = mc_strdup(x->mem, get_field_str(s.get(), "PARTI_NAME"));
          if (bounds) {
            // The bound is read against the partition key columns, so parse_parti_keys must have
            // run before.
            bounds[p] = read_bound(x, x->parti_keys, x->parti_key_num, get_field_str(s.get(), "PARTI_VAL"));
            if (!bounds[p]) ok = false;
          }
        }
        for (int j = 0; j < subs; j++) {
          int slot = p * subs + j;
          seen[static_cast<size_t>(slot)] = 1;
          found.push_back({slot, heads[static_cast<size_t>(j)]});
        }
      }
    }
  }
  for (uint8_t v : seen)
    if (!v) ok = false;  // a slot without a partition row has no storage
  for (const SlotHead& h : found)
    if (!open_idx_parti(x, h.slot, h.head)) ok = false;

  // Subpartition names and bounds are stored once per index, not per partition, so these arrays
  // have subs entries.
  if (own && x->subparti_type) {
    CScanRef s(new_cscan(x->db_id, sys_tables[kSysIdxSubpartis], "INDEX_ID", &key, false));
    if (s->begin()) {
      while (s->next()) {
        int32_t sp = get_field_i4(s.get(), "SUBPARTI_NO");
        // The number comes from a stored row and indexes the arrays below, so it is checked first.
        if (sp < 0 || sp >= subs) {
          ok = false;
          continue;
        }
        sub_names[sp] = mc_strdup(x->mem, get_field_str(s.get(), "SUBPARTI_NAME"));
        if (sub_bounds) {
          sub_bounds[sp] =
              read_bound(x, x->subparti_keys, x->subparti_key_num, get_field_str(s.get(), "SUBPARTI_VAL"));
          if (!sub_bounds[sp]) ok = false;
        }
      }
    }
    // A subpartition that had no row still has a null bound here, which fails the load; partitions
    // are checked the same way below.
    if (sub_bounds)
      for (int j = 0; j < subs; j++)
        if (!sub_bounds[j]) ok = false;
  }
  if (bounds)
    for (int p = 0; p < parts; p++)
      if (!bounds[p]) ok = false;
  return ok;
}

void open_table_index(Table* t, int32_t index_id) {
  QVVar tid{}, iid{};
  var_set<int32_t>(&tid, t->obj_id);
  var_set<int32_t>(&iid, index_id);
  CScanRef s(new_cscan(t->db_id, sys_tables[kSysIndexes], "TABLE_ID", &tid, false));
  s->add_key("INDEX_ID", &iid);
  if (!s->begin() || !s->next()) return;
  // An index not marked VALID is traced and left unattached, whereas open_table_indexes attaches
  // invalid ones too.
  if (get_field_bool(s.get(), "VALID") != 1) {
    reg_sys_trace("OpenIdxErr", "open_table_index(%s,%d)", t->name, static_cast<int>(index_id));
    return;
  }
  // Passing false starts the descriptor as valid, and a failure to open is then not sent to
  // g_report_index_invalid.
  load_index_row(t, s.get(), false);
}

int open_table_indexes(Table* t, int32_t table_id) {
  QVVar tid{};
  // The rows are looked up by table_id, while new_index stamps the descriptors with t->obj_id, so
  // the two ids may differ.
  var_set<int32_t>(&tid, table_id);
  CScanRef s(new_cscan(t->db_id, sys_tables[kSysIndexes], "TABLE_ID", &tid, false));
  int valid = 0, invalid = 0;
  if (s->begin()) {
    while (s->next()) {
      Index* x = load_index_row(t, s.get(), true);
      if (x->valid) valid++;
      else invalid++;
    }
  }
  // Both counts share one int, valid in the low 16 bits and invalid above them: three valid and
  // one invalid give 3 + 65536 = 65539.
  return valid | invalid << 16;
}

int32_t get_index_id(int32_t db, int32_t table_id, const char* name) {
  // Zero stands for no index, whether the name is null or no row of the table matches it.
  if (!name) return 0;
  QVVar tid{};
  var_set<int32_t>(&tid, table_id);
  CScanRef s(new_cscan(db, sys_tables[kSysIndexes], "TABLE_ID", &tid, false));
  if (s->begin())
    while (s->next()) {
      char* n = get_field_str(s.get(), "INDEX_NAME");
      if (n && cata_name_eq(n, name)) return get_field_i4(s.get(), "INDEX_ID");
    }
  return 0;
}

int32_t get_index_table_oid(int32_t db, int32_t index_id) {
  QVVar iid{};
  var_set<int32_t>(&iid, index_id);
  CScanRef s(new_cscan(db, sys_tables[kSysIndexes], "INDEX_ID", &iid, true));
  // Returns 0 when there is no row for the index.
  return s->begin() && s->next() ? get_field_i4(s.get(), "TABLE_ID") : 0;
}

// preload_index_tablets tests the hook in here before calling it, so opening an index works
// without it being installed.
TabletDataNet g_tablet_data_net;
