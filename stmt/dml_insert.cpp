// The INSERT executor. INSERT ... SELECT reads its whole source before the
// first row goes in, so the rows it inserts are never read back by its own
// source; the collected rows are copies that own their bytes, NULL kept NULL
// and an empty value kept at length 0.
#include "stmt/dml_insert.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "catalog/cata_tab_open.h"
#include "catalog/cata_view.h"
#include "exec/eval_value.h"
#include "exec/hash_table.h"
#include "parser/dml_nodes.h"
#include "query/eval_node.h"
#include "query/qv_parse_dml.h"
#include "query/qv_plan.h"
#include "query/qv_plan_insert.h"
#include "query/qv_plan_target.h"
#include "query/qv_plan_util.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/dml_change.h"
#include "stmt/dml_record.h"
#include "stmt/dml_returning.h"
#include "stmt/dml_select.h"
#include "stmt/qv_constraints.h"
#include "stmt/qv_table.h"
#include "stmt/qv_trigger.h"
#include "stmt/run_tree.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/file_table.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "storage/row_image.h"
#include "storage/vfile.h"
#include "trans/trans_ctl.h"
#include "types/lob.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

const bool* g_sys_maint_flag = nullptr;

namespace {

using dml::new_record;
using dml::own_copy;
using dml::release_cells;

// Storage kinds above this one keep rows in files.
constexpr int32_t LAST_STORED_KIND = TAB_IOT;

// A value computed into its cell is stored as a value, never as a
// reference to another cell.
void settle(QVVar* cell) {
  if (!(cell->len & VAR_REF)) return;
  QVVar ref = *cell;
  *cell = QVVar{};
  own_copy(cell, &ref);
}

void mark_assigned(QVVar* cell) { cell->cap |= CAP_MODIFIED; }

// Column c's value; a failure of level 3 or below becomes 1211 naming the
// column and the cause.
void compute_column(Table* t, int c, Eval* e, QVVar* cell, char* ws) {
  try {
    compute_expr(e, cell, ws);
  } catch (const QVEx& ex) {
    if (ex.level > ERR_ERROR) throw;
    raise_column_value_error(ex, c, t->fields[c].name);
  }
}

// The view condition and the transaction's change limit, before a row goes in.
void admit_row(InsertNode* node, Table* t, Record* rec, char*) {
  if (node->check_cond) check_view_cond(t, node->check_cond, rec);
  if (node->mode & INS_NO_MODIFY_COUNT) return;
  TransCtl* ctl = curr_thd()->curr_trans;
  if (g_max_trans_modify > 0 && ctl->modify_count > g_max_trans_modify) qv_raise(ERR_ERROR, err::TRANS_MODIFY_MAX);
  ++ctl->modify_count;
}

DBC* reply_conn() {
  Thd* thd = curr_thd();
  return thd->call_level == 0 ? thd->dbc : nullptr;
}

void send_affected(int32_t rows) {
  if (DBC* c = reply_conn(); c && g_result_writers.affected) g_result_writers.affected(c, rows);
}

void send_row_address(const ROWID& rid) {
  DBC* c = reply_conn();
  if (!c || !g_result_writers.row_id) return;
  uint8_t addr[16];
  for (int i = 0; i < 8; i++) {
    addr[i] = static_cast<uint8_t>(static_cast<uint64_t>(rid.pos) >> (8 * i));
    addr[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(rid.aux) >> (8 * i));
  }
  g_result_writers.row_id(c, addr);
}

// The target: the plan's table, else reopened by id; 191 when gone; 246 for
// a system table outside maintenance mode or a file table other than a
// heap file of the session.
Table* target_of(InsertNode* node) {
  // Rows for a view's INSTEAD OF triggers are built over its columns.
  if (node->view && !node->table && !node->table_id) {
    if (!node->view->trig_shape) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    return node->view->trig_shape;
  }
  Table* t = node->table;
  if (!t) t = open_table(node->db_id, node->table_id, LOCK_NONE);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, "");
  bool maint = g_sys_maint_flag && *g_sys_maint_flag;
  bool row_file = t->tab_kind == TAB_FILE && t->file_layout == FILE_LAYOUT_HEAP && !t->is_sys;
  if ((t->is_sys && !maint) || (t->tab_kind > LAST_STORED_KIND && !row_file))
    qv_raise(ERR_ERROR, err::INSERT_SYS_TAB, t->name);
  return t;
}

// One row into the target: the table, or the view's INSTEAD OF triggers.
ROWID put_row(InsertNode* node, Table* t, Record* rec) {
  if (node->view && !node->table && !node->table_id) {
    dml::view_row_triggers(node->view, TRIG_INSERT, rec, nullptr);
    return NO_ROWID;
  }
  return insert_table_row(t, rec, node->mode);
}

// The statement triggers of the target for the times of the mask; true
// when an INSTEAD OF one replaced the statement.
bool stmt_triggers(InsertNode* node, Table* t, int times) {
  if (node->view && !node->table && !node->table_id)
    return (times & TRIG_INSTEAD) && dml::view_stmt_triggers(node->view, TRIG_INSERT);
  return fire_stmt_triggers(t, TRIG_INSERT, times);
}

// One row of values into rec: given columns computed, the others their
// defaults; every cell marked assigned.
void fill_row(InsertNode* node, Table* t, Eval** vals, Record* rec, char* ws) {
  for (int i = 0; i < node->column_num; i++) {
    QVVar* cell = &rec->cells[i];
    if (vals[i]) compute_column(t, i, vals[i], cell, ws);
    else get_default_val(t, rec, i);
    settle(cell);
    mark_assigned(cell);
  }
}

void insert_values(InsertNode* node, Table* t, char* ws) {
  Record* rec = new_record(node->column_num);
  ReturningCells ret(node);
  int32_t done = 0;
  try {
    for (List* l = node->value_rows; l; l = lnext(l)) {
      fill_row(node, t, static_cast<Eval**>(lfirst(l)), rec, ws);
      admit_row(node, t, rec, ws);
      ROWID rid = put_row(node, t, rec);
      dml::set_result(++done);
      dml_returning(node, rec, nullptr, ret, ws);
      if (!node->view) send_row_address(rid);
      release_cells(rec);
    }
  } catch (...) {
    release_cells(rec);
    throw;
  }
  mc_free(rec);
  // Rows a view's triggers took have no address to send: the count goes.
  if (node->view) send_affected(done);
}

// The source's rows, copied. They stay in a context of their own until
// they pass the hash work-memory bound; from then on every row goes to a
// spill file in order: a row image, or, for a row holding a value object or
// too long for an image, the index of the row kept in memory instead.
enum SpillTag : uint8_t { SPILL_IMAGE = 0, SPILL_KEPT = 1 };

struct Collected {
  BinMem* mem;
  std::vector<Record*> rows;  // in order until the spill starts, then the kept rows
  size_t before_spill = 0;    // rows collected before the spill started
  VFile* spill = nullptr;
  int64_t bytes = 0;          // estimate of what the in-memory rows take
  uint8_t* image = nullptr;   // reused row-image buffer
  int32_t image_cap = 0;
  explicit Collected(MemCtx* parent) : mem(create_bin_mem(parent, 65536, false)) {}
  ~Collected() {
    delete_vfile(spill);
    if (image) mc_free(image);
    mem->head.clear(&mem->head);
    mc_free(mem);
  }
  Collected(const Collected&) = delete;
  Collected& operator=(const Collected&) = delete;
};

int64_t record_bytes(const Record* rec) {
  return static_cast<int64_t>(sizeof(Record) + sizeof(QVVar) * static_cast<size_t>(rec->count + 2) +
                              count_vars_len(rec->cells, rec->count)) + 32;
}

bool holds_object(const Record* rec) {
  for (int i = 0; i < rec->count; i++)
    if (rec->cells[i].len & VAR_OBJECT) return true;
  return false;
}

void write_tag(VFile* f, SpillTag tag) {
  uint8_t b = tag;
  vf_write(f, &b, 1);
}

// Takes one collected row: kept in memory, or written to the spill file and
// released.
void keep_row(Collected& got, Record* rec) {
  if (!got.spill) {
    got.rows.push_back(rec);
    got.bytes += record_bytes(rec);
    if (got.bytes <= g_max_hash_mem * (int64_t{1} << 20)) return;
    got.spill = open_spill_file(false);
    got.before_spill = got.rows.size();
    return;
  }
  uint64_t data = count_vars_len(rec->cells, rec->count);
  bool image_fits = static_cast<uint64_t>(srow_header_len(rec->count, data > 255 ? 2 : 1)) + data <= SROW_MAX_LEN;
  if (holds_object(rec) || !image_fits) {
    uint32_t index = static_cast<uint32_t>(got.rows.size());
    got.rows.push_back(rec);
    write_tag(got.spill, SPILL_KEPT);
    vf_write(got.spill, &index, sizeof index);
    return;
  }
  const SRow* image = build_row_image(&got.image, &got.image_cap, rec->cells, rec->count);
  write_tag(got.spill, SPILL_IMAGE);
  vf_write_srow1(got.spill, image);
  release_cells(rec);
  mc_free(rec);
}

void collect_source(InsertNode* node, Table* t, Collected& got, char* ws) {
  auto** vals = static_cast<Eval**>(lfirst(node->value_rows));
  QVVar tmp{};
  try {
    run_tree_rows(node->top, ws, [&] {
      CurrMemScope in(&got.mem->head);
      Record* rec = new_record(node->column_num);
      for (int i = 0; i < node->column_num; i++) {
        QVVar* cell = &rec->cells[i];
        if (vals[i]) {
          compute_column(t, i, vals[i], &tmp, ws);
          own_copy(cell, &tmp);
          var_release(&tmp);
          mark_assigned(cell);
        } else {
          get_default_val(t, rec, i);
          settle(cell);
          mark_assigned(cell);
        }
      }
      admit_row(node, t, rec, ws);
      keep_row(got, rec);
      return true;
    });
  } catch (...) {
    var_release(&tmp);
    throw;
  }
}

// Calls insert for every collected row in the order collected.
template <class Insert>
void for_each_collected(Collected& got, int column_num, Insert insert) {
  for (size_t i = 0; i < got.before_spill || (!got.spill && i < got.rows.size()); i++) insert(got.rows[i]);
  if (!got.spill) return;
  vf_seek(got.spill, 0, SEEK_SET);
  Record* unpacked = new_record(column_num);
  QVVar image{};
  try {
    uint8_t tag;
    while (vf_read(got.spill, &tag, 1) == 1) {
      if (tag == SPILL_KEPT) {
        uint32_t index;
        if (vf_read(got.spill, &index, sizeof index) != sizeof index || index >= got.rows.size())
          qv_raise(ERR_ERROR, err::CRE_SORT_FILE);
        insert(got.rows[index]);
        continue;
      }
      if (vf_read_row1(got.spill, &image) != 1) qv_raise(ERR_ERROR, err::CRE_SORT_FILE);
      unpack_srow(static_cast<SRow*>(const_cast<void*>(var_bytes(&image))), unpacked->cells, column_num);
      for (int c = 0; c < column_num; c++) mark_assigned(&unpacked->cells[c]);
      insert(unpacked);
      release_cells(unpacked);
    }
  } catch (...) {
    release_cells(unpacked);
    var_release(&image);
    mc_free(unpacked);
    throw;
  }
  var_release(&image);
  mc_free(unpacked);
}

void insert_select(InsertNode* node, Table* t, char* ws) {
  Collected got(curr_mem());
  collect_source(node, t, got, ws);
  int32_t done = 0;
  for_each_collected(got, node->column_num, [&](Record* rec) {
    CurrMemScope in(&got.mem->head);
    put_row(node, t, rec);
    dml::set_result(++done);
  });
  send_affected(done);
}

}  // namespace

void do_insert_table(InsertNode* node) {
  Thd* thd = curr_thd();
  if (thd->param_rows > 1) {
    do_bulk_insert_table(node);
    return;
  }
  std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
  WithItemsScope withs(node->with_list, ws.data());
  Table* t = target_of(node);
  check_returning_into(node);
  dml::set_result(0);
  bool replaced = stmt_triggers(node, t, TRIG_BEFORE | TRIG_INSTEAD);
  if (!replaced) {
    if (node->top) insert_select(node, t, ws.data());
    else insert_values(node, t, ws.data());
  }
  stmt_triggers(node, t, TRIG_AFTER);
}

void for_each_source_row(InsertNode* node, const std::function<void(Record*)>& row) {
  std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
  WithItemsScope withs(node->with_list, ws.data());
  Table* t = target_of(node);
  auto** vals = static_cast<Eval**>(lfirst(node->value_rows));
  Record* rec = new_record(node->column_num);
  try {
    run_tree_rows(node->top, ws.data(), [&] {
      fill_row(node, t, vals, rec, ws.data());
      row(rec);
      release_cells(rec);
      return true;
    });
  } catch (...) {
    release_cells(rec);
    mc_free(rec);
    throw;
  }
  release_cells(rec);
  mc_free(rec);
}

// Whether the rows of a parameter array may give the table's non-unique
// indexes their entries at the end of the array (BtidxHold): nothing that
// runs for a row reads the table but its unique keys' checks, that is the
// table has no triggers and each column's value is a parameter or a
// constant (no default, no function call). A failed array drops the
// waiting entries with the hold: the command's undo removes its rows.
bool entries_may_wait(InsertNode* node, Table* t, Eval** vals) {
  if (t->tab_kind != TAB_HEAP || t->triggers || node->view || node->check_cond) return false;
  for (int i = 0; i < node->column_num; i++)
    if (!vals[i] || (vals[i]->tag != EV_PARAM && vals[i]->tag != EV_CONST)) return false;
  return true;
}

void do_bulk_insert_table(InsertNode* node) {
  Thd* thd = curr_thd();
  int32_t n = thd->param_rows;
  thd->param_rows = 0;
  StmtParam* first = thd->params;
  if (length(node->value_rows) > 1 || node->target_num > 0 || node->top) {
    thd->params = first;
    qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
  std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
  Table* t = target_of(node);
  dml::set_result(0);
  int32_t done = 0;
  bool replaced = stmt_triggers(node, t, TRIG_BEFORE | TRIG_INSTEAD);
  Record* rec = new_record(node->column_num);
  auto** vals = static_cast<Eval**>(lfirst(node->value_rows));
  std::optional<BtidxHold> hold;
  if (entries_may_wait(node, t, vals)) hold.emplace(t);
  try {
    for (int32_t r = 0; r < n && !replaced; r++) {
      fill_row(node, t, vals, rec, ws.data());
      admit_row(node, t, rec, ws.data());
      put_row(node, t, rec);
      release_cells(rec);
      ++done;
      thd->params += thd->param_num;
    }
    if (hold) hold->flush();
  } catch (...) {
    release_cells(rec);
    thd->params = first;
    dml::set_result(done);
    send_affected(done);
    throw;
  }
  thd->params = first;
  mc_free(rec);
  dml::set_result(n > 0 ? n : 0);
  stmt_triggers(node, t, TRIG_AFTER);
  send_affected(n > 0 ? n : 0);
}

void exec_insert(Node* node) {
  Query* q = parse_insert(reinterpret_cast<InsertStmt*>(node), QMODE_DIRECT, nullptr);
  DMLNode* p = plan(curr_mem(), q);
  if (!p || p->tag != T_InsertNode) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  do_insert_table(static_cast<InsertNode*>(p));
}
