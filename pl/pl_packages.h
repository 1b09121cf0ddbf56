// Stored packages: their SYS_PACKAGES rows, the compiled package each node
// keeps in the catalog cache (built from the SPEC and BODY texts on first
// open, under the package's catalog-object lock), and each session's
// instance of a package: its variables, set up by "$INIT" at the first use
// and dropped when the session ends or the package is compiled anew.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "pl/procedure.h"
#include "query/qv_parse_func.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"

class CScan;
struct DBC;
struct MemCtx;
struct List;
struct Node;
struct PLPackage;
struct PackRoutine;
struct QVVar;

struct StoredPack;
struct Table;

// A member routine as the analysis sees it (first member: the desc).
struct PackMemberDesc {
  RoutineDesc desc;
  PackRoutine* routine;
  StoredPack* owner;  // null for a member routine of an object type
};

// The descs of the public compiled routines of p, in mem.
List* member_descs(MemCtx* mem, PLPackage* p, StoredPack* owner);

struct StoredPack : QVDBObj {
  PLPackage* pack;             // null when the package head does not compile
  uint8_t has_body;            // BODY is not NULL
  uint8_t body_ok;             // and it compiled
  uint8_t row_invalid;         // its row was invalid when it was loaded
  uint64_t gen;                // distinct per load: instances of another are stale
  std::atomic<uint64_t> ddl_gen;  // g_ddl_commits when it was built, or found no better
  int64_t retired_at;          // out of the cache for a new build (us)
  std::atomic<int32_t> users;  // the cache's reference and each acquire
  List* members;               // PackMemberDesc*, public routines of a compiled body
  UnitLinks links;             // the units its code and plans call into
};

// The package by name ("schema.name" or plain; schema below 1: the current
// one) after its catalog-object lock in `mode`; null when there is none. A
// cached package whose head did not compile is built again once a DDL
// statement has committed since (what it missed may exist now).
StoredPack* open_package(int32_t db, int32_t schema, const char* name, LockT mode);
// The cached package of the id, else loaded and cached; null without a row.
StoredPack* open_package(int32_t db, int32_t id);
StoredPack* acquire_package(StoredPack* p);
// A unit (routine or package) of db this thread has just cached: a package
// build under way keeps its records (the unit may be compiled against
// them), and CREATE PACKAGE BODY closes it again once the new body is in
// place.
void note_unit_cached(int32_t db, int32_t id);
void release_package(StoredPack* p);

// The member routine of a compiled package whose name and parameter count
// fit (public ones first); null when none. *is_private tells a match among
// the private routines only.
PackRoutine* find_pack_member(StoredPack* sp, const char* name, int32_t argc, bool* is_private);

// Cell of package variable `operand` in the session's instance, the
// instance made (and "$INIT" run as the owner) at its first use; null when
// the package is gone or does not compile.
QVVar* package_var(int32_t operand);
// Makes sure the session has an instance of the routine's package.
void enter_package(PLPackage* p);

// The name of a package or type as written: one part in the current
// schema, schema.name, or three parts with the first ignored. Raises 279
// for an empty part, a fourth part or a name over 383 bytes, 280 for a
// schema that does not exist.
struct PlObjName {
  int32_t schema;
  std::string schema_name;
  std::string name;
};
PlObjName split_pl_name(const char* written);

// The catalog-cache head of a stored package or type from its catalog
// row: id, database, kind, schema, owner, system flag and name (column
// `name_col`, copied into the object's own context, made here under
// cata_mem).
void fill_stored_head(QVDBObj* o, int32_t db, int32_t id, int32_t obj_type, CScan* row, const char* name_col);

// Inserts the catalog row of a new package or type, id already allocated
// and X-locked: schema, owner, id and name (in id_col and name_col), the
// language, creation time, system flag and comment; fill sets the kind's
// own columns. The object is then registered under obj_type.
void insert_stored_obj_row(Table* rows, int32_t db, int32_t schema, int32_t owner, int32_t id, int obj_type,
                           const char* id_col, const char* name_col, const char* name, const char* comment,
                           void (*fill)(Record* rec, Table* rows, void* arg), void* arg);

// The catalog side of dropping a stored package or type (its X lock held):
// dependants invalidated, other nodes told, the cached object closed, its
// rows of `rows` (by key_col), rights, audits, dependency rows and object
// row removed.
void drop_stored_obj(int32_t db, int32_t id, int obj_type, Table* rows, const char* key_col,
                     void (*close)(int32_t, int32_t));

// CREATE [OR REPLACE] PACKAGE and PACKAGE BODY, in the DDL frame.
void ddl_cre_pack_spec(Node* node);
void ddl_cre_pack_body(Node* node);

// Installs the package kind's close and drop, the executors, the runtime's
// package-variable hook, the session clean-up and the analysis' member look-up.
void register_packages();
