// The tables a plan touches, kept from being dropped or changed under a plan
// that outlives its statement (a cursor's, a prepared statement's, a
// procedure's cached plan). The walk visits the target tables of an INSERT,
// UPDATE or DELETE and every table scan of the operator tree, through every
// operator with inputs. A session temporary table has no catalog lock: its
// descriptor's reference count (Table::stmt_refs) stands for it.
#pragma once

#include <cstdint>

struct DMLNode;
class Scan;
struct Table;

// The catalog-object lock of a table (kind 2).
uint64_t table_obj_lock_id(int32_t db_id, int32_t table_id);

// Every table the plan reads or writes, each once per occurrence, in walk
// order: target tables first, then the operator tree depth first.
void for_each_plan_table(DMLNode* node, void (*fn)(Table* table, void* arg), void* arg);
void for_each_scan_table(Scan* scan, void (*fn)(Table* table, void* arg), void* arg);

// Counted references of a kept plan on its tables: the first takes the
// table's IX lock (waiting without limit while a DDL statement holds X),
// the last one dropped releases it, unless the transaction held the lock
// before the first reference (its own statements keep it to their end).
// A session temporary table counts in its descriptor instead.
void inc_lock_ref(DMLNode* node);
void dec_lock_ref(DMLNode* node);
void inc_lock_ref(Scan* scan);
void dec_lock_ref(Scan* scan);

// The IX lock, without time limit, of every ordinary table of the plan for
// the current transaction. Errors come from the global lock service (1 when
// killed, 32 for a deadlock victim).
void lock_scan_objs(Scan* scan);
void lock_dml_objs(DMLNode* node);
