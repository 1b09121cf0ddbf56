// LOB routines: lengths, and the read of a piece of a LOB into a variable.
#include <algorithm>

#include "pl/builtin/bldin.h"
#include "pl/builtin/bldin_args.h"
#include "server/mem.h"
#include "types/lob.h"
#include "types/lob_store.h"

using namespace bldin;

void bldin_clob_getlength(QVVar* args, QVVar* result) { clob_len(arg(args, 0), result); }
void bldin_blob_getlength(QVVar* args, QVVar* result) { lob_length(arg(args, 0), result); }

// TRIM, LTRIM, RTRIM, INSTR and SUBSTR of the LOB package return NULL.
void bldin_clob_nothing(QVVar*, QVVar*) {}

void bldin_blob_read(QVVar* args, QVVar* result) {
  var_set_bool(result, false);
  QVVar* lob = arg(args, 0);
  int64_t amount, offset;
  if (!var_present(lob) || !int_arg(args, 1, &amount) || !int_arg(args, 2, &offset)) return;
  if (!(args[3].len & VAR_REF)) return;
  QVVar* out = arg(args, 3);
  const Blob* h = lob_of(lob);
  if (!h) return;
  uint64_t start = offset > 1 ? static_cast<uint64_t>(offset - 1) : 0;
  // The buffer is sized by what can be read, not by the amount asked.
  uint64_t total = h->len;
  LobCtl ctl{};
  if (lob_kind(h) == LOB_STORED) {
    open_lob(ctl, h->u.lob_id, false);
    total = ctl.length;
  }
  uint64_t want = amount > 0 && start < total ? std::min<uint64_t>(static_cast<uint64_t>(amount), total - start) : 0;
  if (want > VAR_MAX_LEN) want = VAR_MAX_LEN;
  uint32_t got = 0;
  char* tmp = nullptr;
  if (want) {
    tmp = static_cast<char*>(mc_alloc(curr_mem(), want));
    if (lob_kind(h) == LOB_STORED) {
      int r = read_lob(ctl, static_cast<uint32_t>(start), tmp, static_cast<int>(want));
      got = r > 0 ? static_cast<uint32_t>(r) : 0;
    } else if (const char* b = lob_bytes(h)) {
      memcpy(tmp, b + start, want);
      got = static_cast<uint32_t>(want);
    }
  }
  if (got == 0) {
    if (tmp) mc_free(tmp);
    if (out->cap & CAP_OWNED) {
      var_release(out);
    } else {
      out->len &= ~(VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | VAR_LEN_MASK);
      out->data.i8 = 0;
    }
    return;
  }
  if (out->cap & CAP_OWNED) var_release(out);
  out->len &= ~VAR_OBJECT;
  var_write(out, tmp, got);
  mc_free(tmp);
  var_set_bool(result, true);
}
