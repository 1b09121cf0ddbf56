// The type registry: the built-in type descriptors by id and name, type
// copies and comparison, storage lengths of declared column types, domains,
// and the data type listing. Filled once at start-up (after the type files
// and before the operator, method and aggregate registries); read without
// locks afterwards. Names compare under the catalog case rule.
#pragma once

#include <cstdint>

#include "server/xvector.h"

struct DBC;
struct MemCtx;
struct SRow;
struct TType;

// Builds sys_dtypes and the SysType* globals (the five spatial types by id,
// name and length only); returns the REF CURSOR descriptor.
TType* init_dtype_tab();

// The built-in type of that name, or null (null name: null).
TType* get_sys_type(const char* name);
// Built-in types, then the user-defined types of the current schema and the
// types of the unit being compiled, through g_type_finders; null when none.
TType* get_type(const char* name);

// Look-ups the layers above install: a user-defined type of the thread's
// current database and schema, a type of the unit being compiled.
struct TypeFinders {
  TType* (*udt)(const char* name);
  TType* (*compiling)(const char* name);
  // A stored object, VARRAY or nested-table type of database db by name
  // (schema.name, or a name of the current schema), copied into mem: the
  // type of a table column, kept with the table's descriptor. Null when
  // none.
  TType* (*stored)(int32_t db, const char* name, MemCtx* mem);
};
extern TypeFinders g_type_finders;

TType* add_blade_type(TType* type);
// A copy in ctx of a built-in descriptor (own name copy); shared
// descriptors and kinds not copied here come back as they are.
TType* clone_type(MemCtx* ctx, TType* type);
// Built-in types by id; stored types (object, VARRAY) by database,
// schema and name, whatever copy of their descriptor is given.
bool is_same_type(const TType* a, const TType* b);
// A stored object or collection type: a user-defined descriptor of a
// database.
bool is_stored_type(const TType* t);
// Stored length of a column: CHAR by the thread's character set (4 bytes a
// character without one), NUMERIC by its precision, else the fixed length.
int32_t get_preset_dlen(const TType* type, int32_t declared);
const char* get_type_full_name(TType* type);

// A domain of SYS_DOMAINS; all zero when none was found.
struct Domain {
  int32_t owner_id;
  int32_t schema_id;
  int32_t domain_id;
  char* name;
  char* type_name;
  int32_t preci_scale;
  uint8_t not_null;
  char* def_val;    // with_values only
  char* check_val;  // with_values only
  uint8_t varying;
};

// The domain scan over SYS_DOMAINS, installed with the catalog scan. Until
// then no domain is found. by_name: schema_name null for an unqualified
// name (current schema, then global domains).
struct DomainScan {
  bool (*by_name)(int32_t db, const char* schema_name, const char* name, bool with_values, Domain& out);
  bool (*by_id)(int32_t db, int32_t id, bool with_values, Domain& out);
};
extern DomainScan g_domain_scan;

// "S.D" or "D". A name with a second "." in the domain part raises 279 with
// the schema part.
Domain get_domain(int32_t db, const char* name, bool with_values);
Domain get_domain(int32_t db, int32_t domain_id, bool with_values);

// One entry per occupied slot of sys_dtypes, in id order.
struct DataTypeRow {
  const char* name;
  int32_t type_uid;
  int32_t type_id;
  bool is_sys;
};
// Fills up to max rows; returns the number of rows there are.
int datatype_rows(DataTypeRow* rows, int max);

// The rows of SYS_DATATYPES (NAME, TYPE_UID, TYPE_ID, IS_SYS), one block of
// ctx each, appended to rows.
void sys_datatypes_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// The SHOW DATA_TYPES listing: columns DOMAIN_NAME CHAR(32), TYPE_UID and
// TYPE_ID INTEGER, IS_SYS BOOLEAN, one row per built-in type.
void send_datatype_info(DBC* dbc);
