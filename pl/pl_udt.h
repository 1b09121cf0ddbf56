// Stored user-defined types: object types (attributes, a possible
// supertype), VARRAY and nested-table types. Their SYS_TYPES rows, the
// descriptor each node keeps in the catalog cache (built from the row on
// first open: an object type from its stored CREATE TYPE text), type-name
// look-up for declarations (g_type_finders.udt) and DROP TYPE.
#pragma once

#include <cstdint>

#include "storage/heap_table.h"

struct Node;
struct TType;

struct StoredUdt : QVDBObj {
  int32_t kind;  // UDT_OBJECT, UDT_VARRAY, UDT_TABLE
  TType* type;   // record or collection descriptor in mem; null when the
                 // row no longer resolves (an element type was dropped)
};

// CREATE [OR REPLACE] TYPE and TYPE BODY, in the DDL frame.
void ddl_cre_udt_spec(Node* node);
void ddl_cre_udt_body(Node* node);

// Installs the type kind's close and drop, the executors and the type-name
// look-up.
void register_udts();
