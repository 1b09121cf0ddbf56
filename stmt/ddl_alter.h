// The executors ALTER TABLE hands its sub-actions to (stmt/ddl_alter_tab.cpp,
// stmt/ddl_alter_cols.cpp). Each runs inside the statement's transaction,
// with the table's schema current, and raises its numbered error.
#pragma once

#include <cstdint>
#include <string>

struct AlterTableStmt;
struct Table;

// ADD, ALTER and DROP of columns and ADD of table constraints: 1 when the
// table's rows were rewritten, 0 when only the catalog changed.
int32_t ddl_modify_fields(AlterTableStmt* st);
// ADD, DROP and TRUNCATE PARTITION of the statement's table (its lock held
// in X), waiting at most wait ms for locks the change takes again: 394, 395,
// 393 and 462 for a partition that cannot be added; 399 for an unknown
// partition or an unpartitioned table, 245 for a drop from a HASH table,
// 1158 for the only partition, 1201 for a fixed partition of an interval
// table; 403 for a temporary table.
void ddl_parti_change(AlterTableStmt* st, int wait);
// The partitions an interval-partitioned table gains for a row (record or
// row image, exactly one non-null) past its last bound, committed on their
// own and added to the shared descriptor; the row's partition, -1 when none
// can hold it (a NULL or past the year 9999, more than 4096 partitions for
// one row or 65535 in all). Exchanges the caller's S lock of kind 12 on the
// table for X and back. Storage's extend route of table routing.
struct Record;
struct Row;
int extend_interval_partitions(Table* t, Record* rec, Row* row);
// ENABLE / DISABLE CONSTRAINT names.
void ddl_enable_constraints(AlterTableStmt* st);
// DROP CONSTRAINT names [KEEP INDEX] [CASCADE].
void ddl_drop_constraints(AlterTableStmt* st);

// The storage of a new B-tree index of t registered through r (r's keys and
// field count set): for a partitioned table local, one store per partition
// slot, when `local` (r's partition texts then point into pkey and skey),
// else one store; none for a temporary table, whose instances keep their
// own. Whether a new primary or unique key index of a partitioned table is
// local: when its keys lead with the partition keys.
struct Index;
struct IndexReg;
void place_index_stores(Table* t, bool local, IndexReg& r, std::string& pkey, std::string& skey);
bool key_leads_with_parti_keys(const Table* t, const Index* x);

// An IDENTITY start or increment (absent when n is null): an integer
// literal (a long one comes as numeric text); anything with a fraction or
// out of 64 bits raises 560.
struct Node;
int64_t identity_number(const Node* n, int64_t absent);

// A name as SQL text, quoted where it needs quotes.
std::string sql_quoted(const char* name);
// The table as SQL text: "schema"."table".
std::string table_sql_text(const Table* t);

// Whether col is a key column of one of t's primary or unique indexes.
bool is_key_column(const Table* t, int col);

// Raises the constraint kind's error when a row of t breaks the constraint
// of that SYS_CONSTRAINTS letter and definition: "N" 134, "C" 366, "P" and
// "U" 12 (and 134 for a null primary-key column), "F" 233.
void validate_constraint_rows(Table* t, char letter, const char* name, const char* define);

// Gives table t (opened by the caller, released here) the label column
// `column` numbered col_no (the table's column count) of policy pid:
// SYS_TABLES names the policy, column and hide flag opt, and the table is
// rebuilt into new stores with every row labelled def_text (a BIGINT as
// decimal text). Heap tables only (245 otherwise). A failure leaves the
// statement to roll back, which drops the new stores.
void rebld_tab_data_policy(Table* t, const char* column, int32_t col_no, const char* def_text, int32_t pid,
                           int32_t opt);
