// Catalog changes of constraints for the DDL statements: registering rows
// (generated names, the uniqueness rules, the dependency of a foreign key on
// its referenced table), single-row changes of SYS_CONSTRAINTS and of the
// NOT_NULL and DEF_VAL columns of SYS_COLUMNS, removals, and the rewrite of
// the stored definitions when a column is renamed. Everything runs in the
// caller's transaction through catalog scans and the row layer.
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_index_keys.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/row_layer_hooks.h"
#include "catalog/sql_text_hooks.h"
#include "parser/ddl_nodes.h"
#include "parser/dml_nodes.h"
#include "parser/node.h"
#include "parser/parse.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "text/str_util.h"

// Maintains the constraint rows and two column attributes by opening a catalog scan on the wanted
// key, filling a record with just the fields to change and handing it to the scan or the row
// layer. The DEFINE text ties the functions together: reg_fkconstraint writes it as two bracketed
// name lists, have_fk_depend and drop_fk_constraints compare the second list with a key, and
// update_cons_col_name rewrites it. Foreign keys are reached from two sides, TABLE_ID for the
// owning table and REF_TABLE_ID for the referenced one. Renaming a column used by a check needs
// the hooks below to be filled first.
SqlTextHooks g_sql_text_hooks;

namespace {

constexpr int32_t kObjTable = 5;  // object type of a table in SYS_DEPENDS
constexpr int kLockShared = 1;

Table* cons_table() { return sys_tables[kSysConstraints]; }
Table* columns_table() { return sys_tables[kSysColumns]; }

// next() is tried only after begin() succeeds, so false covers both a scan that does not start and
// one that finds no row.
bool first_row(CScanRef& s) { return s->begin() && s->next(); }

void free_block(void* p) {
  if (p) mc_free(p);
}

std::string quoted(const char* name) {
  std::string out;
  append_quoted_name(out, name);
  return out;
}

// The constraint row of a table and name, and the column row of a table
// and column number: the first row of these scans.
CScan* cons_row_scan(int32_t db, KeyCell& tid, KeyCell& n, bool for_update) {
  // The scan is given the addresses of the key cells, which is why they come in by reference.
  // Callers declare them before the CScanRef, so that they are destroyed after it.
  CScan* s = new_cscan(db, cons_table(), "TABLE_ID", &tid.v, for_update);
  s->add_key("CONS_NAME", &n.v);
  return s;
}

CScan* column_row_scan(int32_t db, KeyCell& tid, KeyCell& c, bool for_update) {
  CScan* s = new_cscan(db, columns_table(), "TABLE_ID", &tid.v, for_update);
  s->add_key("COL_NO", &c.v);
  return s;
}

// Rewrites one column of the column row, the others kept.
template <class Fill>
void rewrite_column(int32_t db, int32_t table_id, int32_t col_no, Fill fill) {
  // When no row matches, nothing is written and no error is raised, so the callers cannot tell a
  // missing column from a changed one. The scan is opened for update because the row is rewritten
  // through it.
  KeyCell tid(table_id), c(col_no);
  CScanRef s(column_row_scan(db, tid, c, true));
  if (!first_row(s)) return;
  Record* rec = new_cata_record(s->table);
  fill(rec, s->table);
  s->update(rec);
  mc_free(rec);
}

void rewrite_define(CScanRef& s, const char* define) {
  // Works on the scan's current row: the caller must have had a successful next() on a scan opened
  // for update.
  Record* rec = new_cata_record(s->table);
  set_field_str(rec, s->table, "DEFINE", define);
  s->update(rec);
  mc_free(rec);
}

// The condition of a stored check text with the column renamed, printed
// again. The text must be one condition: anything else is a damaged row.
std::string rename_in_check(const char* define, const char* old_name, const char* new_name) {
  // The parser takes statements, not bare conditions, so the text is wrapped in a dummy select and
  // only its where clause is printed back. For example, a > 0 is parsed as "select 0 from dual
  // where a > 0;", and renaming a to b changes the name in the tree, not in the text, so a string
  // literal containing the letter a is not touched by a text search.
  QV_ASSERT(g_sql_text_hooks.chg_ident_name && g_sql_text_hooks.strof);
  std::string text = std::string("select 0 from dual where ") + (define ? define : "") + ";";
  List* stmts = parse_str(text.c_str(), false, DIALECT_PSQL);
  auto* sel = stmts ? static_cast<SelectStmt*>(lfirst(stmts)) : nullptr;
  // Stored text that closes the condition and starts a second statement is caught by lnext, and
  // text that parses to something other than a select with a condition by the other tests.
  if (!sel || lnext(stmts) || sel->h.tag != T_SelectStmt || !sel->where_clause) qv_raise(ERR_ERROR, err::PARSE);
  // The tree gets its own copy of the new name from the current memory context and does not point
  // into the caller's buffer.
  g_sql_text_hooks.chg_ident_name(sel->where_clause, old_name, mc_strdup(curr_mem(), new_name));
  char* printed = g_sql_text_hooks.strof(sel->where_clause);
  std::string out = printed ? printed : "";
  free_block(printed);
  return out;
}

// Set null takes 'u' because 'n' already means no action. An unknown code gives 0, which
// reg_fkconstraint tests for and turns into an error before anything is written.
char action_letter(int32_t code) {
  switch (code) {
    case FK_NO_ACTION: return 'n';
    case FK_RESTRICT: return 'r';
    case FK_CASCADE: return 'c';
    case FK_SET_NULL: return 'u';
    case FK_SET_DEFAULT: return 'd';
    default: return 0;
  }
}

// Whatever is neither PARTIAL nor FULL, a null included, becomes 'U'; no text is refused here.
char match_letter(const char* match) {
  if (match && astricmp(match, "PARTIAL") == 0) return 'P';
  if (match && astricmp(match, "FULL") == 0) return 'F';
  return 'U';
}

// Called twice in a row for a foreign key, giving text such as ("A","B")("X","Y"), the form
// referenced_list relies on. An empty list still prints its brackets.
void append_name_list(std::string& out, List* names) {
  out.push_back('(');
  for (List* l = names; l; l = lnext(l)) {
    if (l != names) out.push_back(',');
    append_quoted_name(out, static_cast<const char*>(lfirst(l)));
  }
  out.push_back(')');
}

// The referenced list of a foreign-key text: after its first ")(" up to
// the next ")"; false when there is none.
bool referenced_list(const char* define, std::string& out) {
  // For ("A","B")("X","Y") the search stops at the bracket pair in the middle, the two characters
  // are skipped, and the cut at the next bracket leaves "X","Y". With no closing bracket the whole
  // rest is taken.
  const char* start = define ? strstr(define, ")(") : nullptr;
  if (!start) return false;
  out.assign(start + 2);
  out = out.substr(0, out.find(')'));
  return true;
}

}  // namespace

void reg_constraint(int32_t db, int32_t table_id, const char* name, char letter, const char* define) {
  if (!name) name = gen_cons_name("CONS");
  // The check comes before the record is built, so a refused constraint leaves no row behind. The
  // -1 stands where a foreign key passes the id of its referenced table.
  check_exist_cons(db, table_id, -1, name, letter, define);
  Table* t = cons_table();
  // CONS_TYPE is written as text, so the letter needs a terminator after it.
  const char type[2] = {letter, 0};
  Record* rec = new_cata_record(t);
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "TABLE_ID", table_id);
  set_field_str(rec, t, "CONS_NAME", name);
  set_field_str(rec, t, "CONS_TYPE", type);
  set_field_str(rec, t, "DEFINE", define);
  set_field_bool(rec, t, "ENABLE", true);
  set_field_bool(rec, t, "VALID", true);
  set_field_bool(rec, t, "IS_SYS", false);
  g_row_layer.insert_table_row(t, rec, 0);
  mc_free(rec);
}

void reg_fkconstraint(int32_t db, int32_t owner_id, int32_t, int32_t table_id, const FkConstraint* fk,
                      TableByNameFn open) {
  QV_ASSERT(fk && open);
  const char* ref_name = fk->ref_table ? fk->ref_table : "";
  // The referenced table is opened under a shared lock before anything else, since its id goes
  // into the uniqueness check, the row and the dependency.
  Table* ref = open(db, ref_name, kLockShared);
  if (!ref) qv_raise(ERR_ERROR, err::FK_REF_TAB_MISSING, ref_name);
  std::string define;
  append_name_list(define, fk->fk_columns);
  append_name_list(define, fk->ref_columns);
  const char match[2] = {match_letter(fk->match), 0};
  // Both actions are packed into one number, the update action in bits 4 to 7 and the delete
  // action in bits 0 to 3. A value of 0x21 therefore means code 2 on update and code 1 on delete.
  const char on_update[2] = {action_letter((fk->actions >> 4) & 0xF), 0};
  const char on_delete[2] = {action_letter(fk->actions & 0xF), 0};
  // One error number serves for an unknown action on either side.
  if (!on_update[0] || !on_delete[0]) qv_raise(ERR_ERROR, err::FK_ON_UPDATE);
  Table* t = cons_table();
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, "SYS_CONSTRAINTS");
  const char* name = fk->name ? fk->name : gen_cons_name("CONS");
  check_exist_cons(db, table_id, ref->obj_id, name, 'F', define.c_str());
  Record* rec = new_cata_record(t);
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "TABLE_ID", table_id);
  set_field_str(rec, t, "CONS_NAME", name);
  // The later lookups from the referenced side, such as have_fk_depend and the second pass of
  // remove_constraints, find the row through this column.
  set_field_i4(rec, t, "REF_TABLE_ID", ref->obj_id);
  set_field_str(rec, t, "CONS_TYPE", "F");
  set_field_str(rec, t, "MATCH_TYPE", match);
  set_field_bool(rec, t, "DEFERRABLE", fk->deferrable != 0);
  set_field_bool(rec, t, "INITDEFERRED", fk->initially_deferred != 0);
  set_field_str(rec, t, "UPDATE_ACTION", on_update);
  set_field_str(rec, t, "DELETE_ACTION", on_delete);
  set_field_str(rec, t, "DEFINE", define.c_str());
  set_field_bool(rec, t, "ENABLE", true);
  set_field_bool(rec, t, "VALID", true);
  g_row_layer.insert_table_row(t, rec, 0);
  mc_free(rec);
  // Recorded only after the row is in, and only for a referenced table with an id of at least 1.
  if (ref->obj_id >= 1) reg_depend(db, kObjTable, ref->owner_id, ref->obj_id, kObjTable, owner_id, table_id);
}

void set_cons_valid(int32_t db, int32_t table_id, const char* name, bool valid) {
  // A null name is looked up as an empty one. A constraint that is not found is silently ignored.
  KeyCell tid(table_id), n(name ? name : "");
  CScanRef s(cons_row_scan(db, tid, n, true));
  if (!first_row(s)) return;
  Record* rec = new_cata_record(s->table);
  set_field_bool(rec, s->table, "VALID", valid);
  s->update(rec);
  mc_free(rec);
}

int set_field_not_null(int32_t db, int32_t table_id, int32_t col_no, bool not_null) {
  rewrite_column(db, table_id, col_no, [&](Record* rec, Table* t) { set_field_bool(rec, t, "NOT_NULL", not_null); });
  // The result is 1 even when no such column row exists.
  return 1;
}

int set_field_def_val(int32_t db, int32_t table_id, int32_t col_no, const char* text) {
  rewrite_column(db, table_id, col_no, [&](Record* rec, Table* t) { set_field_str(rec, t, "DEF_VAL", text); });
  return 1;
}

char* get_field_def_val(int32_t db, int32_t table_id, int32_t col_no) {
  KeyCell tid(table_id), c(col_no);
  CScanRef s(column_row_scan(db, tid, c, false));
  // Null means there is no row, or that the getter gave null for the column. Other users of
  // get_field_str here release the text with mc_free.
  return first_row(s) ? get_field_str(s.get(), "DEF_VAL") : nullptr;
}

char* get_check_define(int32_t db, int32_t table_id, const char* name) {
  KeyCell tid(table_id), n(name ? name : "");
  CScanRef s(cons_row_scan(db, tid, n, false));
  return first_row(s) ? get_field_str(s.get(), "DEFINE") : nullptr;
}

void drop_cons_def(int32_t db, int32_t table_id, const char* name) {
  KeyCell tid(table_id), n(name ? name : "");
  CScanRef s(cons_row_scan(db, tid, n, true));
  // Removes one row at most, the first that matches table and name.
  if (first_row(s)) s->remove();
}

// Two passes are needed: the first deletes the constraints the table owns, the second the foreign
// keys of other tables that refer to it. The inner block closes the first scan before the second
// opens.
void remove_constraints(int32_t db, int32_t table_id) {
  KeyCell tid(table_id);
  {
    CScanRef s(new_cscan(db, cons_table(), "TABLE_ID", &tid.v, true));
    if (s->begin())
      while (s->next()) s->remove();
  }
  CScanRef s(new_cscan(db, cons_table(), "REF_TABLE_ID", &tid.v, true));
  if (s->begin())
    while (s->next())
      // A foreign key of the table on itself went with its own rows.
      if (get_field_i4(s.get(), "TABLE_ID") != table_id) s->remove();
}

bool have_fk_depend(int32_t db, int32_t ref_table_id, const char* key_text) {
  if (!key_text) return false;
  KeyCell rid(ref_table_id), kind("F");
  CScanRef s(new_cscan(db, cons_table(), "REF_TABLE_ID", &rid.v, false));
  s->add_key("CONS_TYPE", &kind.v);
  if (!s->begin()) return false;
  while (s->next()) {
    char* define = get_field_str(s.get(), "DEFINE");
    std::string list;
    // The key text must have the stored form, quoted names joined by commas without brackets: the
    // key "ID" matches a definition ("PID")("ID"). The whole list is compared at once, not name by
    // name.
    bool same = referenced_list(define, list) && cata_name_eq(list.c_str(), key_text);
    free_block(define);
    if (same) return true;
  }
  return false;
}

// Works in three steps: split the key text into names, find the unique index of the referenced
// table on exactly those columns, then delete each matching foreign-key row along with its record
// in the cached owning table.
void drop_fk_constraints(int32_t db, Table* ref, const char* key_text) {
  QV_ASSERT(ref);
  // The key's column names (names holding a comma are not supported).
  std::vector<std::string> pieces;
  for (const char* p = key_text; p && *p;) {
    const char* comma = strchr(p, ',');
    std::string piece(p, comma ? static_cast<size_t>(comma - p) : strlen(p));
    if (!piece.empty() && piece.front() == '"') piece.erase(0, 1);
    if (!piece.empty() && piece.back() == '"') piece.pop_back();
    pieces.push_back(piece);
    // Without a further comma the pointer moves to the terminator and ends the loop. "A","B" gives
    // A and B, and a trailing comma adds no empty piece.
    p = comma ? comma + 1 : p + strlen(p);
  }
  Index* x = nullptr;
  for (List* l = ref->indexes; l && !x; l = lnext(l)) {
    auto* c = static_cast<Index*>(lfirst(l));
    // A foreign key can only rest on a primary or unique index, and one with another number of
    // columns cannot be the key.
    if ((!c->is_primary && !c->is_unique) || c->field_num != static_cast<int32_t>(pieces.size())) continue;
    // An empty key text has no pieces and so never matches an index.
    bool same = !pieces.empty();
    for (int32_t i = 0; same && i < c->field_num; i++) {
      // Columns are compared position by position, so the same names in another order are a
      // different key. Expression keys and field numbers outside the table are ruled out before
      // the field array is read.
      const IdxKey& k = c->keys[i];
      same = !k.func_expr && k.field_no >= 0 && k.field_no < ref->field_num &&
             cata_name_eq(ref->fields[k.field_no].name, pieces[static_cast<size_t>(i)].c_str());
    }
    if (same) x = c;
  }
  // With no such index nothing is deleted, the catalog rows included.
  if (!x) return;
  KeyCell rid(ref->obj_id), kind("F");
  CScanRef s(new_cscan(db, cons_table(), "REF_TABLE_ID", &rid.v, true));
  s->add_key("CONS_TYPE", &kind.v);
  if (!s->begin()) return;
  while (s->next()) {
    char* define = get_field_str(s.get(), "DEFINE");
    std::string list;
    bool match = referenced_list(define, list) && cata_name_eq(list.c_str(), key_text);
    free_block(define);
    if (!match) continue;
    char* name = get_field_str(s.get(), "CONS_NAME");
    auto* fk_table = static_cast<Table*>(cache_get_obj(db, get_field_i4(s.get(), "TABLE_ID")));
    if (fk_table && fk_table->obj_type == kObjTable) {
      // The records this key served would point at a dropped index; other
      // foreign keys of the table stay enforced.
      for (List* l = fk_table->constraints; l;) {
        auto* c = static_cast<Constraint*>(lfirst(l));
        // The step to the next node comes before the removal, because lremove takes the current
        // node out of the list being walked.
        l = lnext(l);
        if (c->kind != CONS_FKEY) continue;
        auto* f = static_cast<FkeyCons*>(c);
        // A record goes if it refers to this table and either uses the index found or carries the
        // name of the row being deleted.
        if (f->ref_table_id != ref->obj_id || (f->ref_index != x && !(name && cata_name_eq(f->name, name)))) continue;
        fk_table->constraints = lremove(c, fk_table->constraints);
        free_constraint(c);
      }
    }
    free_block(name);
    // Deleted last, since the name and the table id are read from this same current row. It goes
    // even when the owning table was not available to clean up.
    s->remove();
  }
}

// The referenced table holds its own CONS_REFKEY record for each foreign key pointing at it. One
// call removes one record, so a table with two foreign keys to this one needs two calls; returning
// at once also avoids stepping on from a removed node.
void remove_fkey_cons(Table* ref, int32_t fk_table_id) {
  QV_ASSERT(ref);
  for (List* l = ref->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (c->kind != CONS_REFKEY || static_cast<FkeyCons*>(c)->fk_table_id != fk_table_id) continue;
    ref->constraints = lremove(c, ref->constraints);
    free_constraint(c);
    return;
  }
}

void update_cons_col_name(int32_t db, int32_t table_id, const char* old_name, const char* new_name) {
  QV_ASSERT(old_name && new_name);
  // A not-null definition is just the quoted column name, so it is compared with the old name in
  // the same quoted form.
  const std::string old_q = quoted(old_name);
  KeyCell tid(table_id);
  {
    CScanRef s(new_cscan(db, cons_table(), "TABLE_ID", &tid.v, true));
    if (s->begin())
      while (s->next()) {
        char type = get_field_char(s.get(), "CONS_TYPE");
        char* define = get_field_str(s.get(), "DEFINE");
        std::string now = define ? define : "";
        free_block(define);
        std::string next = now;
        // The type decides how the name is found: a check is parsed, a not-null text is compared
        // as a whole, and the key lists are edited by replace_pk_str. Other types keep their text.
        switch (type) {
          case 'C': next = rename_in_check(now.c_str(), old_name, new_name); break;
          case 'N':
            if (cata_name_eq(now.c_str(), old_q.c_str())) next = quoted(new_name);
            break;
          case 'P':
          case 'U':
          case 'F': {
            char* r = replace_pk_str(now.c_str(), old_name, new_name);
            next = r;
            mc_free(r);
            break;
          }
          default: break;
        }
        // Rows that do not mention the column come out unchanged and are not written again.
        if (next != now) rewrite_define(s, next.c_str());
      }
  }
  // The second pass covers foreign keys that name the column in their referenced list. A foreign
  // key of the table on itself turns up in both passes, as either of its lists may hold the
  // column.
  CScanRef s(new_cscan(db, cons_table(), "REF_TABLE_ID", &tid.v, true));
  if (s->begin())
    while (s->next()) {
      char* define = get_field_str(s.get(), "DEFINE");
      if (define) {
        char* next = replace_fk_str(define, old_name, new_name);
        if (strcmp(next, define) != 0) rewrite_define(s, next);
        mc_free(next);
        mc_free(define);
      }
    }
}
