// The system type table, the built-in descriptor allocator and the writer
// shared by the comparison operators of every type.
#include "types/ttype.h"

#include "server/mem.h"

// Holds the process-wide type descriptors and the code that works on any type through its compare
// function. Descriptors are built here and looked up by id; operator results are written from two
// or three argument cells. The descriptor table and the list of comparison forms are plain globals
// without locks, so both must be filled before sessions start reading them.
TType* sys_dtypes[SYS_DTYPE_SLOTS];
TType *SysTypeBool, *SysTypeI1, *SysTypeI2, *SysTypeI4, *SysTypeI8, *SysTypeR4, *SysTypeR8,
    *SysTypeNum, *SysTypeChar, *SysTypeClob, *SysTypeBin, *SysTypeBlob, *SysTypeDate,
    *SysTypeTime, *SysTypeTz, *SysTypeDt, *SysTypeDtz, *SysTypeY, *SysTypeMon, *SysTypeD,
    *SysTypeH, *SysTypeMi, *SysTypeS, *SysTypeY2M, *SysTypeD2H, *SysTypeD2M, *SysTypeD2S,
    *SysTypeH2M, *SysTypeH2S, *SysTypeM2S, *SysTypeRowver, *SysTypeNull, *SysTypeGUID,
    *SysTypeRowID, *SysTypeRefCur;

TType* make_builtin_type(TypeID id, const char* name, int32_t fixed_len, CmpFn compare,
                         OutputFn output) {
  auto* t = static_cast<TType*>(mc_alloc0(cata_mem, sizeof(TType)));
  // Only the pointer is kept, so the name must live as long as the descriptor; a string literal
  // does.
  t->name = name;
  t->type_id = id;
  t->fixed_len = fixed_len;
  t->compare = compare;
  t->output = output;
  switch (id) {
    case TYPE_POLYLINE:
    case TYPE_POLYGON:
      t->base_type_id = TYPE_GEOMETRY;
      t->lob_flag = 1;
      break;
    case TYPE_BLOB:
    case TYPE_CLOB:
    case TYPE_GEOMETRY:
      t->lob_flag = 1;
      break;
    case TYPE_REFCUR:
      // Replaces the zero tag that the other ids keep from the zero-filled block.
      t->node_tag = 15;
      break;
    default:
      break;
  }
  return t;
}

TType* sys_type_by_id(int32_t id) {
  // Tested before the range check, because this id, 1008, lies far beyond the 48 slots and would
  // come back as null.
  if (id == TYPE_REFCUR) return SysTypeRefCur;
  if (id <= 0 || id >= SYS_DTYPE_SLOTS) return nullptr;
  return sys_dtypes[id];
}

const TType* value_keyed_type(int32_t id) {
  const TType* t = sys_type_by_id(id);
  return t && t->hash && t->compare ? t : nullptr;
}

void cmp_op_result(const QVVar* args, QVVar* result, CmpFn compare, CmpKind kind) {
  const QVVar* l = var_deref(&args[0]);
  const QVVar* r = var_deref(&args[1]);
  // Compare functions sort an absent value after every present one, so without this test 5 < NULL
  // would come out true instead of unknown.
  if (!var_present(l) || !var_present(r)) {
    var_set_unknown(result);
    return;
  }
  int c = compare(var_bytes(l), static_cast<int>(var_len(l)), var_bytes(r),
                  static_cast<int>(var_len(r)));
  var_set_bool(result, cmp_kind_holds(kind, c));
}

namespace {
// Room for the comparison and range routines of the types that register
// theirs; one past it is not registered and is evaluated through its cells.
constexpr int kCmpFormMax = 64;
CmpForm cmp_forms[kCmpFormMax];
int cmp_form_num = 0;
}  // namespace

void register_cmp_forms(const CmpForm* forms, int n) {
  // The lookup runs for each entry, so a duplicate within one batch is skipped too. Once 64 forms
  // are held, further ones are dropped without an error, and cmp_form_of answers null for them.
  for (int i = 0; i < n; i++)
    if (!cmp_form_of(forms[i].fn) && cmp_form_num < kCmpFormMax) cmp_forms[cmp_form_num++] = forms[i];
}

const CmpForm* cmp_form_of(OpFn fn) {
  for (int i = 0; i < cmp_form_num; i++)
    if (cmp_forms[i].fn == fn) return &cmp_forms[i];
  return nullptr;
}

void between_op(const QVVar* args, QVVar* result, CmpFn compare, bool low_incl, bool high_incl) {
  const QVVar* v = var_deref(&args[0]);
  const QVVar* lo = var_deref(&args[1]);
  const QVVar* hi = var_deref(&args[2]);
  // All three cells are tested first, so value 3 with low 5 and an absent high gives unknown,
  // although the lower test alone would fail.
  if (!var_present(v) || !var_present(lo) || !var_present(hi)) {
    var_set_unknown(result);
    return;
  }
  int vlen = static_cast<int>(var_len(v));
  int c = compare(var_bytes(v), vlen, var_bytes(lo), static_cast<int>(var_len(lo)));
  bool ok = low_incl ? c >= 0 : c > 0;
  if (ok) {
    c = compare(var_bytes(v), vlen, var_bytes(hi), static_cast<int>(var_len(hi)));
    ok = high_incl ? c <= 0 : c < 0;
  }
  var_set_bool(result, ok);
}
