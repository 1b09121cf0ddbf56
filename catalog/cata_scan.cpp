// The catalog scan and the record writers. A scan builds its column
// readers, key conditions and (at begin) its operator through the
// executor's functions (g_cata_scan_ops) in a context of its own, with the
// thread's workspace counter saved and restored around every construction
// so that catalog reads may happen while the same thread builds a plan.
// Matching rows are buffered as row images at begin; next decodes one into
// the readers' cells. Rows change through the row layer (g_row_layer).
#include "catalog/cata_scan.h"

#include <unistd.h>

#include <cstring>

#include "catalog/cata_cache.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_table.h"
#include "catalog/row_layer_hooks.h"
#include "server/config.h"
#include "server/list.h"
#include "server/qv_assert.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "storage/row_image.h"
#include "text/strconv.h"
#include "text/charset.h"
#include "types/lob.h"
#include "types/lob_store.h"
#include "types/ttype.h"
#include "types/value_obj.h"

// Reads and changes the rows of one system table for catalog code that names columns by text. The
// constructor and add_key turn names into column positions and equality conditions, begin runs the
// operator to its end and keeps the matches, and next puts one match back into the cells of the
// workspace. The typed getters, update, remove and init_record work on those cells, so they depend
// on the row that next made current. Conditions have to be added before the first begin, which
// fixes the filter and the workspace size. Writers fill a separate record and mark what they
// assign, and update uses the marks to tell an assigned NULL from an untouched column.
CataScanOps g_cata_scan_ops;
RowLayerHooks g_row_layer;

namespace {

// Reads of begin and loads of get_field_clob: at most this many attempts
// for errors of level 3 or lower; then the last error is raised.
constexpr int kReadTries = 3;
// Pause between two attempts of begin; get_field_clob tries again without waiting.
constexpr int kBeginRetrySecs = 3;
// Key columns a scan can hold (a system table has at most 49 columns; the
// callers use a handful).
constexpr int kMaxKeys = 16;

// Keeps the thread's workspace counter at `start` while a part of the scan
// is built and gives the caller's value back on every exit.
class WsCounter {
 public:
  // Pieces built while the counter is held take their workspace space from this start on, and
  // now() tells the size reached.
  explicit WsCounter(int32_t start) : thd_(curr_thd()), saved_(thd_->ws_counter) { thd_->ws_counter = start; }
  ~WsCounter() { thd_->ws_counter = saved_; }
  int32_t now() const { return thd_->ws_counter; }

 private:
  Thd* thd_;
  int32_t saved_;
};

// Folds a result outside 0 to field_num - 1 into -1, so callers have one value to test before they
// index the column array.
int column_of(const Table* t, const char* field) {
  int col = get_field_no(t, field);
  return col >= 0 && col < t->field_num ? col : -1;
}

[[noreturn]] void raise_no_column(const Table* t, const char* field) {
  qv_raise(ERR_ERROR, err::REL_NO_COLUMN, t->name, field ? field : "");
  __builtin_unreachable();
}

// Both operands get the column's type, which fits add_key: it builds the constant in that same
// type.
Operator* eq_operator(const Table* t, int col) {
  const TType* type = t->fields[col].type;
  // "~1" and "~2" are the text equalities that ignore ASCII case always or
  // under the catalog case rule.
  const char* sym = type && type->type_id == TYPE_CHAR ? (t->obj_id < 4 ? "~1" : "~2") : "=";
  return get_operator(sym, const_cast<TType*>(type), const_cast<TType*>(type));
}

void delete_mem(MemCtx* m) {
  if (!m) return;
  m->clear(m);
  mc_free(m);
}

// Frees the images but keeps the pointer array and its capacity, so that a repeated read fills the
// same array again.
void drop_rows(CScan* s) {
  for (int i = 0; i < s->row_num; i++) mc_free(s->rows[i]);
  s->row_num = 0;
  s->cursor = -1;
}

// Positions follow evals: 0 to field_num - 1 are the table's columns, field_num is the ROWID and
// field_num + 1 the ROWVER.
QVVar* cell_of(CScan* s, int col) { return g_cata_scan_ops.out_cell(s->scan, s->ws, col); }

// The current cell of a named column; an unknown column ends and frees the
// scan before 654 leaves.
const QVVar* reader_cell(CScan* s, const char* field) {
  int col = column_of(s->table, field);
  if (col < 0) {
    // The table pointer is taken out first because s is gone by the time the message is built.
    const Table* t = s->table;
    free_cscan(s);
    raise_no_column(t, field);
  }
  // Before the first next there is no current row; the getters turn this null into 0 or null, as
  // they do for a NULL value.
  if (s->cursor < 0) return nullptr;
  return var_deref(cell_of(s, col));
}

// Decodes buffered row r into the readers' cells: NULL bits to NULL cells,
// up to 8 bytes copied, longer values referenced inside the image.
void decode_row(CScan* s, SRow* r) {
  int cols = srow_col_num(r);
  for (int i = 0; i < s->eval_num; i++) {
    QVVar* c = cell_of(s, i);
    var_set_absent(c);
    // These flags describe how the previous value was held. They go with it, so that a cell that
    // stays NULL or takes a new value is not read by the old form.
    c->len &= ~(VAR_OUTLINE | VAR_OBJECT | VAR_REF);
    // An image with fewer columns than the scan has readers gives NULL for the rest.
    if (i >= cols || srow_is_null(r, i)) continue;
    int len;
    uint8_t* p = srow_col(r, i, len);
    // A long value points into the image, so the cell is good only while that image is buffered;
    // drop_rows ends it.
    var_set_view(c, p, static_cast<uint32_t>(len));
  }
}

// A borrowed copy of a cell: same value, no buffer or object of its own.
QVVar borrowed(const QVVar* v) {
  // The copy shares the value's bytes with the cell. With buf and cap cleared it has no claim to
  // them and no assigned mark, and it must not outlive the cell's current value.
  QVVar c = *var_deref(v);
  c.buf = nullptr;
  c.cap = 0;
  return c;
}

void read_rows(CScan* s) {
  drop_rows(s);
  // Each attempt starts from a zeroed workspace, so nothing of a read that broke off reaches the
  // next one.
  memset(s->ws, 0, static_cast<size_t>(s->ws_size) + 8);
  g_cata_scan_ops.init(s->scan, s->ws);
  g_cata_scan_ops.begin(s->scan, s->ws);
  // Comes from the scan's own context: when a read raises before the mc_free below, the array goes
  // with that context.
  QVVar* vals = static_cast<QVVar*>(mc_alloc0(s->mem, sizeof(QVVar) * static_cast<size_t>(s->eval_num)));
  while (g_cata_scan_ops.next(s->scan, s->ws)) {
    // The cells belong to the operator and change with its next row, so each row is serialised at
    // once.
    for (int i = 0; i < s->eval_num; i++) vals[i] = borrowed(cell_of(s, i));
    int len;
    SRow* r = make_srow(vals, s->eval_num, len);
    // Capacity starts at 0 and grows in steps of 256: the first row makes it 256, the 257th makes
    // it 512.
    if (s->row_num == s->row_cap) {
      s->row_cap += 256;
      s->rows = static_cast<SRow**>(mc_realloc(s->mem, s->rows, sizeof(SRow*) * static_cast<size_t>(s->row_cap)));
    }
    s->rows[s->row_num++] = r;
  }
  mc_free(vals);
  // Only the operator is stopped. The workspace stays, since decode_row writes the buffered rows
  // into its cells.
  g_cata_scan_ops.stop(s->scan, s->ws);
}

// The row as it was before a change, for the row layer. The cells are borrowed, so freeing the
// record alone is enough, and it must be used before the scan moves.
Record* copy_current(CScan* s) {
  Record* old = new_cata_record(s->table);
  for (int i = 0; i < s->table->field_num; i++) old->cells[i] = borrowed(cell_of(s, i));
  return old;
}

// Gives {0, 0} when the cell is absent or too short; remove takes position 0 as nothing to delete.
ROWID current_rowid(CScan* s) {
  ROWID rid{0, 0};
  const QVVar* c = var_deref(cell_of(s, s->table->field_num));
  if (var_present(c) && var_len(c) >= sizeof(ROWID)) memcpy(&rid, var_bytes(c), sizeof rid);
  return rid;
}

QVVar* writer_cell(Record* rec, Table* t, const char* field) {
  int col = column_of(t, field);
  if (col < 0) qv_raise(ERR_SYSEX, err::SYS_COL_NOFOUND, t->name, field ? field : "");
  QVVar* c = &rec->cells[col];
  // The old value goes first, so a writer that then sets nothing, as for a null text, leaves the
  // column NULL.
  var_release(c);
  return c;
}

// Without this bit, update would take a cell set to NULL for an untouched one and put the current
// value back.
void mark(QVVar* c) { c->cap |= CAP_MODIFIED; }

template <class T>
void set_fixed(Record* rec, Table* t, const char* field, T v) {
  QVVar* c = writer_cell(rec, t, field);
  var_set<T>(c, v);
  mark(c);
}

// A LOB handle cell over text of len bytes: kind 43 owns the text.
void set_lob(QVVar* c, int kind, char* text, uint32_t len) {
  // The cell owns the handle, but the text is not copied. With kind 42 it stays the caller's and
  // has to last until the record has been written.
  auto* h = static_cast<Blob*>(mc_alloc0(curr_mem(), sizeof(Blob)));
  h->kind = kind;
  h->len = len;
  h->u.ptr = text;
  c->len = VAR_PRESENT | VAR_OBJECT | len;
  c->cap |= CAP_OWNED;
  c->data.ptr = h;
}

}  // namespace

void* CScan::operator new(size_t size, MemCtx* ctx) { return mc_alloc0(ctx, size); }
void CScan::operator delete(void* p) { mc_free(p); }

// The column checks run before the context is created, so a raise there has nothing to release.
CScan::CScan(int db_id, Table* t, const char* field, QVVar* value, bool update)
    : mem(nullptr), index_keys{0, nullptr}, eval_num(0), cursor(-1), rows(nullptr), row_cap(0), row_num(0),
      evals(nullptr), filter(nullptr), scan(nullptr), ws_size(0), ws(nullptr), for_update(update), table(t),
      index(nullptr), key_num(0), ctor_keys(0), key_cols{}, key_vals{}, ref(nullptr) {
  QV_ASSERT(t);
  // Starts at 0 because the readers' places are counted within this scan's own workspace, not that
  // of a plan under construction.
  WsCounter counter(0);
  int field_col = -1;
  if (db_id >= 1 && (t->field_num < 1 || !cata_name_eq(t->fields[0].name, "DB_ID"))) raise_no_column(t, "DB_ID");
  if (field && (field_col = column_of(t, field)) < 0) raise_no_column(t, field);
  mem = &create_link_mem(curr_mem(), false)->head;
  try {
    // Two readers more than the table has columns: field numbers -1 and -2 below stand for ROWID
    // and ROWVER.
    eval_num = t->field_num + 2;
    evals = static_cast<Eval**>(mc_alloc0(mem, sizeof(Eval*) * static_cast<size_t>(eval_num)));
    for (int i = 0; i < t->field_num; i++) evals[i] = g_cata_scan_ops.make_field_val(mem, t, i, 0, 0);
    evals[t->field_num] = g_cata_scan_ops.make_field_val(mem, t, -1, 0, 0);
    evals[t->field_num + 1] = g_cata_scan_ops.make_field_val(mem, t, -2, 0, 0);
    // Must be stored before the first add_key, which continues counting from ws_size.
    ws_size = counter.now();
    if (db_id >= 1) {
      QVVar db{};
      var_set<int32_t>(&db, db_id);
      add_key("DB_ID", &db);
    }
    if (field) add_key(field, value);
    // Frozen here, so conditions added later narrow the filter but have no part in the index
    // choice.
    ctor_keys = key_num;
    // The index whose leading key columns match the most leading conditions;
    // the first of equal scores wins.
    int best = 0;
    for (List* c = t->indexes; c && ctor_keys > 0; c = lnext(c)) {
      auto* x = static_cast<Index*>(lfirst(c));
      if (x->field_num < 1 || x->keys[0].field_no != key_cols[0]) continue;
      // With conditions on DB_ID and NAME, an index on (DB_ID, NAME) scores 2, one on (DB_ID, ID)
      // scores 1, and one led by another column was skipped above. A single condition scores 1 at
      // best.
      int score = ctor_keys == 1 || x->field_num == 1 ? 1 : (x->keys[1].field_no == key_cols[1] ? 2 : 1);
      if (score > best) {
        best = score;
        index = x;
      }
    }
    // Only the matched leading values bound the index. With a score of 1 out of two conditions,
    // the second is checked by the filter alone, which holds every condition in any case.
    index_keys.count = best;
    index_keys.vals = key_vals;
  } catch (QVEx&) {
    // The destructor does not run for an object whose constructor raises, so the context is
    // released here.
    delete_mem(mem);
    mem = nullptr;
    throw;
  }
}

CScan::~CScan() {
  // The images lie outside mem but the array that points to them lies inside it, so they must be
  // freed before the context is.
  drop_rows(this);
  delete_mem(mem);
}

void CScan::add_key(const char* field, QVVar* value) {
  int col = column_of(table, field);
  if (col < 0) raise_no_column(table, field);
  if (key_num == kMaxKeys) qv_raise(ERR_ERROR, err::REL_NO_COLUMN, table->name, field);
  // Continues where the last part ended, so the new nodes do not overlap the workspace places
  // already given out.
  WsCounter counter(ws_size);
  const TType* type = table->fields[col].type;
  Eval* k = g_cata_scan_ops.make_const_node(mem, value, type ? static_cast<TypeID>(type->type_id) : TYPE_NULL);
  Eval* cond = g_cata_scan_ops.make_oper_node(mem, eq_operator(table, col), evals[col], k, nullptr);
  // The first condition is the filter itself; later ones nest to the left, so three give ((a AND
  // b) AND c).
  filter = filter ? g_cata_scan_ops.make_bool_and(mem, filter, cond) : cond;
  key_cols[key_num] = col;
  key_vals[key_num++] = k;
  ws_size = counter.now();
}

bool CScan::begin() {
  // Catalog reads also run inside the evaluation of a row (a built-in
  // function in a filter): the scan publishes its rows in the thread's
  // current-row slots, which the caller's row must find as it left them.
  RowSlotsGuard slots(curr_thd());
  // Built on the first call only. A second begin reads again with the same operator, filter and
  // workspace.
  if (!scan) {
    WsCounter counter(ws_size);
    // One key set, low and high bound both the key; rows as the
    // transaction's snapshot sees them.
    scan = index ? g_cata_scan_ops.make_btidx_scan(mem, index, evals, eval_num, &index_keys, &index_keys, 1, nullptr,
                                                   filter, nullptr, for_update, false)
                 : g_cata_scan_ops.make_seq_scan(mem, table, evals, eval_num, filter, nullptr, for_update, false);
    // The operator needs workspace too, so the size is final, and ws can be allocated, only after
    // it is built.
    ws_size = counter.now();
    ws = static_cast<uint8_t*>(mc_alloc0(mem, static_cast<size_t>(ws_size) + 8));
  }
  for (int attempt = 1;; attempt++) {
    try {
      read_rows(this);
      break;
    } catch (QVEx&) {
      // Rows buffered before the error are dropped, or the caller could meet a part of the result.
      drop_rows(this);
      // An error above ERR_ERROR leaves at once. Others get three attempts with two pauses, so the
      // last error is raised after at least 6 seconds of waiting.
      if (curr_thd()->err_level > ERR_ERROR || attempt == kReadTries) qv_raise0();
      sleep(kBeginRetrySecs);
    }
  }
  cursor = -1;
  return row_num > 0;
}

bool CScan::next() {
  // The cursor does not move at the end: with 3 rows it stays at 2, and the last row remains
  // current after false is returned.
  if (cursor + 1 >= row_num) return false;
  decode_row(this, rows[++cursor]);
  return true;
}

void CScan::update(Record* record) {
  QV_ASSERT(cursor >= 0 && cursor < row_num);
  ROWID rid = current_rowid(this);
  Record* old = copy_current(this);
  // The operator is paused before the row layer changes the table it reads.
  g_cata_scan_ops.pause(scan, ws);
  RowSlotsGuard slots(curr_thd());
  for (int i = 0; i < table->field_num; i++) {
    QVVar* c = &record->cells[i];
    // Completes the caller's record in place. The filled cells borrow from the scan, so the record
    // must not be used for them once the scan moves or is freed.
    if (!var_present(c) && !(c->cap & CAP_MODIFIED)) *c = borrowed(cell_of(this, i));
  }
  try {
    g_row_layer.update_table_row(table, rid, old, record, false, 0);
  } catch (QVEx&) {
    mc_free(old);
    throw;
  }
  mc_free(old);
}

void CScan::remove() {
  QV_ASSERT(cursor >= 0 && cursor < row_num);
  ROWID rid = current_rowid(this);
  if (!rid.pos) return;
  Record* old = copy_current(this);
  g_cata_scan_ops.pause(scan, ws);
  RowSlotsGuard slots(curr_thd());
  try {
    g_row_layer.delete_table_row(table, rid, old, 0);
  } catch (QVEx&) {
    mc_free(old);
    throw;
  }
  mc_free(old);
}

CScan* new_cscan(int db_id, Table* table, const char* field, QVVar* value, bool for_update) {
  // When the constructor raises, the operator delete that takes a MemCtx frees the object itself.
  return new (curr_mem()) CScan(db_id, table, field, value, for_update);
}

void free_cscan(CScan* s) {
  if (!s) return;
  // The holder is cleared first, since its destructor calls this function too and would free the
  // scan a second time.
  if (s->ref) s->ref->forget();
  delete s;
}

Record* new_cata_record(Table* table) {
  size_t size = sizeof(Record) + sizeof(QVVar) * static_cast<size_t>(table->field_num);
  auto* rec = static_cast<Record*>(mc_alloc0(curr_mem(), size));
  rec->kind = TYPE_RECORD;
  rec->count = static_cast<int16_t>(table->field_num);
  return rec;
}

// ---- Readers.

int32_t get_field_len(CScan* s, const char* field) {
  const QVVar* c = reader_cell(s, field);
  return c && var_present(c) ? static_cast<int32_t>(var_len(c)) : 0;
}

char get_field_char(CScan* s, const char* field) {
  const QVVar* c = reader_cell(s, field);
  return c && var_present(c) && var_len(c) ? *static_cast<const char*>(var_bytes(c)) : 0;
}

char* get_field_str(CScan* s, const char* field) {
  const QVVar* c = reader_cell(s, field);
  if (!c || !var_present(c)) return nullptr;
  uint32_t n = var_len(c);
  // One byte more for the terminator. An empty value gives an empty string, so null still means
  // NULL to the caller.
  auto* out = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
  if (n) memcpy(out, var_bytes(c), n);
  out[n] = 0;
  return out;
}

// Gives no length; the caller has to ask get_field_len for it.
const uint8_t* get_field_bin(CScan* s, const char* field) {
  const QVVar* c = reader_cell(s, field);
  return c ? static_cast<const uint8_t*>(var_bytes(c)) : nullptr;
}

char* get_field_clob(CScan* s, const char* field) {
  const QVVar* c = reader_cell(s, field);
  if (!c || !var_present(c)) return nullptr;
  const auto* stored = static_cast<const uint8_t*>(var_bytes(c));
  uint32_t n = var_len(c);
  // A stored handle: kind 40 with its bytes inline, or kind 34 in a LOB store.
  Blob h{};
  // A value under 8 bytes is too short for a handle and is taken as plain text. The local copy
  // also avoids reading a Blob from an unaligned place in the image.
  if (n >= 8) memcpy(&h, stored, n < sizeof h ? n : sizeof h);
  int kind = n >= 8 ? lob_kind(&h) : 0;
  QVVar text{};
  for (int attempt = 1;; attempt++) {
    try {
      if (kind == 40) {
        // The length in the handle is capped by the bytes present: a value of 20 bytes has 12
        // after the first 8, so a length of 30 gives 12.
        uint32_t len = h.len <= n - 8 ? h.len : n - 8;
        if (len) var_write(&text, stored + 8, len);
      } else if (kind == 34 && n >= sizeof h) {
        load_lob_data(&h, &text);
      } else if (n) {
        var_write(&text, stored, n);
      }
      break;
    } catch (QVEx&) {
      // Drops what a failed load left, so the next attempt starts with an empty cell.
      var_release(&text);
      if (curr_thd()->err_level > ERR_ERROR || attempt == kReadTries) qv_raise0();
    }
  }
  uint32_t len = var_present(&text) ? var_len(&text) : 0;
  auto* out = static_cast<char*>(mc_alloc(curr_mem(), len + 1));
  if (len) memcpy(out, var_bytes(&text), len);
  out[len] = 0;
  var_release(&text);
  return out;
}

namespace {
template <class T>
T read_fixed(CScan* s, const char* field) {
  const QVVar* c = reader_cell(s, field);
  T v{};
  if (!c || !var_present(c)) return v;
  uint32_t n = var_len(c);
  // Copies the shorter of the two sizes. A one-byte 7 read as int32_t gives 7 on a little-endian
  // machine, as the other bytes stay zero; there is no sign extension. A longer value is cut to
  // the size of T.
  memcpy(&v, var_bytes(c), n < sizeof v ? n : sizeof v);
  return v;
}
}  // namespace

int8_t get_field_i1(CScan* s, const char* field) { return read_fixed<int8_t>(s, field); }
int8_t get_field_bool(CScan* s, const char* field) { return read_fixed<int8_t>(s, field); }
int16_t get_field_i2(CScan* s, const char* field) { return read_fixed<int16_t>(s, field); }
int32_t get_field_i4(CScan* s, const char* field) { return read_fixed<int32_t>(s, field); }
int32_t get_field_oid(CScan* s, const char* field) { return read_fixed<int32_t>(s, field); }
int64_t get_field_i8(CScan* s, const char* field) { return read_fixed<int64_t>(s, field); }
float get_field_r4(CScan* s, const char* field) { return read_fixed<float>(s, field); }
double get_field_r8(CScan* s, const char* field) { return read_fixed<double>(s, field); }

int64_t cscan_row_ver(CScan* s) {
  if (s->cursor < 0) return 0;
  const QVVar* c = var_deref(cell_of(s, s->table->field_num + 1));
  int64_t v = 0;
  if (var_present(c) && var_len(c) >= sizeof v) memcpy(&v, var_bytes(c), sizeof v);
  return v;
}

int cata_test_null(CScan* s, const char* field) {
  const QVVar* c = reader_cell(s, field);
  // No current row counts as NULL as well.
  return !c || !var_present(c) ? 1 : 0;
}

// ---- Writers.

void set_field_data(Record* rec, Table* t, const char* field, const void* bytes, int len) {
  QVVar* c = writer_cell(rec, t, field);
  if (bytes && len > 0) var_write(c, bytes, static_cast<uint32_t>(len));
  // Set for null bytes or a length of 0 too, so update stores NULL instead of keeping the old
  // value.
  mark(c);
}

void set_field_i8(Record* rec, Table* t, const char* field, int64_t v) { set_fixed<int64_t>(rec, t, field, v); }
void set_field_i4(Record* rec, Table* t, const char* field, int32_t v) { set_fixed<int32_t>(rec, t, field, v); }
void set_field_oid(Record* rec, Table* t, const char* field, int32_t v) { set_fixed<int32_t>(rec, t, field, v); }
void set_field_i2(Record* rec, Table* t, const char* field, int16_t v) { set_fixed<int16_t>(rec, t, field, v); }
void set_field_i1(Record* rec, Table* t, const char* field, int8_t v) { set_fixed<int8_t>(rec, t, field, v); }
void set_field_bool(Record* rec, Table* t, const char* field, bool v) {
  set_fixed<int8_t>(rec, t, field, static_cast<int8_t>(v ? 1 : 0));
}
void set_field_r4(Record* rec, Table* t, const char* field, float v) { set_fixed<float>(rec, t, field, v); }
void set_field_r8(Record* rec, Table* t, const char* field, double v) { set_fixed<double>(rec, t, field, v); }

void set_field_str(Record* rec, Table* t, const char* field, const char* text) {
  QVVar* c = writer_cell(rec, t, field);
  if (text) {
    auto n = static_cast<uint32_t>(strlen(text));
    // Empty text is set with length 0, apart from a null text, which leaves the cell without a
    // value.
    if (n) var_write(c, text, n);
    else var_set_fixed(c, text, 0);
  }
  mark(c);
}

void set_field_dbstr(Record* rec, Table* t, const char* field, const char* text) {
  const CharSet* from = curr_thd()->cset;
  if (!text || !from || from == qv_charset_utf8_general_ci) return set_field_str(rec, t, field, text);
  char* conv = strconv(curr_mem(), from, qv_charset_utf8_general_ci, text, static_cast<int>(strlen(text)), nullptr);
  try {
    set_field_str(rec, t, field, conv);
  } catch (QVEx&) {
    mc_free(conv);
    throw;
  }
  // The converted text is temporary: the cell has its own copy by now.
  mc_free(conv);
}

void set_field_clob(Record* rec, Table* t, const char* field, const char* text) {
  QVVar* c = writer_cell(rec, t, field);
  if (text) {
    const CharSet* from = curr_thd()->client_cset;
    int len = static_cast<int>(strlen(text));
    if (from && from != qv_charset_utf8_general_ci) {
      int out = 0;
      char* conv = strconv(curr_mem(), from, qv_charset_utf8_general_ci, text, len, &out);
      // The handle takes over conv, so it is not freed here. The length is the converted one,
      // since it can differ: an e with acute accent is 1 byte in Latin-1 and 2 in UTF-8.
      set_lob(c, 43, conv, static_cast<uint32_t>(out));
    } else {
      set_lob(c, 42, const_cast<char*>(text), static_cast<uint32_t>(len));
    }
  }
  mark(c);
}

void set_field_clob1(Record* rec, Table* t, const char* field, const char* text) {
  QVVar* c = writer_cell(rec, t, field);
  if (text) set_lob(c, 42, const_cast<char*>(text), static_cast<uint32_t>(strlen(text)));
  mark(c);
}

// The record must have room for all the table's columns. Its values are copies, so it stays valid
// after the scan moves; without a current row every cell is just cleared.
void init_record(Record* rec, CScan* s) {
  rec->count = static_cast<int16_t>(s->table->field_num);
  for (int i = 0; i < s->table->field_num; i++) {
    QVVar* c = &rec->cells[i];
    var_release(c);
    if (s->cursor < 0) continue;
    const QVVar* v = var_deref(cell_of(s, i));
    if (var_present(v)) var_write(c, var_bytes(v), var_len(v));
  }
}
