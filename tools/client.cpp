// Statement outcomes over the link client, value text and script splitting.
#include "tools/client.h"

#include <semaphore.h>

#include <cstdio>
#include <cstring>

#include "net/dblink.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "server/thread.h"
#include "text/charset.h"
#include "types/calendar.h"
#include "types/decimal.h"
#include "types/lob.h"
#include "types/temporal.h"
#include "types/time_mask.h"
#include "types/type_ids.h"

namespace qvclient {

void init_program() {
  init_thd_keys();
  init_thd_mgr();
  init_spins();
  init_mem_mgr();
  init_charsets();
  Thd* thd = new Thd{};
  init_bin_mem(&thd->thd_mem, 64 * 1024, false, nullptr);
  thd->cur_mem = &thd->thd_mem.head;
  thd->cleanup_list.next = thd->cleanup_list.prev = &thd->cleanup_list;
  pthread_mutex_init(&thd->wait_mutex, nullptr);
  sem_init(&thd->wait_sema, 0, 0);
  pthread_setspecific(_curr_thd_key, thd);
}

namespace {

// "[E<code>" at the start of an error text: the code, else 0.
int code_of(const std::string& text) {
  if (text.rfind("[E", 0) != 0) return 0;
  return atoi(text.c_str() + 2);
}

std::string local_error() {
  Thd* thd = curr_thd();
  if (!thd) return "[E0] failure";
  return "[E" + std::to_string(thd->err_code) + "] " + thd->err_text;
}

// A context for the replies of one statement, released afterwards.
class StmtMem {
 public:
  StmtMem() {
    init_bin_mem(&mem_, 64 * 1024, false, nullptr);
    thd_ = curr_thd();
    saved_ = thd_->cur_mem;
    thd_->cur_mem = &mem_.head;
  }
  ~StmtMem() {
    thd_->cur_mem = saved_;
    mem_.head.clear(&mem_.head);
  }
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

RDBC* connect(const std::string& host, int port, const std::string& database, const std::string& user,
              const std::string& password) {
  try {
    return dl_login(host.c_str(), port, database.c_str(), user.c_str(), password.c_str(), "UTF8", nullptr,
                    nullptr, 0, true, false);
  } catch (QVEx&) {
    return nullptr;
  }
}

void disconnect(RDBC* conn) {
  if (conn) dl_close(&conn->head);
}

Outcome run(RDBC* conn, const std::string& sql, bool* broken) {
  Outcome o;
  StmtMem mem;
  try {
    DBLkResult* r = dl_direct_execute(conn, sql.c_str());
    o.kind = r->kind;
    o.count = r->kind == DL_UPDATE   ? r->update_count
              : r->kind == DL_DELETE ? r->delete_count
              : r->kind == DL_INSERT ? r->insert_count
                                     : 0;
    if (r->kind == DL_ROWS) {
      for (int i = 0; i < r->col_count; ++i) o.columns.emplace_back(dl_get_col_name(r, i));
      // Rows until the end; an error inside the stream is followed by "K".
      while (!r->finished) {
        DlRow* row = dl_next_record(r);
        if (!row) continue;
        std::vector<std::string> cells;
        for (int i = 0; i < r->col_count; ++i) cells.push_back(cell_text(&row->cells[i], r->columns[i].type_id));
        o.rows.push_back(std::move(cells));
      }
    }
    if (!r->success) {
      o.ok = false;
      o.error = r->err_text ? r->err_text : "[E0] failure";
      o.code = code_of(o.error);
    }
  } catch (QVEx&) {
    o.ok = false;
    o.error = local_error();
    o.code = code_of(o.error);
    if (broken) *broken = true;
  }
  return o;
}

std::string cell_text(const QVVar* v, int32_t type) {
  if (!var_present(v)) return "NULL";
  const auto* b = static_cast<const uint8_t*>(var_bytes(v));
  uint32_t len = var_len(v);
  char buf[96];
  switch (type) {
    case TYPE_BOOL:
      return b[0] ? "TRUE" : "FALSE";
    case TYPE_TINYINT:
      return std::to_string(v->data.i1);
    case TYPE_SMALLINT:
      return std::to_string(v->data.i2);
    case TYPE_INTEGER:
    case TYPE_INTERVAL_Y: case TYPE_INTERVAL_Y2M: case TYPE_INTERVAL_MON: case TYPE_INTERVAL_D:
    case TYPE_INTERVAL_D2H: case TYPE_INTERVAL_H: case TYPE_INTERVAL_D2M: case TYPE_INTERVAL_H2M:
    case TYPE_INTERVAL_MI:
      return std::to_string(v->data.i4);
    case TYPE_BIGINT:
    case TYPE_INTERVAL_D2S: case TYPE_INTERVAL_H2S: case TYPE_INTERVAL_M2S: case TYPE_INTERVAL_S:
      return std::to_string(v->data.i8);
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
        return "?";
      }
      return buf;
    }
    case TYPE_TIME:
      time2str(v->data.i4, buf);
      return buf;
    case TYPE_CHAR:
    case TYPE_GUID:
      return std::string(reinterpret_cast<const char*>(b), len);
    case TYPE_CLOB:
    case TYPE_BLOB:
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

std::vector<std::string> split_sql(const std::string& text, std::vector<int>* lines) {
  std::vector<std::string> out;
  std::string cur;
  bool has_code = false;
  int line = 1, start_line = 1;
  auto finish = [&] {
    if (has_code) {
      size_t a = cur.find_first_not_of(" \t\r\n");
      size_t z = cur.find_last_not_of(" \t\r\n");
      out.push_back(cur.substr(a, z - a + 1));
      if (lines) lines->push_back(start_line);
    }
    cur.clear();
    has_code = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {  // comment to the end of the line
      while (i < text.size() && text[i] != '\n') ++i;
      if (i < text.size()) {
        ++line;
        if (has_code) cur += '\n';
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      if (!has_code) start_line = line;
      has_code = true;
      cur += c;
      for (++i; i < text.size(); ++i) {
        cur += text[i];
        if (text[i] == '\n') ++line;
        if (text[i] == c) {
          if (i + 1 < text.size() && text[i + 1] == c) {  // doubled quote
            cur += text[++i];
            continue;
          }
          break;
        }
      }
      continue;
    }
    if (c == ';') {
      finish();
      continue;
    }
    if (c == '\n') ++line;
    if (!has_code && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) continue;
    if (!has_code) start_line = line;
    has_code = true;
    cur += c;
  }
  finish();
  return out;
}

namespace {
// Characters of a UTF-8 text (continuation bytes not counted).
size_t width(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
}  // namespace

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
