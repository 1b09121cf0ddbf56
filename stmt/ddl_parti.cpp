// Partition definitions of a new table: the key columns and bound values are
// checked, unnamed items named PART<n> / SUBPART<n>, RANGE and LIST bounds
// cast to the key types and sorted, and one SYS_PARTIS row written per
// partition in bound order (HASH: in item order) with its stores.
#include "stmt/ddl_parti.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/cata_cache.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/quick_sort.h"
#include "parser/ddl_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/node.h"
#include "query/ident_names.h"
#include "query/qv_node_tostr.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "stmt/ddl_frame.h"
#include "stmt/qv_table.h"
#include "storage/gstore_client.h"
#include "storage/index_key.h"
#include "types/conv_table.h"
#include "types/qvvar.h"
#include "types/type_ids.h"

namespace {

constexpr const char* kPartPrefix = "PART";
constexpr const char* kSubpartPrefix = "SUBPART";

// Linear search that returns a pointer into cols. The pointer ends up in Bound::cols, so the
// column vector must neither grow nor go away while bounds built from it are in use.
const DdlColumn* find_column(const std::vector<DdlColumn>& cols, const char* name) {
  for (const DdlColumn& c : cols)
    if (cata_name_eq(c.name, name)) return &c;
  return nullptr;
}

// Key columns in key order; 464 for a name that is no comparable column.
std::vector<const DdlColumn*> key_columns(const std::vector<DdlColumn>& cols, const List* keys) {
  std::vector<const DdlColumn*> out;
  for (const List* c = keys; c; c = lnext(c)) {
    auto* name = static_cast<const char*>(lfirst(c));
    const DdlColumn* col = find_column(cols, name);
    // A column whose type has no compare function is refused like an unknown name, because key_cmp
    // later calls compare without testing it.
    if (!col || !col->type || !col->type->compare) qv_raise(ERR_ERROR, err::PARTI_KEY_ERR, name);
    out.push_back(col);
  }
  return out;
}

// A bound value cast to its key column's type into dst; 396 for anything but
// a literal, 465 when it does not convert.
void cast_bound(Node* value, const DdlColumn& col, QVVar* dst) {
  if (!value || value->tag != T_ConstNode) qv_raise(ERR_ERROR, err::PARTI_NOT_CONST);
  auto* k = reinterpret_cast<ConstNode*>(value);
  QVVar src{};
  int32_t from = TYPE_CHAR;
  switch (k->val_kind) {
    case T_Null:
      // A NULL literal skips conversion and leaves dst absent. The comparison functions handle
      // absent cells themselves and pass none to the type's compare.
      var_set_absent(dst);
      return;
    case T_Integer:
      var_set<int32_t>(&src, k->val.ival);
      from = TYPE_INTEGER;
      break;
    case T_Boolean:
      var_set_bool(&src, k->val.bval == 1);
      from = TYPE_BOOL;
      break;
    default:
      // Every other literal kind is taken from its text and converted as TYPE_CHAR, so the key
      // type's own text conversion decides whether it is acceptable.
      if (!k->val.str) qv_raise(ERR_ERROR, err::PARTI_NOT_CONST);
      var_write(&src, k->val.str, static_cast<uint32_t>(strlen(k->val.str)));
      break;
  }
  // Conversion can fail by returning false or by raising. Both end in the same 465, replacing the
  // converter's own error, and src is released on either path first.
  bool ok = false;
  try {
    ok = convert_data(&src, from, dst, col.type->type_id, col.len);
  } catch (const QVEx&) {
    var_release(&src);
    qv_raise(ERR_ERROR, err::PARTI_TYPE_MISMATCH);
  }
  var_release(&src);
  if (!ok) qv_raise(ERR_ERROR, err::PARTI_TYPE_MISMATCH);
}

// One RANGE or LIST item with its cast bound.
struct Bound {
  // Borrowed from the names vector given to sorted_bounds; that vector must outlive the bound.
  const char* name = nullptr;
  std::string text;
  bool max = false;  // MAXVALUES / OTHERVALUES
  // One cell per key column, empty for a catch-all. The cells are freed through release_bounds,
  // which whoever holds the bounds must call on success and on error.
  std::vector<QVVar> vals;
  std::vector<const DdlColumn*> cols;
};

// Catch-all above everything, then an absent value below every present one,
// then the key types' order.
int key_cmp(const Bound* a, const Bound* b) {
  // Two catch-alls compare equal, which is how a second MAXVALUES or OTHERVALUES item shows up as
  // a duplicate. This test comes first because a catch-all has no vals to compare.
  if (a->max || b->max) return a->max == b->max ? 0 : a->max ? 1 : -1;
  for (size_t i = 0; i < a->vals.size() && i < b->vals.size(); i++) {
    const QVVar* x = &a->vals[i];
    const QVVar* y = &b->vals[i];
    // Two absent values tie and the next column decides, so (NULL, 1) and (NULL, 2) differ while a
    // repeated (NULL, 1) is a duplicate.
    if (!var_present(x) && !var_present(y)) continue;
    if (!var_present(x)) return -1;
    if (!var_present(y)) return 1;
    int r = a->cols[i]->type->compare(var_bytes(x), static_cast<int>(var_len(x)), var_bytes(y),
                                      static_cast<int>(var_len(y)));
    if (r) return r;
  }
  return 0;
}

void release_bounds(std::vector<Bound>& bounds) {
  for (Bound& b : bounds)
    for (QVVar& v : b.vals) var_release(&v);
}

// Builds the PARTI_VAL text from the parsed nodes, not from the cast cells. Spaces around each
// value are trimmed and values joined by commas, so " 10" and "20 " give "10,20". The kind matters
// only for naming a catch-all.
std::string bound_text(const PartiItem* item, int kind) {
  if (!item->values) return kind == PARTI_RANGE ? "MAXVALUES" : "OTHERVALUES";
  std::string out;
  for (List* c = item->values; c; c = lnext(c)) {
    if (c != item->values) out += ",";
    char* s = strof(static_cast<Node*>(lfirst(c)));
    std::string v = s;
    mc_free(s);
    size_t from = v.find_first_not_of(' '), to = v.find_last_not_of(' ');
    out += from == std::string::npos ? std::string() : v.substr(from, to - from + 1);
  }
  return out;
}

// Names of the items: given ones kept, the others <prefix>1, <prefix>2, ...
// counting only unnamed items; equal names raise dup_err.
std::vector<std::string> item_names(const PartiProp* p, const char* prefix, int dup_err) {
  std::vector<std::string> names;
  if (p->kind == PARTI_HASH) {
    // Explicit HASH names win over the count; only without them are names generated, so a count of
    // 3 with prefix PART gives PART1, PART2 and PART3.
    if (p->hash_names) {
      for (List* c = p->hash_names; c; c = lnext(c)) names.emplace_back(static_cast<const char*>(lfirst(c)));
    } else {
      for (int i = 1; i <= p->count; i++) names.push_back(prefix + std::to_string(i));
    }
    dup_err = err::PARTI_NAME_DUP;  // HASH names, partitions or subpartitions alike
  } else {
    int n = 0;
    for (List* c = p->items; c; c = lnext(c)) {
      auto* item = static_cast<PartiItem*>(lfirst(c));
      // The counter moves only for unnamed items: a, unnamed, b, unnamed become a, PART1, b,
      // PART2. A generated name can still meet a given one, such as an item the user called PART1,
      // and the check below then raises.
      names.push_back(item->name ? std::string(item->name) : prefix + std::to_string(++n));
    }
  }
  for (size_t i = 0; i < names.size(); i++)
    for (size_t j = i + 1; j < names.size(); j++)
      if (cata_name_eq(names[i].c_str(), names[j].c_str())) qv_raise(ERR_ERROR, dup_err, names[j].c_str());
  return names;
}

// RANGE / LIST items with cast bounds, sorted; equal neighbours or a second
// catch-all raise dup_err.
std::vector<Bound> sorted_bounds(const std::vector<DdlColumn>& cols, const PartiProp* p,
                                 const std::vector<std::string>& names, int dup_err) {
  std::vector<const DdlColumn*> keys = key_columns(cols, p->keys);
  std::vector<Bound> bounds;
  bounds.reserve(names.size());
  try {
    size_t i = 0;
    for (List* c = p->items; c; c = lnext(c), i++) {
      auto* item = static_cast<PartiItem*>(lfirst(c));
      Bound& b = bounds.emplace_back();
      b.name = names[i].c_str();
      b.text = bound_text(item, p->kind);
      b.cols = keys;
      b.max = !item->values;
      if (b.max) continue;
      // Must precede the cast loop, which indexes keys by value position and would run past the
      // end with too many values.
      if (length(item->values) != static_cast<int>(keys.size())) qv_raise(ERR_ERROR, err::PARTI_VAL_COUNT);
      size_t k = 0;
      for (List* v = item->values; v; v = lnext(v), k++) {
        // The cell joins b.vals before it is cast, so that when cast_bound raises, release_bounds
        // in the handler reaches this cell and the ones before it.
        b.vals.push_back(QVVar{});
        cast_bound(static_cast<Node*>(lfirst(v)), *keys[k], &b.vals.back());
      }
    }
    // Pointers are sorted instead of the bounds themselves, so the sort never moves the cells. The
    // bounds vector must not grow from here on.
    std::vector<Bound*> order;
    for (Bound& b : bounds) order.push_back(&b);
    int mode = 2;
    if (order.size() > 1)
      quick_sort(order.data(), 0, static_cast<int>(order.size()) - 1, mode,
                 [](const Bound* a, const Bound* b) { return key_cmp(a, b); });
    // After the sort equal bounds are neighbours, so one pass finds them all: values 3, 1, 3
    // become 1, 3, 3 and the last pair raises.
    for (size_t j = 1; j < order.size(); j++)
      if (key_cmp(order[j - 1], order[j]) == 0) qv_raise(ERR_ERROR, dup_err);
    std::vector<Bound> sorted;
    sorted.reserve(order.size());
    // Ownership of the cells passes to sorted, and the caller has to release them. The name
    // pointers still refer to the caller's names vector.
    for (Bound* b : order) sorted.push_back(std::move(*b));
    return sorted;
  } catch (const QVEx&) {
    release_bounds(bounds);
    throw;
  }
}

// Rows of the table's partitions, or (index_id set) of an index's own.
void write_parti_row(int32_t db, int32_t table_id, int32_t index_id, int no, const char* name, const char* val,
                     int subs, int copies, int temp_kind) {
  Table* t = sys_tables[index_id ? kSysIdxPartis : kSysPartis];
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "DB_ID", db);
  if (index_id) set_field_i4(r, t, "INDEX_ID", index_id);
  else set_field_i4(r, t, "TABLE_ID", table_id);
  set_field_i4(r, t, "PARTI_NO", no);
  set_field_str(r, t, "PARTI_NAME", name);
  set_field_str(r, t, "PARTI_VAL", val);
  // Only a table that is not temporary gets stores here; otherwise GSTO_NOS is left unset.
  if (temp_kind == 0) {
    std::vector<uint32_t> stores;
    // Stores are created under table_id even when the row belongs to an index. With 4
    // subpartitions the row carries 4 store numbers, 16 bytes in all.
    for (int j = 0; j < subs; j++) stores.push_back(new_table_store(db, table_id, copies, 0));
    // One number, or one per subpartition: 4 bytes each, little-endian.
    set_field_data(r, t, "GSTO_NOS", stores.data(), static_cast<int>(stores.size() * sizeof(uint32_t)));
  }
  if (!index_id) set_field_bool(r, t, "ONLINE", true);
  insert_table_row(t, r, 0);
  mc_free(r);
}

// Subpartition rows carry no partition number and no stores: one set describes the subpartitions
// of every partition, whose rows hold the stores.
void write_subparti_row(int32_t db, int32_t table_id, int32_t index_id, int no, const char* name, const char* val) {
  Table* t = sys_tables[index_id ? kSysIdxSubpartis : kSysSubpartis];
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "DB_ID", db);
  if (index_id) set_field_i4(r, t, "INDEX_ID", index_id);
  else set_field_i4(r, t, "TABLE_ID", table_id);
  set_field_i4(r, t, "SUBPARTI_NO", no);
  set_field_str(r, t, "SUBPARTI_NAME", name);
  set_field_str(r, t, "SUBPARTI_VAL", val);
  insert_table_row(t, r, 0);
  mc_free(r);
}

// A new bound's values against an existing bound key, in routing order: a
// marked item lies beyond every value, an absent value after every value.
int new_bound_cmp(const std::vector<QVVar>& vals, const std::vector<DdlColumn>& keys, const Key* b) {
  for (size_t j = 0; j < vals.size(); j++) {
    const KeyItem& it = b->items[j];
    // A positive mark puts the existing bound above the new one, a negative mark below it. The
    // cell's value is not looked at in either case.
    if (it.bound) return it.bound > 0 ? -1 : 1;
    bool have = var_present(&vals[j]), has = var_present(&it.val);
    if (!have && !has) continue;
    if (!have) return 1;
    if (!has) return -1;
    int r = keys[j].type->compare(var_bytes(&vals[j]), static_cast<int>(var_len(&vals[j])), var_bytes(&it.val),
                                  static_cast<int>(var_len(&it.val)));
    if (r) return r;
  }
  return 0;
}

}  // namespace

// Returns the number the new partition takes; callers shift existing partitions from that number
// up by one before writing its row. Nothing is written to the catalog here.
int place_new_bound(const std::vector<DdlColumn>& keys, Key* const* bounds, int n, int kind, List* values,
                    std::string& text) {
  if (length(values) != static_cast<int>(keys.size())) qv_raise(ERR_ERROR, err::PARTI_NEW_COUNT);
  for (int i = 0; i < n; i++)
    if (!bounds[i] || bounds[i]->count < static_cast<int>(keys.size())) qv_raise(ERR_ERROR, err::PARTI_OVERLAP);
  // All cells exist before the first cast, so the guard below can release the whole vector on
  // every exit, including a raise halfway through the casts.
  std::vector<QVVar> vals(keys.size());
  struct Release {
    std::vector<QVVar>& v;
    ~Release() {
      for (QVVar& x : v) var_release(&x);
    }
  } release{vals};
  size_t k = 0;
  for (List* v = values; v; v = lnext(v), k++) cast_bound(static_cast<Node*>(lfirst(v)), keys[k], &vals[k]);
  // A temporary item that only lends the value list to bound_text. The text is filled in before
  // the overlap checks, so it is meaningful only when the function returns.
  PartiItem item{};
  item.values = values;
  text = bound_text(&item, kind == 1 ? PARTI_RANGE : PARTI_LIST);
  if (kind == 1) {
    // Rows above the last bound have no partition now: the new one holds
    // exactly them, and none of the existing rows moves.
    if (n > 0 && new_bound_cmp(vals, keys, bounds[n - 1]) <= 0) qv_raise(ERR_ERROR, err::PARTI_OVERLAP);
    // Appending gives the next free number: with bounds 100 and 200, a new 300 becomes partition
    // 2, while 150 or 200 has already raised.
    return n;
  }
  // A catch-all holds every value a new partition could take.
  if (n > 0 && bounds[n - 1]->items[0].bound) qv_raise(ERR_ERROR, err::PARTI_OVERLAP);
  int pos = 0;
  for (int i = 0; i < n; i++) {
    int r = new_bound_cmp(vals, keys, bounds[i]);
    if (r == 0) qv_raise(ERR_ERROR, err::PARTI_OVERLAP);
    // With bounds 10, 20, 40 a new 30 sets pos to 1, then 2, and stays there, so 40 moves up to 3.
    // The loop runs to the end so that an equal bound is found wherever it stands.
    if (r > 0) pos = i + 1;
  }
  return pos;
}

int parti_count(const PartiProp* p) { return p ? p->count : 0; }

// A dry run of the casts that writes nothing and discards each cell. Duplicate names and duplicate
// bounds are not looked for here; process_partition finds those.
void check_parti_keys(const std::vector<DdlColumn>& cols, const PartiProp* p) {
  std::vector<const DdlColumn*> keys = key_columns(cols, p->keys);
  for (List* c = p->items; c; c = lnext(c)) {
    auto* item = static_cast<PartiItem*>(lfirst(c));
    if (!item->values) continue;
    if (length(item->values) != static_cast<int>(keys.size())) qv_raise(ERR_ERROR, err::PARTI_VAL_COUNT);
    size_t k = 0;
    for (List* v = item->values; v; v = lnext(v), k++) {
      QVVar cell{};
      cast_bound(static_cast<Node*>(lfirst(v)), *keys[k], &cell);
      var_release(&cell);
    }
  }
}

char* form_parti_key_str(const List* keys) {
  std::string out;
  for (const List* c = keys; c; c = lnext(c)) {
    auto* name = static_cast<const char*>(lfirst(c));
    // The buffer std_name writes the quoted name into, 3 bytes per name byte plus 3: a 4-byte name
    // gets 15.
    std::string quoted(strlen(name) * 3 + 3, '\0');
    if (c != keys) out += ",";
    out += std_name(name, quoted.data());
  }
  return mc_strdup(curr_mem(), out.c_str());
}

void process_partition(int32_t db, int32_t table_id, PartiProp* p, PartiProp* sub,
                       const std::vector<DdlColumn>& cols, int copies, int temp_kind, int32_t index_id) {
  // Both name lists are checked before any row is written. Subpartition bounds are checked only
  // after the partition rows are inserted, so an error there relies on the transaction being
  // rolled back.
  std::vector<std::string> names = item_names(p, kPartPrefix, err::PARTI_NAME_DUP);
  std::vector<std::string> sub_names;
  if (sub) sub_names = item_names(sub, kSubpartPrefix, err::SUBPARTI_NAME_DUP);
  int subs = sub ? static_cast<int>(sub_names.size()) : 1;
  if (p->kind == PARTI_HASH) {
    for (size_t i = 0; i < names.size(); i++)
      write_parti_row(db, table_id, index_id, static_cast<int>(i), names[i].c_str(), std::to_string(i).c_str(), subs,
                      copies, temp_kind);
  } else {
    std::vector<Bound> bounds = sorted_bounds(cols, p, names, err::PARTI_VAL_DUP);
    try {
      // Numbers follow bound order, names follow item order: unnamed items with bounds 30, 10, 20
      // are written as PART2 number 0, PART3 number 1 and PART1 number 2.
      for (size_t i = 0; i < bounds.size(); i++)
        write_parti_row(db, table_id, index_id, static_cast<int>(i), bounds[i].name, bounds[i].text.c_str(), subs,
                        copies, temp_kind);
    } catch (const QVEx&) {
      release_bounds(bounds);
      throw;
    }
    release_bounds(bounds);
  }
  if (!sub) return;
  if (sub->kind == PARTI_HASH) {
    // As with HASH partitions, the stored value is the zero-based number as text, so SUBPART1 has
    // number 0 and value "0".
    for (size_t i = 0; i < sub_names.size(); i++)
      write_subparti_row(db, table_id, index_id, static_cast<int>(i), sub_names[i].c_str(), std::to_string(i).c_str());
    return;
  }
  std::vector<Bound> bounds = sorted_bounds(cols, sub, sub_names, err::SUBPARTI_VAL_DUP);
  try {
    for (size_t i = 0; i < bounds.size(); i++)
      write_subparti_row(db, table_id, index_id, static_cast<int>(i), bounds[i].name, bounds[i].text.c_str());
  } catch (const QVEx&) {
    release_bounds(bounds);
    throw;
  }
  release_bounds(bounds);
}
