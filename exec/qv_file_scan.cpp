// TextScan and HeapScan: the scans of external tables. TextScan reads its
// file through stdio one byte at a time, matching the record delimiter as a
// stream (a failure table, so a partial match that breaks falls back without
// rereading); a record is collected in a buffer of the workspace and split
// into the scan's record of cells. HeapScan reads one frame per row at its
// own file position. The run state lives in the workspace; stop closes the
// file and frees what begin and next took, clean the output cells.
#include "exec/file_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec/eval_value.h"
#include "exec/store_scan.h"
#include "query/eval_node.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "server/xvector.h"
#include "storage/column_desc.h"
#include "storage/file_table.h"
#include "storage/row_image.h"
#include "text/charset.h"
#include "types/conv_table.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

// A record longer than this is refused rather than collected without end.
constexpr size_t MAX_TEXT_RECORD = 16u << 20;

struct TextWksp : ScanWksp {
  FILE* file;
  Record* rec;     // one cell per table column: the current record
  char* buf;       // the record being collected (malloc'd)
  size_t len;
  size_t cap;
};

struct HeapWksp : ScanWksp {
  int32_t fd;      // -1 while closed
  int64_t pos;     // position of the next frame
  SRow* row;       // the row last read, in curr_mem()
};

TextWksp* tw(const Scan* s, char* ws) { return static_cast<TextWksp*>(s->region(ws)); }
HeapWksp* hw(const Scan* s, char* ws) { return static_cast<HeapWksp*>(s->region(ws)); }

void release_cells(QVVar* cells, int n) {
  if (!cells) return;
  for (int i = 0; i < n; i++) var_release(&cells[i]);
}

// The thread's current row while the filter and the targets read it: a
// record (text) or a serialised row (heap), the other cleared.
struct CurRow {
  Thd* thd;
  SRow* saved_srow;
  Record* saved_rec;
  CurRow(Thd* t, SRow* row, Record* rec) : thd(t), saved_srow(t->cur_srow), saved_rec(t->cur_rec) {
    t->cur_srow = row;
    t->cur_rec = rec;
  }
  ~CurRow() {
    thd->cur_srow = saved_srow;
    thd->cur_rec = saved_rec;
  }
  CurRow(const CurRow&) = delete;
};

bool produce(TabScan* s, ScanWksp* w, char* ws, SRow* row, Record* rec) {
  CurRow cur(curr_thd(), row, rec);
  if (s->filter && !check_filter(s->filter, ws)) return false;
  for (int i = 0; i < s->col_num; i++) compute_expr(s->targets[i], &w->out_row[i], ws);
  w->row_num++;
  return true;
}

void put_byte(TextWksp* w, char c) {
  if (w->len == w->cap) {
    if (w->cap >= MAX_TEXT_RECORD) qv_raise(ERR_ERROR, err::DATA_FORMAT);
    size_t cap = w->cap ? w->cap * 2 : 256;
    auto* p = static_cast<char*>(realloc(w->buf, cap));
    if (!p) qv_raise(ERR_MEMER, err::MEM_ALLOC);
    w->buf = p;
    w->cap = cap;
  }
  w->buf[w->len++] = c;
}

// Collects the next record into w->buf (delimiter cut off). False at the
// end of the file; bytes after the last delimiter are the last record.
bool read_record(TextWksp* w, const char* delim, const int32_t* shift) {
  auto dlen = static_cast<int32_t>(strlen(delim));
  w->len = 0;
  int32_t matched = 0;
  for (;;) {
    int c = getc(w->file);
    if (c == EOF) return w->len > 0;
    put_byte(w, static_cast<char>(c));
    while (matched > 0 && delim[matched] != static_cast<char>(c)) matched = shift[matched - 1];
    if (delim[matched] == static_cast<char>(c)) matched++;
    if (matched == dlen) {
      w->len -= static_cast<size_t>(dlen);
      return true;
    }
  }
}

// Removes trailing blanks from a field that is no character text.
size_t trim_blanks(const char* s, size_t n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) n--;
  return n;
}

template <class T>
void set_int_field(const char* s, size_t n, QVVar* cell, int64_t lo, int64_t hi) {
  char tmp[64];
  size_t k = n < sizeof tmp - 1 ? n : sizeof tmp - 1;
  memcpy(tmp, s, k);
  tmp[k] = 0;
  errno = 0;
  long v = strtol(tmp, nullptr, 10);
  if (errno == ERANGE || v < lo || v > hi) qv_raise(ERR_ERROR, err::DATA_LEN);
  var_set<T>(cell, static_cast<T>(v));
}

}  // namespace

void text_field_value(const Field& f, const char* s, size_t n, const CharSet* from, const CharSet* to, QVVar* cell) {
  var_release(cell);
  if (n == 0 || !f.type) return var_set_absent(cell);
  switch (f.type->type_id) {
    case TYPE_BOOL:
      return var_set_bool(cell, (n == 4 && strncasecmp(s, "TRUE", 4) == 0) || (n == 1 && (*s == 'T' || *s == 't')));
    case TYPE_TINYINT:
      return set_int_field<int8_t>(s, n, cell, INT8_MIN, INT8_MAX);
    case TYPE_SMALLINT:
      return set_int_field<int16_t>(s, n, cell, INT16_MIN, INT16_MAX);
    case TYPE_INTEGER:
      return set_int_field<int32_t>(s, n, cell, INT32_MIN, INT32_MAX);
    case TYPE_CHAR:
    case TYPE_CLOB:
      if (from && to && from != to) return strconv(from, to, s, static_cast<int>(n), cell);
      return var_write(cell, s, static_cast<uint32_t>(n));
    case TYPE_BINARY:
    case TYPE_BLOB:
      return var_write(cell, s, static_cast<uint32_t>(n));
    case TYPE_BIGINT:
    case TYPE_NUMERIC:
    case TYPE_FLOAT:
    case TYPE_DOUBLE:
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_DATETIME:
    case TYPE_INTERVAL_D2S: {
      n = trim_blanks(s, n);
      if (n == 0) return var_set_absent(cell);
      QVVar text{};
      var_write(&text, s, static_cast<uint32_t>(n));
      try {
        if (!convert_data(&text, TYPE_CHAR, cell, f.type->type_id, f.SCALE)) var_set_absent(cell);
      } catch (...) {
        var_release(&text);
        throw;
      }
      var_release(&text);
      return;
    }
    default:
      return var_set_absent(cell);
  }
}

void split_text_record(const FileTable* t, const char* p, size_t n, Record* rec) {
  Thd* thd = curr_thd();
  const CharSet* from = t->file_cset ? charset_by_id(t->file_cset) : nullptr;
  const CharSet* to = thd ? thd->cset : nullptr;
  const char* end = p + n;
  int i = 0;
  for (const char* s = p; i < rec->count && i < t->field_num; i++) {
    const char* e = static_cast<const char*>(memchr(s, t->field_delim, static_cast<size_t>(end - s)));
    if (!e) e = end;
    text_field_value(t->fields[i], s, static_cast<size_t>(e - s), from, to, &rec->cells[i]);
    if (e == end) {
      i++;
      break;
    }
    s = e + 1;
  }
  for (; i < rec->count; i++) {
    var_release(&rec->cells[i]);
    var_set_absent(&rec->cells[i]);
  }
}

// ---- FileScan.

FileScan::FileScan(int type, FileTable* t, Eval** tg, int n, Eval* f, uint16_t st, uint8_t sd, int wksp_size)
    : TabScan(type, tg, n, wksp_size), file(t) {
  table = t;
  filter = f;
  db_id = t->db_id;
  table_id = t->obj_id;
  step = st;
  side = sd;
}

int FileScan::plan_line(XString& out, const PlanNames&, Scan*[2]) const {
  out += node_tag == ST_TEXT_SCAN ? "TextScan  " : "HeapScan  ";
  out += file->name ? file->name : "";
  return 0;
}

void FileScan::clean(char* ws) {
  stop(ws);
  ScanWksp* w = region(ws);
  if (!w->out_row) return;
  release_cells(w->out_row, col_num);
  mc_free(w->out_row);
  w->out_row = nullptr;
}

// ---- TextScan.

TextScan::TextScan(MemCtx* ctx, FileTable* t, Eval** tg, int n, Eval* f, uint16_t st, uint8_t sd)
    : FileScan(ST_TEXT_SCAN, t, tg, n, f, st, sd, sizeof(TextWksp)) {
  const char* d = t->rec_delim && *t->rec_delim ? t->rec_delim : "\n";
  auto m = static_cast<int32_t>(strlen(d));
  shift = static_cast<int32_t*>(mc_alloc0(ctx, sizeof(int32_t) * static_cast<size_t>(m)));
  for (int32_t i = 1, k = 0; i < m; i++) {
    while (k > 0 && d[i] != d[k]) k = shift[k - 1];
    if (d[i] == d[k]) k++;
    shift[i] = k;
  }
}

void TextScan::init(char* ws) {
  TextWksp* w = tw(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(TextWksp));
  w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * static_cast<size_t>(col_num + 1)));
}

bool TextScan::begin(char* ws) {
  TextWksp* w = tw(this, ws);
  w->row_num = 0;
  w->end = 0;
  if (filter && filter->tag == EV_CONST && !check_filter(filter, ws)) {
    w->end = 1;
    return false;
  }
  if (w->file) {
    fclose(w->file);
    w->file = nullptr;
  }
  int fd = open_file_table(file, O_RDONLY, 0);
  if (fd < 0 || !(w->file = fdopen(fd, "rb"))) {
    if (fd >= 0) close(fd);
    qv_raise(ERR_ERROR, err::EXT_FILE_NO_EXIST, file->db_path ? file->db_path : file->os_path);
  }
  // A UTF-8 byte-order mark is no data.
  unsigned char mark[3];
  if (fread(mark, 1, 3, w->file) != 3 || mark[0] != 0xEF || mark[1] != 0xBB || mark[2] != 0xBF) fseek(w->file, 0, SEEK_SET);
  if (!w->rec) {
    size_t n = static_cast<size_t>(file->field_num);
    w->rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(QVVar) * (n ? n : 1)));
    w->rec->kind = TYPE_RECORD;
    w->rec->count = static_cast<int16_t>(n);
  }
  return true;
}

bool TextScan::next(char* ws) {
  TextWksp* w = tw(this, ws);
  if (w->end || !w->file) return false;
  store_scan::poll_cancel(this, ws);
  const char* d = file->rec_delim && *file->rec_delim ? file->rec_delim : "\n";
  while (read_record(w, d, shift)) {
    split_text_record(file, w->buf, w->len, w->rec);
    if (produce(this, w, ws, nullptr, w->rec)) return true;
  }
  w->end = 1;
  return false;
}

void TextScan::stop(char* ws) {
  TextWksp* w = tw(this, ws);
  if (w->file) fclose(w->file);
  w->file = nullptr;
  free(w->buf);
  w->buf = nullptr;
  w->len = w->cap = 0;
  if (w->rec) {
    release_cells(w->rec->cells, w->rec->count);
    mc_free(w->rec);
    w->rec = nullptr;
  }
  w->end = 1;
}

// ---- HeapScan.

HeapScan::HeapScan(MemCtx*, FileTable* t, Eval** tg, int n, Eval* f, uint16_t st, uint8_t sd)
    : FileScan(ST_HEAP_SCAN, t, tg, n, f, st, sd, sizeof(HeapWksp)) {}

void HeapScan::init(char* ws) {
  HeapWksp* w = hw(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(HeapWksp));
  w->fd = -1;
  w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * static_cast<size_t>(col_num + 1)));
}

bool HeapScan::begin(char* ws) {
  HeapWksp* w = hw(this, ws);
  w->row_num = 0;
  w->end = 0;
  if (filter && filter->tag == EV_CONST && !check_filter(filter, ws)) {
    w->end = 1;
    return false;
  }
  if (w->fd < 0) w->fd = open_file_table(file, O_RDONLY, 0);
  if (w->fd < 0) {
    w->end = 1;
    return false;
  }
  w->pos = 0;
  return true;
}

bool HeapScan::next(char* ws) {
  HeapWksp* w = hw(this, ws);
  if (w->end || w->fd < 0) return false;
  store_scan::poll_cancel(this, ws);
  for (;;) {
    if (w->row) {
      mc_free(w->row);
      w->row = nullptr;
    }
    w->row = read_heap_frame(w->fd, &w->pos, file->field_num);
    if (!w->row) {
      w->end = 1;
      return false;
    }
    if (produce(this, w, ws, w->row, nullptr)) return true;
  }
}

void HeapScan::stop(char* ws) {
  HeapWksp* w = hw(this, ws);
  if (w->row) mc_free(w->row);
  w->row = nullptr;
  if (w->fd >= 0) close(w->fd);
  w->fd = -1;
  w->end = 1;
}


