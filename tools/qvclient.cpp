// The C client library over the link client: handles own their memory
// contexts, errors raised inside become the handle's code and text, and a
// parameter array longer than one request allows goes in several.
#include "tools/qvclient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "net/dblink.h"
#include "net/params.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "tools/client.h"
#include "types/type_ids.h"

// Runs SQL for C callers over one link connection and hands back a result object per statement. An
// execute call keeps the link's reply in the result; a query's rows stay on the connection, and
// qv_next_row pulls them one at a time into a context it empties first. The getters read that
// current row and convert cells on demand. Unread rows share the connection with later statements,
// so a result is read out or freed before the next one runs, and freed before qv_close, since
// freeing may still read from the link. Failures are written to both result and connection.
struct qv_conn {
  RDBC* link = nullptr;
  int status = QV_OK;
  int code = 0;
  std::string error;
};

struct qv_result {
  // Borrowed, not owned: fail() writes through it, so the connection must outlive calls that can
  // fail.
  qv_conn* conn = nullptr;
  BinMem mem;      // the reply's description and texts
  BinMem row_mem;  // the current row, reset for the next
  DBLkResult* res = nullptr;
  bool ok = true;
  int code = 0;
  std::string error;
  int64_t affected = 0;
  std::vector<std::string> names, full_names;
  // Null until qv_next_row has delivered a row; qv_is_null then answers 1, and the getters ask it
  // first.
  DlRow* row = nullptr;
  std::vector<std::string> texts;  // the current row's cells as text, made when asked
  std::vector<bool> have_text;
};

namespace {

// "[E<code>" at the start of an error text: the code, else 0.
int code_of(const char* text) { return strncmp(text, "[E", 2) == 0 ? atoi(text + 2) : 0; }

// Gives an error raised in this thread the shape of a server text: err_code 5021 with text "x"
// becomes "[E5021] x". Call it on the thread that caught the QVEx, since it reads that thread's
// context.
void local_error(int* code, std::string* text) {
  Thd* thd = curr_thd();
  *code = thd ? thd->err_code : 0;
  *text = thd ? "[E" + std::to_string(thd->err_code) + "] " + thd->err_text : "[E0] failure";
}

// The calls run in the result's context.
class InCtx {
 public:
  // Makes `m` the thread's current memory context until the end of the scope; the destructor puts
  // the old one back even when a QVEx passes through. The thread needs a context already, which
  // qv_connect sets up through init_program.
  explicit InCtx(BinMem* m) : thd_(curr_thd()), saved_(thd_->cur_mem) { thd_->cur_mem = &m->head; }
  ~InCtx() { thd_->cur_mem = saved_; }
  InCtx(const InCtx&) = delete;
  InCtx& operator=(const InCtx&) = delete;

 private:
  // Declared before saved_ because members are initialized in this order and saved_ is read
  // through it.
  Thd* thd_;
  MemCtx* saved_;
};

qv_result* new_result(qv_conn* conn) {
  auto* r = new (std::nothrow) qv_result;
  if (!r) return nullptr;
  r->conn = conn;
  init_bin_mem(&r->mem, 16 * 1024, false, nullptr);
  init_bin_mem(&r->row_mem, 16 * 1024, false, nullptr);
  return r;
}

void fail(qv_result* r, int code, const std::string& text) {
  r->ok = false;
  r->code = code;
  r->error = text;
  r->conn->code = code;
  r->conn->error = text;
}

// A refusal by the server arrives as a reply with `success` off, not as a QVEx, so both paths have
// to be handled by callers. The count is added, not set, because a parameter run calls this once
// per request.
void take_reply(qv_result* r, DBLkResult* res) {
  if (!res->success) {
    const char* t = res->err_text ? res->err_text : "[E0] failure";
    fail(r, code_of(t), t);
    return;
  }
  r->affected += res->kind == DL_UPDATE   ? res->update_count
                 : res->kind == DL_DELETE ? res->delete_count
                 : res->kind == DL_INSERT ? res->insert_count
                                          : 0;
}

// A result set's column names, for the getters.
void describe(qv_result* r) {
  // Appends, so it runs once per result. All four vectors end up the same length, which lets the
  // getters check a column against names.size() alone.
  for (int i = 0; i < r->res->col_count; ++i) {
    r->full_names.emplace_back(dl_get_col_name(r->res, i));
    r->names.push_back(qvclient::short_name(r->full_names.back()));
  }
  r->texts.resize(r->names.size());
  r->have_text.resize(r->names.size());
}

// The reply is read to its end, so that the connection stays in step.
void drain(qv_result* r) {
  if (!r->res || r->res->kind != DL_ROWS) return;
  try {
    InCtx in(&r->row_mem);
    while (!r->res->finished) {
      dl_next_record(r->res);
      // Emptied after each record, so skipping a long result does not pile up memory. This also
      // invalidates the current row.
      r->row_mem.head.reset(&r->row_mem.head);
    }
  } catch (QVEx&) {
  }
}


}  // namespace

extern "C" {

// A failed login still returns a handle, with `link` null: the execute calls then answer "not
// connected", and qv_close skips the disconnect.
qv_conn* qv_connect(const char* host, int port, const char* database, const char* user, const char* password) {
  qvclient::init_program();
  auto* c = new (std::nothrow) qv_conn;
  if (!c) return nullptr;
  qvclient::LoginFailure why;
  c->link = qvclient::connect(host ? host : "127.0.0.1", port, database ? database : "SYSTEM", user ? user : "",
                              password ? password : "", &why);
  if (!c->link) {
    c->status = why.kind == DL_FAIL_VALUES ? QV_LOGIN_VALUES : why.kind == DL_FAIL_NO_SERVER ? QV_NO_SERVER
                                                                                               : QV_LOGIN_REFUSED;
    c->error = why.text;
  }
  return c;
}

int qv_status(const qv_conn* c) { return c ? c->status : QV_NO_SERVER; }
int qv_error_code(const qv_conn* c) { return c ? c->code : 0; }
const char* qv_error_text(const qv_conn* c) { return c ? c->error.c_str() : ""; }

void qv_close(qv_conn* c) {
  if (!c) return;
  if (c->link) qvclient::disconnect(c->link);
  delete c;
}

qv_result* qv_execute(qv_conn* c, const char* sql) {
  qv_result* r = new_result(c);
  if (!r) return nullptr;
  if (!c->link) {
    fail(r, 0, "not connected");
    return r;
  }
  c->code = 0;
  c->error.clear();
  try {
    // The reply is built in the result's own context, so it lives until qv_free_result.
    InCtx in(&r->mem);
    r->res = dl_direct_execute(c->link, sql);
    take_reply(r, r->res);
    if (r->res->kind == DL_ROWS) describe(r);
  } catch (QVEx&) {
    int code;
    std::string text;
    local_error(&code, &text);
    fail(r, code, text);
    // With no reply held, qv_next_row and drain leave the link alone for this result.
    r->res = nullptr;
  }
  return r;
}

qv_result* qv_execute_params(qv_conn* c, const char* sql, int nparams, int nrows, const qv_value* values) {
  qv_result* r = new_result(c);
  if (!r) return nullptr;
  if (!c->link) {
    fail(r, 0, "not connected");
    return r;
  }
  if (nparams < 1 || nparams > PARAM_MAX_PER_ROW || nrows < 1 || !values) {
    fail(r, 0, "parameters: 1 to " + std::to_string(PARAM_MAX_PER_ROW) + " a row, at least one row");
    return r;
  }
  c->code = 0;
  c->error.clear();
  // The kind of each column: its first value that is not NULL.
  std::vector<int> kinds(static_cast<size_t>(nparams), QV_NULL);
  // The index is 64-bit because nrows * nparams can exceed an int. With 3 parameters, i = 7 is
  // column 7 % 3 = 1 of row 7 / 3 = 2, reported as parameter 2 of row 3. Everything is checked
  // before the first request, so a bad value in the last row sends nothing.
  for (int64_t i = 0; i < int64_t{nrows} * nparams; ++i) {
    const qv_value& v = values[i];
    int& k = kinds[static_cast<size_t>(i % nparams)];
    if (v.kind < QV_NULL || v.kind > QV_TEXT || (v.kind == QV_TEXT && !v.s)) {
      fail(r, 0, "parameter " + std::to_string(i % nparams + 1) + " of row " + std::to_string(i / nparams + 1) +
                     ": no such kind or no text");
      return r;
    }
    if (v.kind == QV_NULL) continue;
    if (k == QV_NULL) k = v.kind;
    if (k != v.kind) {
      fail(r, 0, "parameter " + std::to_string(i % nparams + 1) + ": kinds differ between rows");
      return r;
    }
  }
  // Both the row limit and the total value limit hold: were the total 1000, 300 parameters a row
  // would allow 3 rows. It must be at least 1 or the loop below would not advance.
  int32_t per_request = std::min<int64_t>(DL_PARAM_ROWS_MAX, PARAM_MAX_TOTAL / nparams);
  std::vector<DlParam> batch;
  try {
    // With 25 rows and 10 per request, n is 10, 10 and 5. A failing request ends the loop, while
    // `affected` keeps the rows of the requests before it.
    for (int64_t first = 0; first < nrows && r->ok; first += per_request) {
      int32_t n = static_cast<int32_t>(std::min<int64_t>(per_request, nrows - first));
      batch.clear();
      for (int64_t i = first * nparams; i < (first + n) * nparams; ++i) {
        const qv_value& v = values[i];
        int k = kinds[static_cast<size_t>(i % nparams)];
        // The type comes from the column's kind, so a NULL among integers still goes as BIGINT
        // with null data. A column of only NULLs goes as CHAR. The data pointers refer to the
        // caller's array, which must stay in place during the call.
        DlParam p{k == QV_INT64 ? TYPE_BIGINT : k == QV_DOUBLE ? TYPE_DOUBLE : TYPE_CHAR, 0, nullptr};
        if (v.kind == QV_INT64) p.data = &v.i;
        if (v.kind == QV_DOUBLE) p.data = &v.d;
        if (v.kind == QV_TEXT) {
          p.data = v.s;
          p.len = v.len >= 0 ? v.len : static_cast<int32_t>(strlen(v.s));
        }
        batch.push_back(p);
      }
      InCtx in(&r->mem);
      DBLkResult* res = dl_execute_params(c->link, sql, nparams, n, batch.data());
      take_reply(r, res);
      if (res->kind == DL_ROWS) {
        // A query's rows stay with the result for qv_next_row; they come
        // from one request.
        r->res = res;
        // That more rows remain shows only after the first request ran, so its rows are read off
        // the connection before the call fails.
        if (first + n < nrows) {
          drain(r);
          r->res = nullptr;
          fail(r, 0, "a query takes at most " + std::to_string(per_request) + " rows of parameters");
          break;
        }
        describe(r);
        break;
      }
      // Only now may the reply's memory go: take_reply has copied any error text and added the
      // count.
      r->mem.head.reset(&r->mem.head);
    }
  } catch (QVEx&) {
    int code;
    std::string text;
    local_error(&code, &text);
    fail(r, code, text);
  }
  return r;
}

int qv_result_ok(const qv_result* r) { return r && r->ok; }
int qv_result_error_code(const qv_result* r) { return r ? r->code : 0; }
const char* qv_result_error_text(const qv_result* r) { return r ? r->error.c_str() : ""; }
int64_t qv_affected(const qv_result* r) { return r ? r->affected : 0; }
int qv_column_count(const qv_result* r) { return r ? static_cast<int>(r->names.size()) : 0; }

const char* qv_column_name(const qv_result* r, int col) {
  if (!r || col < 0 || col >= static_cast<int>(r->names.size())) return "";
  return r->names[col].c_str();
}

const char* qv_column_full_name(const qv_result* r, int col) {
  if (!r || col < 0 || col >= static_cast<int>(r->names.size())) return "";
  return r->full_names[col].c_str();
}

int qv_column_kind(const qv_result* r, int col) {
  if (!r || !r->res || col < 0 || col >= static_cast<int>(r->names.size())) return QV_NULL;
  switch (r->res->columns[col].type_id) {
    case TYPE_TINYINT: case TYPE_SMALLINT: case TYPE_INTEGER: case TYPE_BIGINT: return QV_INT64;
    case TYPE_FLOAT: case TYPE_DOUBLE: return QV_DOUBLE;
    default: return QV_TEXT;
  }
}

int qv_next_row(qv_result* r) {
  if (!r || !r->res || r->res->kind != DL_ROWS || r->res->finished) return 0;
  // Cleared before the reset, because the row lives in the context being emptied.
  r->row = nullptr;
  r->row_mem.head.reset(&r->row_mem.head);
  std::fill(r->have_text.begin(), r->have_text.end(), false);
  try {
    InCtx in(&r->row_mem);
    r->row = dl_next_record(r->res);
    if (!r->res->success) {
      // Copied first, since the next reset would take the text away.
      std::string t = r->res->err_text ? r->res->err_text : "[E0] failure";
      r->res->err_text = nullptr;  // it lives in the row context
      fail(r, code_of(t.c_str()), t);
    }
  } catch (QVEx&) {
    int code;
    std::string text;
    local_error(&code, &text);
    fail(r, code, text);
    // Marks the stream as ended, so neither a later qv_next_row nor drain reads from the link
    // again.
    r->res->finished = 1;
    r->row = nullptr;
  }
  return r->row ? 1 : 0;
}

// A missing row or a column out of range counts as NULL too, which is what keeps the getters from
// indexing past the cells.
int qv_is_null(const qv_result* r, int col) {
  if (!r || !r->row || col < 0 || col >= static_cast<int>(r->names.size())) return 1;
  return !var_present(&r->row->cells[col]);
}

// Converts a cell once per row and keeps the string in the result, so repeated calls return the
// same text until qv_next_row clears the flags.
const char* qv_get_text(qv_result* r, int col) {
  if (qv_is_null(r, col)) return "";
  if (!r->have_text[col]) {
    InCtx in(&r->row_mem);
    r->texts[col] = qvclient::cell_text(&r->row->cells[col], r->res->columns[col].type_id);
    r->have_text[col] = true;
  }
  return r->texts[col].c_str();
}

// Floating values lose their fraction toward zero (-2.9 gives -2). Other types go through their
// text, where strtoll stops at the first character that does not fit: "12.75" gives 12, "abc"
// gives 0.
int64_t qv_get_int64(qv_result* r, int col) {
  if (qv_is_null(r, col)) return 0;
  const QVVar* v = &r->row->cells[col];
  switch (r->res->columns[col].type_id) {
    case TYPE_TINYINT: return v->data.i1;
    case TYPE_SMALLINT: return v->data.i2;
    case TYPE_INTEGER: return v->data.i4;
    case TYPE_BIGINT: return v->data.i8;
    case TYPE_FLOAT: return static_cast<int64_t>(v->data.r4);
    case TYPE_DOUBLE: return static_cast<int64_t>(v->data.r8);
    default: return strtoll(qv_get_text(r, col), nullptr, 10);
  }
}

double qv_get_double(qv_result* r, int col) {
  if (qv_is_null(r, col)) return 0;
  const QVVar* v = &r->row->cells[col];
  switch (r->res->columns[col].type_id) {
    case TYPE_FLOAT: return v->data.r4;
    case TYPE_DOUBLE: return v->data.r8;
    case TYPE_TINYINT: case TYPE_SMALLINT: case TYPE_INTEGER: case TYPE_BIGINT:
      // Integers beyond 2^53 may be rounded here.
      return static_cast<double>(qv_get_int64(r, col));
    default: return strtod(qv_get_text(r, col), nullptr);
  }
}

void qv_free_result(qv_result* r) {
  if (!r) return;
  // Must come before the contexts are cleared, as it still uses the reply and the row context.
  drain(r);
  r->row_mem.head.clear(&r->row_mem.head);
  r->mem.head.clear(&r->mem.head);
  delete r;
}

}  // extern "C"
