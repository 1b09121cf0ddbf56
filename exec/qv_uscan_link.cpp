// The reading side of the unit-scan row stream that stays in the executor:
// decoding a received row image into the scan's output cells.
#include "exec/uscan_link.h"

#include <unistd.h>

#include <cstring>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/row_image.h"

UnitScanOps g_uscan_ops;
void (*store_retry_sleep_us)(int us) = [](int us) { usleep(static_cast<useconds_t>(us)); };

namespace {

// A cell a local pass may have left as a reference or an owned object gives
// that up before it takes a received value.
void reset_cell(QVVar* v) {
  if ((v->len & (VAR_REF | VAR_OBJECT)) || (v->cap & CAP_OWNED)) var_release(v);
  v->len = 0;
  v->data.i8 = 0;
}

}  // namespace

void uscan_unset() { qv_raise(ERR_ERROR, err::NO_SUPPORT); }

void uscan_decode_row(const UScanRows& rows, QVVar* out, int n) {
  // The image comes from another node: every length is checked before use.
  auto bad = [] { qv_raise(ERR_ERROR, err::RFC_ARG); };
  if (rows.len < 2) bad();
  const auto* r = reinterpret_cast<const SRow*>(rows.data);
  int cols = srow_col_num(r);
  if (cols == 0) return;
  if (cols != n) bad();
  int h = srow_header_len(r);
  if (static_cast<uint32_t>(h) > rows.len) bad();
  int d = srow_data_len(r);
  if (static_cast<uint32_t>(h) + static_cast<uint32_t>(d) != rows.len) bad();
  for (int i = 0; i < n; i++) {
    int start, end;
    srow_extent(r, i, start, end);
    if (start < 0 || end < start || end > d) bad();
    reset_cell(&out[i]);
    if (srow_is_null(r, i)) continue;
    var_set_view(&out[i], rows.data + h + start, static_cast<uint32_t>(end - start));
  }
}

void uscan_rows_free(UScanRows& rows) {
  if (rows.data) mc_free(rows.data);
  rows = UScanRows{};
}
