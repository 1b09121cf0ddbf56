// CREATE [OR REPLACE] [FORCE] VIEW: the name and schema, the existing view
// or the name's other owners, the query analysed in the view's schema, the
// column names, and the catalog rows. The stored text is the statement as
// received; each reference to the view analyses its query anew.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_audit.h"
#include "catalog/cata_security.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_view.h"
#include "parser/dml_nodes.h"
#include "parser/obj_kinds.h"
#include "parser/obj_nodes.h"
#include "query/ident_names.h"
#include "query/qv_auth.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_select.h"
#include "query/qv_parse_view.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "types/auth_check.h"
#include "types/ttype.h"

namespace {

// Limit in bytes on the name as written, so qualifiers and dots count too; create_view tests it
// before splitting the name.
constexpr size_t kMaxViewName = 383;
constexpr int32_t kSysDb = 1;

bool same_name(const char* a, const char* b) {
  // A missing name equals nothing, not even another missing name.
  if (!a || !b) return false;
  return g_cata_case_sensitive ? strcmp(a, b) == 0 : cata_name_eq(a, b);
}

// The statement's own text within the request: the span the parser
// recorded, else the whole request.
std::string statement_text(const Node* node) {
  const char* text = curr_thd()->cmd_text ? curr_thd()->cmd_text : "";
  const YYLTYPE& loc = reinterpret_cast<const RawNode*>(node)->loc;
  size_t n = strlen(text);
  // The span is used only when it is not empty and lies inside the text: offsets 10 and 25 in a
  // 40-byte request give the 15 bytes from offset 10. Otherwise the cut could run past the end of
  // the request.
  if (loc.end_off > loc.start_off && loc.start_off >= 0 && static_cast<size_t>(loc.end_off) <= n)
    return std::string(text + loc.start_off, static_cast<size_t>(loc.end_off - loc.start_off));
  return text;
}

// The session state the analysis of the query changes, put back however
// it ends: schema, and the connection's RETURN_ROWID option.
class ViewAnalysisScope {
 public:
  // schema_ takes the old schema in the initialiser list, before the body overwrites it; saving it
  // later would restore the view's schema instead.
  ViewAnalysisScope(Thd* thd, int32_t schema) : thd_(thd), schema_(thd->schema_id) {
    thd->schema_id = schema;
    if (thd->dbc) {
      rowid_ = thd->dbc->return_rowid;
      thd->dbc->return_rowid = 0;
    }
  }
  // Runs when an error passes through as well, so a failed analysis under FORCE leaves the session
  // in its own schema for the catalog work that follows.
  ~ViewAnalysisScope() {
    thd_->schema_id = schema_;
    if (thd_->dbc) thd_->dbc->return_rowid = rowid_;
  }
  ViewAnalysisScope(const ViewAnalysisScope&) = delete;
  ViewAnalysisScope& operator=(const ViewAnalysisScope&) = delete;

 private:
  Thd* thd_;
  int32_t schema_;
  uint8_t rowid_ = 0;
};

// Every stored table or view under r lies in database db or is a system
// object: 989 naming it otherwise.
void check_view_member(int32_t db, Relation* r, int depth) {
  if (!r || depth > 64) return;
  if (r->tag == T_RTable) {
    Table* t = static_cast<RTable*>(r)->table;
    if (t && t->db_id != db && !t->is_sys) {
      // The table is named by its schema's number, not its name: table T1 in schema 1150 reads
      // "1150.T1".
      std::string n = std::to_string(t->schema_id) + "." + (t->name ? t->name : "");
      qv_raise(ERR_ERROR, err::VIEW_OTHER_DB, n.c_str());
    }
    return;
  }
  if (r->tag == T_RSubJoin) {
    check_view_member(db, static_cast<RSubJoin*>(r)->left, depth + 1);
    check_view_member(db, static_cast<RSubJoin*>(r)->right, depth + 1);
    return;
  }
  if (r->tag == T_RSetOp) {
    check_view_member(db, static_cast<RSetOp*>(r)->left, depth + 1);
    check_view_member(db, static_cast<RSetOp*>(r)->right, depth + 1);
    return;
  }
  if (r->tag == T_RSubQry) {
    auto* s = static_cast<RSubQry*>(r);
    if (s->view && s->view->db_id != db && !s->view->is_sys)
      qv_raise(ERR_ERROR, err::VIEW_OTHER_DB, s->view->name ? s->view->name : "");
    // There is no return after the view test above: a view that passes it has its own query walked
    // too, where one is attached.
    if (!s->query) return;
    if (s->query->setop) check_view_member(db, s->query->setop, depth + 1);
    for (List* l = s->query->rels; l; l = lnext(l)) check_view_member(db, static_cast<Relation*>(lfirst(l)), depth + 1);
  }
}

// A stored table or view the view reads.
struct DependRef {
  // OBJ_TABLE or OBJ_VIEW, handed on to reg_depend as the kind of the object depended on.
  int32_t type;
  int32_t owner;
  int32_t id;
};

// Keeps one entry per object id, comparing the id alone, so a table joined to itself is registered
// once. The order of first meeting is kept.
void add_depend(std::vector<DependRef>& out, int32_t type, int32_t owner, int32_t id) {
  for (const DependRef& d : out)
    if (d.id == id) return;
  out.push_back(DependRef{type, owner, id});
}

// Declared ahead because the two walks call each other: a relation may hold a subquery, and a
// query holds relations. Both pass the depth on, so the limit of 64 spans the whole nesting.
void collect_query_depends(int32_t db, Query* q, std::vector<DependRef>& out, int depth);

// The tables and views of database db under r: through joins, set
// operations, FROM subqueries and WITH items; a view stands for what it
// reads. System objects and temporary tables are no dependencies.
void collect_depends(int32_t db, Relation* r, std::vector<DependRef>& out, int depth) {
  if (!r || depth > 64) return;
  switch (r->tag) {
    case T_RTable: {
      Table* t = static_cast<RTable*>(r)->table;
      if (t && t->db_id == db && !t->is_sys && !t->temp_type) add_depend(out, OBJ_TABLE, t->owner_id, t->obj_id);
      return;
    }
    case T_RSubJoin:
      collect_depends(db, static_cast<RSubJoin*>(r)->left, out, depth + 1);
      collect_depends(db, static_cast<RSubJoin*>(r)->right, out, depth + 1);
      return;
    case T_RSetOp:
      collect_depends(db, static_cast<RSetOp*>(r)->left, out, depth + 1);
      collect_depends(db, static_cast<RSetOp*>(r)->right, out, depth + 1);
      return;
    case T_RWithRef:
      collect_depends(db, static_cast<RWithRef*>(r)->with_item, out, depth + 1);
      return;
    case T_RSubQry: {
      auto* s = static_cast<RSubQry*>(r);
      if (s->view) {
        // The view itself is recorded and its query is not entered. create_view relies on this
        // entry to notice a new text that reads the view being replaced.
        if (s->view->db_id == db && !s->view->is_sys) add_depend(out, OBJ_VIEW, s->view->owner_id, s->view->obj_id);
        return;
      }
      collect_query_depends(db, s->query, out, depth + 1);
      return;
    }
    default: return;
  }
}

void collect_query_depends(int32_t db, Query* q, std::vector<DependRef>& out, int depth) {
  if (!q || depth > 64) return;
  if (q->setop) collect_depends(db, q->setop, out, depth + 1);
  for (List* l = q->rels; l; l = lnext(l)) collect_depends(db, static_cast<Relation*>(lfirst(l)), out, depth + 1);
  // WITH items are walked from here as well as through references to them; add_depend drops what
  // is met twice.
  for (List* l = q->withs; l; l = lnext(l)) collect_depends(db, static_cast<Relation*>(lfirst(l)), out, depth + 1);
}

void reg_depends(int32_t db, const std::vector<DependRef>& refs, int32_t owner, int32_t view_id) {
  for (const DependRef& d : refs) reg_depend(db, d.type, d.owner, d.id, OBJ_VIEW, owner, view_id);
}

// What the analysis yields for the catalog. cols holds bare pointers into names and type_names, so
// those two must not change or go away while cols is in use.
struct ViewShape {
  std::vector<std::string> names;
  std::vector<ViewColumn> cols;
  std::vector<std::string> type_names;
  std::vector<DependRef> depends;
};

// Analyses the query in the view's schema and names its columns; raises
// the errors FORCE may set aside.
ViewShape analyse_view_query(ViewStmt* st, int32_t db, int32_t schema) {
  Thd* thd = curr_thd();
  ViewShape shape;
  Query* q = nullptr;
  {
    // The inner block ends the scope right after the access check, so the session's schema and
    // option are back before the columns are named.
    ViewAnalysisScope scope(thd, schema);
    auto* select = reinterpret_cast<SelectStmt*>(st->query);
    // The analysis reads a block without FROM from DUAL (and writes DUAL
    // into the raw block): the clause as written tells.
    bool written_from = select && (select->set_op || select->from_clause);
    q = select && select->set_op ? parse_setop(nullptr, select, QMODE_VIEW_CREATE, nullptr)
                             : parse_select(nullptr, select, QMODE_VIEW_CREATE, nullptr);
    // SELECT 1 has neither a set operation nor a FROM clause, so written_from is false and it is
    // refused, although the analysis has given it DUAL to read. A set operation is exempt.
    if (!q->setop && (!written_from || !q->rels)) qv_raise(ERR_ERROR, err::VIEW_NO_FROM);
    check_access_auth(q, nullptr, false);
  }
  if (q->setop) check_view_member(db, q->setop, 0);
  for (List* l = q->rels; l; l = lnext(l)) check_view_member(db, static_cast<Relation*>(lfirst(l)), 0);
  collect_query_depends(db, q, shape.depends, 0);
  List* given = st->columns;
  int32_t pos = 0;
  for (List* l = q->targets; l; l = lnext(l)) {
    auto* e = static_cast<Expr*>(lfirst(l));
    // A hidden row id is no column of the view: it uses up neither a position nor a name from the
    // given list.
    if (e->flags & EXPR_HIDDEN_ROWID) continue;
    ++pos;
    std::string name;
    if (given) {
      name = static_cast<char*>(lfirst(given));
      given = lnext(given);
    } else {
      const char* title = get_expr_name(e);
      if (title && *title) {
        name = title;
      } else {
        // An expression without a title is named by its position among the visible columns, so an
        // unnamed third column becomes #COL3. The buffer has room for the prefix and the longest
        // int.
        char buf[24];
        snprintf(buf, sizeof buf, "#COL%d", pos);
        name = buf;
      }
    }
    shape.names.push_back(name);
    shape.type_names.push_back(e->type && e->type->name ? e->type->name : "VARCHAR");
    bool varying = e->type && e->type->type_id == TYPE_CHAR && e->typmod != -1;
    // The name and type name stay null for now: later push_backs may move the strings, and
    // pointers taken here would dangle.
    shape.cols.push_back(ViewColumn{nullptr, nullptr, e->typmod, varying});
  }
  // A name still left after the last column means the list is too long: V(A, B, C) over two
  // columns leaves C.
  if (given) qv_raise(ERR_ERROR, err::TOO_MANY_ALIASES);
  // Given and derived names are compared alike, each pair once, so an alias can also clash with a
  // title; the error names the later column.
  for (size_t i = 0; i < shape.names.size(); ++i)
    for (size_t j = i + 1; j < shape.names.size(); ++j)
      if (same_name(shape.names[i].c_str(), shape.names[j].c_str()))
        qv_raise(ERR_ERROR, err::VIEW_COL_DUP, shape.names[j].c_str());
  // Both string lists have their final size now, so pointers into them hold from here on.
  for (size_t i = 0; i < shape.cols.size(); ++i) {
    shape.cols[i].name = shape.names[i].c_str();
    shape.cols[i].type_name = shape.type_names[i].c_str();
  }
  // Returning moves the vectors or builds them in place, and the strings stay where they are in
  // memory. A copy of the struct would leave cols pointing into the original's strings.
  return shape;
}

// Works in a fixed order: split the name, lock, look the name up and check rights, analyse the
// query, write the catalog. The first three settle whether this is a new view or a replacement,
// and FORCE has no effect on their errors because the try block covers only the analysis.
void create_view(ViewStmt* st) {
  Thd* thd = curr_thd();
  const int32_t db = thd->db_id;
  const char* written = st->name ? st->name : "";
  audit_step(AUDIT_VIEW, 0, 0, written, OBJ_VIEW, AUTH_CREATE);
  if (!*written || strlen(written) > kMaxViewName)
    qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, std::string(written).substr(0, 30).c_str());
  // name, schema.name or a leading part (not used), schema and name.
  std::vector<std::string> parts;
  {
    std::string cur;
    for (const char* p = written; *p; ++p) {
      if (*p == '.') {
        parts.push_back(cur);
        cur.clear();
      } else {
        cur += *p;
      }
    }
    // The last part has no dot after it and is added here. "S.V" gives S and V, while "S." gives S
    // and an empty part, which the check below refuses.
    parts.push_back(cur);
  }
  if (parts.size() > 3) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, parts[0].c_str());
  for (const std::string& p : parts)
    if (p.empty()) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, parts[0].c_str());
  int32_t schema = thd->schema_id;
  std::string schema_name;
  if (parts.size() > 1) {
    schema_name = parts[parts.size() - 2];
    schema = get_schema_id(db, schema_name.c_str());
    if (schema < 1) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, schema_name.c_str());
  }
  const std::string name = parts.back();
  // Taken before the name is looked up, so that another statement that takes the same lock cannot
  // claim the name between the lookup and the catalog write.
  glock(ddl_db_lock_id(db), LOCK_X, -1);
  ObjInfo info = get_obj_info(db, schema, name.c_str());
  bool replace = false;
  if (info.obj_type == OBJ_VIEW) {
    // Tested ahead of OR REPLACE and of the user's rights, neither of which opens a system view to
    // change.
    if (info.is_sys) qv_raise(ERR_ERROR, err::SYS_OBJ_CHANGE, obj_type_name(OBJ_VIEW), name.c_str());
    if (!(st->create_mode & CREATE_OR_REPLACE))
      qv_raise(ERR_ERROR, err::OBJ_SAME_NAME, obj_type_name(OBJ_VIEW), name.c_str());
    if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_VIEW, AUTH_ALTER))
      qv_raise(ERR_ERROR, err::NO_AUTH);
    if (glock(obj_lock_id(db, info.obj_id), LOCK_X, g_ddl_timeout) == LOCK_REFUSED)
      qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT, name.c_str());
    invalidate_depend_objs(db, OBJ_VIEW, info.obj_id, g_ddl_timeout, true, true);
    replace = true;
  } else if (info.obj_type != 0) {
    // OR REPLACE replaces views only; a name held by another kind of object is refused whatever
    // the mode.
    qv_raise(ERR_ERROR, err::OBJ_SAME_NAME, obj_type_name(info.obj_type), name.c_str());
  } else {
    // The name is free in its schema, but a system object of that name in the system database
    // still blocks it.
    ObjInfo sys = get_obj_info(kSysDb, 1, name.c_str());
    if (sys.obj_type != 0 && sys.is_sys) qv_raise(ERR_ERROR, err::OBJ_SAME_NAME, obj_type_name(sys.obj_type), name.c_str());
    if (get_temp_table(written)) qv_raise(ERR_ERROR, err::OBJ_EXIST, name.c_str());
    if (!sys_check_auth(db, thd->user_id, 0, schema, 0, OBJ_VIEW, AUTH_CREATE)) qv_raise(ERR_ERROR, err::NO_AUTH);
  }
  if (!schema_exists(db, schema)) {
    // The new schema takes the qualifier as its name, or without one the name of the user whose id
    // equals the schema id; a null user name becomes an empty string.
    std::string own = schema_name.empty() ? std::string(get_user_name(db, schema) ?: "") : schema_name;
    create_schema(db, own.c_str(), schema, true, false, nullptr);
  }
  ViewShape shape;
  bool valid = true;
  try {
    shape = analyse_view_query(st, db, schema);
    // The query was analysed against the view's old text: a new text that
    // reads the view itself would expand without end once stored.
    if (replace)
      for (const DependRef& d : shape.depends)
        if (d.type == OBJ_VIEW && d.id == info.obj_id) qv_raise(ERR_ERROR, err::VIEW_INVALID, name.c_str());
  } catch (const QVEx& ex) {
    // FORCE sets aside errors up to ERR_ERROR, including the self-reference raised just above;
    // more severe ones still end the statement.
    if (!(st->create_mode & CREATE_FORCE) || ex.level > ERR_ERROR) throw;
    // FORCE: the view is made without columns, marked invalid.
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
    valid = false;
    // The self-reference check fails after shape has been filled, so it must be emptied here, or
    // the invalid view would keep its columns and a dependency on itself.
    shape = ViewShape{};
  }
  std::string define = statement_text(reinterpret_cast<Node*>(st));
  // r borrows its pointers from name, define and shape, which therefore have to outlive the call
  // that writes the catalog.
  ViewReg r;
  r.db = db;
  r.schema = schema;
  r.name = name.c_str();
  r.define = define.c_str();
  r.option = st->check_option;
  r.cols = shape.cols.empty() ? nullptr : shape.cols.data();
  r.col_num = static_cast<int32_t>(shape.cols.size());
  r.valid = valid;
  if (replace) {
    // A replaced view keeps its id and owner, whoever runs the statement.
    r.id = info.obj_id;
    r.owner = info.owner_id;
    replace_view(r);
  } else {
    // A schema whose id is the user's own belongs to that user; otherwise its recorded owner owns
    // the view, and the current user steps in when the lookup gives no positive id.
    int32_t owner = schema == thd->user_id ? thd->user_id : get_schema_owner(db, schema);
    r.owner = owner > 0 ? owner : thd->user_id;
    r.id = alloc_oid(db);
    // The new id is locked before reg_view writes the view under it.
    glock(obj_lock_id(db, r.id), LOCK_X, -1);
    reg_view(r);
  }
  // Comes last because a new view has no id until then. After a forced failure the list is empty
  // and nothing is registered.
  reg_depends(db, shape.depends, r.owner, r.id);
}

}  // namespace

// Finds the dependencies from the view's own definition by analysing it again, for a view that
// already has its id and owner, and registers them as create_view does.
void reg_view_depends(int32_t db, View* v) {
  std::vector<DependRef> refs;
  collect_query_depends(db, analyse_view(nullptr, v), refs, 0);
  reg_depends(db, refs, v->owner_id, v->obj_id);
}

void ddl_cre_view(Node* node) {
  auto* st = reinterpret_cast<ViewStmt*>(node);
  run_ddl([&] {
    // Has to be asked before create_view runs, since afterwards the name exists either way; the
    // lookup is skipped when DDL is not being sent.
    bool replaced = g_modi_send_ddl && get_obj_info(curr_thd()->db_id, 0, st->name).obj_type != 0;
    create_view(st);
    // Reached only when create_view has not raised, so a failed statement is not captured.
    ddl_capture_named(replaced ? MODI_DDL_ALTER : MODI_DDL_CREATE, st->name);
  });
}
