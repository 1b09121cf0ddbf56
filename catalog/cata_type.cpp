// The type registry over the descriptors the type files build.
#include "catalog/cata_type.h"

#include <cstdio>
#include <cstring>

#include "catalog/cata_cache.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "text/charset.h"
#include "types/binary.h"
#include "types/boolean.h"
#include "types/char_type.h"
#include "types/decimal.h"
#include "types/geometry.h"
#include "types/guid.h"
#include "types/int_types.h"
#include "types/integer.h"
#include "types/interval.h"
#include "types/lob.h"
#include "types/null_type.h"
#include "types/numeric.h"
#include "types/real_types.h"
#include "types/rowid.h"
#include "types/rowversion.h"
#include "types/temporal.h"
#include "types/ttype.h"

// Look-ups supplied from elsewhere. An entry may be unset: get_type and get_domain test each one
// before calling it and otherwise find nothing.
TypeFinders g_type_finders;
DomainScan g_domain_scan;

namespace {

// Sets the named global and the slot at the type's own id together, so both lead to the same
// descriptor.
void put(TType*& global, TType* t) {
  global = t;
  sys_dtypes[t->type_id] = t;
}

}  // namespace

// Fills the registry that get_sys_type and datatype_rows walk, so it has to run before them. The
// five geometry types go straight into their slots and get no global here.
TType* init_dtype_tab() {
  put(SysTypeBool, make_type_bool());
  put(SysTypeI1, make_type_tinyint());
  put(SysTypeI2, make_type_smallint());
  put(SysTypeI4, make_type_integer());
  put(SysTypeI8, make_type_bigint());
  put(SysTypeR4, make_type_float());
  put(SysTypeR8, make_type_double());
  put(SysTypeNum, make_type_numeric());
  put(SysTypeChar, make_type_char());
  put(SysTypeClob, make_type_clob());
  put(SysTypeBin, make_type_binary());
  put(SysTypeBlob, make_type_blob());
  put(SysTypeDate, make_type_date());
  put(SysTypeTime, make_type_time());
  put(SysTypeTz, make_type_timez());
  put(SysTypeDt, make_type_datetime());
  put(SysTypeDtz, make_type_datetimez());
  put(SysTypeY, make_type_tly());
  put(SysTypeMon, make_type_tlmon());
  put(SysTypeD, make_type_tld());
  put(SysTypeH, make_type_tlh());
  put(SysTypeMi, make_type_tlmi());
  put(SysTypeS, make_type_tls());
  put(SysTypeY2M, make_type_tlym());
  put(SysTypeD2H, make_type_tldh());
  put(SysTypeD2M, make_type_tldm());
  put(SysTypeD2S, make_type_tlds());
  put(SysTypeH2M, make_type_tlhm());
  put(SysTypeH2S, make_type_tlhs());
  put(SysTypeM2S, make_type_tlms());
  put(SysTypeRowver, make_type_rowver());
  put(SysTypeNull, make_type_null());
  put(SysTypeGUID, make_type_guid());
  put(SysTypeRowID, make_type_rowid());
  sys_dtypes[TYPE_GEOMETRY] = make_type_geometry();
  sys_dtypes[TYPE_POINT] = make_type_point();
  sys_dtypes[TYPE_BOX] = make_type_box();
  sys_dtypes[TYPE_POLYGON] = make_type_polygon();
  sys_dtypes[TYPE_POLYLINE] = make_type_polyline();
  SysTypeRefCur = make_builtin_type(TYPE_REFCUR, "REFCUR", -1, nullptr, nullptr);
  return SysTypeRefCur;
}

// Slots are searched in id order and empty ones are skipped, so the lowest id wins if two types
// shared a name.
TType* get_sys_type(const char* name) {
  if (!name) return nullptr;
  for (TType* t : sys_dtypes)
    if (t && t->name && cata_name_eq(t->name, name)) return t;
  return nullptr;
}

// Built-in types are tried first, so a user type cannot hide one of the same name. The other
// finders need a session with an open database; user types come before those still being compiled.
TType* get_type(const char* name) {
  if (!name) return nullptr;
  if (TType* t = get_sys_type(name)) return t;
  Thd* thd = curr_thd();
  if (!thd || !thd->dbc) return nullptr;
  if (g_type_finders.udt)
    if (TType* t = g_type_finders.udt(name)) return t;
  if (g_type_finders.compiling) return g_type_finders.compiling(name);
  return nullptr;
}

TType* add_blade_type(TType* type) { return type; }

// A shared descriptor is returned as it is, so the result is not always a fresh copy and must not
// be changed or freed on that assumption. For ids 1 to 46 the struct is copied and the name
// duplicated, while other pointers in it still refer to the original's data.
TType* clone_type(MemCtx* ctx, TType* type) {
  if (!type) return nullptr;
  if (type->shared) return type;
  if (type->type_id > 0 && type->type_id <= 46) {
    auto* t = static_cast<TType*>(mc_alloc(ctx, sizeof(TType)));
    *t = *type;
    t->name = type->name ? mc_strdup(ctx, type->name) : nullptr;
    return t;
  }
  // Composite descriptors are copied by the procedural compiler's and the
  // object-type catalog's own copy routines.
  return type;
}

bool is_stored_type(const TType* t) { return t && t->type_id >= TYPE_UDT_FIRST && t->db_id != 0 && t->name; }

// Up to id 46 the type id alone decides, so length or precision plays no part. Above that, two
// descriptors match if they are the same object or both are stored types with equal database,
// schema and name.
bool is_same_type(const TType* a, const TType* b) {
  if (!a || !b || a->type_id != b->type_id) return false;
  if (a == b || a->type_id <= 46) return true;
  return is_stored_type(a) && is_stored_type(b) && a->db_id == b->db_id && a->schema_id == b->schema_id &&
         cata_name_eq(a->name, b->name);
}

// Turns a declared length into bytes. CHAR counts characters: 20 declared with a 4-byte character
// set gives 80, a length below 1 counts as 1, and without a session character set 4 bytes are
// assumed.
int32_t get_preset_dlen(const TType* type, int32_t declared) {
  if (!type) return 0;
  if (type->type_id == TYPE_CHAR) {
    int32_t n = declared < 1 ? 1 : declared;
    Thd* thd = curr_thd();
    int32_t per = thd && thd->cset ? static_cast<int32_t>(thd->cset->max_bytes) : 4;
    return n * per;
  }
  if (type->type_id == TYPE_NUMERIC) {
    // The precision sits above bit 16: 655362 gives 10. A declared value of -1 shifts to -1, falls
    // outside 0 to 38 and takes the full 17 bytes.
    int32_t p = declared >> 16;
    return p >= 0 && p <= 38 ? prec_byte_num_tab[p] + 1 : 17;
  }
  // A negative fixed_len marks a type without a fixed size, reported as 0.
  return type->fixed_len < 0 ? 0 : type->fixed_len;
}

// A qualified name is a new string in the current context, but in the other cases the descriptor's
// own name comes back, so callers must not free the result blindly.
const char* get_type_full_name(TType* type) {
  if (!type) return nullptr;
  // A stored type (object types describe themselves as records).
  bool stored = type->type_id == 1001 || type->type_id == TYPE_VARRAY || type->type_id == TYPE_NESTED_TABLE ||
                (type->type_id == TYPE_RECORD && type->db_id != 0);
  if (stored) {
    char* schema = cache_get_schema_name(type->db_id, type->schema_id);
    if (schema && type->name) {
      // The 2 extra bytes are the dot and the closing zero: a 3-letter schema and a 5-letter type
      // need 10.
      size_t n = strlen(schema) + strlen(type->name) + 2;
      auto* out = static_cast<char*>(mc_alloc(curr_mem(), n));
      snprintf(out, n, "%s.%s", schema, type->name);
      return out;
    }
  }
  return type->name;
}

// Splits an optional schema off the name: S.D looks for D in S, plain D passes a null schema, and
// a second dot raises an error. An unknown domain gives an empty Domain.
Domain get_domain(int32_t db, const char* name, bool with_values) {
  Domain d{};
  if (!name) return d;
  // The name is split in a copy of its own length: no name overruns a buffer.
  size_t n = strlen(name);
  char* copy = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
  memcpy(copy, name, n + 1);
  const char* schema = nullptr;
  const char* dom = copy;
  if (char* dot = strchr(copy, '.')) {
    *dot = 0;
    schema = copy;
    dom = dot + 1;
    // The copy stays in the current context for the error text.
    if (strchr(dom, '.')) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, schema);
  }
  // A failed look-up may have filled part of d, so it is reset. schema and dom point into the copy
  // and end with the mc_free below.
  if (g_domain_scan.by_name && !g_domain_scan.by_name(db, schema, dom, with_values, d)) d = Domain{};
  mc_free(copy);
  return d;
}

Domain get_domain(int32_t db, int32_t domain_id, bool with_values) {
  Domain d{};
  if (g_domain_scan.by_id && !g_domain_scan.by_id(db, domain_id, with_values, d)) d = Domain{};
  return d;
}

// Returns the number of registered types even when it exceeds max, while writing at most max rows.
// A call with max 0 therefore just counts, and a result above max tells the caller the list was
// cut.
int datatype_rows(DataTypeRow* rows, int max) {
  int n = 0;
  for (int id = 0; id < SYS_DTYPE_SLOTS; ++id) {
    TType* t = sys_dtypes[id];
    if (!t) continue;
    if (n < max) rows[n] = DataTypeRow{t->name, id, id, id <= 46};
    ++n;
  }
  return n;
}
