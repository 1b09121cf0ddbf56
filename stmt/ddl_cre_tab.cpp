// CREATE TABLE: the element pass over columns and constraints (generated
// constraint names, column-level constraints attached, constraint-state
// clauses applied, the row length estimated), the key indexes the keys need,
// the duplicate and foreign-key checks, then the catalog rows and stores of
// the table, its columns, partitions, LOBs and constraints, all inside the
// DDL frame. A global temporary table gets the catalog rows without
// stores (each session's instance makes its own); a local temporary table
// and an external table get none: they are built in memory and hung on the
// session. An index-organised table has no row store of its own: its rows
// live in the stores of its primary key's index.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_index_keys.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_sequence.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_type.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_index_open.h"
#include "catalog/cata_table.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_dir.h"
#include "catalog/cata_session_tab.h"
#include "parser/ddl_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/node.h"
#include "query/ident_names.h"
#include "query/qv_node_tostr.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_alter.h"
#include "stmt/ddl_frame.h"
#include "stmt/ddl_parti.h"
#include "stmt/qv_constraints.h"
#include "stmt/qv_table.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/file_table.h"
#include "storage/gstore_client.h"
#include "text/charset.h"
#include "trans/glock.h"
#include "types/auth_check.h"
#include "types/type_ids.h"

namespace {

// The limits are inclusive: a table of 1023 columns, a row estimate of 59999 and a key width of
// 1024 still pass, and one more raises an error.
constexpr int kMaxColumns = 1023;
constexpr int kMaxRowEstimate = 59999;
constexpr int kMaxKeyWidth = 1024;
constexpr int kMaxNamePart = 128;  // bytes of one part of a qualified name
constexpr int kStoreKindRows = 0;
constexpr int kStoreKindLob = 2;

// A column of the statement after the element pass.
struct ColInfo {
  // Borrowed from the statement's tree, as is dflt below, so a ColInfo must not outlive the
  // statement's memory.
  ColumnDef* def;
  DType type;
  int32_t domain_id = 0;
  bool varying = false;
  // Set by a NOT NULL clause, and later by make_index_list for a primary key column. An identity
  // column is not marked here: register_columns and create_local_temp add that themselves.
  bool not_null = false;
  Node* dflt = nullptr;
};

// A PRIMARY KEY or UNIQUE constraint and the index it needs.
struct KeyInfo {
  // Null for the plain index that check_iot_keys adds for ORGANIZATION INDEX (cols). Code that
  // reads the constraint's name has to test this first or run where no such key can exist.
  ConstraintDef* cons;
  bool primary;
  // Null until make_index_list generates a name. The plain index of an index-organised table takes
  // the table's own name instead.
  const char* index_name;
  std::vector<const char*> cols;
};

// The working state of one CREATE TABLE. process_table_elements fills cols, cons, fkeys and keys
// from the statement; dedup_keys, make_index_list and check_iot_keys then reduce or extend the
// keys; the registration functions read the result. Names and nodes in it are borrowed pointers,
// so it lives no longer than the statement.
struct TableDef {
  CreateTabStmt* st;
  int32_t db;
  // The table's name without its schema, split off by create_table; the schema is passed along
  // separately as an id.
  const char* name;
  std::vector<ColInfo> cols;
  std::vector<ConstraintDef*> cons;  // CHECK, PRIMARY KEY and UNIQUE, in element order
  std::vector<FkConstraint*> fkeys;
  std::vector<KeyInfo> keys;         // index statements, the primary key's first
};

// Returns the column's position in definition order, which is also the number register_columns
// gives it, or -1 when no column has the name. Callers that index d.cols with the result without a
// test rely on an earlier check of the same name.
int find_col(const TableDef& d, const char* name) {
  for (size_t i = 0; i < d.cols.size(); i++)
    if (cata_name_eq(d.cols[i].def->name, name)) return static_cast<int>(i);
  return -1;
}

std::vector<const char*> name_list(const List* l) {
  std::vector<const char*> out;
  for (const List* c = l; c; c = lnext(c)) out.push_back(static_cast<const char*>(lfirst(c)));
  return out;
}

// Referenced columns come as identifier nodes.
std::vector<const char*> ident_list(const List* l) {
  std::vector<const char*> out;
  for (const List* c = l; c; c = lnext(c)) {
    auto* n = static_cast<Node*>(lfirst(c));
    out.push_back(n->tag == T_Ident ? reinterpret_cast<Ident*>(n)->name : reinterpret_cast<const char*>(n));
  }
  return out;
}

// Joins the names with commas after std_name has rewritten each of them. The same text goes into
// the index's key list and into the PRIMARY KEY or UNIQUE constraint row, so both must be built
// here to stay equal.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (const char* n : names) {
    std::string q(strlen(n) * 3 + 3, '\0');
    if (!out.empty()) out += ",";
    out += std_name(n, q.data());
  }
  return out;
}

// Copies the state of the first matching constraint-state clause.
void preprocess_constraint(ConstraintDef* c, List* props) {
  // Called before a missing constraint name is generated, so an unnamed UNIQUE has no name to
  // compare and is matched by its column list, which must agree in number and order: (a, b) does
  // not match (b, a). A PRIMARY KEY matches by kind alone, since a table has at most one. Other
  // kinds match by name only.
  for (List* l = props; l; l = lnext(l)) {
    auto* p = static_cast<ConstraintProp*>(lfirst(l));
    bool match = false;
    if (c->kind == CONSTR_PRIMARY) {
      match = p->target_kind == CONSTR_PRIMARY;
    } else if (c->kind == CONSTR_UNIQUE) {
      if (c->name && p->target_name) {
        match = cata_name_eq(c->name, p->target_name);
      } else if (p->target_kind == CONSTR_UNIQUE) {
        std::vector<const char*> a = name_list(c->keys), b = name_list(p->target_columns);
        match = a.size() == b.size();
        for (size_t i = 0; match && i < a.size(); i++) match = cata_name_eq(a[i], b[i]);
      }
    } else {
      match = c->name && p->target_name && cata_name_eq(c->name, p->target_name);
    }
    if (!match) continue;
    c->enabled = p->enabled;
    c->validate = p->validate;
    c->cascade = p->cascade;
    c->exceptions = p->exceptions;
    return;
  }
}

// DEFERRABLE and INITIALLY clauses apply to the foreign key before them.
void transform_constraint_attrs(List* list) {
  // The clause last points at is the one that attribute clauses refer to. The four flags describe
  // that clause alone and are reset whenever a new one begins, so one foreign key's DEFERRABLE
  // does not count as a repetition for the next.
  Node* last = nullptr;
  bool defer_given = false, timing_given = false, not_deferrable = false, init_deferred = false;
  for (List* l = list; l; l = lnext(l)) {
    auto* n = static_cast<Node*>(lfirst(l));
    if (n->tag == T_ConstraintDef) {
      auto* c = reinterpret_cast<ConstraintDef*>(n);
      // Relies on the order of the enum: kinds below CONSTR_DEFERRABLE are real constraints, and
      // those from it on are attributes of the constraint before them. A new constraint kind has
      // to be placed on the right side of that border; process_table_elements uses the same test.
      if (c->kind < CONSTR_DEFERRABLE) {
        last = n;
        defer_given = timing_given = not_deferrable = init_deferred = false;
        continue;
      }
      auto* fk = last && last->tag == T_FkConstraint ? reinterpret_cast<FkConstraint*>(last) : nullptr;
      switch (c->kind) {
        case CONSTR_DEFERRABLE:
          if (!fk) qv_raise(ERR_ERROR, err::MIS_DEFER);
          if (defer_given) qv_raise(ERR_ERROR, err::MULT_DEFER);
          defer_given = true;
          fk->deferrable = 1;
          break;
        case CONSTR_NOT_DEFERRABLE:
          if (!fk) qv_raise(ERR_ERROR, err::MIS_NO_DEFER);
          if (defer_given) qv_raise(ERR_ERROR, err::MULT_DEFER);
          defer_given = not_deferrable = true;
          fk->deferrable = 0;
          // NOT DEFERRABLE with INITIALLY DEFERRED is a contradiction in either order. This test
          // catches INITIALLY DEFERRED given first, and the one on not_deferrable in the next case
          // catches it given second.
          if (init_deferred) qv_raise(ERR_ERROR, err::INI_DEFER);
          break;
        case CONSTR_INIT_DEFERRED:
          if (!fk) qv_raise(ERR_ERROR, err::MIS_INI_DEFER);
          if (timing_given) qv_raise(ERR_ERROR, err::MULT_INI_DEFER);
          timing_given = init_deferred = true;
          fk->initially_deferred = 1;
          // INITIALLY DEFERRED alone implies DEFERRABLE. An explicit clause already seen is left
          // as it is, so that NOT DEFERRABLE is not overwritten before the conflict is raised.
          if (!defer_given) fk->deferrable = 1;
          if (not_deferrable) qv_raise(ERR_ERROR, err::INI_DEFER);
          break;
        default:  // INITIALLY IMMEDIATE
          if (!fk) qv_raise(ERR_ERROR, err::MIS_INI_DEFER);
          if (timing_given) qv_raise(ERR_ERROR, err::MULT_INI_DEFER);
          timing_given = true;
          fk->initially_deferred = 0;
          break;
      }
    } else {
      last = n;
      defer_given = timing_given = not_deferrable = init_deferred = false;
    }
  }
}

// The CHECK text with "VALUE" standing for the column it belongs to.
void make_cooked_expr(ConstraintDef* c) {
  char* raw = strof(c->raw_expr);
  std::string text = raw;
  mc_free(raw);
  if (c->column) {
    std::string q(strlen(c->column) * 3 + 3, '\0');
    std::string col = std_name(c->column, q.data());
    // The search resumes behind the inserted name. For a column itself called VALUE the
    // replacement can contain the searched text again, and resuming at the same place would never
    // end.
    for (size_t at = text.find("\"VALUE\""); at != std::string::npos; at = text.find("\"VALUE\"", at + col.size())) {
      text.replace(at, 7, col);
    }
  }
  // The text is copied into curr_mem() because it is used long after this call: it is written to
  // the constraint's catalog row, or compiled by make_check_val for a local temporary table.
  c->cooked_text = mc_strdup(curr_mem(), text.c_str());
}

// Bytes one character can take in the session's character set; 4 is assumed when no set is
// attached or it gives no maximum.
int max_char_bytes() {
  const CharSet* cs = curr_thd()->cset;
  return cs && cs->max_bytes ? static_cast<int>(cs->max_bytes) : 4;
}

// Estimates the stored length of a row: 20 bytes, a null bitmap of one bit per column, one length
// byte per column (two when the data exceeds 255 bytes) and the data. Three columns with fixed
// lengths 4 and 8 and a CHAR(10) at 4 bytes per character give c = 4 + 8 + 40 = 52, so 1 + 20 + 3
// + 52 = 76.
int row_estimate(const TableDef& d) {
  int64_t c = 0;
  int n = static_cast<int>(d.cols.size());
  if (n == 0) return 20;
  for (const ColInfo& col : d.cols) {
    const TType* t = col.type.type;
    if (col.def->is_identity) {
      c += t->fixed_len > 0 ? t->fixed_len : 8;
    } else if (t->type_id == TYPE_CHAR) {
      int len = col.type.len < 0 ? 1 : col.type.len;
      // A varying CHAR counts as a single character whatever its declared length, so long varying
      // columns do not push a table over the limit; a fixed one counts in full. The product is
      // computed in 64 bits because the length comes from the user.
      c += col.varying ? max_char_bytes() : static_cast<int64_t>(max_char_bytes()) * len;
    } else {
      c += t->fixed_len > 0 ? t->fixed_len : 32;
    }
  }
  // The sum stays in 64 bits and is clamped to INT32_MAX, so an enormous definition still compares
  // as too long instead of wrapping to a small number.
  int64_t est = ((n + 7) >> 3) + 20 + (c <= 255 ? n : 2 * n) + c;
  return est > INT32_MAX ? INT32_MAX : static_cast<int>(est);
}

// A key is recorded twice: in cons for the duplicate checks, and in keys for the index it needs.
// Whoever drops one for good must drop the other, as dedup_keys does through remove_cons. The
// column list is copied now, so c->keys must be set before the call.
void add_key(TableDef& d, ConstraintDef* c) {
  d.cons.push_back(c);
  KeyInfo k{c, c->kind == CONSTR_PRIMARY, nullptr, name_list(c->keys)};
  d.keys.push_back(k);
}

// The element pass: columns resolved, constraints gathered and named.
void process_table_elements(TableDef& d) {
  CreateTabStmt* st = d.st;
  // The first pass only collects the columns and rejects repeated names. After it d.cols no longer
  // grows, so the second pass can hold a reference to one of its elements while it works on that
  // column.
  for (List* l = st->elements; l; l = lnext(l)) {
    auto* n = static_cast<Node*>(lfirst(l));
    if (n->tag != T_ColumnDef) continue;
    auto* cd = reinterpret_cast<ColumnDef*>(n);
    for (const ColInfo& c : d.cols)
      if (cata_name_eq(c.def->name, cd->name)) qv_raise(ERR_ERROR, err::SAME_NAME_FIELD, cd->name);
    d.cols.push_back(ColInfo{cd, DType{}});
  }
  size_t col_at = 0;
  for (List* l = st->elements; l; l = lnext(l)) {
    auto* n = static_cast<Node*>(lfirst(l));
    switch (n->tag) {
      case T_ConstraintDef: {
        auto* c = reinterpret_cast<ConstraintDef*>(n);
        preprocess_constraint(c, st->constraint_props);
        if (c->kind == CONSTR_PRIMARY || c->kind == CONSTR_UNIQUE) {
          if (!c->name) c->name = gen_cons_name(c->kind == CONSTR_PRIMARY ? "PK" : "UK");
          add_key(d, c);
        } else if (c->kind == CONSTR_CHECK) {
          if (!c->name) c->name = gen_cons_name("CHK");
          make_cooked_expr(c);
          d.cons.push_back(c);
        } else {
          qv_raise(ERR_ERROR, err::UNKNOW_NODE, static_cast<int>(n->tag));
        }
        break;
      }
      case T_FkConstraint:
        d.fkeys.push_back(reinterpret_cast<FkConstraint*>(n));
        break;
      case T_ColumnDef: {
        // Column elements come in the same order as in the first pass, so a running position finds
        // the entry; both passes must skip the same nodes for this to hold.
        ColInfo& col = d.cols[col_at++];
        ColumnDef* cd = col.def;
        Domain dom{};
        col.type = column_def_type(d.db, cd->type_name, dom);
        if (!col.type.type) qv_raise(ERR_ERROR, err::TYPE_NO_EXIST, cd->type_name->name ? cd->type_name->name : "");
        col.domain_id = dom.domain_id;
        col.varying = cd->type_name->varying != 0;
        // Runs before the loop over the column's constraints, which skips the attribute clauses.
        // By then their effect has been moved onto the foreign key they follow.
        transform_constraint_attrs(cd->constraints);
        if (cd->is_identity) {
          int id = col.type.type->type_id;
          if (id != TYPE_INTEGER && id != TYPE_BIGINT) qv_raise(ERR_ERROR, err::IDENTITY_TYPE, cd->name);
          // An identity column brings a UNIQUE constraint of its own, enabled and with a generated
          // name. If the column is also the whole primary key, dedup_keys removes this one again,
          // so no second index is made.
          auto* u = static_cast<ConstraintDef*>(mc_alloc0(curr_mem(), sizeof(ConstraintDef)));
          u->h.tag = T_ConstraintDef;
          u->kind = CONSTR_UNIQUE;
          u->enabled = 1;
          u->keys = lappend(nullptr, cd->name);
          u->name = gen_cons_name("UK");
          add_key(d, u);
        }
        bool null_given = false, not_null_given = false;
        for (List* cl = cd->constraints; cl; cl = lnext(cl)) {
          auto* cn = static_cast<Node*>(lfirst(cl));
          if (cn->tag == T_FkConstraint) {
            auto* fk = reinterpret_cast<FkConstraint*>(cn);
            // A column-level REFERENCES names no local column, so its own column is filled in.
            // From here it looks like a table-level foreign key and check_foreign_key treats both
            // alike.
            fk->fk_columns = lappend(nullptr, cd->name);
            d.fkeys.push_back(fk);
            continue;
          }
          if (cn->tag != T_ConstraintDef) qv_raise(ERR_ERROR, err::UNKNOW_NODE, static_cast<int>(cn->tag));
          auto* c = reinterpret_cast<ConstraintDef*>(cn);
          if (c->kind >= CONSTR_DEFERRABLE) continue;
          preprocess_constraint(c, st->constraint_props);
          switch (c->kind) {
            case CONSTR_NULL:
              // NULL and NOT NULL conflict in either order, while repeating the same one is
              // accepted. The two flags are needed because not_null alone cannot tell an explicit
              // NULL from no clause at all.
              if (not_null_given) qv_raise(ERR_ERROR, err::NULL_CONFLICT, d.name, cd->name);
              null_given = true;
              col.not_null = false;
              break;
            case CONSTR_NOTNULL:
              if (null_given) qv_raise(ERR_ERROR, err::NULL_CONFLICT, d.name, cd->name);
              not_null_given = true;
              col.not_null = true;
              break;
            case CONSTR_DEFAULT:
              if (col.dflt) qv_raise(ERR_ERROR, err::MULT_DEF_VAL, d.name, cd->name);
              if (cd->is_identity) qv_raise(ERR_ERROR, err::IDENTITY_DEFAULT, cd->name);
              col.dflt = c->raw_expr;
              break;
            case CONSTR_CHECK:
              if (!c->name) c->name = gen_cons_name("CHK");
              // Naming the column makes make_cooked_expr replace VALUE in the text. A table-level
              // CHECK is not given a column here.
              c->column = cd->name;
              make_cooked_expr(c);
              d.cons.push_back(c);
              break;
            case CONSTR_PRIMARY:
            case CONSTR_UNIQUE:
              if (!c->name) c->name = gen_cons_name(c->kind == CONSTR_PRIMARY ? "PK" : "UK");
              if (!c->keys) c->keys = lappend(nullptr, cd->name);
              add_key(d, c);
              break;
            default:
              qv_raise(ERR_ERROR, err::UNKNOW_NODE, static_cast<int>(cn->tag));
          }
        }
        break;
      }
      default:
        qv_raise(ERR_ERROR, err::UNKNOW_NODE, static_cast<int>(n->tag));
    }
  }
  // Both limits are tested after the whole pass, because the row estimate needs the resolved type
  // of every column.
  if (d.cols.size() > kMaxColumns) qv_raise(ERR_ERROR, err::TOO_MANY_FIELDS);
  if (row_estimate(d) > kMaxRowEstimate) qv_raise(ERR_ERROR, err::RECORD_TOO_LONG);
}

bool same_cols(const std::vector<const char*>& a, const std::vector<const char*>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (!cata_name_eq(a[i], b[i])) return false;
  return true;
}

void remove_cons(TableDef& d, ConstraintDef* c) {
  for (size_t i = 0; i < d.cons.size(); i++)
    if (d.cons[i] == c) {
      d.cons.erase(d.cons.begin() + static_cast<long>(i));
      return;
    }
}

// A UNIQUE key equal to the primary key is dropped with its constraint.
void dedup_keys(TableDef& d) {
  for (size_t p = 0; p < d.keys.size(); p++) {
    if (!d.keys[p].primary) continue;
    for (size_t u = 0; u < d.keys.size();) {
      if (!d.keys[u].primary && same_cols(d.keys[p].cols, d.keys[u].cols)) {
        remove_cons(d, d.keys[u].cons);
        d.keys.erase(d.keys.begin() + static_cast<long>(u));
        if (u < p) p--;
      } else {
        u++;
      }
    }
  }
}

// Checks every key's columns and orders the index statements, the primary
// key's first, one per distinct column list.
void make_index_list(TableDef& d) {
  // Builds the new order in a separate list, since inserting into d.keys would disturb the loop
  // over it. A key merged away here keeps its entry in d.cons, where check_constraints then finds
  // the repeated column list and raises CONS_DUP.
  std::vector<KeyInfo> out;
  bool have_primary = false;
  for (KeyInfo& k : d.keys) {
    if (k.primary) {
      if (have_primary) qv_raise(ERR_ERROR, err::MULT_PRIM_KEY, d.name);
      have_primary = true;
    }
    k.index_name = gen_cons_name(k.primary ? "PK_IDX" : "UK_IDX");
    int width = 0;
    for (size_t i = 0; i < k.cols.size(); i++) {
      int c = find_col(d, k.cols[i]);
      if (c < 0) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, k.cols[i]);
      const ColInfo& col = d.cols[static_cast<size_t>(c)];
      if (!col.type.type->compare) qv_raise(ERR_ERROR, err::NO_COMP_FUNC, k.cols[i]);
      // A CHAR column counts its declared length, or 1 without one, and any other type counts 8.
      // CHAR(1016) with an INTEGER gives 1024 and passes; one more INTEGER makes 1032 and raises
      // IDX_KEY_LEN.
      width += col.type.type->type_id == TYPE_CHAR ? (col.type.len > 0 ? col.type.len : 1) : 8;
      // A primary key column becomes NOT NULL here even if the statement did not say so, or said
      // NULL. This must happen before the columns are registered, which read the flag.
      if (k.primary) d.cols[static_cast<size_t>(c)].not_null = true;
      for (size_t j = 0; j < i; j++)
        if (cata_name_eq(k.cols[i], k.cols[j])) qv_raise(ERR_ERROR, err::DUP_FIELD_NAME, k.cols[i]);
    }
    if (width > kMaxKeyWidth) qv_raise(ERR_ERROR, err::IDX_KEY_LEN);
    if (k.primary) {
      for (size_t i = 0; i < out.size(); i++)
        if (same_cols(out[i].cols, k.cols)) {
          out.erase(out.begin() + static_cast<long>(i));
          break;
        }
      // The primary key goes to the front wherever it stood in the statement. check_iot_keys
      // depends on that when it looks at d.keys[0] to find out whether the table has one.
      out.insert(out.begin(), k);
      continue;
    }
    bool merged = false;
    for (KeyInfo& o : out)
      if (same_cols(o.cols, k.cols)) merged = true;
    if (!merged) out.push_back(k);
  }
  d.keys = out;
}

// True when each column of the earlier key also occurs in the later one, in any order. The test
// goes one way: UNIQUE (a) followed by UNIQUE (a, b) is covered, while (a, b) followed by (a) is
// not.
bool covers(const std::vector<const char*>& earlier, const std::vector<const char*>& later) {
  for (const char* a : earlier) {
    bool found = false;
    for (const char* b : later) found = found || cata_name_eq(a, b);
    if (!found) return false;
  }
  return true;
}

// The referenced table's primary or unique key constraints.
std::vector<UKeyCons*> table_keys(Table* t) {
  std::vector<UKeyCons*> out;
  for (List* l = t->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (c->kind == CONS_UKEY) out.push_back(static_cast<UKeyCons*>(c));
  }
  return out;
}

// Resolves the referenced key and compares column counts and types. A reference to the table being
// created is looked up in d.keys, because no descriptor of it exists yet; any other table is
// opened and its key constraints are searched. For this reason the keys must have been through
// make_index_list before.
void check_foreign_key(TableDef& d, FkConstraint* fk) {
  std::vector<const char*> cols = name_list(fk->fk_columns);
  for (const char* c : cols)
    if (find_col(d, c) < 0) qv_raise(ERR_ERROR, err::FK_NOT_FOUND, c);
  std::vector<const char*> refs = ident_list(fk->ref_columns);
  if (!refs.empty() && refs.size() != cols.size()) qv_raise(ERR_ERROR, err::FK_COUNT_MISMATCH);
  std::vector<const TType*> ref_types;
  // The table itself, named plain or with its own schema.
  bool self = cata_name_eq(fk->ref_table, d.name);
  if (const char* dot = fk->ref_table ? strchr(fk->ref_table, '.') : nullptr; !self && dot) {
    std::string qual(fk->ref_table, static_cast<size_t>(dot - fk->ref_table));
    // The schema part is compared with the session's current schema, which create_table has
    // already switched to the schema of the new table.
    self = cata_name_eq(dot + 1, d.name) && get_schema_id(d.db, qual.c_str()) == curr_thd()->schema_id;
  }
  if (self) {
    const KeyInfo* match = nullptr;
    for (const KeyInfo& k : d.keys)
      if (refs.empty() ? k.primary : same_cols(k.cols, refs)) match = &k;
    if (!match) {
      if (refs.empty()) qv_raise(ERR_ERROR, err::PK_NOT_FOUND, fk->ref_table);
      qv_raise(ERR_ERROR, err::UNIQUE_MISMATCH, fk->ref_table);
    }
    if (match->cols.size() != cols.size()) qv_raise(ERR_ERROR, err::FK_COUNT_MISMATCH);
    refs = match->cols;
    for (const char* r : refs) ref_types.push_back(d.cols[static_cast<size_t>(find_col(d, r))].type.type);
  } else {
    Table* ref = open_table(d.db, fk->ref_table, LOCK_IS, -1);
    if (!ref) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, fk->ref_table);
    Thd* thd = curr_thd();
    // The REFERENCES right is checked with and without a referenced list.
    if (!sys_check_auth(d.db, thd->user_id, ref->obj_id, ref->schema_id, ref->owner_id, OBJ_TABLE, AUTH_REFERENCES))
      qv_raise(ERR_ERROR, err::NO_REF_AUTH, fk->ref_table);
    const UKeyCons* match = nullptr;
    for (UKeyCons* k : table_keys(ref)) {
      // A computed key is held by no columns a foreign key could name.
      if (has_func_keys(k->index)) continue;
      if (refs.empty()) {
        // Without a referenced column list only the primary key will do, not a unique key that
        // happens to have the right number of columns.
        if (k->index && k->index->is_primary) match = k;
        continue;
      }
      if (k->key_num != static_cast<int32_t>(refs.size())) continue;
      bool all = true;
      for (int i = 0; i < k->key_num && all; i++) all = cata_name_eq(ref->fields[k->cols[i]].name, refs[static_cast<size_t>(i)]);
      if (all && !match) match = k;
    }
    if (!match) {
      if (refs.empty()) qv_raise(ERR_ERROR, err::PK_NOT_FOUND, fk->ref_table);
      qv_raise(ERR_ERROR, err::UNIQUE_MISMATCH, fk->ref_table);
    }
    if (match->key_num != static_cast<int32_t>(cols.size())) qv_raise(ERR_ERROR, err::FK_COUNT_MISMATCH);
    if (refs.empty()) {
      for (int i = 0; i < match->key_num; i++) {
        auto* id = static_cast<Ident*>(mc_alloc0(curr_mem(), sizeof(Ident)));
        id->h.tag = T_Ident;
        id->name = mc_strdup(curr_mem(), ref->fields[match->cols[i]].name);
        // The primary key's columns are written back into the node in key order, so from here the
        // foreign key names its referenced columns explicitly. The names are copied because the
        // originals belong to the other table's descriptor.
        fk->ref_columns = lappend(fk->ref_columns, id);
        refs.push_back(id->name);
      }
    }
    for (int i = 0; i < match->key_num; i++) ref_types.push_back(ref->fields[match->cols[i]].type);
  }
  for (size_t i = 0; i < cols.size(); i++) {
    const TType* t = d.cols[static_cast<size_t>(find_col(d, cols[i]))].type.type;
    // Types are equal when they share a descriptor or a type id. Length and precision are not
    // compared, so a CHAR(10) column may reference a CHAR(20) key.
    if (t != ref_types[i] && (!t || !ref_types[i] || t->type_id != ref_types[i]->type_id))
      qv_raise(ERR_ERROR, err::FIELD_NOT_COMP, cols[i], fk->ref_table, refs[i]);
  }
}

void check_constraints(TableDef& d) {
  for (size_t i = 0; i < d.cons.size(); i++)
    for (size_t j = i + 1; j < d.cons.size(); j++) {
      ConstraintDef* a = d.cons[i];
      ConstraintDef* b = d.cons[j];
      // PRIMARY KEY and UNIQUE are compared with each other, as both are keys over columns.
      // Otherwise only constraints of the same kind are paired, and two CHECKs clash only by name,
      // not by their text.
      bool keyish = (a->kind == CONSTR_PRIMARY || a->kind == CONSTR_UNIQUE) &&
                    (b->kind == CONSTR_PRIMARY || b->kind == CONSTR_UNIQUE);
      if (a->kind != b->kind && !keyish) continue;
      bool dup = a->name && b->name && cata_name_eq(a->name, b->name);
      if (!dup && keyish) dup = covers(name_list(a->keys), name_list(b->keys));
      if (dup) qv_raise(ERR_ERROR, err::CONS_DUP, b->name);
    }
  for (size_t i = 0; i < d.fkeys.size(); i++)
    for (size_t j = i + 1; j < d.fkeys.size(); j++) {
      FkConstraint* a = d.fkeys[i];
      FkConstraint* b = d.fkeys[j];
      bool dup = a->name && b->name && cata_name_eq(a->name, b->name);
      // Two foreign keys also clash when the same columns reference the same table, even if they
      // name different referenced columns.
      dup = dup || (cata_name_eq(a->ref_table, b->ref_table) && same_cols(name_list(a->fk_columns), name_list(b->fk_columns)));
      if (dup) qv_raise(ERR_ERROR, err::CONS_DUP, b->name ? b->name : "");
    }
  for (FkConstraint* fk : d.fkeys) check_foreign_key(d, fk);
}

// Splits "t", "s.t" or "x.s.t" (the first part of three unused); 279 naming
// the first part for four or more, or for a part too long to be a name.
void split_name(const char* full, std::string& schema, std::string& table) {
  // Splitting keeps empty parts, so "s..t", ".t" and "t." each yield an empty string, which the
  // length check below rejects. For "x.s.t" the parts are x, s and t: the table is the last and
  // the schema the one before it.
  std::vector<std::string> parts;
  std::string cur;
  for (const char* p = full; *p; p++) {
    if (*p == '.') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  parts.push_back(cur);
  if (parts.size() > 3) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, parts[0].c_str());
  for (const std::string& s : parts)
    if (s.empty() || s.size() > kMaxNamePart) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, parts[0].c_str());
  table = parts.back();
  schema = parts.size() >= 2 ? parts[parts.size() - 2] : std::string();
}

// Restores the session's database, schema and user when the statement ends.
struct SessionIds {
  // Members are initialised in declaration order, so thd has to stay before the three saved values
  // that read through it.
  Thd* thd = curr_thd();
  int32_t db = thd->db_id, schema = thd->schema_id, user = thd->user_id;
  // Being a destructor, this also runs when the statement leaves by an exception. The object must
  // be created before anything changes the session's ids.
  ~SessionIds() {
    thd->db_id = db;
    thd->schema_id = schema;
    thd->user_id = user;
  }
};

char ts_letter(const Typenam* t) {
  if (t->auto_fill == 'u' || t->auto_fill == 'i') return static_cast<char>(t->auto_fill);
  return 'n';
}

}  // namespace

// Reads START or INCREMENT of an identity column, giving absent when the clause is missing.
// Numbers kept as text are converted whole: "3000000000" is accepted, while "1.5" stops at the dot
// and raises INT_VALUE, as does a value outside 64 bits.
int64_t identity_number(const Node* n, int64_t absent) {
  if (!n) return absent;
  auto* k = reinterpret_cast<const Value*>(n);
  if (k->tag == T_Integer) return k->val.ival;
  if (k->tag != T_Numeric || !k->val.str) qv_raise(ERR_ERROR, err::INT_VALUE);
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(k->val.str, &end, 10);
  if (errno || end == k->val.str || *end) qv_raise(ERR_ERROR, err::INT_VALUE);
  return v;
}

namespace {

// The hidden sequence of an identity column; returns its id.
int32_t make_identity_sequence(const TableDef& d, int32_t schema, const ColInfo& c) {
  auto* spec = reinterpret_cast<const IdentitySpec*>(c.def->identity);
  int64_t start = identity_number(spec ? spec->start : nullptr, 1);
  int64_t step = identity_number(spec ? spec->increment : nullptr, 1);
  bool big = c.type.type->type_id == TYPE_BIGINT;
  int32_t seq = alloc_oid(d.db);
  // The sequence is bounded by the column's type, so an INTEGER identity cannot be handed a value
  // its column could not hold.
  create_identity_sequence(d.db, schema, seq, start, step, big ? INT64_MIN : INT32_MIN, big ? INT64_MAX : INT32_MAX);
  return seq;
}

// Writes one catalog row per column, numbered from 0 in definition order. Key lookups, the LOB
// rows and the leading-column test of index-organised tables use the same positions. An identity
// column gets its sequence first, because its row stores the sequence's id, and it is registered
// as NOT NULL.
void register_columns(const TableDef& d, int32_t schema, int32_t table_id) {
  for (size_t j = 0; j < d.cols.size(); j++) {
    const ColInfo& c = d.cols[j];
    bool identity = c.def->is_identity != 0;
    int32_t serial_id = identity ? make_identity_sequence(d, schema, c) : 0;
    char* def_text = nullptr;
    check_default_val(c.dflt, c.type.type, c.type.len);
    if (c.dflt) def_text = strof(c.dflt);
    reg_attr(d.db, table_id, c.def->name, static_cast<int32_t>(j), c.domain_id, column_type_name(c.type.type),
             c.type.len, c.varying, c.not_null || identity, identity, serial_id, ts_letter(c.def->type_name), nullptr,
             def_text, c.def->comment);
    if (def_text) mc_free(def_text);
  }
}

std::vector<TType*> column_types(const TableDef& d) {
  std::vector<TType*> out;
  for (const ColInfo& c : d.cols) out.push_back(c.type.type);
  return out;
}

// Writes one SYS_LOBS row per LOB column and partition, holding one store number per subpartition.
// Two LOB columns in a table of 4 partitions with 3 subpartitions each give 8 rows of 3 stores, 24
// stores in all. An unpartitioned table is passed as 1 and 1 and gets a single store per LOB
// column.
void process_lob(const TableDef& d, int32_t table_id, int copies, int parts, int subs) {
  Table* t = sys_tables[kSysLobs];
  for (size_t i = 0; i < d.cols.size(); i++) {
    if (!d.cols[i].type.type->lob_flag) continue;
    for (int p = 0; p < parts; p++) {
      std::vector<uint32_t> stores;
      for (int s = 0; s < (subs < 2 ? 1 : subs); s++) stores.push_back(new_table_store(d.db, table_id, copies, kStoreKindLob));
      Record* r = new_cata_record(t);
      set_field_i4(r, t, "DB_ID", d.db);
      set_field_i4(r, t, "TABLE_ID", table_id);
      set_field_i4(r, t, "PARTI_NO", p);
      set_field_i4(r, t, "COL_NO", static_cast<int32_t>(i));
      set_field_data(r, t, "LOB_GSTOS", stores.data(), static_cast<int>(stores.size() * sizeof(uint32_t)));
      insert_table_row(t, r, 0);
      mc_free(r);
    }
  }
}

// The indexes of the keys on the new, empty table: one store each, not
// partitioned; the table loads them from their rows when it is opened.
// An index-organised table keeps its rows in one key index, with the key
// columns leading the stored row: the key must be the table's first
// columns in order (else 1310), and the table takes no other index (449).
// ORGANIZATION INDEX (cols) picks the key with these columns, or else adds
// a plain index named after the table, whose equal keys the row ids keep
// apart; without the list the primary key holds the rows (else 475).
void check_iot_keys(TableDef& d, const PhysicalProps* phys) {
  std::vector<const char*> listed = name_list(phys->iot_keys);
  int width = 0;
  for (size_t i = 0; i < listed.size(); i++) {
    int c = find_col(d, listed[i]);
    if (c < 0) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, listed[i]);
    const ColInfo& col = d.cols[static_cast<size_t>(c)];
    if (!col.type.type->compare) qv_raise(ERR_ERROR, err::NO_COMP_FUNC, listed[i]);
    width += col.type.type->type_id == TYPE_CHAR ? (col.type.len > 0 ? col.type.len : 1) : 8;
    for (size_t j = 0; j < i; j++)
      if (cata_name_eq(listed[i], listed[j])) qv_raise(ERR_ERROR, err::DUP_FIELD_NAME, listed[i]);
  }
  if (!listed.empty()) {
    // If no declared key has exactly the listed columns, a plain key is added. The count test
    // below then decides: with a primary key on (a) and ORGANIZATION INDEX (b), d.keys holds two
    // entries and IOT_OTHER_INDEX is raised.
    bool named = false;
    for (const KeyInfo& k : d.keys) named = named || same_cols(k.cols, listed);
    if (!named) {
      if (width > kMaxKeyWidth) qv_raise(ERR_ERROR, err::IDX_KEY_LEN);
      d.keys.push_back(KeyInfo{nullptr, false, d.name, listed});
    }
  } else if (d.keys.empty() || !d.keys[0].primary) {
    qv_raise(ERR_ERROR, err::IOT_NO_KEY);
  }
  if (d.keys.size() != 1) qv_raise(ERR_ERROR, err::IOT_OTHER_INDEX);
  // Key column i has to be table column i. For a table (a, b, c) the key (a, b) passes, while (b,
  // a) fails at once because b stands at position 1, not 0.
  for (size_t i = 0; i < d.keys[0].cols.size(); i++)
    if (find_col(d, d.keys[0].cols[i]) != static_cast<int>(i)) qv_raise(ERR_ERROR, err::IOT_KEY_NOT_LEADING);
}

// An index-organised table partitioned by a prefix of its key: the
// partition key column i must be the key's column i (1131).
void check_iot_parti_keys(const TableDef& d, const PartiProp* p) {
  // The key that holds the rows: the only one check_iot_keys left.
  const KeyInfo* pk = d.keys.empty() ? nullptr : &d.keys[0];
  // The partition keys must be a prefix of the key in the same order. With the key (a, b, c),
  // partitioning by (a, b) passes and partitioning by (b) fails at its first column.
  size_t i = 0;
  for (const List* c = p->keys; c; c = lnext(c), i++)
    if (!pk || i >= pk->cols.size() || !cata_name_eq(static_cast<const char*>(lfirst(c)), pk->cols[i]))
      qv_raise(ERR_ERROR, err::IOT_PARTI_KEY);
}

// iot_parti: the partitioning of an index-organised table, whose rows live
// in its key index: that index is partitioned the same way, each partition
// with a store of its own.
void create_key_indexes(const TableDef& d, int32_t table_id, int copies, bool nologging, bool global_temp,
                        PartiProp* iot_parti, const std::vector<DdlColumn>& cols) {
  for (const KeyInfo& k : d.keys) {
    // r.keys points into this string, so it must stay alive until reg_index_info has written the
    // row.
    std::string keys = quoted_list(k.cols);
    IndexReg r;
    r.db = d.db;
    r.table_id = table_id;
    r.index_id = alloc_oid(d.db);
    r.name = k.index_name;
    r.index_type = IDX_BTREE;
    bool parted = iot_parti != nullptr;  // the one key of an index-organised table
    // A global temporary table's index gets no store here, and a partitioned key index gets its
    // stores from process_partition below. In both cases the index row carries 0.
    r.gsto_no = global_temp || parted ? 0 : new_table_store(d.db, table_id, copies, kStoreKindRows);
    r.field_num = static_cast<int32_t>(k.cols.size());
    r.keys = keys.c_str();
    r.copy_num = copies;
    r.is_primary = k.primary;
    r.is_unique = k.cons != nullptr;  // a plain key index has no constraint
    r.nologging = nologging;
    if (parted) {
      r.parti_type = iot_parti->kind;
      r.parti_num = iot_parti->count;
      r.parti_key = form_parti_key_str(iot_parti->keys);
    }
    reg_index_info(r);
    // The index id as last argument makes these the partitions of the index. It runs after the
    // index's own row has been registered.
    if (parted) process_partition(d.db, table_id, iot_parti, nullptr, cols, copies, 0, r.index_id);
  }
}

// A local temporary table: columns, stores, key indexes and checks in
// memory, on the session's list; nothing in the catalog.
void create_local_temp(const TableDef& d, int32_t schema, int32_t owner) {
  // Foreign keys are refused before the descriptor exists, so there is nothing to undo.
  if (!d.fkeys.empty()) qv_raise(ERR_ERROR, err::TEMP_TAB_CONS);
  Table* t = new_local_temp_table(d.db, schema, owner, d.name, d.st->on_commit_delete != 0,
                                  static_cast<int>(d.cols.size()));
  try {
    auto* fields = const_cast<Field*>(t->fields);
    for (size_t j = 0; j < d.cols.size(); j++) {
      const ColInfo& c = d.cols[j];
      Field& f = fields[j];
      bool identity = c.def->is_identity != 0;
      // Names, stored types, default values and sequences are made in the table's own memory,
      // since the table outlives the statement whose tree they come from.
      f.name = mc_strdup(t->mem, c.def->name);
      // A stored type's descriptor lives with the table.
      f.type = is_stored_type(c.type.type) && g_type_finders.stored
                   ? g_type_finders.stored(d.db, column_type_name(c.type.type), t->mem)
                   : c.type.type;
      if (!f.type) qv_raise(ERR_ERROR, err::TYPE_NO_EXIST, c.type.type->name);
      f.type_name = mc_strdup(t->mem, column_type_name(c.type.type));
      f.SCALE = c.type.len;
      f.VARYING = c.varying;
      // A varying column has no preset length and gets 0; create_external_table applies the same
      // rule.
      f.fixed_len = f.VARYING ? 0 : get_preset_dlen(f.type, f.SCALE);
      f.is_lob = f.type->lob_flag;
      f.IS_SERIAL = identity;
      f.NOT_NULL = c.not_null || identity;
      f.ts_kind = ts_letter(c.def->type_name);
      if (identity) {
        auto* spec = reinterpret_cast<const IdentitySpec*>(c.def->identity);
        int64_t start = identity_number(spec ? spec->start : nullptr, 1);
        int64_t step = identity_number(spec ? spec->increment : nullptr, 1);
        // An increment of 0 is replaced by 1, so the sequence moves on with each value.
        f.serial = create_temp_sequence(t->mem, start, step ? step : 1);
      }
      if (c.dflt && g_table_load_hooks.parse_default_val) {
        check_default_val(c.dflt, f.type, f.SCALE);
        char* text = strof(c.dflt);
        f.def_val = g_table_load_hooks.parse_default_val(t->mem, text, f.type, f.SCALE);
        mc_free(text);
      }
    }
  } catch (const QVEx&) {
    // The table is not on the session's list yet, so it is discarded directly. After
    // publish_local_temp_table the second handler has to use close_table instead, which is why
    // there are two try blocks.
    discard_local_temp_table(t);
    throw;
  }
  publish_local_temp_table(t);
  // From here the table is the session's: a failure closes it again.
  try {
    for (const KeyInfo& k : d.keys) {
      std::string keys = quoted_list(k.cols);
      Index* x = add_temp_index(t, static_cast<int32_t>(alloc_temp_oid(d.db)), k.index_name, IDX_BTREE, keys.c_str(),
                                static_cast<int32_t>(k.cols.size()), true, k.primary);
      // k.cons can be read without a test: the one kind of key without a constraint comes from
      // index-organised tables, and create_table refuses those for temporary tables.
      if (Constraint* c = make_check_ukey(k.cons->name, x)) t->constraints = cata_lappend(t->constraints, c);
    }
    for (ConstraintDef* c : d.cons) {
      // d.cons also holds the PRIMARY KEY and UNIQUE constraints, which the loop above has already
      // handled through their indexes.
      if (c->kind != CONSTR_CHECK) continue;
      Constraint* v = make_check_val(t, c->cooked_text);
      if (!v) qv_raise(ERR_ERROR, err::CHECK_EXPR_ERR, c->cooked_text ? c->cooked_text : "");
      t->constraints = cata_lappend(t->constraints, v);
    }
    compute_field_repeat(t);
  } catch (const QVEx&) {
    close_table(t, 0);
    throw;
  }
}

// ---- External tables.

// The system's own folders: an external table never reads or writes there.
bool in_system_folder(const char* db_path, const char* os_path) {
  // A folder matches only as a whole component: after the prefix must come a separator or the end,
  // so "/sys" covers "/SYS/x" but not "/system". The comparison ignores case.
  auto under = [](const char* path, const char* dir) {
    size_t n = strlen(dir);
    return strncasecmp(path, dir, n) == 0 && (path[n] == '/' || path[n] == '\\' || path[n] == 0);
  };
  // The mapped path is translated back and tested too, so a system folder is also recognised when
  // the given path reaches it under another name.
  char* back = os_path_to_db_path(os_path);
  bool sys = false;
  for (int i = 0; i < kStdDirNum && !sys; i++)
    sys = under(db_path, kStdDirs[i].db_path) || (back && under(back, kStdDirs[i].db_path));
  if (back) mc_free(back);
  return sys;
}

// The logical path of a file clause: "<dir>/<name>" with a default
// directory (its trailing blanks, "/" and "\" cut), else the name. It must
// map inside a mount-map folder other than the system's (no "." or ".."
// component, no symbolic link leading out), else 816. os, when given,
// receives the mapped path in curr_mem().
std::string external_path(const char* dir, const char* name, char** os) {
  std::string path = name ? name : "";
  if (dir && *dir) {
    std::string d = dir;
    while (!d.empty() && (d.back() == ' ' || d.back() == '/' || d.back() == '\\')) d.pop_back();
    // A default directory of "/data/ " and the name "x.csv" give "/data/x.csv". The directory is
    // put before any name, even one that starts with a slash.
    path = d + "/" + path;
  }
  char* mapped = path.empty() || path[0] != '/' ? nullptr : mount_db_to_os_path(path.c_str());
  if (!mapped || in_system_folder(path.c_str(), mapped)) {
    if (mapped) mc_free(mapped);
    qv_raise(ERR_ERROR, err::FILE_PATH_ERR, path.c_str());
  }
  // Ownership of the mapped path passes to the caller, who releases it with mc_free; without an os
  // argument it is released here.
  if (os) *os = mapped;
  else mc_free(mapped);
  return path;
}

// 1 a regular file, 0 missing, -1 something else (a link, a folder, ...).
int file_state(const char* os) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link yields -1 even when it points to a regular
  // file. Only ENOENT counts as missing; a failure such as a denied folder is -1 too.
  if (lstat(os, &st) != 0) return errno == ENOENT ? 0 : -1;
  return S_ISREG(st.st_mode) ? 1 : -1;
}

// A descriptor on the node's list, no catalog rows: the file's layout,
// path and delimiters and one column per column definition.
void create_external_table(TableDef& d, PhysicalProps* phys, int32_t schema, int32_t owner) {
  auto* st = d.st;
  // An identity column is refused here as well, because the element pass gave it a UNIQUE
  // constraint. NOT NULL and DEFAULT clauses are not kept in d.cons and do not trigger this.
  if (!d.cons.empty() || !d.fkeys.empty()) qv_raise(ERR_ERROR, err::EXT_TAB_CONSTRAINT);
  if (st->partitioning || st->subpartitioning) qv_raise(ERR_ERROR, err::EXT_TAB_PARTITION);
  // Reading a file of the server's host is a right of the administrators
  // until directory objects carry rights of their own.
  Thd* thd = curr_thd();
  if (!sys_check_auth(d.db, thd->user_id, 0, 0, 0, DB_OBJ_TYPE, AUTH_CREATE)) qv_raise(ERR_ERROR, err::NO_AUTH);
  bool row_file = phys->file_type && strcasecmp(phys->file_type, "ROW") == 0;
  char* os = nullptr;
  std::string location = external_path(phys->default_dir, phys->location, &os);
  int state = file_state(os);
  mc_free(os);
  // A ROW file may be missing or a regular file, so states 0 and 1 pass. A text file has to exist
  // already, so only 1 passes.
  if (row_file ? state < 0 : state != 1) {
    if (row_file) qv_raise(ERR_ERROR, err::FILE_PATH_ERR, location.c_str());
    qv_raise(ERR_ERROR, err::EXT_FILE_NO_EXIST, location.c_str());
  }
  std::string extra[3];
  const char* given[3] = {phys->bad_file, phys->discard_file, phys->log_file};
  for (int i = 0; i < 3; i++) {
    if (!given[i]) continue;
    extra[i] = external_path(phys->default_dir, given[i], &os);
    state = file_state(os);
    mc_free(os);
    // The bad, discard and log files must not exist yet, so that no existing file is taken over.
    // This is checked for ROW files as well, although only the text layout records these paths.
    if (state != 0) qv_raise(ERR_ERROR, err::FILE_EXIST, extra[i].c_str());
  }

  ExtTableDef def;
  def.db = d.db;
  def.schema = schema;
  def.owner = owner;
  def.cset = thd->cset ? thd->cset->registry_id : qv_charset_utf8_general_ci->registry_id;
  def.name = d.name;
  def.path = location;
  for (const ColInfo& c : d.cols)
    def.cols.push_back({c.def->name, c.type.type->type_id, c.varying, c.not_null, c.type.len,
                        c.varying ? 0 : get_preset_dlen(c.type.type, c.type.len)});
  if (row_file) {
    def.layout = FILE_LAYOUT_HEAP;
  } else {
    def.layout = FILE_LAYOUT_TEXT;
    def.rec_delim = phys->record_delimiter && *phys->record_delimiter ? phys->record_delimiter : "\n";
    // Only the first byte of the field terminator is used, so "||" separates at a single "|".
    // Without one the fields are separated by a blank, and records without a delimiter end at a
    // newline.
    def.field_delim = phys->field_terminator && *phys->field_terminator ? phys->field_terminator[0] : ' ';
    if (given[0]) def.bad_file = extra[0];
    if (given[1]) def.discard_file = extra[1];
    if (given[2]) def.log_file = extra[2];
  }
  FileTable* t = new_external_table(def);
  add_session_table(t);
}

Table* open_by_name(int32_t db, const char* name, int mode) {
  return open_table(db, name, static_cast<LockT>(mode), -1);
}

// Checks come first and writes later: name and rights, elements, keys, partitioning and store
// options, then ids, stores and catalog rows. External and local temporary tables branch off
// before the catalog part. It changes the session's schema, so callers hold a SessionIds, and for
// the catalog path they run it inside a DDL frame whose rollback removes the rows.
void create_table(CreateTabStmt* st) {
  Thd* thd = curr_thd();
  TableDef d{};
  d.st = st;
  d.db = thd->db_id;
  if (st->temp_kind == 2 && !g_support_global_tab) qv_raise(ERR_ERROR, err::GLOBAL_TEMP_OFF, st->name);
  bool local_temp = st->temp_kind == 1;
  std::string schema_name, table_name;
  split_name(st->name, schema_name, table_name);
  d.name = mc_strdup(curr_mem(), table_name.c_str());
  int32_t schema = thd->schema_id;
  if (!schema_name.empty()) {
    schema = get_schema_id(d.db, schema_name.c_str());
    if (schema == 0) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, schema_name.c_str());
  }
  // Set for the rest of the statement, since check_foreign_key compares qualified references with
  // it. The caller's SessionIds puts the old value back.
  thd->schema_id = schema;
  if (!local_temp) audit_step(AUDIT_TABLE, schema, 0, st->name, OBJ_TABLE, AUTH_CREATE);
  if (!sys_check_auth(d.db, thd->user_id, 0, schema, 0, OBJ_TABLE, AUTH_CREATE)) qv_raise(ERR_ERROR, err::NO_AUTH);
  if (!st->elements) qv_raise(ERR_ERROR, err::NO_FIELDS);
  // Taken before the schema and name checks, so that two statements needing this lock cannot both
  // find the same name free. A local temporary table writes nothing to the catalog and skips it.
  if (!local_temp) glock(ddl_db_lock_id(d.db), LOCK_X, -1);
  // A schema id without a schema row can be that of a user who has not created anything yet: the
  // schema is then made on first use, named as in the statement or else after the user with that
  // id.
  if (!schema_exists(d.db, schema)) {
    char* owner_name = get_user_name(d.db, schema);
    const char* sname = !schema_name.empty() ? schema_name.c_str() : owner_name;
    if (!sname) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, "");
    create_schema(d.db, sname, schema, true, false, nullptr);
  }
  int32_t owner = thd->user_id == schema ? thd->user_id : get_schema_owner(d.db, schema);
  if (Table* tmp = get_temp_table(st->name); tmp && tmp->schema_id == schema)
    qv_raise(ERR_ERROR, err::TAB_EXIST, d.name);
  ObjInfo same = get_obj_info(d.db, schema, d.name);
  if (same.obj_type) qv_raise(ERR_ERROR, err::OBJ_SAME_NAME, obj_type_name(same.obj_type), d.name);
  // Names of system objects, looked up in database 1 and schema 1, are reserved in other databases
  // and schemas too.
  ObjInfo sys = get_obj_info(1, 1, d.name);
  if (sys.obj_type && sys.is_sys) qv_raise(ERR_ERROR, err::OBJ_SAME_NAME, obj_type_name(sys.obj_type), d.name);

  process_table_elements(d);
  PhysicalProps* phys = reinterpret_cast<PhysicalProps*>(st->physical_props);
  if (st->temp_kind != 0 && phys && phys->index_organized) qv_raise(ERR_ERROR, err::TEMP_TAB_IOT);
  // Branches off after the element pass, which supplies the resolved columns, but before the key
  // steps, as an external table takes no constraints.
  if (phys && phys->external) return create_external_table(d, phys, schema, owner);
  bool iot = phys && phys->index_organized;
  // The order matters. dedup_keys must drop a UNIQUE equal to the primary key before
  // check_constraints would report it as a duplicate, and make_index_list must settle the keys
  // before self-referencing foreign keys are looked up among them. check_iot_keys comes last
  // because it may add a key that has no constraint.
  dedup_keys(d);
  make_index_list(d);
  check_constraints(d);
  if (iot) check_iot_keys(d, phys);

  auto* parti = reinterpret_cast<PartiProp*>(st->partitioning);
  auto* sub = reinterpret_cast<PartiProp*>(st->subpartitioning);
  if (st->temp_kind != 0 && (parti || sub)) qv_raise(ERR_ERROR, err::TEMP_TAB_PARTI);
  // An index-organised table is partitioned through its key index: by a
  // prefix of the key, without subpartitions.
  if (iot && sub) qv_raise(ERR_ERROR, err::NO_SUBPARTI_ALLOWED);
  std::vector<DdlColumn> cols;
  for (const ColInfo& c : d.cols) cols.push_back(DdlColumn{c.def->name, c.type.type, c.type.len});
  if (parti) {
    check_parti_keys(cols, parti);
    if (sub && parti->kind == PARTI_HASH) qv_raise(ERR_ERROR, err::NO_SUBPARTI_ALLOWED);
    if (sub) check_parti_keys(cols, sub);
    if (parti->interval) {
      // One DATE or DATETIME key; hours step only a DATETIME.
      const DdlColumn* key = nullptr;
      if (parti->kind == PARTI_RANGE && length(parti->keys) == 1)
        for (const DdlColumn& c : cols)
          if (cata_name_eq(c.name, static_cast<const char*>(lfirst(parti->keys)))) key = &c;
      int32_t key_type = key && key->type ? key->type->type_id : 0;
      if (key_type != TYPE_DATE && key_type != TYPE_DATETIME) qv_raise(ERR_ERROR, err::INTERVAL_KEY);
      constexpr uint32_t kUnitHour = 4;
      // The interval is packed: the unit in the top 8 bits and the span in the lower 24.
      // 0x04000006 is unit 4, hours, with a span of 6, which is refused for a DATE key and
      // accepted for a DATETIME one.
      if (key_type == TYPE_DATE && static_cast<uint32_t>(parti->interval) >> 24 == kUnitHour)
        qv_raise(ERR_ERROR, err::DATE_HOUR_INTERVAL);
      if (sub) qv_raise(ERR_ERROR, err::INTERVAL_SUBPARTI);
    }
  } else if (sub) {
    qv_raise(ERR_ERROR, err::NO_SUBPARTI_ALLOWED);
  }
  if (iot && parti) check_iot_parti_keys(d, parti);

  auto* store = reinterpret_cast<StoreProps*>(st->store_props);
  // A store option of 0 counts as not given and takes the configured default. The range check on
  // the copies comes after that, so it covers the default as well.
  int copies = store && store->copy_num ? store->copy_num : g_default_copy_num;
  int pctfree = store && store->pctfree ? store->pctfree : g_block_pctfree;
  int hotspot = store && store->hotspot ? (store->hotspot > g_max_hotspot_num ? g_max_hotspot_num : store->hotspot) : 1;
  if (copies < 1 || copies > 3) qv_raise(ERR_ERROR, err::COPY_NUM_ERR);
  if (local_temp) return create_local_temp(d, schema, owner);
  bool global_temp = st->temp_kind == 2;
  int32_t id = alloc_oid(d.db);
  glock(obj_lock_id(d.db, id), LOCK_X, -1);
  TableReg reg;
  reg.db = d.db;
  reg.owner = owner;
  reg.schema = schema;
  reg.id = id;
  reg.name = d.name;
  reg.field_num = static_cast<int32_t>(d.cols.size());
  reg.copy_num = copies;
  reg.pctfree = pctfree;
  reg.hotspot_num = hotspot;
  reg.is_sys = thd->user_id < 0;
  if (parti) {
    reg.parti_type = parti->kind;
    reg.parti_num = parti->count;
    reg.parti_key = form_parti_key_str(parti->keys);
    if (parti->interval) {
      // The partitions of the definition anchor the ones rows add later.
      reg.auto_parti_type = static_cast<int32_t>(static_cast<uint32_t>(parti->interval) >> 24);
      reg.auto_parti_span = parti->interval & 0xFFFFFF;
      // Partitions are numbered from 0, so this is the number of the last one the statement
      // defines: 3 for four partitions.
      reg.auto_parti_no = parti->count - 1;
    }
    if (sub) {
      reg.subparti_type = sub->kind;
      reg.subparti_num = sub->count;
      reg.subparti_key = form_parti_key_str(sub->keys);
    }
  } else if (!global_temp && !iot) {
    // Reached only by an ordinary unpartitioned table. A partitioned one gets its stores from
    // process_partition.
    reg.gsto_no = new_table_store(d.db, id, copies, kStoreKindRows);
  }
  // The rows of an index-organised table live in its key index's stores.
  if (iot) reg.table_type = 1;
  if (global_temp) {
    // The stores are each session's instance's own.
    reg.temp_type = 2;
    reg.on_commit_del = st->on_commit_delete != 0;
    reg.copy_num = 1;
  }
  reg_table(reg);
  register_columns(d, schema, id);
  reg_udt_depends(d.db, owner, id, column_types(d));
  // Without an index id these are the partitions of the table itself. For an index-organised table
  // create_key_indexes makes them on the key index instead.
  if (parti && !iot) process_partition(d.db, id, parti, sub, cols, copies, 0);
  if (!global_temp) process_lob(d, id, copies, parti ? parti->count : 1, sub ? sub->count : 1);
  create_key_indexes(d, id, copies, store && (store->flags & STORE_NOLOGGING), global_temp, iot ? parti : nullptr,
                     cols);
  for (FkConstraint* fk : d.fkeys) reg_fkconstraint(d.db, owner, schema, id, fk, open_by_name);
  for (ConstraintDef* c : d.cons)
    if (c->kind == CONSTR_CHECK) reg_constraint(d.db, id, c->name, 'C', c->cooked_text);
  // The plain key index of an index-organised table has no constraint and so gets no row here.
  for (const KeyInfo& k : d.keys)
    if (k.cons) reg_constraint(d.db, id, k.cons->name, k.primary ? 'P' : 'U', quoted_list(k.cols).c_str());
  // A foreign key referencing the new table itself opened it before any
  // constraint row was written: that descriptor would serve later statements
  // without its checks and keys, so it goes and the open below reads them.
  if (auto* early = static_cast<Table*>(cache_get_obj(d.db, id)); early && early->obj_type == OBJ_TABLE)
    close_table(early, 0);

  // Opening compiles the checks against the table as stored: a check that
  // does not compile fails the statement here.
  std::string qualified = std::to_string(schema);
  char* sname = get_schema_name(d.db, schema);
  std::string full = std::string(sname ? sname : "") + "." + d.name;
  // Cleared so that the tests after open_table see only what this open recorded. The open can
  // report a check that does not compile through err_no while still returning a descriptor.
  thd->err_level = 0;
  thd->err_no = 0;
  Table* t = open_table(d.db, full.c_str(), LOCK_X, -1);
  if (thd->err_no == err::CHECK_EXPR_ERR) {
    // The rollback takes the rows and stores: the descriptor goes with them,
    // or the name would keep serving a table that is not there.
    if (t) close_table(t, 0);
    qv_raise(ERR_ERROR, err::CHECK_EXPR_ERR, "");
  }
  if (!t) {
    // An error the open left in the session is raised in preference to the general
    // CREATE_TAB_FAIL.
    if (thd->err_level >= ERR_ERROR) qv_raise0();
    qv_raise(ERR_ERROR, err::CREATE_TAB_FAIL, d.name);
  }
  ddl_capture(MODI_DDL_CREATE, schema, OBJ_TABLE, id, t);
  if (global_temp && !t->on_commit_del) close_table(t, 0);
  if (thd->err_level >= 2) {
    thd->err_level = 0;
    thd->err_no = 0;
  }
}

}  // namespace

// Builds the tree a parsed CREATE TABLE would give, so a table defined in code takes the same path
// through create_table. Strings are copied into curr_mem(), so the caller's array need not outlive
// the call. The columns carry no constraints, and an unknown type id raises an error showing the
// number.
Node* make_create_table_stmt(const char* name, int32_t temp_kind, const NewColumn* cols, int n) {
  MemCtx* m = curr_mem();
  auto* st = static_cast<CreateTabStmt*>(mc_alloc0(m, sizeof(CreateTabStmt)));
  st->h.tag = T_CreateTabStmt;
  st->name = mc_strdup(m, name);
  st->temp_kind = temp_kind;
  for (int i = 0; i < n; i++) {
    const TType* type = sys_type_by_id(cols[i].type_id);
    if (!type) qv_raise(ERR_ERROR, err::TYPE_NO_EXIST, std::to_string(cols[i].type_id).c_str());
    auto* t = static_cast<Typenam*>(mc_alloc0(m, sizeof(Typenam)));
    t->h.tag = T_Typenam;
    t->kind = cols[i].type_id == TYPE_REFCUR ? TYPE_REF_CURSOR : TYPE_SCALAR;
    t->name = mc_strdup(m, type->name);
    t->typmod = cols[i].typmod;
    t->varying = cols[i].varying ? 1 : 0;
    auto* c = static_cast<ColumnDef*>(mc_alloc0(m, sizeof(ColumnDef)));
    c->h.tag = T_ColumnDef;
    c->name = mc_strdup(m, cols[i].name);
    c->type_name = t;
    st->elements = lappend(st->elements, c);
  }
  return reinterpret_cast<Node*>(st);
}

void create_system_table(int32_t schema, const char* name, const NewColumn* cols, int n) {
  SessionIds saved;
  Thd* thd = curr_thd();
  // The negative user id is what makes create_table register the table with is_sys set. No DDL
  // frame is opened here, so the caller must already be in one.
  thd->user_id = -1;
  thd->schema_id = schema;
  create_table(reinterpret_cast<CreateTabStmt*>(make_create_table_stmt(name, 0, cols, n)));
}

void ddl_create_table(Node* node) {
  auto* st = reinterpret_cast<CreateTabStmt*>(node);
  // Declared outside run_ddl, so the session's ids are restored only after the frame has ended,
  // whether by success or by an exception.
  SessionIds saved;
  run_ddl([&] { create_table(st); });
}

void create_table_in_frame(Node* node) {
  // For callers that already run inside a DDL frame: the ids are still saved and restored, but
  // ending or rolling back the frame is left to them.
  SessionIds saved;
  create_table(reinterpret_cast<CreateTabStmt*>(node));
}
