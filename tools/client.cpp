// Statement outcomes over the link client, value text and script splitting.
#include "tools/client.h"

#include <semaphore.h>

#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "net/dblink.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "server/thread.h"
#include "text/charset.h"
#include "types/interval.h"
#include "types/calendar.h"
#include "types/decimal.h"
#include "types/geometry.h"
#include "types/lob.h"
#include "types/temporal.h"
#include "types/time_mask.h"
#include "types/type_ids.h"

namespace qvclient {

// Sets up the runtime once per process and a thread context once per calling thread. Call it on a
// thread before anything else here: StmtMem and the row loop of run use curr_thd() without a null
// check.
void init_program() {
  static std::once_flag once;
  // call_once also makes a second thread wait until the first has finished the set-up, so that the
  // thread key exists before curr_thd() and pthread_setspecific use it.
  std::call_once(once, [] {
    init_thd_keys();
    init_thd_mgr();
    init_spins();
    init_mem_mgr();
    init_charsets();
  });
  // A repeated call on a thread that already has a context ends here, so calling it again is cheap
  // and leaks nothing.
  if (curr_thd()) return;
  // A thread context of its own for each thread that uses the client; it
  // lives as long as the process.
  Thd* thd = new Thd{};
  init_bin_mem(&thd->thd_mem, 64 * 1024, false, nullptr);
  thd->cur_mem = &thd->thd_mem.head;
  // An empty circular list: the head points to itself in both directions.
  thd->cleanup_list.next = thd->cleanup_list.prev = &thd->cleanup_list;
  pthread_mutex_init(&thd->wait_mutex, nullptr);
  sem_init(&thd->wait_sema, 0, 0);
  pthread_setspecific(_curr_thd_key, thd);
}

namespace {

// The unknown truth value: a present BOOLEAN that is neither 0 nor 1. It
// is shown as a NULL is.
bool unknown_truth(const QVVar* v, int32_t type) {
  // The byte is read only after var_present has confirmed a value. 0 and 1 are the ordinary truth
  // values, so 0xFF, for example, is unknown.
  return type == TYPE_BOOL && var_present(v) && *static_cast<const uint8_t*>(var_bytes(v)) > 1;
}

// "[E<code>" at the start of an error text: the code, else 0.
int code_of(const std::string& text) {
  if (text.rfind("[E", 0) != 0) return 0;
  // Skips the two characters "[E", and atoi stops at the bracket: "[E-104] text" gives -104. A
  // text without digits there gives 0.
  return atoi(text.c_str() + 2);
}

// Rebuilds the pending error of this thread in the "[E<code>] text" form, so that code_of reads
// the code back from it just as it does from a server error.
std::string local_error() {
  Thd* thd = curr_thd();
  if (!thd) return "[E0] failure";
  return "[E" + std::to_string(thd->err_code) + "] " + thd->err_text;
}

// A context for the replies of one statement, released afterwards.
class StmtMem {
 public:
  // Redirects the thread's current context to this object's own until destruction. Objects must
  // therefore end in reverse order of creation, on the thread that made them.
  StmtMem() {
    init_bin_mem(&mem_, 64 * 1024, false, nullptr);
    thd_ = curr_thd();
    saved_ = thd_->cur_mem;
    thd_->cur_mem = &mem_.head;
  }
  ~StmtMem() {
    // The old context goes back first, so the thread is not left pointing at memory that the next
    // line releases.
    thd_->cur_mem = saved_;
    mem_.head.clear(&mem_.head);
  }
  // The thread holds the address of mem_.head, so a copy or a move would leave it pointing into
  // the wrong object.
  StmtMem(const StmtMem&) = delete;
  StmtMem& operator=(const StmtMem&) = delete;

 private:
  BinMem mem_;
  Thd* thd_;
  MemCtx* saved_;
};

std::string fixed(const char* fmt, double v) {
  char b[64];
  snprintf(b, sizeof b, fmt, v);
  return b;
}

}  // namespace

// Logs in and returns the connection. A raised error does not leave this function: it is turned
// into DL_FAIL_NO_SERVER with the thread's error text, and c stays null. An empty time_zone is
// passed on as null.
RDBC* connect(const std::string& host, int port, const std::string& database, const std::string& user,
              const std::string& password, LoginFailure* why, const std::string& time_zone, bool tsql) {
  DlLoginFailure f;
  RDBC* c = nullptr;
  try {
    c = dl_login(host.c_str(), port, database.c_str(), user.c_str(), password.c_str(), "UTF8",
                 time_zone.empty() ? nullptr : time_zone.c_str(), nullptr, 0,
                 true, false, &f, tsql);
  } catch (QVEx&) {
    f.kind = DL_FAIL_NO_SERVER;
    // The text is copied into the fixed array of f and cut to its size if longer.
    snprintf(f.text, sizeof f.text, "%s", local_error().c_str());
  }
  if (why) {
    why->kind = f.kind;
    why->text = f.text;
  }
  return c;
}

// The last part of a qualified name. A '%' takes precedence over dots: "A.B%C" gives "C".
// Otherwise the last unquoted dot cuts, so S."x.y" gives "x.y" with its quotes, and a name without
// a dot comes back whole.
std::string short_name(const std::string& full) {
  size_t pct = full.rfind('%');
  if (pct != std::string::npos) return full.substr(pct + 1);
  // The last dot outside double quotes.
  size_t cut = std::string::npos;
  bool quoted = false;
  for (size_t i = 0; i < full.size(); ++i) {
    // A doubled quote inside a quoted name flips the flag twice and so leaves it as it was.
    if (full[i] == '"') quoted = !quoted;
    else if (full[i] == '.' && !quoted) cut = i;
  }
  return cut == std::string::npos ? full : full.substr(cut + 1);
}

void disconnect(RDBC* conn) {
  if (conn) dl_close(&conn->head);
}

namespace {

// Collects every row for the plain form of run: "NULL" for an absent value.
class CollectRows : public RowSink {
 public:
  explicit CollectRows(Outcome* o) : o_(o) {}
  void head(const std::vector<std::string>& columns) override { o_->columns = columns; }
  // The null flags are dropped here, so a caller of the plain form cannot tell an absent value
  // from the text "NULL". Rows of several sets are appended to one list, while head replaces the
  // column names.
  void row(const std::vector<std::string>& cells, const std::vector<bool>&) override { o_->rows.push_back(cells); }

 private:
  Outcome* o_;
};

}  // namespace

// The inner run reports into o through the sink and returns the status in r. Columns and rows are
// then moved over, which keeps the kind, counts and error of r.
Outcome run(RDBC* conn, const std::string& sql, bool* broken) {
  Outcome o;
  CollectRows rows(&o);
  Outcome r = run(conn, sql, rows, broken);
  r.columns = std::move(o.columns);
  r.rows = std::move(o.rows);
  return r;
}

namespace {

// Callback for dl_import_execute: returns 1 with a line, 0 at the end of the file and -1 for a
// line too long for an int32 length. The line points into a buffer of this thread and holds only
// until the next call.
int next_file_line(void* arg, const char** line, int32_t* len) {
  auto* in = static_cast<ImportFile*>(arg);
  in->streamed = true;
  static thread_local std::string buf;
  for (;;) {
    buf.clear();
    int ch;
    while ((ch = getc(in->file)) != EOF && ch != '\n') buf.push_back(static_cast<char>(ch));
    // A last line without a newline still counts as a line, because the end is reported only when
    // nothing was read before it.
    if (ch == EOF && buf.empty()) return 0;
    if (!buf.empty() && buf.back() == '\r') buf.pop_back();
    // Counted before blank lines are skipped, so lines_read matches the line numbers of the file
    // and not the number of lines sent.
    in->lines_read++;
    if (buf.empty()) continue;
    if (buf.size() > INT32_MAX) return -1;
    *line = buf.data();
    *len = static_cast<int32_t>(buf.size());
    return 1;
  }
}

void file_line_rejected(void* arg, const char* error, const char* line, int32_t len) {
  auto* in = static_cast<ImportFile*>(arg);
  // The callback is optional. The line is copied by its length, so it need not end in a zero byte.
  if (in->rejected) in->rejected(error, std::string(line, static_cast<size_t>(len)));
}

}  // namespace

namespace {

// The value part of a "P" as text: fixed-size values arrive big-endian.
std::string out_text(const DlOutParam& p) {
  const QVVar* v = &p.value;
  // A returned cursor: its name when the session keeps it open
  // (RETURN_REFCUR_ID), otherwise its rows come as the statement's result
  // set.
  if (p.type == TYPE_REFCUR && !var_present(v)) return "CURSOR";
  if (!var_present(v)) return "NULL";
  const auto* b = static_cast<const uint8_t*>(var_bytes(v));
  uint32_t n = var_len(v);
  switch (p.type) {
    case TYPE_BOOL:
      // A BOOLEAN arrives here as a letter, T, F or U, and not as the 0 or 1 that cell_text
      // expects, so it is translated directly.
      return !n || b[0] == 'U' ? "NULL" : b[0] == 'T' ? "TRUE" : "FALSE";
    case TYPE_TINYINT: case TYPE_SMALLINT: case TYPE_INTEGER: case TYPE_BIGINT: case TYPE_FLOAT: case TYPE_DOUBLE:
    case TYPE_DATE: case TYPE_TIME: case TYPE_DATETIME: {
      // More than 8 bytes would not fit x, so such a value falls through to the plain byte copy at
      // the end.
      if (n > 8) break;
      uint64_t x = 0;
      // The first byte ends up highest: 00 00 01 02 gives 258. The memcpy below then takes the low
      // n bytes of x, which relies on a little-endian host.
      for (uint32_t i = 0; i < n; ++i) x = x << 8 | b[i];
      QVVar host{};
      memcpy(&host.data, &x, n);
      // Gives the rebuilt value the present flag and its length, without which cell_text would
      // print NULL.
      host.len = VAR_PRESENT | n;
      return cell_text(&host, p.type);
    }
    case TYPE_CLOB: case TYPE_BINARY: case TYPE_BLOB:
      return cell_text(v, p.type);
    default:
      break;
  }
  return std::string(reinterpret_cast<const char*>(b), n);
}

// The "?" markers of an EXECUTE outside quotes and comments: each goes as
// an output parameter, whose value the reply sends back.
int out_markers(const std::string& sql) {
  // Five characters is the shortest possible match: "EXEC" and the blank after it.
  size_t a = sql.find_first_not_of(" \t\r\n");
  if (a == std::string::npos || sql.size() - a < 5) return 0;
  // Eight characters hold "EXECUTE" and the one after it, which must be a blank. "EXECUTOR"
  // matches only as EXEC, and the 'U' that follows then rules it out.
  std::string head = sql.substr(a, 8);
  for (char& c : head) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // EXECUTE, or its short form EXEC.
  size_t word = head.compare(0, 7, "EXECUTE") == 0 ? 7 : head.compare(0, 4, "EXEC") == 0 ? 4 : 0;
  if (!word || word >= head.size() || !isspace(static_cast<unsigned char>(head[word]))) return 0;
  int n = 0;
  char quote = 0;
  for (size_t i = a; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote) {
      // A doubled quote closes and at once reopens the literal, so exec p(?, 'it''s ?', ?) counts
      // 2.
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      // Continues from the newline; a comment that runs to the end of the text ends the count.
      i = sql.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c == '?') {
      ++n;
    }
  }
  return n;
}

// LOAD takes its lines in pieces of about this many bytes.
constexpr uint32_t kLoadPiece = 1u << 20;

// Whether the statement is a LOAD (its first word).
bool loads_pieces(const std::string& sql) {
  size_t a = sql.find_first_not_of(" \t\r\n");
  if (a == std::string::npos || sql.size() - a < 5) return false;
  for (size_t i = 0; i < 4; i++)
    if (toupper(static_cast<unsigned char>(sql[a + i])) != "LOAD"[i]) return false;
  // A blank must follow, so a longer word that starts with LOAD does not count. The size test
  // above guarantees that this fifth character exists.
  return isspace(static_cast<unsigned char>(sql[a + 4]));
}

}  // namespace

Outcome run(RDBC* conn, const std::string& sql, RowSink& sink, bool* broken) {
  return run(conn, sql, sink, nullptr, broken);
}

// Runs one statement and hands its rows to the sink as text. With `in`, the lines of the file feed
// an import; otherwise an EXECUTE with markers sends output parameters, and anything else goes
// directly. Everything the outcome keeps is copied into strings, because the reply's memory goes
// with mem. *broken is only ever set to true, so the caller initialises it.
Outcome run(RDBC* conn, const std::string& sql, RowSink& sink, ImportFile* in, bool* broken) {
  Outcome o;
  StmtMem mem;
  std::string stream_error;
  DlImportSource src{};
  if (in) {
    src.import_no = in->import_no;
    src.next = next_file_line;
    src.rejected = file_line_rejected;
    src.arg = in;
    if (loads_pieces(sql)) src.piece_bytes = kLoadPiece;
  }
  try {
    // An import binds no output parameters, so its text is not searched for markers.
    int outs = in ? 0 : out_markers(sql);
    std::vector<DlParam> out_params(static_cast<size_t>(outs), DlParam{TYPE_CHAR, 0, nullptr, 2});
    DBLkResult* r = in     ? dl_import_execute(conn, sql.c_str(), &src)
                    : outs ? dl_execute_params(conn, sql.c_str(), outs, 1, out_params.data())
                           : dl_direct_execute(conn, sql.c_str());
    if (in) in->position = src.position;
    o.kind = r->kind;
    o.count = r->kind == DL_UPDATE   ? r->update_count
              : r->kind == DL_DELETE ? r->delete_count
              : r->kind == DL_INSERT ? r->insert_count
                                     : 0;
    if (r->kind == DL_ROWS) {
      r->keep_later_sets = sink.wants_every_set() ? 1 : 0;
      // Each row in a context of its own, reset after the sink took it.
      BinMem row_mem;
      init_bin_mem(&row_mem, 16 * 1024, false, nullptr);
      Thd* thd = curr_thd();
      MemCtx* saved = thd->cur_mem;
      try {
        // The first result set is already current after the execute call, so dl_next_result is
        // asked only from the second round on. end_set thus runs between sets and not after the
        // last one.
        for (bool first = true; first || dl_next_result(r); first = false) {
          if (!first) sink.end_set();
          std::vector<std::string> names;
          for (int i = 0; i < r->col_count; ++i) names.emplace_back(dl_get_col_name(r, i));
          // Names and cell vectors are rebuilt for each set, since the next set may have other
          // columns.
          sink.head(names);
          std::vector<std::string> cells(static_cast<size_t>(r->col_count));
          std::vector<bool> nulls(static_cast<size_t>(r->col_count));
          // Rows until the end; an error inside the stream is followed by "K".
          while (!r->finished) {
            // Only the fetch allocates in the row context. The old one is back before the sink
            // runs, so what the sink allocates there survives the reset below.
            thd->cur_mem = &row_mem.head;
            DlRow* row = dl_next_record(r);
            thd->cur_mem = saved;
            if (!r->success && r->err_text) {  // its text lives in the row context
              stream_error = r->err_text;
              // The reset would leave this pointer dangling. Clearing it also makes the error
              // report below fall back to the copy in stream_error.
              r->err_text = nullptr;
            }
            if (row) {
              for (int i = 0; i < r->col_count; ++i) {
                // The flag has to agree with cell_text, which prints "NULL" for the unknown truth
                // value too.
                nulls[i] = !var_present(&row->cells[i]) || unknown_truth(&row->cells[i], r->columns[i].type_id);
                cells[i] = cell_text(&row->cells[i], r->columns[i].type_id);
              }
              sink.row(cells, nulls);
            }
            // Reuses the memory row by row, so a large result does not grow with its row count.
            row_mem.head.reset(&row_mem.head);
          }
        }
      } catch (...) {
        // dl_next_record may have thrown while the row context was current. It must be replaced
        // before it is cleared; the rethrow then reaches the handler of the whole statement.
        thd->cur_mem = saved;
        row_mem.head.clear(&row_mem.head);
        throw;
      }
      row_mem.head.clear(&row_mem.head);
    }
    // A function's value is a result of one column and one row.
    if (r->success && r->func_type) {
      o.kind = DL_ROWS;
      sink.head({"RESULT"});
      sink.row({cell_text(&r->func_value, r->func_type)}, {!var_present(&r->func_value)});
    }
    for (int32_t i = 0; i < r->out_count; ++i)
      o.outs.push_back("OUT " + std::to_string(r->outs[i].pos) + ": " + out_text(r->outs[i]));
    if (!r->success) {
      o.ok = false;
      // In order of preference: the error still held by the result, the one saved from the row
      // stream, then a placeholder whose code is 0.
      o.error = r->err_text ? r->err_text : !stream_error.empty() ? stream_error : "[E0] failure";
      o.code = code_of(o.error);
    }
  } catch (QVEx&) {
    o.ok = false;
    o.error = local_error();
    o.code = code_of(o.error);
    // A raised error marks the connection broken, unlike an error the server reported in its
    // reply, which leaves the flag alone.
    if (broken) *broken = true;
  }
  return o;
}

// Runs one statement over many rows of text parameters. cells holds the rows one after another,
// and a null pointer stands for an absent value. With 3 parameters, 7 cells make 2 rows and the
// seventh is not sent. batch must be at least 1, or `at` would not advance.
Outcome run_text_params(RDBC* conn, const std::string& sql, int nparams,
                        const std::vector<const std::string*>& cells, int batch, int64_t* done, bool* broken) {
  Outcome o;
  o.kind = DL_UPDATE;
  int64_t rows = nparams > 0 ? static_cast<int64_t>(cells.size()) / nparams : 0;
  int64_t at = 0;
  std::vector<DlParam> values;
  while (at < rows) {
    // The last batch takes what is left: 2500 rows with a batch of 1000 go as 1000, 1000 and 500.
    int64_t n = std::min<int64_t>(batch, rows - at);
    values.clear();
    for (int64_t i = at * nparams; i < (at + n) * nparams; ++i) {
      const std::string* c = cells[static_cast<size_t>(i)];
      // Only pointers are stored, so the strings behind cells must stay unchanged until the call
      // returns.
      values.push_back({TYPE_CHAR, c ? static_cast<int32_t>(c->size()) : 0, c ? c->data() : nullptr});
    }
    // One context per batch: the reply's memory is released before the next batch, also when the
    // loop is left by break.
    StmtMem mem;
    try {
      DBLkResult* r = dl_execute_params(conn, sql.c_str(), nparams, static_cast<int32_t>(n), values.data());
      if (!r->success) {
        o.ok = false;
        o.error = r->err_text ? r->err_text : "[E0] failure";
        o.code = code_of(o.error);
        break;
      }
      o.count += r->kind == DL_INSERT ? r->insert_count : r->kind == DL_DELETE ? r->delete_count : r->update_count;
    } catch (QVEx&) {
      o.ok = false;
      o.error = local_error();
      o.code = code_of(o.error);
      if (broken) *broken = true;
      break;
    }
    at += n;
  }
  // Counts the rows of the batches that succeeded. Rows of the failing batch are not included, so
  // cells from done * nparams on are those not confirmed.
  if (done) *done = at;
  return o;
}

// Prints one value for display, choosing the field of the value by type. It expects values in host
// byte order, which is why out_text converts its big-endian ones first. Types without a case of
// their own come out as hexadecimal.
std::string cell_text(const QVVar* v, int32_t type) {
  if (!var_present(v)) return "NULL";
  const auto* b = static_cast<const uint8_t*>(var_bytes(v));
  uint32_t len = var_len(v);
  char buf[96];
  switch (type) {
    case TYPE_BOOL:  // the unknown truth value (all bits set) shows as NULL
      return b[0] == 1 ? "TRUE" : b[0] == 0 ? "FALSE" : "NULL";
    case TYPE_TINYINT:
      return std::to_string(v->data.i1);
    case TYPE_SMALLINT:
      return std::to_string(v->data.i2);
    case TYPE_INTEGER:
    case TYPE_INTERVAL_Y: case TYPE_INTERVAL_MON: case TYPE_INTERVAL_D: case TYPE_INTERVAL_H: case TYPE_INTERVAL_MI:
      return std::to_string(v->data.i4);
    case TYPE_BIGINT:
      return std::to_string(v->data.i8);
    // The other intervals in their printed forms (a count of their smallest unit).
    case TYPE_INTERVAL_Y2M: tlym2str(v->data.i4, buf); return buf;
    case TYPE_INTERVAL_D2H: tldh2str(v->data.i4, buf, 3); return buf;
    case TYPE_INTERVAL_D2M: tldm2str(v->data.i4, buf, 3); return buf;
    case TYPE_INTERVAL_H2M: tlhm2str(v->data.i4, buf, 3); return buf;
    case TYPE_INTERVAL_D2S: tlds2str(v->data.i8, buf, 3); return buf;
    case TYPE_INTERVAL_H2S: tlhs2str(v->data.i8, buf, 3); return buf;
    case TYPE_INTERVAL_M2S: tlms2str(v->data.i8, buf, 3); return buf;
    case TYPE_INTERVAL_S: tls2str(v->data.i8, buf); return buf;
    case TYPE_FLOAT:
      return fixed("%.7g", v->data.r4);
    case TYPE_DOUBLE:
      return fixed("%.15g", v->data.r8);
    case TYPE_NUMERIC:
      numeric2str(b, static_cast<int>(len), buf);
      return buf;
    case TYPE_DATE:
    case TYPE_DATETIME: {
      tagDateTime tm{};
      try {
        if (type == TYPE_DATE) {
          date2tm(v->data.i4, &tm);
          tm2str(tm, buf, sizeof buf, "yyyy-mm-dd", TM_DATE);
        } else {
          dt2tm(v->data.i8, &tm);
          tm2str(tm, buf, sizeof buf, "yyyy-mm-dd hh24:mi:ss", TM_DATETIME);
        }
      } catch (QVEx&) {
        // A date that cannot be converted shows as "?", so one bad value does not end the whole
        // fetch.
        return "?";
      }
      if (type == TYPE_DATETIME) {
        // A fraction of a second shows, without trailing zeros, so that
        // values apart by less than a second print apart.
        int64_t us = ((v->data.i8 % 1000000) + 1000000) % 1000000;
        // A fraction of 0 prints nothing. For any other, stripping zeros stops at a non-zero
        // digit: 500000 becomes ".500000" and then ".5".
        if (us) {
          char frac[16];
          snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(us));
          std::string f(frac);
          while (f.back() == '0') f.pop_back();
          return buf + f;
        }
      }
      return buf;
    }
    case TYPE_TIME:
      time2str(v->data.i4, buf);
      return buf;
    case TYPE_CHAR:
    case TYPE_GUID:
    case TYPE_ROWID:  // sent as its Base64 text
      // A text sent with its closing zero byte (the change-row marker)
      // shows without it: lines are printed as C strings.
      while (len > 0 && b[len - 1] == 0) len--;
      return std::string(reinterpret_cast<const char*>(b), len);
    case TYPE_POINT:
    case TYPE_BOX: {
      double f[4];
      int n = type == TYPE_POINT ? 2 : 4;
      // A point is two doubles (16 bytes) and a box four (32). Any other length is not read, which
      // keeps the copy inside f.
      if (len != static_cast<uint32_t>(8 * n)) return "?";
      std::memcpy(f, b, len);
      char text[GEOM_TEXT_MAX];
      return std::string(text, static_cast<size_t>(geom_fields_text(f, n, text)));
    }
    case TYPE_CLOB:
    case TYPE_BLOB:
    case TYPE_GEOMETRY:
    case TYPE_POLYLINE:
    case TYPE_POLYGON:
      // With VAR_OBJECT set, data.ptr leads to a Blob, whose own length applies; otherwise the
      // bytes are inline and take the default branch.
      if (v->len & VAR_OBJECT) {
        const Blob* h = static_cast<const Blob*>(v->data.ptr);
        std::string s(lob_bytes(h), h->len);
        if (type == TYPE_CLOB) return s;
        b = reinterpret_cast<const uint8_t*>(s.data());
        len = h->len;
        std::string hex;
        for (uint32_t i = 0; i < len; ++i) {
          snprintf(buf, sizeof buf, "%02X", b[i]);
          hex += buf;
        }
        return hex;
      }
      [[fallthrough]];
    default: {
      std::string hex;
      for (uint32_t i = 0; i < len; ++i) {
        snprintf(buf, sizeof buf, "%02X", b[i]);
        hex += buf;
      }
      return hex;
    }
  }
}

// Readies the splitter for a new statement. line_ and batches_ keep their values, so line numbers
// run on across calls of finish.
void Splitter::clear() {
  state_ = State::CODE;
  cur_.clear();
  line_at_ = 0;
  line_blank_ = true;
  has_code_ = false;
  block_ = -1;
  prev_ = 0;
}

namespace {

// The first words of a statement, upper-cased (letters, digits, "_").
std::vector<std::string> lead_words(const std::string& text, size_t n) {
  std::vector<std::string> words;
  std::string w;
  for (char c : text) {
    if (isalnum(static_cast<unsigned char>(c)) || c == '_') {
      w += static_cast<char>(toupper(static_cast<unsigned char>(c)));
      continue;
    }
    if (!w.empty()) words.push_back(w), w.clear();
    if (words.size() >= n) return words;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
  }
  if (!w.empty() && words.size() < n) words.push_back(w);
  return words;
}

// Whether a statement beginning with `text` is a procedural unit, whose ";"
// do not end it: an anonymous block (DECLARE other than DECLARE name
// CURSOR, BEGIN other than a transaction's), or CREATE [OR REPLACE] of a
// routine, trigger, package or type body. A type without a body (an object
// type's specification, a collection type) ends at its ";".
bool opens_block(const std::string& text) {
  // Six words cover the longest form tested, CREATE OR REPLACE FORCE TYPE BODY.
  std::vector<std::string> w = lead_words(text, 6);
  if (w.empty()) return false;
  if (w[0] == "DECLARE") return !(w.size() >= 3 && w[2] == "CURSOR");
  if (w[0] == "BEGIN")
    return w.size() >= 2 && w[1] != "TRAN" && w[1] != "TRANSACTION" && w[1] != "WORK";
  if (w[0] != "CREATE") return false;
  size_t i = 1;
  if (i + 1 < w.size() && w[i] == "OR" && w[i + 1] == "REPLACE") i += 2;
  if (i < w.size() && w[i] == "FORCE") i++;
  if (i >= w.size()) return false;
  const std::string& k = w[i];
  if (k == "TYPE") return i + 1 < w.size() && w[i + 1] == "BODY";
  return k == "PROCEDURE" || k == "FUNCTION" || k == "TRIGGER" || k == "PACKAGE";
}

}  // namespace

// Emits the collected text without its outer blanks and resets the per-statement state. Text of
// blanks alone adds nothing, so a "/" after a statement already ended by ";" yields no empty
// statement.
void Splitter::end_statement(std::vector<Statement>& out) {
  if (has_code_) {
    size_t a = cur_.find_first_not_of(" \t\r\n");
    size_t z = cur_.find_last_not_of(" \t\r\n");
    if (a != std::string::npos) out.push_back({cur_.substr(a, z - a + 1), start_line_});
  }
  cur_.clear();
  line_at_ = 0;
  has_code_ = false;
  block_ = -1;
}

// Consumes the text one character at a time and appends finished statements to out. All state
// lives in members, so a script may be fed in pieces cut anywhere, even inside a literal or
// between the two dashes of a comment.
void Splitter::feed(const std::string& text, std::vector<Statement>& out) {
  for (char c : text) {
    char prev = prev_;
    prev_ = c;
    switch (state_) {
      case State::LINE_COMMENT:
        if (c != '\n') continue;
        state_ = State::CODE;
        break;  // the newline is handled as code
      case State::BLOCK_COMMENT:
        if (c == '\n') ++line_;
        // A block comment is kept only inside a statement; one standing before the first code is
        // dropped, but its newlines still count.
        if (has_code_) cur_ += c;
        if (prev == '*' && c == '/') {
          state_ = State::CODE;
          prev_ = 0;
        }
        continue;
      case State::QUOTE:
        cur_ += c;
        if (c == '\n') ++line_;
        // A doubled quote reads as closing and reopening.
        if (c == quote_) state_ = State::CODE;
        continue;
      case State::CODE:
        break;
    }
    if (c == '\n') {
      ++line_;
      // A line holding only "/" ends the statement before it.
      std::string line = cur_.substr(line_at_);
      size_t a = line.find_first_not_of(" \t\r");
      if (batches_) {
        size_t z = line.find_last_not_of(" \t\r");
        if (a != std::string::npos && z == a + 1 && toupper(static_cast<unsigned char>(line[a])) == 'G' &&
            toupper(static_cast<unsigned char>(line[z])) == 'O') {
          // Removes the separator line itself before the statement is emitted.
          cur_.resize(line_at_);
          end_statement(out);
        } else if (has_code_) {
          cur_ += c;
        }
      } else if (a != std::string::npos && line.compare(a, std::string::npos, "/") == 0 && line_blank_) {
        cur_.resize(line_at_);
        end_statement(out);
      } else if (has_code_) {
        cur_ += c;
      }
      // Marks where the next line begins in cur_. Newlines inside literals and block comments do
      // not come here, so a "/" on a line of its own within them ends nothing.
      line_at_ = cur_.size();
      line_blank_ = true;
      continue;
    }
    if (c == '-' && prev == '-' && !cur_.empty() && cur_.back() == '-') {
      // The first dash was already stored as code and is taken back. If it was all there was,
      // has_code_ falls too, so the start line is set by the next real code.
      cur_.pop_back();
      if (cur_.find_first_not_of(" \t\r\n") == std::string::npos) has_code_ = false;
      state_ = State::LINE_COMMENT;
      continue;
    }
    if (c == '*' && prev == '/' && !cur_.empty() && cur_.back() == '/') {
      cur_.pop_back();
      if (cur_.find_first_not_of(" \t\r\n") == std::string::npos) has_code_ = false;
      if (has_code_) cur_ += "/*";
      state_ = State::BLOCK_COMMENT;
      prev_ = 0;
      continue;
    }
    if (c == ';' && !batches_) {
      // Decided at the first ";" and remembered in block_ (-1 undecided, 0 no, 1 yes), since by
      // then the leading words are complete. In a block the ";" is kept and only a "/" line or
      // finish ends the statement.
      if (has_code_ && block_ < 0) block_ = opens_block(cur_) ? 1 : 0;
      if (block_ == 1) {
        cur_ += c;
      } else {
        end_statement(out);
      }
      line_blank_ = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      if (has_code_) cur_ += c;
      continue;
    }
    if (c != '/') line_blank_ = false;
    if (!has_code_) {
      // The first code character fixes the line reported for the statement, after any blanks and
      // comments before it.
      start_line_ = line_;
      line_at_ = 0;
      cur_.clear();
    }
    has_code_ = true;
    cur_ += c;
    if (c == '\'' || c == '"') {
      state_ = State::QUOTE;
      quote_ = c;
    }
  }
}

// Ends the input: drops a closing "/" line that had no newline after it, emits a last statement
// even without a terminator, and resets the state.
void Splitter::finish(std::vector<Statement>& out) {
  if (!batches_ && has_code_ && cur_.substr(line_at_).find_first_not_of(" \t\r") != std::string::npos &&
      cur_.substr(line_at_).find_first_not_of(" \t\r/") == std::string::npos && line_blank_)
    cur_.resize(line_at_);
  end_statement(out);
  clear();
}

std::vector<std::string> split_sql(const std::string& text, std::vector<int>* lines) {
  Splitter sp;
  std::vector<Statement> st;
  sp.feed(text, st);
  sp.finish(st);
  std::vector<std::string> out;
  for (Statement& s : st) {
    out.push_back(std::move(s.sql));
    // One line number is appended per statement, in the same order as the result; existing entries
    // of *lines are kept.
    if (lines) lines->push_back(s.line);
  }
  return out;
}

namespace {
// Characters of a UTF-8 text (continuation bytes not counted).
size_t width(const std::string& s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx. A two-byte letter thus counts once, which keeps the
  // columns aligned.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
}  // namespace

// Measures the widest cell of each column first, then prints header, rule and rows. Rows shorter
// than the header are filled with empty cells, and cells beyond its columns are not printed.
std::string format_rows(const Outcome& o) {
  std::vector<size_t> w(o.columns.size());
  for (size_t i = 0; i < w.size(); ++i) w[i] = width(o.columns[i]);
  for (const auto& r : o.rows)
    for (size_t i = 0; i < w.size() && i < r.size(); ++i) w[i] = std::max(w[i], width(r[i]));
  std::string s;
  auto line = [&](const std::vector<std::string>& cells) {
    for (size_t i = 0; i < w.size(); ++i) {
      if (i) s += " | ";
      const std::string& c = i < cells.size() ? cells[i] : std::string();
      s += c;
      // The last column gets no padding. The subtraction cannot wrap, because w[i] is the maximum
      // over these same cells.
      if (i + 1 < w.size()) s.append(w[i] - width(c), ' ');
    }
    s += '\n';
  };
  line(o.columns);
  for (size_t i = 0; i < w.size(); ++i) {
    if (i) s += "-+-";
    s.append(w[i], '-');
  }
  s += '\n';
  for (const auto& r : o.rows) line(r);
  s += '(';
  s += std::to_string(o.rows.size());
  s += o.rows.size() == 1 ? " row)\n" : " rows)\n";
  return s;
}

}  // namespace qvclient
