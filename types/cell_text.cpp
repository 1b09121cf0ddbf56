// Text converted between character sets straight into a value cell.
#include <cstring>

#include "server/error.h"
#include "server/mem.h"
#include "text/strconv.h"
#include "types/qvvar.h"

void strconv(const CharSet* from, const CharSet* to, const char* text, int len, QVVar* cell) {
  if (!text) {
    var_set_absent(cell);
    return;
  }
  size_t n = len > 0 ? static_cast<size_t>(len) : strlen(text);
  if (from == to) {
    if (n > VAR_MAX_LEN) var_reserve(cell, VAR_MAX_LEN + 1);  // raises 73, cell unchanged
    var_write(cell, text, static_cast<uint32_t>(n));
    return;
  }
  size_t area = strconv_checked_area(from, to, n);
  if (area > VAR_MAX_LEN) var_reserve(cell, VAR_MAX_LEN + 1);
  // A text inside the cell would be overwritten (or moved by a growing
  // buffer) while it is read: convert it aside first.
  const char* cb = reinterpret_cast<const char*>(cell->data.bytes);
  bool in_cell = (text < cb + sizeof cell->data && text + n > cb) ||
                 (cell->buf && text < cell->buf + var_cap(cell) && text + n > cell->buf);
  if (in_cell) {
    char* tmp = static_cast<char*>(mc_alloc(curr_mem(), area));
    size_t written = strconv_into(from, to, text, n, tmp, area);
    try {
      var_reserve(cell, static_cast<uint32_t>(area));
    } catch (const QVEx&) {
      mc_free(tmp);
      qv_raise0();
    }
    char* dst = (cell->len & VAR_OUTLINE) ? cell->buf : reinterpret_cast<char*>(cell->data.bytes);
    memcpy(dst, tmp, written);
    mc_free(tmp);
    cell->len = (cell->len & VAR_FLAG_MASK) | static_cast<uint32_t>(written);
    return;
  }
  char* out = var_reserve(cell, static_cast<uint32_t>(area));
  size_t written = strconv_into(from, to, text, n, out, area);
  cell->len = (cell->len & VAR_FLAG_MASK) | static_cast<uint32_t>(written);
}
