// Row records of the data-change executors.
#include "stmt/dml_record.h"

#include <cstring>

#include "server/mem.h"
#include "server/thd.h"
#include "types/lob.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace dml {

Record* new_record(int n) {
  if (n < 0) n = 0;
  // Zeroing matters because own_copy and keep_value release a destination cell before filling it,
  // so a fresh cell must already hold nothing.
  auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(QVVar) * static_cast<size_t>(n + 2)));
  r->kind = TYPE_RECORD;
  r->count = static_cast<int16_t>(n);
  return r;
}

void release_cells(Record* r) {
  for (int i = 0; i < r->count; i++) var_release(&r->cells[i]);
}

void own_copy(QVVar* dst, const QVVar* src) {
  const QVVar* v = var_deref(src);
  // The value is read after this release, so src must not depend on storage that dst owns.
  var_release(dst);
  if (!var_present(v)) return;
  uint32_t n = var_len(v);
  if (v->len & VAR_OBJECT) {
    PlsObj* c = clone_obj(curr_mem(), static_cast<const PlsObj*>(v->data.ptr));
    if (c) {
      dst->len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | n;
      dst->cap = CAP_OWNED;
      dst->data.ptr = c;
      return;
    }
    // With no clone, the n bytes are copied raw into a zeroed block of at least sizeof(Blob); the
    // recorded length stays n.
    uint32_t size = n > sizeof(Blob) ? n : static_cast<uint32_t>(sizeof(Blob));
    auto* h = static_cast<char*>(mc_alloc0(curr_mem(), size));
    memcpy(h, v->data.ptr, n);
    dst->len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | n;
    dst->data.ptr = h;
    return;
  }
  var_write(dst, var_bytes(v), n);
}

void keep_value(QVVar* dst, QVVar* src) {
  // A reference, or an object without CAP_OWNED, is copied instead, since src has no ownership to
  // hand over.
  if ((src->len & VAR_OBJECT) && !(src->len & VAR_REF) && (src->cap & CAP_OWNED) && var_present(src)) {
    var_release(dst);
    var_move(dst, src);
    *src = QVVar{};
    return;
  }
  own_copy(dst, src);
  var_release(src);
}

}  // namespace dml
