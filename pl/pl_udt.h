// Stored user-defined types: object types (attributes, a possible
// supertype), VARRAY and nested-table types. Their SYS_TYPES rows, the
// descriptor each node keeps in the catalog cache (built from the row on
// first open: an object type from its stored CREATE TYPE text), type-name
// look-up for declarations (g_type_finders.udt) and DROP TYPE.
#pragma once

#include <atomic>
#include <cstdint>

#include "pl/procedure.h"
#include "storage/heap_table.h"

#include "storage/lock_mode.h"

struct List;
struct Node;
struct PLPackage;
struct TType;

struct StoredUdt : QVDBObj {
  int32_t kind;  // UDT_OBJECT, UDT_VARRAY, UDT_TABLE
  TType* type;   // record or collection descriptor in mem; null when the
                 // row no longer resolves (an element type was dropped)
  char* spec;    // an object type's CREATE TYPE and TYPE BODY texts in mem
  char* body;    // (null when not given)
  PLPackage* methods;  // the member routines, compiled from `body` at the
                       // first member call; freed with the node
  List* member_descs;  // PackMemberDesc*: the routines as SQL calls them,
                       // in the methods' context
  std::atomic<int32_t> users;  // the cache's, each running method's and each
                               // calling unit's; the last release frees it
  UnitLinks links;     // the units its methods call into
};

// References on a cached type: its methods stay while one is held.
void acquire_udt(StoredUdt* u);
void release_udt(StoredUdt* u);

// The member routines of the stored object type `name` of `schema` (0:
// the current one), after its catalog-object lock in `mode`, compiled at
// the first call; null when the name is no object type or it has no body
// that compiles. The package stays valid while the lock is held: the body
// changes only under the X lock.
PLPackage* open_udt_methods(int32_t db, int32_t schema, const char* name, LockT mode);

// CREATE [OR REPLACE] TYPE and TYPE BODY, in the DDL frame.
void ddl_cre_udt_spec(Node* node);
void ddl_cre_udt_body(Node* node);

// Installs the type kind's close and drop, the executors and the type-name
// look-up.
void register_udts();
