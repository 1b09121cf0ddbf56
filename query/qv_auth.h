// The rights a statement needs: collected from the analysed statement as an
// AuthChk tree (types/auth_check.h), and checked at once for the session's
// user before a statement is planned.
//
// Every right is an operand of an "all of" node. A database-wide right and
// the same right on the object are alternatives; a column right stands in
// for the right on its table or view. Reads follow one rule for every
// statement: each table or view read needs the read right on every column
// read from it (or on the object when no column is), through joins and FROM
// subqueries, which cannot hide a column by wrapping it in an expression;
// views below id 100 need nothing. UPDATE needs the UPDATE right on each
// assigned column, DELETE the DELETE right on its table, INSERT the INSERT
// right on its table, and UPDATE and DELETE also read what their WHERE, SET
// values, FROM relations and RETURNING read.
#pragma once

#include <vector>

#include "catalog/cata_audit.h"

struct AuthChk;
struct MemCtx;
struct Query;

// The tree of the statement, null when it needs nothing. With `stored`, a
// table or view of another database than the session's raises 990 (unless
// visible from every database).
AuthChk* collect_access_auth(MemCtx* ctx, Query* query, bool stored = true);
// Raises 168 when the thread's user lacks a right the statement needs.
// With `audit`, the audited uses of the statement are registered first (a
// refused statement is recorded as a failed attempt); `uses`, when given,
// receives them all for a plan to keep.
void check_access_auth(Query* query, std::vector<AuditUse>* uses = nullptr, bool audit = true);
