// The import line format (imp_line.h).
#include "stmt/imp_line.h"

#include <cstdlib>
#include <cstring>

#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "text/charset.h"
#include "types/decimal.h"
#include "types/interval.h"
#include "types/lob.h"
#include "types/numeric.h"
#include "types/qvvar.h"
#include "types/temporal.h"
#include "types/time_mask.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

[[noreturn]] void bad_stream() { qv_raise(ERR_ERROR, err::STREAM_FORMAT); }

// A status other than 2 or 4 returns, and the caller then stores the number the converter gave.
void raise_status(int status) {
  if (status == 2) qv_raise(ERR_ERROR, err::DATA_LEN);
  if (status == 4) qv_raise(ERR_ERROR, err::DATA_FORMAT);
}

// Setting bit 0x20 folds ASCII case, so NULL, Null and null all match. The length must be exactly
// 4, so a blank beside the word makes it ordinary text.
bool is_null_word(const char* f, int n) {
  return n == 4 && (f[0] | 0x20) == 'n' && (f[1] | 0x20) == 'u' && (f[2] | 0x20) == 'l' && (f[3] | 0x20) == 'l';
}

// Converts the NUL-terminated field f of n bytes into cell (NULL on entry).
void convert_field(const Field& col, const char* f, int n, QVVar* cell, const LineCtx& ctx, bool empty_char) {
  int type = col.type ? col.type->type_id : 0;
  // The text form cannot tell an empty string from a missing value, so both become NULL. The
  // length-prefixed form marks NULL in its map, so there a CHAR of length 0 stays an empty string.
  if (n == 0 && !(empty_char && type == TYPE_CHAR)) return;
  // Tested before the type is looked at, so a CHAR field holding just this word becomes NULL too,
  // in both line forms.
  if (is_null_word(f, n)) return;
  int status = 0;
  switch (type) {
    case TYPE_BOOL:
      // Other text, such as 1 or yes, gives false without an error.
      var_set_bool(cell, (n == 4 && strncasecmp(f, "true", 4) == 0) || (n == 1 && (f[0] | 0x20) == 't'));
      break;
    case TYPE_TINYINT: {
      int8_t v = str2i1(f, n, &status);
      raise_status(status);
      var_set<int8_t>(cell, v);
      break;
    }
    case TYPE_SMALLINT: {
      int16_t v = str2i2(f, n, &status);
      raise_status(status);
      var_set<int16_t>(cell, v);
      break;
    }
    case TYPE_INTEGER: {
      int32_t v = str2i4(f, n, &status);
      raise_status(status);
      var_set<int32_t>(cell, v);
      break;
    }
    case TYPE_BIGINT: {
      int64_t v = str2i8(f, n, &status);
      raise_status(status);
      var_set<int64_t>(cell, v);
      break;
    }
    case TYPE_NUMERIC: {
      uint8_t r[DEC_MAX_LEN];
      int rc = str2numeric(f, n, r, -1);
      if (rc == NUM_OVERFLOW) qv_raise(ERR_ERROR, err::DATA_LEN);
      if (rc != 0) qv_raise(ERR_ERROR, err::DATA_FORMAT);
      put_numeric(cell, r);
      break;
    }
    case TYPE_FLOAT:
      var_set<float>(cell, static_cast<float>(strtod(f, nullptr)));
      break;
    case TYPE_DOUBLE:
      var_set<double>(cell, strtod(f, nullptr));
      break;
    case TYPE_DATE:
      var_set<int32_t>(cell, str2date(f, ctx.mask, -1));
      break;
    case TYPE_TIME:
      var_set<int32_t>(cell, str2time(f, col.SCALE));
      break;
    case TYPE_DATETIME:
      var_set<int64_t>(cell, str2dt(f, ctx.mask, col.SCALE));
      break;
    case TYPE_INTERVAL_D2S:
      var_set<int64_t>(cell, str2tlds(f, 0));
      break;
    case TYPE_CHAR:
      // The sets are compared by pointer. Without a conversion the text ends at its first NUL
      // byte: 5 bytes with a NUL at index 2 store 2 bytes.
      if (ctx.client == ctx.db) {
        int k = static_cast<int>(strnlen(f, static_cast<size_t>(n)));
        var_write(cell, f, static_cast<uint32_t>(k));
      } else {
        strconv(ctx.client, ctx.db, f, n, cell);
        // Reached with n 0 only from the length-prefixed form; the cell must end up as an empty
        // string, not NULL.
        if (n == 0) var_set_view(cell, "", 0);
      }
      break;
    case TYPE_CLOB:
      if (ctx.client == ctx.db) {
        put_lob_cell(cell, f, static_cast<uint32_t>(n), false);
      } else {
        // The converted text lives only in tmp, which is released on both ways out, so the cell
        // takes its own copy instead of borrowing.
        QVVar tmp{};
        try {
          strconv(ctx.client, ctx.db, f, n, &tmp);
          put_lob_cell(cell, static_cast<const char*>(var_bytes(&tmp)), var_len(&tmp), true);
        } catch (...) {
          var_release(&tmp);
          throw;
        }
        var_release(&tmp);
      }
      break;
    case TYPE_BINARY:
      var_write(cell, f, static_cast<uint32_t>(n));
      break;
    case TYPE_BLOB:
      put_lob_cell(cell, f, static_cast<uint32_t>(n), false);
      break;
    default:
      break;  // no text form: stays NULL
  }
}

// Converts the n bytes at f (f[n] writable), putting back the byte after them.
void convert_in_place(const Field& col, char* f, int n, QVVar* cell, const LineCtx& ctx, bool empty_char) {
  // In the length-prefixed form this byte is usually the first length byte of the next value. Were
  // it left 0, a following length of 300 (0x01 0x2C) would be read as 44.
  char saved = f[n];
  f[n] = '\0';
  try {
    convert_field(col, f, n, cell, ctx, empty_char);
  } catch (...) {
    f[n] = saved;
    throw;
  }
  f[n] = saved;
}

bool stores_value(const Field& f) { return !f.DELETED && !f.label_pid; }

// Works along the line by searching for sep, relying on the NUL at the line's end to stop the
// search. With sep ',' and two columns, "1,ab," gives fields of 1 and 2 bytes, while "1,ab" raises
// because nothing ends the second.
void text_form(Table* t, char* line, char sep, Record* rec, const LineCtx& ctx) {
  char* p = line;
  for (int i = 0; i < t->field_num; i++) {
    char* end = strchr(p, sep);
    if (!end) bad_stream();
    const Field& col = t->fields[i];
    if (col.DELETED) continue;
    *end = '\0';
    // The separator goes back on failure as well, because stream_lines returns a rejected line to
    // the client from this same buffer.
    try {
      convert_field(col, p, static_cast<int>(end - p), &rec->cells[i], ctx, false);
    } catch (...) {
      *end = sep;
      throw;
    }
    *end = sep;
    p = end + 1;
  }
}

// The bytes are read unsigned, so one above 127 does not spill its sign into the higher bits.
uint32_t read_be(const char* p, int width) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  uint32_t v = 0;
  for (int i = 0; i < width; i++) v = v << 8 | b[i];
  return v;
}

void prefixed_form(Table* t, char* line, int len, Record* rec, const LineCtx& ctx) {
  int k = 0;
  for (int i = 0; i < t->field_num; i++)
    if (stores_value(t->fields[i])) k++;
  // Four 2-bit entries fit a byte, rounded up: 4 stored columns take 1 byte, 5 take 2. The values
  // start right after.
  int64_t at = (k + 3) / 4;
  if (at > len) bad_stream();
  const auto* map = reinterpret_cast<const uint8_t*>(line);
  int j = 0;
  for (int i = 0; i < t->field_num; i++) {
    const Field& col = t->fields[i];
    if (!stores_value(col)) continue;
    // Entry j = 5 is in byte 1, shifted down by 2. j counts stored columns only, so it falls
    // behind i after a dropped or label column.
    int entry = map[j / 4] >> (2 * (j % 4)) & 3;
    j++;
    // A NULL column has neither length nor bytes in the line, so at does not move.
    if (entry & 1) continue;
    int width = entry & 2 ? 4 : 2;
    if (at + width > len) bad_stream();
    uint32_t n = read_be(line + at, width);
    at += width;
    // The first test keeps n within the int that the conversion takes; at is 64 bits wide, so the
    // sum cannot wrap. A value may end exactly at len, and then line[len] is the byte overwritten
    // for a moment.
    if (n > static_cast<uint32_t>(INT32_MAX) || at + n > len) bad_stream();
    convert_in_place(col, line + at, static_cast<int>(n), &rec->cells[i], ctx, true);
    at += n;
  }
}

}  // namespace

// The database set comes from the connection, then the thread, then UTF-8. Only pointers are
// stored, so the result must not outlive the session values behind them.
LineCtx session_line_ctx() {
  Thd* thd = curr_thd();
  DBC* c = thd ? thd->dbc : nullptr;
  LineCtx ctx{};
  ctx.client = c && c->client_cset ? c->client_cset : qv_charset_utf8_general_ci;
  if (c && c->db_cset)
    ctx.db = c->db_cset;
  else
    ctx.db = thd && thd->cset ? thd->cset : qv_charset_utf8_general_ci;
  ctx.mask = thd ? thd->time_fmt : nullptr;
  return ctx;
}

bool text2record(Table* t, char* line, int len, char sep, Record* rec, const LineCtx& ctx) {
  // Callers reuse one record for many lines. The conversions expect NULL cells, and a column the
  // line gives no value must not keep the previous line's.
  for (int i = 0; i < rec->count; i++) var_release(&rec->cells[i]);
  if (t->field_num == 0) return false;
  if (sep)
    text_form(t, line, sep, rec, ctx);
  else
    prefixed_form(t, line, len, rec, ctx);
  return true;
}

void put_lob_cell(QVVar* cell, const char* bytes, uint32_t n, bool owned) {
  MemCtx* ctx = curr_mem();
  auto* h = static_cast<Blob*>(mc_alloc0(ctx, sizeof(Blob)));
  if (owned) {
    char* block = nullptr;
    try {
      // An empty content still gets a block, so the pointer of an owned handle is not null.
      block = static_cast<char*>(mc_alloc(ctx, n ? n : 4));
    } catch (const QVEx&) {
      // The cell does not refer to the handle yet, so nothing else would free it.
      mc_free(h);
      qv_raise0();
    }
    if (n) memcpy(block, bytes, n);
    h->kind = LOB_OWNED;
    h->u.ptr = block;
  } else {
    h->kind = LOB_BY_PTR;
    h->u.ptr = const_cast<char*>(bytes);
  }
  h->len = n;
  // The cell is written last, so a failed allocation leaves it empty. It owns the handle in both
  // cases, even when the bytes are borrowed.
  cell->len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 16;
  cell->cap = CAP_OWNED;
  cell->data.ptr = h;
}

