// Names in SQL expressions: the column reference ExprAttr and its sharing
// inside a block, the resolution of a (schema, qualifier, column) triple
// against the FROM relations of a block and of the blocks around it, the
// fixed order in which a dotted identifier is read (column, select-list
// alias, ROWNUM, hierarchical pseudo columns, the enclosing block), and the
// outer-reference bookkeeping. Names compare under the catalog case rule
// (cata_name_eq). Nodes are made in curr_mem(); errors are raised at level 3.
//
// Interpretations owned by other analysers (procedural variables, statement
// and cursor parameters, built-in and stored routine calls, member access,
// sequences) answer "not found" here until they land.
#pragma once

#include <cstdint>

struct Expr;
struct ExprAttr;
struct Ident;
struct List;
struct Query;
struct Relation;
struct Table;

// Catalog name equality (cata_name_eq); false when either side is null.
bool name_matches(const char* a, const char* b);

// A column of a relation (col >= 0) or one of its pseudo columns (-1 ROWID
// .. -5 ISDEL): type, modifier and name from the relation; marks the
// relation used. Not registered in any block.
ExprAttr* make_expr_attr(const char* name, Relation* r, int32_t col);
// The block's one node for (relation, column), made and registered in
// q->attrs when absent.
Expr* block_attr(Query* q, Relation* r, int32_t col);
// A NEW (row 2) or OLD (row 3) row column of a table; owned by q's owner
// when q is given.
ExprAttr* make_expr_attr(Query* q, Table* t, int32_t col, int32_t row);

// The column `col`, qualified by a relation name or alias (qual may be null)
// and a schema id (0 none), in block q. Returns the block's shared node, or
// null after recording 220 (level 1). Raises 969 for an ambiguous name.
Expr* parse_attr(Query* q, int32_t db, int32_t schema, const char* qual, const char* col);
// The same, then in the enclosing blocks outwards; an outer column is
// recorded in q's outer_refs. Null for a null q.
Expr* pqry_parse_attr(Query* q, int32_t db, int32_t schema, const char* qual, const char* col);
// Among analysed expressions (a select list), the column reference the name
// denotes; null when none. Raises 969 for two equally good candidates.
Expr* find_parsed_attr(List* exprs, int32_t schema, const char* qual, const char* col);
// The analysed expression of a raw identifier in block q, or null when no
// interpretation applies (the caller raises 624 or the recorded error).
Expr* parse_ident(Query* q, Ident* id);
// LEVEL and its siblings, CONNECT_BY_ROOT(x) and SYS_CONNECT_BY_PATH(x, 'c'),
// shared through q's pool; null for other names.
Expr* parse_ltree_psedu(Query* q, Ident* id);
// Raises 969 naming "qual.col", or col alone.
void raise_name_err(const char* qual, const char* col);
// traver_expr callback: adds the block of an outer column reference to the
// outer_refs of the inner block `inner` (a Query*); always goes on.
int8_t pick_above_qry(Expr* e, void* inner, void* unused);

// While alive on this thread, "x.NEXTVAL" or "x.CURRVAL" whose x names no
// sequence raises 7002 naming x: in a column default such a name can only
// be a sequence, one dropped since the default was written.
class SeqNamesOnlyScope {
 public:
  SeqNamesOnlyScope();
  ~SeqNamesOnlyScope();
  SeqNamesOnlyScope(const SeqNamesOnlyScope&) = delete;
  SeqNamesOnlyScope& operator=(const SeqNamesOnlyScope&) = delete;

 private:
  bool saved_;
};

// Refuses with 586 a name that does not fit the 392-byte name buffers
// (terminator counted).
void check_name_len(const char* name);
constexpr int NAME_BUF_LEN = 392;
