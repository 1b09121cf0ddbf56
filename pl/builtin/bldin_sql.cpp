// Dynamic SQL through statement handles: PARSE keeps a SELECT, INSERT,
// UPDATE or DELETE of the session under a 16-digit handle, BIND sets its
// parameter values (never spliced into the text), EXECUTE runs it, FETCH
// and GET read a query's rows, CLOSE_STMT drops it.
//
// A handle is the statement's id in upper-case hexadecimal: the session id
// in the upper 32 bits and a counter of the session's in the lower, so a
// handle of another session, one forged, or one of a closed statement finds
// nothing in the session's table and is refused with 1124. The statements
// live in contexts of their own until CLOSE_STMT or the end of the session.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "net/dispatch.h"
#include "parser/dml_nodes.h"
#include "parser/node.h"
#include "parser/parse.h"
#include "pl/builtin/bldin.h"
#include "pl/builtin/bldin_args.h"
#include "pl/run/pl_sql_run.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_plan.h"
#include "query/qv_plan.h"
#include "query/qv_plan_target.h"
#include "query/qv_pretreat_param.h"
#include "query/stmt_param.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/qv_cursor.h"
#include "text/str_util.h"
#include "types/conv_table.h"
#include "types/pls_coll.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

using namespace bldin;

namespace {

enum StmtKind : int32_t { KIND_SELECT = 1, KIND_UPDATE = 2, KIND_INSERT = 3, KIND_DELETE = 4 };

struct ColInfo {
  int32_t type_id;
  int32_t typmod;
};

struct DynStmt {
  uint64_t id;
  MemCtx* mem;        // the record's own context: everything below
  char* text;         // UTF-8, the first statement of the parsed text
  int32_t kind;
  int32_t param_num;
  StmtParam* params;  // values bound so far (NULL of the analysed type before)
  int32_t col_num;
  ColInfo* cols;
  Cursor* cursor;     // the open query after EXECUTE
};

MemCtx* new_ctx() { return &create_link_mem(g_mem, false)->head; }
void free_ctx(MemCtx* m) {
  m->clear(m);
  mc_free(m);
}

void close_query(DynStmt* s) {
  if (!s->cursor) return;
  Cursor* c = s->cursor;
  s->cursor = nullptr;
  close_cursor(nullptr, c);
}

void free_stmt(DynStmt* s) {
  close_query(s);
  free_ctx(s->mem);
}

void forget_stmts(DBC* conn) {
  List* l = conn->dyn_stmts;
  conn->dyn_stmts = nullptr;
  for (List* c = l; c; c = lnext(c)) free_stmt(static_cast<DynStmt*>(lfirst(c)));
  // The list's cells are g_mem blocks.
  while (l) {
    List* next = lnext(l);
    mc_free(l);
    l = next;
  }
}

DBC* session() {
  DBC* s = curr_thd()->dbc;
  if (!s) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return s;
}

void handle_text(uint64_t id, char out[17]) { snprintf(out, 17, "%016" PRIX64, id); }

// The id a handle argument names: 0 for NULL, empty or all zeros, and
// false for a text that is no 16-digit upper-case hexadecimal number.
bool handle_id(QVVar* args, uint64_t* id) {
  *id = 0;
  if (!present(args, 0) || len_of(args, 0) == 0) return true;
  if (len_of(args, 0) < 16) return false;
  const uint8_t* p = bytes_of(args, 0);
  for (int i = 0; i < 16; ++i) {
    int d = p[i] >= '0' && p[i] <= '9' ? p[i] - '0' : p[i] >= 'A' && p[i] <= 'F' ? p[i] - 'A' + 10 : -1;
    if (d < 0) return false;
    *id = *id << 4 | static_cast<uint64_t>(d);
  }
  return true;
}

// The session's statement of the handle; null for id 0 (no statement);
// 1124 for a handle that names nothing the session holds.
DynStmt* find_stmt(QVVar* args) {
  uint64_t id;
  if (!handle_id(args, &id)) qv_raise(ERR_ERROR, err::NO_DML_OBJ);
  if (id == 0) return nullptr;
  DBC* s = curr_thd()->dbc;
  if (s)
    for (List* l = s->dyn_stmts; l; l = lnext(l)) {
      auto* d = static_cast<DynStmt*>(lfirst(l));
      if (d->id == id) return d;
    }
  qv_raise(ERR_ERROR, err::NO_DML_OBJ);
}

// The statement's parameters are the thread's for the scope.
class ParamScope {
 public:
  ParamScope(StmtParam* p, int32_t n)
      : thd_(curr_thd()), saved_(thd_->params), num_(thd_->param_num), rows_(thd_->param_rows) {
    thd_->params = n ? p : nullptr;
    thd_->param_num = n;
    thd_->param_rows = n ? 1 : 0;
  }
  ~ParamScope() {
    thd_->params = saved_;
    thd_->param_num = num_;
    thd_->param_rows = rows_;
  }
  ParamScope(const ParamScope&) = delete;
  ParamScope& operator=(const ParamScope&) = delete;

 private:
  Thd* thd_;
  StmtParam* saved_;
  int32_t num_, rows_;
};

// Copies a value into a cell whose storage comes from ctx (a value object
// cloned, bytes above 8 into a block of their own).
void copy_value(QVVar* dst, const QVVar* src, MemCtx* ctx) {
  if (dst->buf) mc_free(dst->buf);
  else if ((dst->len & VAR_OBJECT) && (dst->cap & CAP_OWNED))
    free_obj(static_cast<PlsObj*>(dst->data.ptr));
  memset(dst, 0, sizeof *dst);
  src = var_deref(src);
  if (!var_present(src)) return;
  if (src->len & VAR_OBJECT) {
    dst->data.ptr = clone_obj(ctx, static_cast<PlsObj*>(src->data.ptr));
    dst->len = src->len & (VAR_LEN_MASK | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT);
    dst->cap = CAP_OWNED;
    return;
  }
  uint32_t n = var_len(src);
  if (n <= VAR_INLINE_MAX) {
    memcpy(dst->data.bytes, var_bytes(src), n);
    dst->len = VAR_PRESENT | n;
    return;
  }
  dst->buf = static_cast<char*>(mc_alloc(ctx, n));
  memcpy(dst->buf, var_bytes(src), n);
  dst->cap = n;
  dst->data.ptr = dst->buf;
  dst->len = VAR_PRESENT | VAR_OUTLINE | n;
}

// Stores a value built in the current context into an OUT argument: into
// proc_gmem when the variable is global.
void store_out(QVVar* args, int i, QVVar* value) {
  QVVar* target = arg(args, i);
  pls_store(target, value, (target->cap & CAP_GLOBAL) ? PLS_GLOBAL : PLS_CURRENT);
}

void set_null_out(QVVar* args, int i) {
  QVVar none{};
  store_out(args, i, &none);
}

// A nested table of n records of `fields` cells, held by an owned cell.
QVVar record_table(int32_t n, int fields) {
  PlsTab* t = make_pls_tab(n, false, TYPE_RECORD);
  QVVar cell{};
  cell.len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 8;
  cell.cap = CAP_OWNED;
  cell.data.ptr = t;
  try {
    tab_append_r(t, fields, n, false);
  } catch (...) {
    var_release(&cell);
    throw;
  }
  return cell;
}

Record* record_of(QVVar* table_cell, int32_t i) {
  QVVar* m = nth_tab_member(static_cast<PlsTab*>(table_cell->data.ptr), i);
  return static_cast<Record*>(m->data.ptr);
}

int32_t kind_of(Node* n) {
  switch (n->tag) {
    case T_SelectStmt: return KIND_SELECT;
    case T_UpdateStmt: return KIND_UPDATE;
    case T_InsertStmt: return KIND_INSERT;
    case T_DeleteStmt: return KIND_DELETE;
    default: return 0;
  }
}

// The description of a parsed statement, made in the analysis context.
struct Described {
  int32_t kind = 0;
  List* params = nullptr;  // ExprParam, by index
  int32_t param_count = 0;
  Target* targets = nullptr;
  int32_t target_num = 0;
  bool renumbered = false;  // a "?" numbered after a name: print the text back
};

Described describe(Node* stmt) {
  Described d;
  d.kind = kind_of(stmt);
  if (!d.kind) return d;
  // Markers take positions in written order, names included.
  d.renumbered = pretreat_all_params(stmt);
  Query* q = analyse_dml_stmt(stmt, QMODE_PREPARED);
  d.params = q->param_exprs;
  d.param_count = q->param_count;
  // The columns come from a plan of the statement; one that cannot be
  // planned before its parameters' values are known describes none.
  try {
    DMLNode* p = plan(curr_mem(), q);
    if (p) {
      d.targets = p->targets;
      d.target_num = p->target_num;
    }
  } catch (const QVEx1&) {
    curr_thd()->err_no = 0;
  }
  return d;
}

}  // namespace

void dbms_parse(QVVar* args, QVVar* result) {
  if (!present(args, 0)) return set_i4(result, -1);
  DBC* conn = session();
  int32_t count = 0;
  for (List* l = conn->dyn_stmts; l; l = lnext(l)) ++count;
  if (count >= g_max_prepare_num) qv_raise(ERR_ERROR, err::PREP_LIMIT, count);
  char* text = text_arg(args, 0, true);
  MemCtx* outer = curr_mem();
  MemCtx* work = &create_bin_mem(outer, 1024, false)->head;
  MemCtx* own = nullptr;
  try {
    Described d;
    char* first = nullptr;
    {
      CurrMemScope in_work(work);
      List* stmts = parse_str(text, false, 0);
      if (!stmts) {
        free_ctx(work);
        return set_i4(result, -1);
      }
      auto* stmt = static_cast<Node*>(lfirst(stmts));
      d = describe(stmt);
      // The statement is planned again at each EXECUTE: a text of one
      // statement is kept as written, the first of several (or one whose
      // "?" markers were numbered after names) printed back.
      if (d.kind) first = lnext(stmts) || d.renumbered ? strof(stmt) : text;
    }
    if (!d.kind) {
      free_ctx(work);
      return set_i4(result, 0);
    }
    own = new_ctx();
    auto* s = static_cast<DynStmt*>(mc_alloc0(own, sizeof(DynStmt)));
    s->mem = own;
    s->kind = d.kind;
    s->text = mc_strdup(own, first ? first : "");
    s->param_num = d.param_count;
    if (s->param_num > 0)
      s->params = static_cast<StmtParam*>(mc_alloc0(own, sizeof(StmtParam) * static_cast<uint64_t>(s->param_num)));
    QVVar ptab{}, ctab{};
    if (s->param_num > 0) ptab = record_table(s->param_num, 5);
    // Markers with a number take its position (indexes count from 0; a "?"
    // was numbered in written order, names counted); a named one,
    // unnumbered until values are bound, the first free one, in the order
    // of the statement's parameter list. EXECUTE binds them the same way:
    // numbers by position, names by name.
    std::vector<ExprParam*> at(static_cast<size_t>(s->param_num));
    for (List* l = d.params; l; l = lnext(l)) {
      auto* p = static_cast<ExprParam*>(lfirst(l));
      if (p->index >= 0 && p->index < s->param_num && !at[static_cast<size_t>(p->index)]) at[static_cast<size_t>(p->index)] = p;
    }
    for (List* l = d.params; l; l = lnext(l)) {
      auto* p = static_cast<ExprParam*>(lfirst(l));
      if (p->index >= 0) continue;
      for (auto& slot : at)
        if (!slot) {
          slot = p;
          break;
        }
    }
    for (int32_t pos = 1; pos <= s->param_num; ++pos) {
      ExprParam* p = at[static_cast<size_t>(pos - 1)];
      if (!p) continue;
      StmtParam& e = s->params[pos - 1];
      e.type_id = p->type ? p->type->type_id : TYPE_NULL;
      if (p->pname) e.name = mc_strdup(own, p->pname[0] == ':' ? p->pname + 1 : p->pname);
      Record* r = record_of(&ptab, pos);
      char label[160];
      if (p->pname) snprintf(label, sizeof label, "%s%s", p->pname[0] == ':' ? "" : ":", p->pname);
      else
        snprintf(label, sizeof label, ":%d", pos);
      set_text_from_utf8(&r->cells[0], label);
      set_i4(&r->cells[1], pos);
      set_i4(&r->cells[2], e.type_id);
      set_i4(&r->cells[3], p->typmod);
      set_i4(&r->cells[4], 0);
    }
    if (d.target_num > 0) {
      s->col_num = d.target_num;
      s->cols = static_cast<ColInfo*>(mc_alloc0(own, sizeof(ColInfo) * static_cast<uint64_t>(d.target_num)));
      ctab = record_table(d.target_num, 6);
      for (int32_t i = 0; i < d.target_num; ++i) {
        const Target& t = d.targets[i];
        s->cols[i] = {t.type_id, t.typmod};
        Record* r = record_of(&ctab, i + 1);
        set_text_from_utf8(&r->cells[0], t.name ? t.name : "");
        set_i4(&r->cells[1], t.type_id);
        set_i4(&r->cells[2], t.typmod);
        set_i4(&r->cells[3], t.flags);
        set_i4(&r->cells[4], 0);
        set_i4(&r->cells[5], 0);
      }
    }
    free_ctx(work);
    work = nullptr;
    s->id = static_cast<uint64_t>(static_cast<uint32_t>(conn->session_id)) << 32 | ++conn->dyn_stmt_seq;
    char h[17];
    handle_text(s->id, h);
    QVVar hcell{};
    var_write(&hcell, h, 16);
    store_out(args, 1, &hcell);
    var_release(&hcell);
    if (s->param_num > 0) store_out(args, 2, &ptab);
    else
      set_null_out(args, 2);
    var_release(&ptab);
    if (s->col_num > 0) store_out(args, 3, &ctab);
    else
      set_null_out(args, 3);
    var_release(&ctab);
    conn->dyn_stmts = mc_lappend(g_mem, conn->dyn_stmts, s);
    own = nullptr;
    set_i4(result, s->kind);
  } catch (...) {
    if (work) free_ctx(work);
    if (own) free_ctx(own);
    throw;
  }
}

namespace {

void bind_entry(DynStmt* s, int32_t pos, QVVar* args, QVVar* result) {
  StmtParam& e = s->params[pos - 1];
  int64_t type;
  e.type_id = int_arg(args, 2, &type) ? static_cast<int32_t>(type) : e.type_id;
  copy_value(&e.val, &args[3], s->mem);
  set_i4(result, 0);
}

}  // namespace

void dbms_bind(QVVar* args, QVVar* result) {
  DynStmt* s = find_stmt(args);
  int32_t pos = i4_arg(args, 1, 0);
  if (!s || pos < 1 || pos > s->param_num) return set_i4(result, -1);
  bind_entry(s, pos, args, result);
}

void dbms_bind_by_name(QVVar* args, QVVar* result) {
  DynStmt* s = find_stmt(args);
  char* name = text_arg(args, 1, true);
  if (!s || !name) return set_i4(result, -1);
  if (*name == ':') ++name;
  for (int32_t i = 0; i < s->param_num; ++i) {
    const char* n = s->params[i].name;
    if (!n) continue;
    if (g_cata_caps ? astricmp(n, name) == 0 : strcmp(n, name) == 0) return bind_entry(s, i + 1, args, result);
  }
  set_i4(result, -1);
}

void dbms_execute(QVVar* args, QVVar* result) {
  DynStmt* s = find_stmt(args);
  if (!s) {
    set_i4(result, -1);
    qv_raise(ERR_ERROR, err::NO_DML_OBJ);
  }
  close_query(s);
  ParamScope params(s->params, s->param_num);
  MemCtx* tmp = &create_bin_mem(curr_mem(), 8192, false)->head;
  try {
    if (s->kind == KIND_SELECT) {
      Cursor* c;
      {
        CurrMemScope in_tmp(tmp);
        c = create_cursor(nullptr, s->text);
      }
      if (!c) qv_raise(ERR_ERROR, err::NO_DML_OBJ);
      try {
        if (s->param_num > 0) {
          c->params = static_cast<StmtParam*>(mc_alloc0(c->mem, sizeof(StmtParam) * static_cast<uint64_t>(s->param_num)));
          for (int32_t i = 0; i < s->param_num; ++i) {
            c->params[i].type_id = s->params[i].type_id;
            copy_value(&c->params[i].val, &s->params[i].val, c->mem);
          }
          c->param_num = s->param_num;
        }
        open_cursor(c);
      } catch (...) {
        close_cursor(nullptr, c);
        throw;
      }
      s->cursor = c;
      set_i4(result, 0);
    } else {
      DMLNode* plan = nullptr;
      bool ok;
      {
        CurrMemScope in_tmp(tmp);
        ok = pl_plan_once(s->text, &plan);
        if (ok) {
          ok = pl_run_plan(plan, nullptr, 0, -1, 0);
          pl_free_once(plan);
        }
      }
      if (!ok) qv_raise0();
      DBC* conn = curr_thd()->dbc;
      set_i4(result, conn ? conn->row_count : 0);
    }
  } catch (...) {
    free_ctx(tmp);
    throw;
  }
  free_ctx(tmp);
}

void dbms_exec_sql(QVVar* args, QVVar* result) {
  set_i4(result, 0);
  if (!present(args, 0) || len_of(args, 0) == 0) return;
  char* text = text_arg(args, 0, true);
  bool ok = exec_sql(text, static_cast<int>(strlen(text)));
  mc_free(text);
  if (!ok) qv_raise0();
}

void dbms_define_column(QVVar* args, QVVar* result) {
  if (!present(args, 0) || len_of(args, 0) == 0) {
    set_i4(result, -1);
    qv_raise(ERR_ERROR, err::DEFINE_NO_OBJ);
  }
  DynStmt* s = find_stmt(args);
  if (!s || s->kind != KIND_SELECT) {
    set_i4(result, -1);
    qv_raise(ERR_ERROR, err::DEFINE_NOT_SELECT);
  }
  int32_t pos = i4_arg(args, 1, 0);
  if (pos < 1 || pos > s->col_num) {
    set_i4(result, -1);
    qv_raise(ERR_ERROR, err::DEFINE_NO_COLUMN, pos);
  }
  int32_t type = i4_arg(args, 2, TYPE_NULL), mod = i4_arg(args, 3, -1);
  if (!can_convert(s->cols[pos - 1].type_id, s->cols[pos - 1].typmod, type, mod)) {
    set_i4(result, -1);
    qv_raise(ERR_ERROR, err::BAD_TYPE_ID, type);
  }
  set_i4(result, 1);
}

namespace {

DynStmt* query_of(QVVar* args) {
  DynStmt* s = find_stmt(args);
  if (!s || s->kind != KIND_SELECT) qv_raise(ERR_ERROR, err::SQL_FETCH);
  return s;
}

}  // namespace

void dbms_fetch(QVVar* args, QVVar* result) {
  DynStmt* s = query_of(args);
  Cursor* c = s->cursor;
  if (!c) return set_i4(result, 0);
  set_i4(result, cursor_next(c, false) ? 1 : 0);
}

void dbms_get(QVVar* args, QVVar* result) {
  DynStmt* s = query_of(args);
  int32_t pos = i4_arg(args, 1, 0);
  Cursor* c = s->cursor;
  if (pos < 1 || pos > (c ? c->col_num : s->col_num)) {
    set_i4(result, -1);
    qv_raise(ERR_ERROR, err::DEFINE_NO_COLUMN, pos);
  }
  if (!c || c->found != CUR_FOUND) return set_null(result);
  int32_t type = i4_arg(args, 2, TYPE_NULL), mod = i4_arg(args, 3, -1);
  QVVar* cell = &c->row[pos - 1];
  int32_t from = c->targets[pos - 1].type_id;
  if (!var_present(cell)) return set_null(result);
  if (type == from || type == TYPE_NULL) {
    QVVar copy{};
    copy_value(&copy, cell, curr_mem());
    var_move(result, &copy);
    return;
  }
  if (!can_convert(from, c->targets[pos - 1].typmod, type, mod)) qv_raise(ERR_ERROR, err::BAD_TYPE_ID, type);
  QVVar view = *cell;
  view.buf = nullptr;
  view.cap &= ~CAP_OWNED;
  convert_data(&view, from, result, type, mod);
}

void dbms_close_stmt(QVVar* args, QVVar* result) {
  if (!present(args, 0) || len_of(args, 0) == 0) return;
  DynStmt* s = find_stmt(args);
  if (!s) return set_i4(result, -1);
  DBC* conn = curr_thd()->dbc;
  conn->dyn_stmts = lremove(s, conn->dyn_stmts);
  free_stmt(s);
  set_i4(result, 1);
}

void register_dyn_stmts() { g_forget_dyn_stmts = forget_stmts; }
