// Builds the SYS_ERR_DEFS rows from the constant error table with the bare
// row builder, so the view's rows have the one SRow layout every reader
// knows. Texts borrowed by a row's cells live until that row is built.
#include "storage/err_defs_view.h"

#include <cstring>

#include "server/error.h"
#include "server/mem.h"
#include "storage/row_image.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/char_coll.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

constexpr int ERRDEFS_COLS = 4;

// A table text converted from UTF-8; owns the block when strconv had to
// allocate one (neither the source nor the caller's buffer).
class ConvText {
 public:
  ConvText(const CharSet* to, const char* src, char* buf, int size) {
    int n = static_cast<int>(strlen(src));
    // A length of 0 would be read as "zero-terminated"; an empty text needs
    // no conversion anyway.
    if (n == 0) return;
    char* out = strconv(qv_charset_utf8_general_ci, to, src, n, buf, size, &len_);
    text_ = out;
    if (out != buf && out != src) owned_ = out;
  }
  ~ConvText() {
    if (owned_) mc_free(owned_);
  }
  ConvText(const ConvText&) = delete;
  ConvText& operator=(const ConvText&) = delete;

  // A present cell over the converted bytes.
  QVVar cell() const {
    QVVar c{};
    if (len_ <= static_cast<int>(VAR_INLINE_MAX)) {
      if (len_) memcpy(c.data.bytes, text_, len_);
      c.len = VAR_PRESENT | static_cast<uint32_t>(len_);
    } else {
      c.data.ptr = const_cast<char*>(text_);
      c.len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(len_);
    }
    return c;
  }

 private:
  const char* text_ = "";
  int len_ = 0;
  char* owned_ = nullptr;
};

}  // namespace

void sys_errdefs_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  const CharSet* cs = charcoll::thd_cset();
  // The row builder reads a Record; four cells fit on the stack.
  alignas(Record) unsigned char rec_raw[sizeof(Record) + ERRDEFS_COLS * sizeof(QVVar)];
  Record* rec = reinterpret_cast<Record*>(rec_raw);
  rec->kind = TYPE_RECORD;
  rec->count = ERRDEFS_COLS;
  char name_buf[256];
  char msg_buf[1024];
  for (const ErrInfo& row : err_info_tab) {
    ConvText name(cs, row.name, name_buf, sizeof name_buf);
    ConvText msg(cs, row.msg, msg_buf, sizeof msg_buf);
    memset(rec->cells, 0, ERRDEFS_COLS * sizeof(QVVar));
    var_set<int32_t>(&rec->cells[0], row.err_no);
    var_set<int32_t>(&rec->cells[1], row.code);
    rec->cells[2] = name.cell();
    rec->cells[3] = msg.cell();
    rows.add(make_srow(ctx, rec));
  }
}
